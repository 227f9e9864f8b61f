/*
 * Tracks the process's single first responder in a mutex-guarded weak pointer, which does not keep
 * the object alive and reads as empty once it is gone. Taking the status makes the current holder
 * resign first, and unhandled motion events climb nextResponder until it is null.
 */
#include "platform/ui/Responder.h"

#include <mutex>

namespace platform {

namespace {
std::mutex firstMutex;
std::weak_ptr<Responder>& firstResponderSlot() {
    static auto* slot = new std::weak_ptr<Responder>();
    return *slot;
}
}  // namespace

std::shared_ptr<Responder> Responder::currentFirstResponder() {
    std::lock_guard<std::mutex> lock(firstMutex);
    return firstResponderSlot().lock();
}

void Responder::resetForTesting() {
    std::lock_guard<std::mutex> lock(firstMutex);
    firstResponderSlot().reset();
}

bool Responder::isFirstResponder() const { return currentFirstResponder().get() == this; }

// The overridable checks and hooks run with the mutex released, because they may call
// isFirstResponder, which locks it again.
bool Responder::becomeFirstResponder() {
    if (isFirstResponder()) return true;
    if (!canBecomeFirstResponder()) return false;
    // An object without a shared_ptr owner is refused before the current holder is asked to
    // resign.
    auto self = weak_from_this().lock();
    if (!self) return false;
    if (auto current = currentFirstResponder()) {
        if (!current->resignFirstResponder()) return false;
    }
    {
        std::lock_guard<std::mutex> lock(firstMutex);
        firstResponderSlot() = self;
    }
    didBecomeFirstResponder();
    return true;
}

bool Responder::resignFirstResponder() {
    if (!isFirstResponder()) return true;
    if (!canResignFirstResponder()) return false;
    {
        std::lock_guard<std::mutex> lock(firstMutex);
        firstResponderSlot().reset();
    }
    didResignFirstResponder();
    return true;
}

void Responder::motionBegan(MotionType motion) {
    if (auto next = nextResponder()) next->motionBegan(motion);
}

void Responder::motionEnded(MotionType motion) {
    if (auto next = nextResponder()) next->motionEnded(motion);
}

}  // namespace platform
