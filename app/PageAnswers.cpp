// How native code answers the page: scripts evaluated in the main web view.

#include "app/AppLog.h"
#include "app/PageScripts.h"
#include "app/VelmoraViewController.h"
#include "app/Speech/ListenViewController.h"
#include "app/AppDelegate.h"
#include "platform/foundation/MainQueue.h"

namespace app {

// An empty name means that no answer is wanted and ends quietly, while a malformed one is logged
// by sendScript. With the name "cb", a success answer runs as cb('{"success":true}'), so the page
// has to parse the string itself.
void VelmoraViewController::callBackFuncWithDictionary(const std::string& callBackFn, const platform::Json& resultDic) {
    if (callBackFn.empty()) return;
    sendScript(jsonStringCallScript(callBackFn, resultDic), callBackFn,
               "callBackFuncWithDictionary(callBackFn:resultDic:)");
}

void VelmoraViewController::evaluateScriptOnMain(const std::string& script) {
    // The queued block holds the web view weakly, so a pending answer does not keep a closed page
    // alive; if the view is gone by then, the script is dropped. The script is captured by copy
    // because the caller's string may no longer exist.
    std::weak_ptr<platform::WebView> weakView = wvMain;
    platform::dispatchMain([weakView, script] {
        if (auto webView = weakView.lock()) webView->evaluateJavaScript(script);
    });
}

// The page receives an object here, not a JSON string. An empty name is not stopped: it passes the
// builder and yields only a parenthesised object.
void VelmoraViewController::sendPrettyAnswer(const std::string& callbackFn, const platform::Json& callbackArgs,
                                             const char* function) {
    APP_LOG(logger, function, hidden(callbackArgs));
    sendScript(jsonObjectCallScript(callbackFn, callbackArgs), callbackFn, function);
}

using platform::json::keysOf;

// Each text becomes its own argument, in the order of the vector; an empty vector calls the
// function without arguments.
void VelmoraViewController::sendTextsAnswer(const std::string& callbackFn, const std::vector<std::string>& texts,
                                            const char* function) {
    sendScript(textsCallScript(callbackFn, texts), callbackFn, function);
}

void VelmoraViewController::sendQuotedTextAnswer(const std::string& callbackFn, const std::string& text,
                                                 const char* function) {
    sendScript(quotedTextCallScript(callbackFn, text), callbackFn, function);
}

void VelmoraViewController::sendEmptyCallAnswer(const std::string& callbackFn, const char* function) {
    sendScript(emptyCallScript(callbackFn), callbackFn, function);
}

// Common exit of the answer methods. An empty optional is the builders' signal for a refused name,
// so it must be tested before the script is dereferenced; the function text serves only as the log
// label.
void VelmoraViewController::sendScript(const std::optional<std::string>& script, const std::string& callbackFn,
                                       const char* function) {
    if (!script) {
        // The name came from the page and would become code.
        APP_LOG(logger, function, "not a function name, nothing sent", callbackFn);
        return;
    }
    // The answer's values (positions, identities, health data) stay out of the log.
    APP_LOG(logger, function, callbackFn + "(...)");
    // Only queues the script: this method returns without waiting for the page, and no result
    // comes back.
    evaluateScriptOnMain(*script);
}

void VelmoraViewController::postCallBackFuncWithDictionary(const platform::Notification& notification) {
    // The dictionary travels as the notification's object; anything else is not ours.
    const platform::Json* object = notification.jsonObject();
    // Both entries must be present with the right type, a string name and an object result. The
    // comparisons with end() come first because an end iterator may not be dereferenced.
    if (object && object->is_object()) {
        auto fn = object->find("callBackFn");
        auto dic = object->find("resultDic");
        if (fn != object->end() && fn->is_string() && dic != object->end() && dic->is_object()) {
            APP_LOG(logger, "postCallBackFuncWithDictionary(_:)", *fn);
            callBackFuncWithDictionary(fn->get<std::string>(), *dic);
            return;
        }
    }
    APP_PRINT("Can't create postCallBack data...");
}

// Despite its name it shows no wheel: it hands the verification result to the page's fixed
// function certificationCallback, as an object.
void VelmoraViewController::showSpinningWheel(const platform::Notification& notification) {
    // The verification result holds identity numbers: only its keys are printed or logged.
    const platform::Json& result = notification.userInfo;
    if (!result.is_object()) {
        APP_PRINT("smsCallbackObserver: no user information");
        return;
    }
    APP_PRINT("smsCallbackObserver: %s", platform::json::compact(keysOf(result)).c_str());
    const char* function = "closePopupAction2(callbackFn:callbackArgs:)";
    APP_LOG(logger, function, keysOf(result));
    sendScript(jsonObjectCallScript("certificationCallback", result), "certificationCallback", function);
}

void VelmoraViewController::onSpeechRecognitionResult(const std::optional<std::string>& result) {
    APP_LOG(logger, "onSpeechRecognitionResult(_:)", hidden(result));
    // Without recognised text nothing is sent, and the listening screen and the chatbot button
    // stay as they are.
    if (!result || result->empty()) return;
    callBackFuncWithDictionary("sendClovaSpeechRecognition", platform::Json{{"resultText", *result}});
    auto delegate = AppDelegate::shared();
    auto root = delegate && delegate->window ? delegate->window->rootViewController() : nullptr;
    auto top = app::topMostViewController(root);
    // Dismisses only when the listening screen is on top, so that another screen is not closed by
    // a late result. The class is compared by its name as text, so renaming it requires a change
    // here. The page already has its answer at this point.
    if (!top || top->className() != "ListenViewController") return;
    app::topMostViewController(root)->dismiss(false);
    isEnableFAB.setValue(true);
}

}  // namespace app
