// What the application delegate does with URLs the system opens in the application (the
// card-payment return, the login clients' callbacks) and with the maker framework's
// application-level answers (version check, hospital list).
#include <cstdint>
#include <limits>

#include "app/WebOrigins.h"
#include "app/AppConfig.h"
#include "app/AppDelegate.h"
#include "app/AppLog.h"
#include "app/ExtraViewController.h"
#include "app/VelmoraUtil.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/MainQueue.h"
#include "platform/foundation/Url.h"
#include "platform/maker/UserDefaultKey.h"
#include "platform/providers/GoogleSignIn.h"
#include "platform/providers/KakaoLogin.h"
#include "platform/providers/NaverLogin.h"
#include "platform/ui/Application.h"

namespace app {
namespace {

// openUrl compares this scheme before the configured one. It is kept without "://", which openUrl
// and paymentReturnBody append themselves.
constexpr const char kTestPaymentScheme[] = "porttest";

std::string localized(const char* key, const char* fallback) {
    return platform::Bundle::main().localizedString(key, fallback);
}

// Begins with a line break, so the closing notice stands on its own line under the message it is
// appended to.
std::string exitSuffix() { return "\n" + localized("VelmoraExitMSG", "앱이 종료됩니다."); }

void showAlert(const std::string& message, const std::string& button, VelmoraUtil::Action action = {}) {
    VelmoraUtil::shared().showCustomAlert(0, std::nullopt, message, button, std::nullopt, "iconImage-dalvo",
                                          std::move(action));
}

// A decimal 32-bit integer, the whole text.
std::optional<int32_t> int32Of(const std::string& text) {
    // Empty text and a lone sign give none. "12" and "+12" give 12, while "1.2", " 12" and "12a"
    // fail at the first character that is not a digit.
    if (text.empty()) return std::nullopt;
    size_t i = text[0] == '-' || text[0] == '+' ? 1 : 0;
    if (i == text.size()) return std::nullopt;
    int64_t value = 0;
    for (; i < text.size(); ++i) {
        if (text[i] < '0' || text[i] > '9') return std::nullopt;
        value = value * 10 + (text[i] - '0');
        // The bound is one past the 32-bit maximum so that 2147483648 can still become -2147483648
        // once the sign is applied. Stopping here also keeps the 64-bit sum from overflowing on a
        // long run of digits.
        if (value > int64_t(std::numeric_limits<int32_t>::max()) + 1) return std::nullopt;
    }
    if (text[0] == '-') value = -value;
    // Catches 2147483648 without a minus sign, which the loop lets through.
    if (value > std::numeric_limits<int32_t>::max() || value < std::numeric_limits<int32_t>::min())
        return std::nullopt;
    return static_cast<int32_t>(value);
}

}  // namespace

std::optional<std::string> paymentReturnBody(const std::string& url, const std::string& scheme) {
    const std::string prefix = scheme + "://";
    if (url.rfind(prefix, 0) != 0) return std::nullopt;
    if (url.find("cancel_flag") != std::string::npos) return std::nullopt;
    if (url.find("tid") == std::string::npos) return std::nullopt;
    if (url.find("rslt=ISP_OK") == std::string::npos) return std::nullopt;
    // Only the leading prefix goes: a return address inside the result stays as it came.
    return url.substr(prefix.size());
}

bool AppDelegate::openUrl(platform::Application& application, const std::string& url, const platform::Json& options) {
    // Login callbacks carry authorisation codes: the scheme and host say enough.
    auto parsed = platform::Url::parse(url);
    // Path and query are left out, and text that does not parse is replaced by a fixed phrase
    // instead of being echoed into the log.
    std::string outline = parsed ? parsed->scheme + "://" + parsed->host : std::string("(not a URL)");
    if (!platform::Bundle::main().identifier().empty()) APP_LOG(velmoraLog, "application(_:open:options:)", outline);
    platform::Log::write(platform::LogLevel::Info, "AppDelegate", "redirectURL ::: " + outline);

    // The handler's answer is not used: a payment return still goes on to the login clients below.
    // Comparing "://" along with the scheme keeps a longer scheme that starts with the same
    // letters from matching.
    if (url.rfind(std::string(kTestPaymentScheme) + "://", 0) == 0)
        handlePaymentReturnUrl(url, kTestPaymentScheme);
    else if (url.rfind(AppConfig::PAYMENT_RETURN_SCHEME() + "://", 0) == 0)
        handlePaymentReturnUrl(url, AppConfig::PAYMENT_RETURN_SCHEME());

    // The order decides who answers. A URL Naver accepts goes no further, and a Kakao login URL
    // ends with Kakao's own answer, which may be false. Google's answer is dropped, so whatever
    // gets that far returns true.
    if (auto naver = platform::NaverLoginConnection::getSharedInstance())
        if (naver->application(application, url, options)) return true;
    if (platform::KakaoLogin::isKakaoAccountLoginUrl(url)) return platform::KakaoLogin::handleOpenUrl(url);
    if (auto google = platform::GoogleSignIn::sharedInstance()) google->handleUrl(url);
    return true;
}

// True means the URL was a successful result and went to sendIspCertResult, not that a popup was
// there to load it.
bool AppDelegate::handlePaymentReturnUrl(const std::string& url, const std::string& scheme) {
    auto body = paymentReturnBody(url, scheme);
    if (!body) return false;
    sendIspCertResult(*body);
    return true;
}

void AppDelegate::sendIspCertResult(const std::string& result) {
    std::string target = AppConfig::ISP_CERT_RESULT_URL();
    // Checked before the popup is looked up, so a target that does not parse shows the alert and
    // leaves the screens as they are.
    if (!platform::Url::parse(target)) {
        showAlert(localized("MobileISP CallBack Error Msg", "오류가 발생하였습니다. 관리자에게 문의하세요"),
                  localized("AlertOK", "확인"));
        return;
    }
    platform::HttpRequest request;
    request.method = "POST";
    request.url = target;
    request.timeoutSeconds = 60;
    request.body = platform::bytesOf(result);
    // This lookup can change the screen: a top-most controller of another kind is dismissed. The
    // popup's web view is held weakly, so it may be gone; without popup or view the result is not
    // sent.
    auto popup = topExtraViewController();
    auto webView = popup ? popup->wvExtra.lock() : nullptr;
    if (webView) webView->load(request);
}

void AppDelegate::httpResponseWithReqType(const std::string& reqType, const platform::Json& response) {
    // Only the request type is logged, not the content of the answer.
    APP_LOG(velmoraLog, "httpResponse(reqType:response:)", reqType);
    if (reqType == "checkVersion")
        checkAppVersion(response);
    else if (reqType == "requestHospitalList")
        setHospitalList(response);
}

void AppDelegate::checkAppVersion(const platform::Json& appVersionInfo) {
    auto versionText = platform::Bundle::main().object("CFBundleShortVersionString");
    // The bundle's version must be a whole number as text: "12" is compared, "1.2" counts as no
    // version and ends the check without an alert.
    auto current = versionText && versionText->is_string() ? int32Of(versionText->get<std::string>()) : std::nullopt;
    if (!current) {
        APP_LOG(velmoraLog, "checkAppVersion(appVersionInfo:)", "현재 버전이 존재하지 않습니다.");
        return;
    }
    // The alert actions hold the delegate weakly, so an open alert does not keep it alive.
    // shared_from_this needs the delegate to be owned by a shared_ptr already.
    std::weak_ptr<AppDelegate> weakSelf = shared_from_this();
    auto exitAction = [weakSelf] {
        if (auto self = weakSelf.lock()) self->exitApplication();
    };
    if (!appVersionInfo.is_object()) {
        showAlert(localized("VersionCheckErrorMSG", "앱 버전 체크에 실패하였습니다.") + exitSuffix(),
                  localized("AlertOK", "확인"), exitAction);
        return;
    }
    auto status = appVersionInfo.find("status");
    bool ok = status != appVersionInfo.end() && status->is_string() && status->get<std::string>() == "OK";
    std::optional<int32_t> serverVersion;
    // Cleared before the answer is read, so a store address from an earlier check cannot outlast
    // an answer that brings none.
    marketUrl.reset();
    if (ok) {
        auto body = appVersionInfo.find("body");
        if (body != appVersionInfo.end() && body->is_object()) {
            auto store = body->find("storeUrl");
            if (store != body->end() && store->is_string()) marketUrl = store->get<std::string>();
            auto version = body->find("version");
            if (version != body->end() && version->is_number_integer()) {
                // Read as 64 bits and range-checked first, because narrowing a larger number
                // directly would change its value. A version out of range leaves serverVersion
                // empty, and no update is asked for.
                auto v = version->get<int64_t>();
                if (v >= std::numeric_limits<int32_t>::min() && v <= std::numeric_limits<int32_t>::max())
                    serverVersion = static_cast<int32_t>(v);
            }
        }
    }
    std::vector<std::string> errors;
    if (auto list = appVersionInfo.find("errors"); list != appVersionInfo.end() && list->is_array())
        for (const auto& e : *list)
            if (e.is_string()) errors.push_back(e.get<std::string>());
    // Any status but the exact text "OK" ends here, with an alert whose button closes the
    // application. Only the first error text is shown.
    if (!ok) {
        if (!errors.empty()) {
            APP_LOG(velmoraLog, "checkAppVersion(appVersionInfo:)", errors.front());
            showAlert(errors.front() + exitSuffix(), localized("AlertConfirm", "보기"), exitAction);
        } else {
            // No text of its own: the missing-answer alert.
            showAlert(localized("VersionCheckErrorMSG", "앱 버전 체크에 실패하였습니다.") + exitSuffix(),
                      localized("AlertOK", "확인"), exitAction);
        }
        return;
    }
    // Only a strictly newer server version prompts: with 12 installed, 13 shows the alert, while
    // 12, 11 or a missing version do nothing. This button opens the store page and does not exit.
    if (serverVersion && *current < *serverVersion) {
        showAlert(localized("AlertNewVersionMSG", "새로운 버전을 설치하셔야 합니다."), localized("AlertConfirm", "보기"),
                  [weakSelf] {
                      if (auto self = weakSelf.lock()) self->openMarketUrl();
                  });
    }
}

void AppDelegate::setHospitalList(const platform::Json& hospitalList) {
    // An answer that is not a list is treated as an empty one, so the stored hospitals are then
    // replaced by an empty object.
    platform::Json list = hospitalList.is_array() ? hospitalList : platform::Json::array();
    APP_LOG(velmoraLog, "setHospitalList(hospitalList:)", list.size());
    platform::Json result = platform::Json::object();
    for (const auto& entry : list) {
        if (!entry.is_object()) continue;
        auto code = entry.find("code");
        if (code == entry.end() || !code->is_string()) continue;
        // Turns the list into an object keyed by code, with the whole entry as value. When two
        // entries share a code, the later one wins.
        result[code->get<std::string>()] = entry;
    }
    userDefault.set(platform::USER_DEFAULT_KEY::HOSPITAL_LIST, result);
}

void AppDelegate::openMarketUrl() {
    if (!marketUrl) return;
    // Encoding comes first because both the parse check and mayOpenExternally must judge the very
    // text that is handed to the system.
    std::string url = platform::percentEncode(*marketUrl, platform::CharSet::UrlQueryAllowed);
    if (!platform::Url::parse(url)) return;
    if (!mayOpenExternally(url)) {
        APP_LOG(velmoraLog, "openMarketUrl()", "not handed to the system", urlSchemeOf(url).value_or(""));
        return;
    }
    platform::dispatchMain([url] { platform::Application::shared().open(url, platform::Json::object()); });
}

void AppDelegate::exitApplication() {
    platform::dispatchMain([] { platform::exitProcess(0); });
}

void AppDelegate::decidePolicyForNavigationAction(
    platform::WebView&, const platform::NavigationAction&, platform::WebpagePreferences& preferences,
    std::function<void(platform::NavigationActionPolicy)> decisionHandler) {
    // Set before the handler is called, since that call is what lets the navigation go ahead.
    preferences.preferredContentMode = platform::WebpagePreferences::ContentMode::Mobile;
    decisionHandler(platform::NavigationActionPolicy::Allow);
}

}  // namespace app
