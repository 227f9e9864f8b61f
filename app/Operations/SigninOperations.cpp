// Sign-in forwarding operations of the page. Each logs its call; the forwarding to the
// sign-in managers comes with the sign-in operations.
#include "app/AppLog.h"
#include "app/VelmoraViewController.h"

namespace app {
namespace {
[[maybe_unused]] platform::Json opt(const std::optional<std::string>& text) {
    return text ? platform::Json(*text) : platform::Json();
}
}  // namespace

void VelmoraViewController::snsLoginWithCallBackFn(const std::string& callBackFn, const std::string& snsType) {
    APP_LOG(logger, "snsLogin(callBackFn:snsType:)", callBackFn, hidden(snsType));
}

void VelmoraViewController::kakaoSignup() { APP_LOG(logger, "kakaoSignup()"); }

void VelmoraViewController::snsLogoutWithCallBackFn(const std::string& callBackFn, const std::string& snsType) {
    APP_LOG(logger, "snsLogout(callBackFn:snsType:)", callBackFn, hidden(snsType));
}

void VelmoraViewController::snsDisconnectWithCallBackFn(const std::string& callBackFn, const std::string& snsType) {
    APP_LOG(logger, "snsDisconnect(callBackFn:snsType:)", callBackFn, hidden(snsType));
}

void VelmoraViewController::sendZORFidoWithCallBackFn(const std::string& callBackFn, const std::string& target,
                                                      const std::string& type, const std::string& fidoId) {
    APP_LOG(logger, "sendZORFido(callBackFn:target:type:fidoId:)", callBackFn, hidden(target), hidden(type), hidden(fidoId));
}

void VelmoraViewController::sendAvailableBioTypesWithFidoId(const std::string& fidoId, const std::string& callBackFn) {
    APP_LOG(logger, "sendAvailableBioTypes(fidoId:callBackFn:)", hidden(fidoId), callBackFn);
}

void VelmoraViewController::sendAvailableBioCertWithType(const std::string& type, const std::string& callBackFn) {
    APP_LOG(logger, "sendAvailableBioCert(type:callBackFn:)", hidden(type), callBackFn);
}

void VelmoraViewController::changeBioTypesWithFidoId(const std::string& fidoId, const std::string& enable,
                                                     const std::string& disable, const std::string& callBackFn) {
    APP_LOG(logger, "changeBioTypes(fidoId:enable:disable:callBackFn:)", hidden(fidoId), hidden(enable), hidden(disable), callBackFn);
}

void VelmoraViewController::sendAuthenticatorsWithFidoId(const std::string& fidoId, const std::string& callBackFn) {
    APP_LOG(logger, "sendAuthenticators(fidoId:callBackFn:)", hidden(fidoId), callBackFn);
}

void VelmoraViewController::checkFidoLoginWithCallBackFn(const std::string& callBackFn) {
    APP_LOG(logger, "checkFidoLogin(callBackFn:)", callBackFn);
}

}  // namespace app
