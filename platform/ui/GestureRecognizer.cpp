/*
 * Runs a recognizer's targets when a gesture is fired by hand. Both fire and send first ask
 * deliverable, which needs the recognizer enabled and its view alive, visible and interactive;
 * send asks again at each step, so a target that disables the recognizer in Began stops the later
 * steps.
 */
#include "platform/ui/GestureRecognizer.h"

#include "platform/ui/View.h"

namespace platform {

GestureRecognizer::GestureRecognizer(Kind kind, Action action) : kind_(kind) {
    if (action) targets_.push_back(std::move(action));
}

void GestureRecognizer::addTarget(Action action) {
    if (action) targets_.push_back(std::move(action));
}

bool GestureRecognizer::deliverable() const {
    auto v = view_.lock();
    return enabled_ && v && v->isUserInteractionEnabled() && !v->isHidden();
}

bool GestureRecognizer::send(State state) {
    if (!deliverable()) return false;
    // A target may release the last outside reference, so this one keeps the recognizer alive
    // until the loop ends.
    auto keep = weak_from_this().lock();
    state_ = state;
    // Targets may add targets; run the ones present now.
    auto targets = targets_;
    for (auto& target : targets) target(*this);
    return true;
}

bool GestureRecognizer::fire() {
    if (!deliverable()) return false;
    switch (kind_) {
        case Kind::Tap:
        case Kind::Swipe:
            send(State::Ended);
            break;
        case Kind::LongPress:
        case Kind::Pan:
        case Kind::Pinch:
            send(State::Began);
            send(State::Changed);
            send(State::Ended);
            break;
    }
    state_ = State::Possible;
    return true;
}

}  // namespace platform
