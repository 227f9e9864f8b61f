/*
 * Plays a Naver login connection that holds the application's configuration and an access token
 * with its expiry, and reports events to a weakly held delegate on the main queue.
 * requestThirdPartyLogin() marks a login as waiting; application() or a test ends it through
 * completePendingLogin(), which applies the outcome set beforehand. The service URL scheme must be
 * set before a callback can be recognised. One mutex guards the connection's state and is released
 * before anything is recorded or the delegate is told; another guards the shared instance.
 */
#include "platform/providers/NaverLogin.h"

#include <atomic>
#include <memory>

#include "platform/foundation/Clock.h"
#include "platform/providers/ProviderThreads.h"
#include "platform/providers/StandInRecorder.h"

namespace platform {
namespace {

std::mutex naverMutex;
std::unique_ptr<NaverLoginConnection> naverInstance;
std::atomic<bool> naverAvailable{true};

// Adds the client's prefix: note("login") is recorded as "naver.login".
void note(const std::string& entry) { StandInRecorder::shared().record("naver." + entry); }

}  // namespace

// Null while unavailable, even if an instance exists. The pointer is owned by naverInstance and
// ends with resetForTesting().
NaverLoginConnection* NaverLoginConnection::getSharedInstance() {
    if (!naverAvailable.load()) return nullptr;
    std::lock_guard lock(naverMutex);
    if (!naverInstance) naverInstance = std::make_unique<NaverLoginConnection>();
    return naverInstance.get();
}

void NaverLoginConnection::resetForTesting() {
    std::lock_guard lock(naverMutex);
    naverInstance.reset();
    naverAvailable.store(true);
}

void NaverLoginConnection::setAvailableForTesting(bool isAvailable) { naverAvailable.store(isAvailable); }

bool NaverLoginConnection::application(Application&, const std::string& url, const Json&) {
    std::string scheme = serviceUrlScheme();
    if (scheme.empty() || url.rfind(scheme + "://", 0) != 0) return false;
    // The callback carries an authorisation code: only its kind is recorded.
    note("openUrl");
    // With no login waiting this does nothing, and the URL is still reported as taken.
    completePendingLogin();
    return true;
}

namespace {
// Wall-clock time with its fraction kept: 1500 ms gives 1.5. Expiry times are set and checked
// against this same clock.
double nowSeconds() { return static_cast<double>(Clock::current().wallMs()) / 1000.0; }

// The delegate is locked only when the block runs on the main queue: one that has gone is skipped,
// and one that is there stays alive through the event.
void tell(std::weak_ptr<NaverLoginDelegate> delegate, std::function<void(NaverLoginDelegate&)> event) {
    deliverOn(CompletionThread::Main, [delegate, event] {
        if (auto d = delegate.lock()) event(*d);
    });
}
}  // namespace

void NaverLoginConnection::setDelegate(std::weak_ptr<NaverLoginDelegate> delegate) {
    std::lock_guard lock(mutex_);
    delegate_ = std::move(delegate);
}

// Unlike requestDeleteToken(), this neither tells the delegate nor counts as a deletion. A waiting
// login goes on waiting.
void NaverLoginConnection::resetToken() {
    {
        std::lock_guard lock(mutex_);
        accessToken_.clear();
        expiresAt_ = 0;
    }
    note("resetToken");
}

void NaverLoginConnection::requestThirdPartyLogin() {
    // The login waiting in the provider's application serves the page's call that asked for it;
    // a newer login ends the one it replaces.
    std::optional<CallWork> call{std::in_place};
    {
        std::lock_guard lock(mutex_);
        pending_ = true;
        // Any replaced call moves into the local and is destroyed after the mutex is released.
        pendingCall_.swap(call);
        // Counts requests, including those a newer login replaces before they end.
        ++loginRequests_;
    }
    note("login");
}

void NaverLoginConnection::removeNaverLoginCookie() { note("removeCookie"); }

// The token is gone from this object before the delegate's event is queued. The deletion is
// counted and reported even when no token was held.
void NaverLoginConnection::requestDeleteToken() {
    std::weak_ptr<NaverLoginDelegate> delegate;
    {
        std::lock_guard lock(mutex_);
        accessToken_.clear();
        expiresAt_ = 0;
        ++tokenDeletions_;
        delegate = delegate_;
    }
    note("deleteToken");
    tell(delegate, [](NaverLoginDelegate& d) { d.oauth20ConnectionDidFinishDeleteToken(); });
}

bool NaverLoginConnection::isValidAccessTokenExpireTimeNow() const {
    std::lock_guard lock(mutex_);
    // The comparison is strict, so a token expiring at this very moment is already invalid.
    // Without a token the expiry does not matter.
    return !accessToken_.empty() && expiresAt_ > nowSeconds();
}

std::string NaverLoginConnection::accessToken() const {
    std::lock_guard lock(mutex_);
    return accessToken_;
}

// Holds for one login only; calling again before that login ends overwrites the outcome.
void NaverLoginConnection::scriptNextLogin(NaverLoginOutcome outcome) {
    std::lock_guard lock(mutex_);
    next_ = std::move(outcome);
}

bool NaverLoginConnection::isLoginPending() const {
    std::lock_guard lock(mutex_);
    return pending_;
}

bool NaverLoginConnection::completePendingLogin() {
    std::weak_ptr<NaverLoginDelegate> delegate;
    NaverLoginOutcome outcome;
    std::optional<CallWork> call;
    {
        std::lock_guard lock(mutex_);
        // The flag is tested and cleared under one lock, so a login ends once and a second call
        // returns false.
        if (!pending_) return false;
        pending_ = false;
        call.swap(pendingCall_);
        outcome = next_;
        // Back to the default, so the login after this one succeeds unless scripted again.
        next_ = NaverLoginOutcome{};
        delegate = delegate_;
        // Cancel and Error leave an earlier token and its expiry untouched.
        if (outcome.kind == NaverLoginOutcome::Kind::Success) {
            accessToken_ = outcome.accessToken;
            // With the clock at 1000 s and expiresIn at 3600, the token expires at 4600.
            expiresAt_ = nowSeconds() + outcome.expiresIn;
        }
    }
    // The login's end is told as the call's that asked for it.
    call.value_or(CallWork()).run([&] {
        switch (outcome.kind) {
            case NaverLoginOutcome::Kind::Success:
                // The token is already stored, so a delegate that asks for accessToken() here
                // finds the new one.
                tell(delegate, [](NaverLoginDelegate& d) { d.oauth20ConnectionDidFinishRequestACTokenWithAuthCode(); });
                break;
            case NaverLoginOutcome::Kind::Cancel:
                tell(delegate, [](NaverLoginDelegate& d) { d.oauth20ConnectionDidFailAuthorizationWithReceiveType(2); });
                // Cancelling has an event of its own, which lets the delegate tell it from a
                // failure.
                break;
            case NaverLoginOutcome::Kind::Error:
                tell(delegate, [](NaverLoginDelegate& d) { d.oauth20ConnectionDidFailWithError("login failed"); });
                break;
        }
    });
    return true;
}

void NaverLoginConnection::refreshTokenForTesting() {
    std::weak_ptr<NaverLoginDelegate> delegate;
    {
        std::lock_guard lock(mutex_);
        // A token already held keeps its text and only gains a new expiry; one is made up only
        // when there is none.
        if (accessToken_.empty()) accessToken_ = "naver-access-token";
        expiresAt_ = nowSeconds() + 3600;
        delegate = delegate_;
    }
    tell(delegate, [](NaverLoginDelegate& d) { d.oauth20ConnectionDidFinishRequestACTokenWithRefreshToken(); });
}

// Moves the expiry alone: -1 makes a held token invalid at once, while a positive value cannot
// make an empty token valid.
void NaverLoginConnection::setAccessTokenExpiryForTesting(double secondsFromNow) {
    std::lock_guard lock(mutex_);
    expiresAt_ = nowSeconds() + secondsFromNow;
}

int NaverLoginConnection::loginRequests() const {
    std::lock_guard lock(mutex_);
    return loginRequests_;
}

int NaverLoginConnection::tokenDeletions() const {
    std::lock_guard lock(mutex_);
    return tokenDeletions_;
}

void NaverLoginConnection::setServiceUrlScheme(const std::string& scheme) {
    {
        std::lock_guard lock(mutex_);
        serviceUrlScheme_ = scheme;
    }
    note("serviceUrlScheme=" + scheme);
}

std::string NaverLoginConnection::serviceUrlScheme() const {
    std::lock_guard lock(mutex_);
    return serviceUrlScheme_;
}

void NaverLoginConnection::setConsumerKey(const std::string& key) {
    {
        std::lock_guard lock(mutex_);
        consumerKey_ = key;
    }
    // Only the fact is recorded, not the key, whereas the URL scheme and application name are
    // recorded with their values.
    note("consumerKey");
}

std::string NaverLoginConnection::consumerKey() const {
    std::lock_guard lock(mutex_);
    return consumerKey_;
}

void NaverLoginConnection::setConsumerSecret(const std::string& secret) {
    {
        std::lock_guard lock(mutex_);
        consumerSecret_ = secret;
    }
    // The secret's value is kept out of the record.
    note("consumerSecret");
}

std::string NaverLoginConnection::consumerSecret() const {
    std::lock_guard lock(mutex_);
    return consumerSecret_;
}

void NaverLoginConnection::setAppName(const std::optional<std::string>& name) {
    {
        std::lock_guard lock(mutex_);
        appName_ = name;
    }
    note("appName=" + name.value_or("(none)"));
}

std::optional<std::string> NaverLoginConnection::appName() const {
    std::lock_guard lock(mutex_);
    return appName_;
}

void NaverLoginConnection::setIsNaverAppOauthEnable(bool enable) {
    {
        std::lock_guard lock(mutex_);
        naverAppOauth_ = enable;
    }
    // The std::string is needed because two character pointers cannot be added.
    note(std::string("naverAppOauth=") + (enable ? "true" : "false"));
}

bool NaverLoginConnection::isNaverAppOauthEnable() const {
    std::lock_guard lock(mutex_);
    return naverAppOauth_;
}

void NaverLoginConnection::setIsInAppOauthEnable(bool enable) {
    {
        std::lock_guard lock(mutex_);
        inAppOauth_ = enable;
    }
    note(std::string("inAppOauth=") + (enable ? "true" : "false"));
}

bool NaverLoginConnection::isInAppOauthEnable() const {
    std::lock_guard lock(mutex_);
    return inAppOauth_;
}

}  // namespace platform
