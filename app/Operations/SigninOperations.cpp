// Sign-in forwarding operations of the page. Each logs its call; the forwarding to the
// sign-in managers comes with the sign-in operations.
#include "app/AppLog.h"
#include "app/VelmoraViewController.h"

namespace app {
void VelmoraViewController::snsLoginWithCallBackFn(const std::string& callBackFn, const std::string& snsType) {
    APP_LOG(logger, "snsLogin(callBackFn:snsType:)", callBackFn, snsType);
}

void VelmoraViewController::kakaoSignup() { APP_LOG(logger, "kakaoSignup()"); }

void VelmoraViewController::snsLogoutWithCallBackFn(const std::string& callBackFn, const std::string& snsType) {
    APP_LOG(logger, "snsLogout(callBackFn:snsType:)", callBackFn, snsType);
}

void VelmoraViewController::snsDisconnectWithCallBackFn(const std::string& callBackFn, const std::string& snsType) {
    APP_LOG(logger, "snsDisconnect(callBackFn:snsType:)", callBackFn, snsType);
}

void VelmoraViewController::sendZORFidoWithCallBackFn(const std::string& callBackFn, const std::string& target,
                                                      const std::string& type, const std::string& fidoId) {
    APP_LOG(logger, "sendZORFido(callBackFn:target:type:fidoId:)", callBackFn, target, type, fidoId);
}

void VelmoraViewController::sendAvailableBioTypesWithFidoId(const std::string& fidoId, const std::string& callBackFn) {
    APP_LOG(logger, "sendAvailableBioTypes(fidoId:callBackFn:)", fidoId, callBackFn);
}

void VelmoraViewController::sendAvailableBioCertWithType(const std::string& type, const std::string& callBackFn) {
    APP_LOG(logger, "sendAvailableBioCert(type:callBackFn:)", type, callBackFn);
}

void VelmoraViewController::changeBioTypesWithFidoId(const std::string& fidoId, const std::string& enable,
                                                     const std::string& disable, const std::string& callBackFn) {
    APP_LOG(logger, "changeBioTypes(fidoId:enable:disable:callBackFn:)", fidoId, enable, disable, callBackFn);
}

void VelmoraViewController::sendAuthenticatorsWithFidoId(const std::string& fidoId, const std::string& callBackFn) {
    APP_LOG(logger, "sendAuthenticators(fidoId:callBackFn:)", fidoId, callBackFn);
}

void VelmoraViewController::checkFidoLoginWithCallBackFn(const std::string& callBackFn) {
    APP_LOG(logger, "checkFidoLogin(callBackFn:)", callBackFn);
}

}  // namespace app
