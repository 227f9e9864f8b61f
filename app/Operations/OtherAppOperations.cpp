// Other-app operations of the page. Each logs its call; their work comes with the
// other-app operations.
#include "app/AppLog.h"
#include "app/VelmoraViewController.h"

namespace app {
void VelmoraViewController::requestAppCheckWithCallBackFn(const std::string& callBackFn, const std::string& target) {
    APP_LOG(logger, "requestAppCheck(callBackFn:target:)", callBackFn, hidden(target));
}

void VelmoraViewController::requestAppInstallWithTarget(const std::string& target) {
    APP_LOG(logger, "requestAppInstall(target:)", hidden(target));
}

void VelmoraViewController::requestOpenAppWithTarget(const std::string& target, const platform::Json& callBackArgs) {
    APP_LOG(logger, "requestOpenApp(target:callBackArgs:)", hidden(target), hidden(callBackArgs));
}

}  // namespace app
