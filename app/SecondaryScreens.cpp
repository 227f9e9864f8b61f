// How the main controller opens its secondary screens and what it does with their reports.
#include <any>
#include <map>
#include <utility>

#include "app/WebOrigins.h"
#include "app/AppConfig.h"
#include "app/AppLog.h"
#include "app/ErrorViewController.h"
#include "app/ExtraViewController.h"
#include "app/PageScripts.h"
#include "app/SigninViewController.h"
#include "app/VelmoraViewController.h"
#include "platform/foundation/Url.h"
#include "platform/ui/ContainerControllers.h"

namespace app {
namespace {

using platform::json::keysOf;
using platform::json::textAt;
}  // namespace

// Stores the address, method and parameters in fields that openSigninView shares, then starts the
// segue; prepareForSegue reads them back through secondaryScreenParams, so they must be set before
// performSegue. An entry the list lacks leaves its field as it was: with one entry only the
// address changes.
void VelmoraViewController::openExtraView(const std::vector<std::string>& params) {
    if (!params.empty()) extraWebviewUrl = params[0];
    if (params.size() > 1) extraWebviewMethod = params[1];
    if (params.size() > 2) extraWebviewParameters = params[2];
    performSegue("presentExtraView", std::any(selfPointer()));
}

void VelmoraViewController::openSigninView(const std::vector<std::string>& params) {
    if (!params.empty()) extraWebviewUrl = params[0];
    if (params.size() > 1) extraWebviewMethod = params[1];
    if (params.size() > 2) extraWebviewParameters = params[2];
    if (params.size() > 3) navigationColor = params[3];
    performSegue("presentSigninView", std::any(selfPointer()));
}

// Rebuilds the positional list for the screen being opened: address, method, parameters and, with
// withColor, the colour. Unset parameters or colour become "" so that later entries keep their
// places: without parameters the colour is still at index 3, where showSigninWebview looks for it.
// With no address stored the list is empty.
std::vector<std::string> VelmoraViewController::secondaryScreenParams(bool withColor) const {
    std::vector<std::string> params;
    if (!extraWebviewUrl) return params;
    params.push_back(*extraWebviewUrl);
    params.push_back(extraWebviewMethod);
    params.push_back(extraWebviewParameters.value_or(""));
    if (withColor) params.push_back(navigationColor.value_or(""));
    return params;
}

// Sets up the destination chosen by the segue identifier; an unknown identifier is only logged.
// The destination must also have the expected class, otherwise its branch returns and the screen
// gets nothing from here.
void VelmoraViewController::prepareForSegue(const platform::StoryboardSegue& segue, const std::any&) {
    APP_LOG(logger, "prepare(for:sender:)", segue.identifier);
    auto self = selfPointer();
    if (segue.identifier == "presentExtraView") {
        auto popup = std::dynamic_pointer_cast<ExtraViewController>(segue.destination);
        if (!popup) return;
        // Weak, so the popup does not keep this controller alive, and set before the load so that
        // reports from the page have a receiver.
        popup->delegate = std::weak_ptr<extraDelegate>(self);
        popup->loadExtraWebview(secondaryScreenParams(false));
    } else if (segue.identifier == "presentSigninView") {
        prepareSigninView(segue.destination);
    } else if (segue.identifier == "presentErrorView") {
        auto screen = std::dynamic_pointer_cast<ErrorViewController>(segue.destination);
        if (!screen) return;
        screen->error = velmoraWebviewError;
        screen->deleage = std::shared_ptr<velmoraErrorDelegate>(self);
    } else if (segue.identifier == "presentMapView") {
        auto map = std::dynamic_pointer_cast<VelmoraNaviViewController>(segue.destination);
        if (!map) return;
        const std::map<std::string, std::any> extra = {{"title_BgColor", AppConfig::MAIN_COLOR()},
                                                       {"naviBtn_nor_BgColor", AppConfig::NAVI_BUTTON_COLOR()},
                                                       {"dialogBtn_nor_BgColor", AppConfig::DIALOG_BUTTON_COLOR()}};
        map->showMapViewWithParams(std::make_shared<TavroLBSMapParams>(
            textAt(mapInfo, "title").value_or(""), textAt(mapInfo, "source"), textAt(mapInfo, "dest"), 1, extra));
    }
}

// --- extraDelegate ---

void VelmoraViewController::closeAction(const std::string& strUrl) {
    APP_LOG(logger, "closeAction(strUrl:)", schemeAndHostForLog(strUrl));
    loadReturnUrl(strUrl, "closeAction(strUrl:)");
}

void VelmoraViewController::closePopupAction(const std::string& callbackFn, const platform::Json& callbackArgs) {
    sendCloseAnswer(callbackFn, callbackArgs, "closePopupAction(callbackFn:callbackArgs:)");
}

void VelmoraViewController::extraWebviewError(const platform::WebError& error) {
    APP_LOG(logger, "extraWebviewError(error:)");
    // The error is stored whatever its code, and before the segue, because prepareForSegue hands
    // velmoraWebviewError to the error screen. Code -999 opens no screen.
    velmoraWebviewError = error;
    if (error.code != -999) performSegue("presentErrorView", std::any(selfPointer()));
}

// --- signinDelegate ---

void VelmoraViewController::closeAction2(const std::string& strUrl) {
    APP_LOG(logger, "closeAction2(strUrl:)", schemeAndHostForLog(strUrl));
    loadReturnUrl(strUrl, "closeAction2(strUrl:)");
}

void VelmoraViewController::closePopupAction2(const std::string& callbackFn, const platform::Json& callbackArgs) {
    sendCloseAnswer(callbackFn, callbackArgs, "closePopupAction2(callbackFn:callbackArgs:)");
}

void VelmoraViewController::extraWebviewError2(const platform::WebError& error) {
    APP_LOG(logger, "extraWebviewError2(error:)");
    velmoraWebviewError = error;
    if (error.code != -999) performSegue("presentErrorView", std::any(selfPointer()));
}

void VelmoraViewController::loadReturnUrl(const std::string& strUrl, const char* function) {
    // A return address is a page to show; any other scheme ("jscall:" above all) would run
    // in the main view as if the portal had sent it.
    auto scheme = urlSchemeOf(strUrl);
    // An address without a scheme differs from both names too, so it is dropped and logged as
    // "(none)".
    if (scheme != "http" && scheme != "https") {
        APP_LOG(logger, function, "return URL dropped, scheme", scheme.value_or("(none)"));
        return;
    }
    loadMainUrl(platform::percentEncode(strUrl, platform::CharSet::UrlQueryAllowed));
}

// Both popup reports end here; function carries the caller's signature so that the log tells the
// two screens apart.
void VelmoraViewController::sendCloseAnswer(const std::string& callbackFn, const platform::Json& callbackArgs,
                                            const char* function) {
    // A popup's answer may hold identity-verification results: only its keys are logged.
    APP_LOG(logger, function, callbackFn, keysOf(callbackArgs));
    sendScript(jsonObjectCallScript(callbackFn, callbackArgs), callbackFn, function);
}

// --- velmoraErrorDelegate ---

void VelmoraViewController::retryWebviewUrlWithType(const std::string& retryType) {
    APP_LOG(logger, "retryWebviewUrlWithType(retryType:)", retryType);
    // "DefaultRetry" replaces the stored request with a new one for the portal login address, with
    // a 60-second limit; any other type repeats mainUrlRequest as it stands, or does nothing when
    // none is stored.
    if (retryType == "DefaultRetry") {
        platform::HttpRequest request;
        request.url = AppConfig::PORTAL_LOGIN_URL();
        request.timeoutSeconds = 60;
        mainUrlRequest = request;
    }
    if (!mainUrlRequest) return;
    if (auto webView = wvMain.lock()) webView->load(*mainUrlRequest);
}

// Here the segue's destination is a navigation controller with the sign-in screen on top, while
// the other branches expect their screen as the destination itself. With any other arrangement
// nothing is set.
void VelmoraViewController::prepareSigninView(const std::shared_ptr<platform::ViewController>& destination) {
    auto navigation = std::dynamic_pointer_cast<platform::NavigationController>(destination);
    auto signin =
        navigation ? std::dynamic_pointer_cast<SigninViewController>(navigation->topViewController()) : nullptr;
    if (!signin) return;
    // Has to run before the sign-in view loads, since its viewDidLoad loads the request built
    // here.
    signin->showSigninWebview(secondaryScreenParams(true));
    signin->delegate = std::shared_ptr<signinDelegate>(selfPointer());
}

void VelmoraViewController::eventEditViewControllerDidComplete(platform::EventEditViewController& editor,
                                                               platform::EventEditViewAction) {
    // The editor closes whichever action ended it, since the action argument is not read.
    APP_LOG(logger, "eventEditViewController(_:didCompleteWith:)");
    editor.dismiss(true);
}

}  // namespace app
