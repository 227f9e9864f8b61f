#include "platform/providers/GoogleSignIn.h"

#include <atomic>

#include "platform/providers/StandInRecorder.h"

namespace platform {
namespace {

std::mutex googleMutex;
std::unique_ptr<GoogleSignIn> googleInstance;
std::atomic<bool> googleAvailable{true};

}  // namespace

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
    if (url.rfind("com.googleusercontent.apps.", 0) != 0) return false;
    StandInRecorder::shared().record("google.handleUrl");
    return true;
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
