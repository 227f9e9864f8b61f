/*
 * Holds the one entry on show in process-wide state that the static methods share without a lock,
 * so they belong on the thread that runs the main queue. Displaying or dismissing moves a
 * generation number on, and a timed display queues a closure that dismisses only while its own
 * generation is current.
 */
#include "platform/ui/EntryPresenter.h"

#include <cmath>
#include <mutex>

#include "platform/foundation/MainQueue.h"

namespace platform {
namespace {

struct State {
    std::shared_ptr<ViewController> entry;
    std::optional<EntryAttributes> attributes;
    int generation = 0;
    int displays = 0;
};

State& state() {
    static State shared;
    return shared;
}

}  // namespace

EntryAttributes EntryAttributes::bottomSheet() {
    EntryAttributes attributes;
    attributes.position = Position::Bottom;
    attributes.displayDuration = kForever;
    attributes.outsideTouch = OutsideTouch::Dismiss;
    attributes.heightRatio = 0.5;
    return attributes;
}

EntryAttributes EntryAttributes::bottomToast() {
    EntryAttributes attributes;
    attributes.position = Position::Bottom;
    attributes.displayDuration = 2.0;
    attributes.outsideTouch = OutsideTouch::PassThrough;
    return attributes;
}

void EntryPresenter::display(std::shared_ptr<ViewController> content, const EntryAttributes& attributes) {
    auto& s = state();
    // Null content is accepted: it still counts as a display, but isShowing then answers false.
    if (content) content->loadViewIfNeeded();
    s.entry = std::move(content);
    s.attributes = attributes;
    ++s.displays;
    const int generation = ++s.generation;
    // kForever is infinite, so such an entry gets no timer and stays until it is dismissed or
    // replaced.
    if (std::isfinite(attributes.displayDuration)) {
        MainQueue::shared().asyncAfter(attributes.displayDuration, [generation] {
            // If generation 1 is due after 2 seconds and generation 2 replaces it after 1, the
            // first closure finds 2 and leaves the new entry alone.
            if (state().generation == generation) dismiss();
        });
    }
}

void EntryPresenter::dismiss() {
    auto& s = state();
    s.entry.reset();
    s.attributes.reset();
    ++s.generation;
}

bool EntryPresenter::isShowing() { return state().entry != nullptr; }
std::shared_ptr<ViewController> EntryPresenter::currentEntry() { return state().entry; }
std::optional<EntryAttributes> EntryPresenter::currentAttributes() { return state().attributes; }
int EntryPresenter::displayCount() { return state().displays; }

bool EntryPresenter::tapOutside() {
    auto& s = state();
    if (!s.entry || !s.attributes || s.attributes->outsideTouch != EntryAttributes::OutsideTouch::Dismiss) return false;
    dismiss();
    return true;
}

void EntryPresenter::resetForTesting() { state() = State{}; }

}  // namespace platform
