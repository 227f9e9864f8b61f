/*
 * Recognises the Kakao login callback URL and plays the login session behind it, with results
 * taken from a script. KakaoLogin keeps the app key and matches URLs against it; a match ends the
 * opening that KakaoSession::open() left waiting. The session's other requests do not wait: they
 * read the script at once and hand their completion to deliverOn. The app key has a mutex, the
 * session state has none.
 */
#include "platform/providers/KakaoLogin.h"

#include <mutex>

#include "platform/foundation/CallWork.h"
#include "platform/foundation/Url.h"
#include "platform/providers/StandInRecorder.h"

namespace platform {
namespace {
std::mutex kakaoKeyMutex;
// Built on first use; callers hold kakaoKeyMutex while they use the reference.
std::string& key() {
    static std::string value;
    return value;
}
}  // namespace

void KakaoLogin::setAppKey(const std::string& appKey) {
    std::lock_guard lock(kakaoKeyMutex);
    key() = appKey;
}

std::string KakaoLogin::appKey() {
    std::lock_guard lock(kakaoKeyMutex);
    return key();
}

void KakaoLogin::resetForTesting() { setAppKey(""); }

bool KakaoLogin::isKakaoAccountLoginUrl(const std::string& url) {
    auto parsed = Url::parse(url);
    if (!parsed || parsed->host != "oauth") return false;
    const std::string expected = "kakao" + appKey();
    // Without a configured key any "kakao…" scheme is the client's.
    return appKey().empty() ? parsed->scheme.rfind("kakao", 0) == 0 : parsed->scheme == expected;
}

bool KakaoLogin::handleOpenUrl(const std::string& url) {
    if (!isKakaoAccountLoginUrl(url)) return false;
    // The callback carries an authorisation code: only its kind is recorded.
    StandInRecorder::shared().record("kakao.handleOpenUrl");
    KakaoSession::shared().completePendingOpen();
    return true;
}

// The session lives on the main thread (the application calls it there); only the
// completions go elsewhere.
KakaoSession& KakaoSession::shared() {
    static KakaoSession* session = new KakaoSession;
    return *session;
}

// A waiting opening is dropped without its completion being called.
void KakaoSession::resetForTesting() {
    auto& s = shared();
    s.script = KakaoScript{};
    s.completionThread = CompletionThread::Background;
    s.open_ = false;
    s.pendingOpen_ = nullptr;
    s.lastKeys_.clear();
}

bool KakaoSession::isOpen() const { return open_; }

void KakaoSession::close() {
    open_ = false;
    StandInRecorder::shared().record("kakao.close");
}

// A replaced completion is dropped uncalled. The new one is wrapped here, not when it completes,
// because the callback URL arrives later, outside the call that asked.
void KakaoSession::open(ErrorCompletion completion) {
    // The opening waiting in the provider's application serves the page's call that asked for it;
    // a newer opening ends the one it replaces.
    pendingOpen_ = forTheCall(std::move(completion));
    StandInRecorder::shared().record("kakao.open");
}

bool KakaoSession::isOpenPending() const { return static_cast<bool>(pendingOpen_); }

bool KakaoSession::completePendingOpen() {
    if (!pendingOpen_) return false;
    auto completion = std::move(pendingOpen_);
    // A moved-from std::function has an unspecified state, so it is emptied explicitly for
    // isOpenPending() to turn false.
    pendingOpen_ = nullptr;
    auto error = script.loginError;
    // The script is read when the opening ends, not when it starts; a login error also closes a
    // session that was open before.
    open_ = !error;
    deliverOn(completionThread, [completion, error] { completion(error); });
    return true;
}

std::vector<std::string> KakaoSession::lastPropertyKeys() const { return lastKeys_; }

void KakaoSession::requestMe(
    const std::vector<std::string>& propertyKeys,
    std::function<void(const std::optional<ProviderError>&, const std::optional<KakaoUser>&)> completion) {
    lastKeys_ = propertyKeys;
    auto error = script.meError;
    // An error withholds the scripted user, so the completion never gets both.
    auto user = error ? std::nullopt : script.me;
    deliverOn(completionThread, [completion, error, user] { completion(error, user); });
}

void KakaoSession::logoutAndClose(std::function<void(bool, const std::optional<ProviderError>&)> completion) {
    // An error outweighs logoutSuccess: true with an error set still reports false, and the
    // session stays open.
    const bool success = script.logoutSuccess && !script.logoutError;
    auto error = script.logoutError;
    if (success) open_ = false;
    deliverOn(completionThread, [completion, success, error] { completion(success, error); });
}

void KakaoSession::unlink(ErrorCompletion completion) {
    auto error = script.unlinkError;
    // A failed unlink leaves the session as it was.
    if (!error) open_ = false;
    deliverOn(completionThread, [completion, error] { completion(error); });
}

void KakaoSession::signup(const std::optional<std::vector<std::pair<std::string, std::string>>>&,
                          ErrorCompletion completion) {
    auto error = script.signupError;
    deliverOn(completionThread, [completion, error] { completion(error); });
}

}  // namespace platform
