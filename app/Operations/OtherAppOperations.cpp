// Other-app operations of the page: is an app installed, its install page, launching it
// with parameters. Only the check answers the page ("success" as a JSON Boolean).

#include "app/WebOrigins.h"
#include "app/AppConfig.h"
#include "app/AppLog.h"
#include "app/VelmoraViewController.h"
#include "platform/foundation/Url.h"
#include "platform/ui/Alert.h"
#include "platform/ui/Application.h"

namespace app {
void VelmoraViewController::requestAppCheckWithCallBackFn(const std::string& callBackFn, const std::string& target) {
    APP_LOG(logger, "requestAppCheck(callBackFn:target:)", callBackFn, hidden(target));
    std::string probe = target;
    if (probe.find("://") == std::string::npos) probe += "://";
    if (!platform::Application::shared().canOpenURL(probe)) {
        APP_LOG(logger, "requestAppCheck(callBackFn:target:)", target + " is not Installed");
        callBackFuncWithDictionary(callBackFn, platform::Json{{"success", false}});
        return;
    }
    if (isOtherEditionInstalled(buildFlavour())) {
        // Two builds answering one scheme make the test of the other app unreliable: the
        // page gets no verdict.
        auto alert = platform::AlertController::make(
            std::nullopt, "다른 버전의 앱을 삭제 해주세요. \n 외부 앱 연동 테스트 오류가 발생할 수 있습니다.");
        alert->addAction(platform::AlertAction::make("확인", platform::AlertAction::Style::Default));
        present(alert, false);
        callBackFuncWithDictionary(callBackFn, platform::Json::object());
        return;
    }
    APP_LOG(logger, "requestAppCheck(callBackFn:target:)", target + " is Installed");
    callBackFuncWithDictionary(callBackFn, platform::Json{{"success", true}});
}

void VelmoraViewController::requestAppInstallWithTarget(const std::string& target) {
    APP_LOG(logger, "requestAppInstall(target:)", hidden(target));
    if (!platform::Url::parse(target)) return;
    // The page names the link: it leaves by the same rule as every other link handed to the
    // system, or a page could have a local file or a script opened.
    if (!mayOpenExternally(target)) {
        APP_LOG(logger, "requestAppInstall(target:)", "not handed to the system",
                urlSchemeOf(target).value_or("(none)"));
        return;
    }
    platform::Application::shared().open(target);
}

void VelmoraViewController::requestOpenAppWithTarget(const std::string& target, const platform::Json& callBackArgs) {
    APP_LOG(logger, "requestOpenApp(target:callBackArgs:)", hidden(target), hidden(callBackArgs));
    std::string link = target + "?";
    bool first = true;
    if (callBackArgs.is_object()) {
        for (auto it = callBackArgs.begin(); it != callBackArgs.end(); ++it) {
            if (!first) link += "&";
            first = false;
            link += it.key() + "=" + (it->is_string() ? it->get<std::string>() : platform::json::compact(*it));
        }
    }
    // The values are the patient's: the scheme, host and their number only.
    APP_PRINT("실행할 앱 스키마 및 파라미터: %s", openedUrlForJournal(link).c_str());
    auto& application = platform::Application::shared();
    if (!application.canOpenURL(link)) {
        APP_PRINT("실행할 앱이 존재하지 않습니다.");
        return;
    }
    application.open(link);
}

}  // namespace app
