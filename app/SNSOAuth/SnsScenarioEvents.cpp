// Scenario events that script the login clients and wait for them:
//   sns-script naver {"login":"success|cancel|error","accessToken":T,"expiresIn":S}
//   sns-script kakao {"login":"success|cancel|error","me":{"id","nickname","email"}|null,
//                     "logout":"success|cancel|error|none","unlink":"success|error"}
//   sns-script google {"signIn":"success|closed|error","user":{"uid","displayName","email"}|null}
//   sns-script apple {"outcome":"success|password|cancel|error","user","givenName","familyName","email"}
//   await-profile      waits until the Naver profile requests are answered
// Scripted clients complete on the main queue.
#include "app/SNSOAuth/SNSOauthManager.h"
#include "app/scenario/ScenarioPlayer.h"

namespace app {
namespace {

using platform::Json;
using scenario::ScenarioContext;
using scenario::ScenarioPlayer;

// A missing key and a value of another type both give the fallback: {"login": 5} reads as
// "success" when that is the fallback. An empty string is a string and is returned as it is.
std::string textOf(const Json& object, const char* key, const std::string& fallback) {
    auto it = object.find(key);
    return it != object.end() && it->is_string() ? it->get<std::string>() : fallback;
}

// Keeps absence visible where textOf would fill it in. A missing key, null or a number gives
// nullopt, while "" gives a present but empty text, so a script can play a user without a name or
// e-mail.
std::optional<std::string> optionalText(const Json& object, const char* key) {
    auto it = object.find(key);
    if (it == object.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

// Any text but "cancel" becomes the general failure, "success" included, so callers must sort out
// success before they call this.
platform::ProviderError errorFor(const std::string& outcome) {
    return outcome == "cancel" ? platform::ProviderError{2, "cancelled"} : platform::ProviderError{-1, "failed"};
}

// Answers false when there is no connection to script. A login text other than "cancel" or
// "error", even a misspelled one, plays a success.
bool scriptNaver(const Json& s) {
    auto* naver = platform::NaverLoginConnection::getSharedInstance();
    if (!naver) return false;
    platform::NaverLoginOutcome outcome;
    const std::string login = textOf(s, "login", "success");
    outcome.kind = login == "cancel"  ? platform::NaverLoginOutcome::Kind::Cancel
                   : login == "error" ? platform::NaverLoginOutcome::Kind::Error
                                      : platform::NaverLoginOutcome::Kind::Success;
    // The outcome's own defaults stay unless the script gives a value of the right type:
    // "expiresIn": 60 is taken, "expiresIn": "60" is ignored.
    outcome.accessToken = textOf(s, "accessToken", outcome.accessToken);
    if (auto it = s.find("expiresIn"); it != s.end() && it->is_number()) outcome.expiresIn = it->get<double>();
    naver->scriptNextLogin(outcome);
    return true;
}

void scriptKakao(const Json& s) {
    auto& session = platform::KakaoSession::shared();
    session.completionThread = platform::CompletionThread::Main;
    const std::string login = textOf(s, "login", "success");
    session.script.loginError = login == "success" ? std::nullopt : std::optional(errorFor(login));
    // Three cases: without "me" the user and error of an earlier script stay, an object replaces
    // the user, and null or any other value clears it. Whenever "me" is given, an earlier profile
    // error is cleared too.
    if (auto me = s.find("me"); me != s.end()) {
        session.script.meError.reset();
        if (me->is_object())
            session.script.me = platform::KakaoUser{optionalText(*me, "id"), optionalText(*me, "nickname"),
                                                    optionalText(*me, "email")};
        else
            session.script.me.reset();
    }
    const std::string logout = textOf(s, "logout", "success");
    // Success flag and error are set separately to allow four outcomes. "success" gives true
    // without an error, "cancel" and "error" give false with one, and "none" gives false without
    // one.
    session.script.logoutSuccess = logout == "success";
    session.script.logoutError =
        logout == "cancel" || logout == "error" ? std::optional(errorFor(logout)) : std::nullopt;
    const std::string unlink = textOf(s, "unlink", "success");
    session.script.unlinkError = unlink == "success" ? std::nullopt : std::optional(errorFor(unlink));
}

bool scriptGoogle(const Json& s) {
    auto* google = platform::GoogleSignIn::sharedInstance();
    if (!google) return false;
    const std::string signIn = textOf(s, "signIn", "success");
    // "closed" and "error" lead to the same error here, as does any text other than "success".
    google->script.signInError = signIn == "success" ? std::nullopt
                                                     : std::optional(platform::ProviderError{-5, "closed"});
    auto& auth = platform::HostedAuth::auth();
    auth.completionThread = platform::CompletionThread::Main;
    // Without "user" the account of an earlier script stays. An object without a uid gives a user
    // whose uid is "", and null clears the user.
    if (auto user = s.find("user"); user != s.end()) {
        if (user->is_object())
            auth.script.user = platform::AuthUser{textOf(*user, "uid", ""), optionalText(*user, "displayName"),
                                                  optionalText(*user, "email")};
        else
            auth.script.user.reset();
    }
    return true;
}

void scriptApple(const Json& s) {
    // Thread and outcome are set on the class, not on an instance, because the manager creates its
    // own controller inside handleLogInWithAppleIDButtonPress and a scenario cannot reach that
    // one.
    platform::AuthorizationController::completionThread() = platform::CompletionThread::Main;
    const std::string outcome = textOf(s, "outcome", "success");
    auto& script = platform::AuthorizationController::script();
    // Only the user id has a default. Names, e-mail and token stay absent unless given, so a bare
    // "success" plays a repeated sign-in, where the provider no longer sends them.
    if (outcome == "success")
        script.outcome = platform::AuthorizationCredential{platform::AppleIDCredential{
            textOf(s, "user", "001234.apple-user"), optionalText(s, "givenName"), optionalText(s, "familyName"),
            optionalText(s, "email"), 2, optionalText(s, "identityToken")}};
    else if (outcome == "password")
        script.outcome = platform::AuthorizationCredential{platform::PasswordCredential{"user", "secret"}};
    else
        script.outcome = outcome == "cancel" ? platform::ProviderError{1001, "cancelled"}
                                             : platform::ProviderError{1000, "failed"};
}

// The value itself carries no information: initialising the constant runs the lambda, which
// registers both events without anyone having to call a function.
const bool kSnsEventsRegistered = [] {
    ScenarioPlayer::registerEvent("sns-script", [](const std::string& args, ScenarioContext& context) {
        // For the arguments naver {"login":"cancel"} the provider is naver and the rest is parsed
        // as JSON. A provider name alone counts as {} and so takes the defaults.
        auto [provider, text] = scenario::splitFirstWord(args);
        auto script = scenario::parseJson(text.empty() ? "{}" : text);
        if (!script || !script->is_object()) return context.fail("expected PROVIDER JSON object");
        // fail runs only when the script function answers false, and its result becomes the
        // event's. The Kakao and Apple functions return nothing, so the comma supplies true.
        if (provider == "naver") return scriptNaver(*script) || context.fail("no Naver client");
        if (provider == "kakao") return scriptKakao(*script), true;
        if (provider == "google") return scriptGoogle(*script) || context.fail("no Google client");
        if (provider == "apple") return scriptApple(*script), true;
        return context.fail("expected naver, kakao, google or apple");
    });
    ScenarioPlayer::registerEvent("await-profile", [](const std::string&, ScenarioContext& context) {
        if (!context.await("the Naver profile service to answer",
                           [] { return NaverOauthLinkage::profileRequestsInFlight() == 0; }))
            return false;
        // Comes after the wait, because a finished profile request may have left further work in
        // the queue. When the wait fails, the event ends before this.
        context.drain();
        return true;
    });
    return true;
}();

}  // namespace
}  // namespace app
