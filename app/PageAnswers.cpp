// How native code answers the page: scripts evaluated in the main web view.
#include <cstdio>

#include "app/AppLog.h"
#include "app/VelmoraViewController.h"
#include "platform/foundation/MainQueue.h"

namespace app {

void VelmoraViewController::callBackFuncWithDictionary(const std::string& callBackFn, const platform::Json& resultDic) {
    if (callBackFn.empty()) return;
    std::string script = callBackFn + "('" + platform::json::compact(resultDic) + "')";
    APP_LOG(logger, "callBackFuncWithDictionary(callBackFn:resultDic:)", script);
    evaluateScriptOnMain(script);
}

void VelmoraViewController::evaluateScriptOnMain(const std::string& script) {
    std::weak_ptr<platform::WebView> weakView = wvMain;
    platform::dispatchMain([weakView, script] {
        if (auto webView = weakView.lock()) webView->evaluateJavaScript(script);
    });
}

void VelmoraViewController::sendPrettyAnswer(const std::string& callbackFn, const platform::Json& callbackArgs,
                                             const char* function) {
    APP_LOG(logger, function, callbackArgs);
    std::string script = callbackFn + "(" + platform::json::pretty(callbackArgs) + ")";
    APP_LOG(logger, function, script);
    evaluateScriptOnMain(script);
}

void VelmoraViewController::postCallBackFuncWithDictionary(const platform::Notification& notification) {
    // The dictionary travels as the notification's user information: the object slot is
    // untyped here.
    const platform::Json* object = &notification.userInfo;
    if (object->is_object()) {
        auto fn = object->find("callBackFn");
        auto dic = object->find("resultDic");
        if (fn != object->end() && fn->is_string() && dic != object->end() && dic->is_object()) {
            APP_LOG(logger, "postCallBackFuncWithDictionary(_:)", *fn);
            callBackFuncWithDictionary(fn->get<std::string>(), *dic);
            return;
        }
    }
    std::printf("Can't create postCallBack data...\n");
}

void VelmoraViewController::showSpinningWheel(const platform::Notification& notification) {
    std::printf("%s\n", platform::json::compact(notification.userInfo).c_str());
    if (notification.userInfo.is_null()) return;
    sendPrettyAnswer("certificationCallback", notification.userInfo, "closePopupAction2(callbackFn:callbackArgs:)");
}

void VelmoraViewController::onSpeechRecognitionResult(const std::optional<std::string>& result) {
    APP_LOG(logger, "onSpeechRecognitionResult(_:)", result ? platform::Json(*result) : platform::Json());
}

}  // namespace app
