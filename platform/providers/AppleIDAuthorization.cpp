/*
 * Plays a scripted sign-in outcome to the controller's delegate. Script, delivery thread, count
 * and anchor are shared by all controllers in one process-wide state, so a test sets the script
 * before performRequests, which uses it up.
 */
#include "platform/providers/AppleIDAuthorization.h"

#include "platform/providers/StandInRecorder.h"

namespace platform {
namespace {
struct AppleState {
    AppleIDScript script;
    CompletionThread thread = CompletionThread::Main;
    int performed = 0;
    std::weak_ptr<Window> anchor;
};
AppleState& state() {
    static AppleState* s = new AppleState;
    return *s;
}
}  // namespace

void AuthorizationController::performRequests() {
    auto& s = state();
    ++s.performed;
    if (auto provider = presentationContextProvider.lock()) s.anchor = provider->presentationAnchor(*this);
    StandInRecorder::shared().record("apple.performRequests");
    // Keeps the controller alive until delivery; it must already be owned by a shared_ptr.
    auto self = shared_from_this();
    auto outcome = s.script.outcome;
    // A script serves one call: after a scripted error, the next call yields the default
    // credential.
    s.script = AppleIDScript{};
    deliverOn(s.thread, [self, outcome] {
        // Looked up at delivery; if the delegate is gone, the outcome is dropped.
        auto d = self->delegate.lock();
        if (!d) return;
        if (auto credential = std::get_if<AuthorizationCredential>(&outcome))
            d->didCompleteWithAuthorization(*self, *credential);
        else
            d->didCompleteWithError(*self, std::get<ProviderError>(outcome));
    });
}

AppleIDScript& AuthorizationController::script() { return state().script; }
CompletionThread& AuthorizationController::completionThread() { return state().thread; }
int AuthorizationController::performedCount() { return state().performed; }
std::shared_ptr<Window> AuthorizationController::lastAnchor() { return state().anchor.lock(); }
void AuthorizationController::resetForTesting() { state() = AppleState{}; }

}  // namespace platform
