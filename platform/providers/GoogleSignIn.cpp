/*
 * Plays a Google sign-in client and a hosted authentication service whose results come from a
 * script. signIn() on the Google client only marks a sign-in as waiting; handleUrl() or
 * completePendingSignIn() ends it, and the delegate hears the outcome on the main queue.
 * HostedAuth has no waiting stage: its signIn() settles the result at once and passes it to the
 * completion through deliverOn. Each object guards its state with its own mutex and lets go of it
 * before recording or delivering.
 */
#include "platform/providers/GoogleSignIn.h"

#include <atomic>

#include "platform/providers/StandInRecorder.h"

namespace platform {
namespace {

std::mutex googleMutex;
std::unique_ptr<GoogleSignIn> googleInstance;
std::atomic<bool> googleAvailable{true};

}  // namespace

// The flag is checked first, so an unavailable client gives null even when an instance exists;
// that instance is kept and returned again once the flag is back. googleInstance owns the object,
// so a pointer from here is good only until resetForTesting().
GoogleSignIn* GoogleSignIn::sharedInstance() {
    if (!googleAvailable.load()) return nullptr;
    std::lock_guard lock(googleMutex);
    if (!googleInstance) googleInstance = std::make_unique<GoogleSignIn>();
    return googleInstance.get();
}

void GoogleSignIn::resetForTesting() {
    std::lock_guard lock(googleMutex);
    googleInstance.reset();
    googleAvailable.store(true);
}

void GoogleSignIn::setAvailableForTesting(bool isAvailable) { googleAvailable.store(isAvailable); }

bool GoogleSignIn::handleUrl(const std::string& url) {
    // rfind from position 0 can match only at the start, which makes this a prefix test.
    if (url.rfind("com.googleusercontent.apps.", 0) != 0) return false;
    StandInRecorder::shared().record("google.handleUrl");
    // The result is ignored: the callback URL is claimed even when no sign-in is waiting.
    completePendingSignIn();
    return true;
}

bool GoogleSignIn::hasPreviousSignIn() const {
    std::lock_guard lock(mutex_);
    return signedIn_;
}

void GoogleSignIn::signOut() {
    {
        std::lock_guard lock(mutex_);
        signedIn_ = false;
        ++signOuts_;
    }
    StandInRecorder::shared().record("google.signOut");
}

void GoogleSignIn::setPresentingViewController(std::weak_ptr<ViewController> controller) {
    std::lock_guard lock(mutex_);
    presenting_ = std::move(controller);
}

std::shared_ptr<ViewController> GoogleSignIn::presentingViewController() const {
    std::lock_guard lock(mutex_);
    // Gives null once the controller is gone, as only a weak reference is held.
    return presenting_.lock();
}

void GoogleSignIn::signIn() {
    // The sign-in waiting in the provider's page serves the page's call that asked for it; a newer
    // sign-in ends the one it replaces.
    std::optional<CallWork> call{std::in_place};
    {
        std::lock_guard lock(mutex_);
        pending_ = true;
        // The swap leaves any replaced call in the local, which is destroyed after the mutex is
        // released.
        pendingCall_.swap(call);
    }
    StandInRecorder::shared().record("google.signIn");
}

bool GoogleSignIn::isSignInPending() const {
    std::lock_guard lock(mutex_);
    return pending_;
}

bool GoogleSignIn::completePendingSignIn() {
    std::weak_ptr<GoogleSignInDelegate> delegate;
    std::optional<ProviderError> error;
    GoogleUser user;
    std::optional<CallWork> call;
    {
        std::lock_guard lock(mutex_);
        // Testing and clearing the flag under one lock lets a waiting sign-in be delivered once; a
        // second completion returns false.
        if (!pending_) return false;
        pending_ = false;
        call.swap(pendingCall_);
        error = script.signInError;
        user = script.user;
        // A scripted error also ends an earlier signed-in state.
        signedIn_ = !error;
        delegate = delegate_;
    }
    // The sign-in's end is told as the call's that asked for it.
    call.value_or(CallWork()).run([&] {
        deliverOn(CompletionThread::Main, [delegate, error, user] {
            // A delegate that has gone by the time the block runs hears nothing. The user is
            // passed only without an error.
            if (auto d = delegate.lock()) d->didSignIn(error ? std::nullopt : std::optional<GoogleUser>(user), error);
        });
    });
    return true;
}

void GoogleSignIn::disconnect() {
    std::weak_ptr<GoogleSignInDelegate> delegate;
    std::optional<ProviderError> error;
    {
        std::lock_guard lock(mutex_);
        error = script.disconnectError;
        // A failed disconnect leaves the account signed in.
        if (!error) signedIn_ = false;
        delegate = delegate_;
    }
    StandInRecorder::shared().record("google.disconnect");
    deliverOn(CompletionThread::Main, [delegate, error] {
        if (auto d = delegate.lock()) d->didDisconnect(error);
    });
}

int GoogleSignIn::signOutCount() const {
    std::lock_guard lock(mutex_);
    return signOuts_;
}

HostedAuth& HostedAuth::auth() {
    // Never deleted, so it stays usable while other statics are destroyed at exit.
    static HostedAuth* service = new HostedAuth;
    return *service;
}

void HostedAuth::resetForTesting() {
    auto& a = auth();
    std::lock_guard lock(a.mutex_);
    a.script = AuthScript{};
    a.completionThread = CompletionThread::Background;
    a.current_.reset();
    a.lastCredential_.reset();
}

AuthCredential HostedAuth::googleCredential(const std::string& idToken, const std::string& accessToken) {
    return AuthCredential{"google.com", idToken, accessToken};
}

void HostedAuth::signIn(const AuthCredential& credential,
                        std::function<void(const std::optional<AuthUser>&, const std::optional<ProviderError>&)> completion) {
    std::optional<ProviderError> error;
    std::optional<AuthUser> user;
    CompletionThread thread;
    {
        std::lock_guard lock(mutex_);
        // Kept whether or not the sign-in succeeds.
        lastCredential_ = credential;
        error = script.signInError;
        if (!error) current_ = script.user;
        // On an error the completion gets no user, yet current_ keeps its earlier value, so
        // currentUser() can still name someone.
        user = error ? std::nullopt : current_;
        thread = completionThread;
    }
    deliverOn(thread, [completion, user, error] { completion(user, error); });
}

std::optional<AuthUser> HostedAuth::currentUser() const {
    std::lock_guard lock(mutex_);
    return current_;
}

std::optional<AuthCredential> HostedAuth::lastCredential() const {
    std::lock_guard lock(mutex_);
    return lastCredential_;
}

void HostedAuth::setCurrentUserForTesting(std::optional<AuthUser> user) {
    std::lock_guard lock(mutex_);
    current_ = std::move(user);
}

void GoogleSignIn::setClientID(const std::optional<std::string>& clientID) {
    {
        std::lock_guard lock(mutex_);
        clientID_ = clientID;
    }
    StandInRecorder::shared().record("google.clientID=" + clientID.value_or("(none)"));
}

std::optional<std::string> GoogleSignIn::clientID() const {
    std::lock_guard lock(mutex_);
    return clientID_;
}

void GoogleSignIn::setDelegate(std::weak_ptr<GoogleSignInDelegate> delegate) {
    // Must be read before the move below, which empties the parameter and would make it look
    // expired.
    bool none = delegate.expired();
    {
        std::lock_guard lock(mutex_);
        delegate_ = std::move(delegate);
    }
    StandInRecorder::shared().record(std::string("google.delegate=") + (none ? "(none)" : "set"));
}

std::shared_ptr<GoogleSignInDelegate> GoogleSignIn::delegate() const {
    std::lock_guard lock(mutex_);
    return delegate_.lock();
}

}  // namespace platform
