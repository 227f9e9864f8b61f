// Navigation and popup operations of the page: where the page is, the main page, a URL in
// the main web view, in the popup or sign-in web view, in the system browser, and the
// phone identity-verification screen.
#include <algorithm>

#include "app/WebOrigins.h"
#include "app/Shared/StringExtensions.h"
#include "app/AppConfig.h"
#include "app/AppLog.h"
#include "app/SMSVerification/PhoneAuthVC.h"
#include "app/VelmoraViewController.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/Url.h"
#include "platform/maker/UserDefaultKey.h"
#include "platform/ui/Application.h"
#include "platform/ui/ContainerControllers.h"
#include "platform/ui/Device.h"
#include "platform/ui/Storyboard.h"

namespace app {
namespace {

using platform::USER_DEFAULT_KEY;

// The title of the page's last domain when the bundle has no display name: the same
// fixed hospital name as the page's panels.
constexpr const char kDefaultTitle[] = "벨모라달보병원";

}  // namespace

// Remembers the page's domain with a title for it and answers the page in both cases. An empty
// domain changes none of the stored values, so the previous domain and title stay in place.
void VelmoraViewController::sendRecentDomainWithCallBackFn(const std::string& callBackFn,
                                                           const std::string& domainName) {
    APP_LOG(logger, "sendRecentDomain(callBackFn:domainName:)", callBackFn, hidden(domainName));
    platform::Json result = platform::Json::object();
    if (!domainName.empty()) {
        result["success"] = true;
        auto name = platform::Bundle::main().object("CFBundleDisplayName");
        // The conditional covers the whole "name and is a string" test, so a missing or non-text
        // display name falls back to kDefaultTitle and get<std::string>() runs only on text.
        std::string title = name && name->is_string() ? name->get<std::string>() : kDefaultTitle;
        // The three values belong together: the flag, the domain and the title describe the same
        // page, so a change to one of them should keep the others in step.
        userDefault.set(USER_DEFAULT_KEY::IS_INDEX_PAGE, platform::Json(true));
        userDefault.set(USER_DEFAULT_KEY::RECENT_DOMAIN, platform::Json(domainName));
        userDefault.set(USER_DEFAULT_KEY::RECENT_TITLE, platform::Json(title));
    } else {
        result["success"] = false;
        result["result"] = "domain param is nil or length 0";
    }
    callBackFuncWithDictionary(callBackFn, result);
}

void VelmoraViewController::goMainWithStrUrl(const std::string& strUrl) {
    APP_LOG(logger, "goMain(strUrl:)", "requestUrl = " + platform::redact(strUrl));
    std::string target = strUrl;
    // A URL given by the page is used as it came; only an empty one is replaced by the portal's
    // index page with a hospital code in its query.
    if (target.empty()) {
        auto stored = userDefault.string(USER_DEFAULT_KEY::STORE_HOSPITAL_CD);
        std::string code = stored && stored->empty() ? std::string() : AppConfig::BUILTIN_HOSPITAL_CD();
        target = AppConfig::PORTAL_LOGIN_URL() + "/index?hospitalCd=" + code;
    }
    // Parsing serves only as a check here. A target that does not form a URL ends the call and the
    // web view keeps its current page; the request below takes the text itself.
    if (!platform::Url::parse(target)) return;
    // The web view is held weakly by the controller, so it may already be gone; the locked pointer
    // keeps it alive until load() has been called.
    auto webView = wvMain.lock();
    if (!webView) return;
    platform::HttpRequest request;
    request.url = target;
    request.timeoutSeconds = 60;
    webView->load(request);
}

void VelmoraViewController::showBrowsingUrlWithStrUrl(const std::string& strUrl) {
    APP_LOG(logger, "showBrowsingUrl(strUrl:)", "requestUrl = " + platform::redact(strUrl));
    loadMainUrl(strUrl);
}

void VelmoraViewController::showPopupUrlWithStrUrl(const std::string& strUrl, const OptText& strMethod,
                                                   const OptText& strParameters) {
    // This overload goes to the extra view for every URL. The one with navigationColor chooses
    // between the sign-in view and the native verification screen, so adding that argument to a
    // call changes which screen opens, not just its colour.
    APP_LOG(logger, "showPopupUrl(strUrl:strMethod:strParameters:)", hidden(strUrl), hidden(strMethod), hidden(strParameters));
    // A text the page left out counts as the plain request: GET without parameters.
    openExtraView({strUrl, strMethod.value_or("GET"), strParameters.value_or("")});
}

void VelmoraViewController::showPopupUrlWithStrUrl(const std::string& strUrl, const OptText& strMethod,
                                                   const OptText& strParameters, const OptText& navigationColor) {
    APP_LOG(logger, "showPopupUrl(strUrl:strMethod:strParameters:navigationColor:)", hidden(strUrl), hidden(strMethod),
            hidden(strParameters), hidden(navigationColor));
    // URLs containing the configured IPIN address open in the sign-in web view, with the same
    // defaults for left-out texts as above and an empty text for a missing colour.
    if (strUrl.find(AppConfig::IPIN_URL()) != std::string::npos) {
        openSigninView({strUrl, strMethod.value_or("GET"), strParameters.value_or(""), navigationColor.value_or("")});
        return;
    }
    // For other URLs a native screen is shown, and none of the page's texts are handed to it.
    auto storyboard = platform::Storyboard::named("SMSVerification");
    // A missing storyboard and a missing controller both end as a null form, so one check below
    // covers the two and nothing is presented.
    auto form = storyboard ? storyboard->instantiateViewController("PhoneAuthVC") : nullptr;
    if (!form) return;
    auto navigation = platform::NavigationController::make(form);
    navigation->setModalPresentationStyle(platform::ModalPresentationStyle::FullScreen);
    present(navigation, true);
}

void VelmoraViewController::showPopupBrowsingUrlWithStrUrl(const std::string& strUrl, const std::string& strMethod,
                                                           const std::string& strParameters) {
    APP_LOG(logger, "showPopupBrowsingUrl(strUrl:strMethod:strParameters:)", hidden(strUrl), hidden(strMethod), hidden(strParameters));
    // The method and parameters are required texts in this variant and go on unchanged, so an
    // empty method is not turned into GET here.
    openExtraView({strUrl, strMethod, strParameters});
}

void VelmoraViewController::showSystemBrowsingWithUrlWithStrUrl(const std::string& strUrl) {
    APP_LOG(logger, "showSystemBrowsingWithUrl(strUrl:)", "requestUrl = " + platform::redact(strUrl));
    // Trimming has to come before encoding: a blank at either end would otherwise become "%20" and
    // stay as part of the URL. Inside the text "a b" becomes "a%20b".
    std::string url = platform::percentEncode(trimmed(strUrl), platform::CharSet::UrlQueryAllowed);
    if (!platform::Url::parse(url)) return;
    // The check runs on the encoded text, the same one that is opened below, so what was judged is
    // what the system receives. A refusal logs the scheme alone and does not tell the page.
    if (!mayOpenExternally(url)) {
        APP_LOG(logger, "showSystemBrowsingWithUrl(strUrl:)", "not handed to the system", urlSchemeOf(url).value_or(""));
        return;
    }
    auto& application = platform::Application::shared();
    // Systems before 10.0 take the call without a completion, so the result is logged only on the
    // newer path.
    if (!platform::Device::current().systemVersionAtLeast("10.0")) {
        application.openURL(url);
        return;
    }
    // The completion can run after this method has returned: it holds its own copy of the URL and
    // only a weak pointer to the logger, and does not touch the controller at all.
    std::weak_ptr<platform::VelmoraLogger> weakLogger = logger;
    application.open(url, platform::Json::object(), [weakLogger, url](bool opened) {
        APP_LOG(weakLogger.lock(), "showSystemBrowsingWithUrl(strUrl:)",
                "Open " + platform::redact(url) + ": " + (opened ? "true" : "false"));
    });
}

}  // namespace app
