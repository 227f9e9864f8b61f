// Sign-in forwarding operations of the page: FIDO biometrics and SNS accounts are the
// sign-in subsystem's work; these only hand the page's request on, with every FIDO id in
// standard base64 of its UTF-8 bytes. The subsystem answers the page itself.
#include "app/AppLog.h"
#include "app/Fido/FidoManager.h"
#include "app/SNSOAuth/SNSOauthManager.h"
#include "app/VelmoraViewController.h"

namespace app {

// Name and account type are passed on unchecked, so an unsupported type has to be handled by the
// manager.
void VelmoraViewController::snsLoginWithCallBackFn(const std::string& callBackFn, const std::string& snsType) {
    SNSOauthManager::shared().login(callBackFn, snsType);
}

void VelmoraViewController::kakaoSignup() { SNSOauthManager::shared().kakaoSignup(); }

void VelmoraViewController::snsLogoutWithCallBackFn(const std::string& callBackFn, const std::string& snsType) {
    SNSOauthManager::shared().logout(callBackFn, snsType);
}

void VelmoraViewController::snsDisconnectWithCallBackFn(const std::string& callBackFn, const std::string& snsType) {
    SNSOauthManager::shared().disconnect(callBackFn, snsType);
}

// The id is converted here and the manager receives the encoded form, for example "dXNlcjE=" for
// "user1". Encoding it again further on would make it a different id.
void VelmoraViewController::sendZORFidoWithCallBackFn(const std::string& callBackFn, const std::string& target,
                                                       const std::string& type, const std::string& fidoId) {
    FidoManager::shared().sendFido(callBackFn, target, type, FidoBridge::fidoIdOfPage(fidoId));
}

void VelmoraViewController::sendAvailableBioTypesWithFidoId(const std::string& fidoId, const std::string& callBackFn) {
    // An empty id ends the request here, and the page's callback is not called.
    if (fidoId.empty()) return;
    FidoManager::shared().sendAvailableBioTypes(FidoBridge::fidoIdOfPage(fidoId), callBackFn);
}

// Starts no operation: it only records the callback name for the manager, replacing the one set
// before. The type is ignored.
void VelmoraViewController::sendAvailableBioCertWithType(const std::string&, const std::string& callBackFn) {
    FidoManager::shared().webCallbackFn = callBackFn;
}

// All four parameters are strings, so the compiler will not notice a swapped order; enable comes
// before disable here and in the manager's call.
void VelmoraViewController::changeBioTypesWithFidoId(const std::string& fidoId, const std::string& enable,
                                                     const std::string& disable, const std::string& callBackFn) {
    FidoManager::shared().changeBioTypes(FidoBridge::fidoIdOfPage(fidoId), enable, disable, callBackFn);
}

void VelmoraViewController::sendAuthenticatorsWithFidoId(const std::string& fidoId, const std::string& callBackFn) {
    // The device id is optional and must be tested before it is dereferenced. Without one nothing
    // is requested and the callback stays uncalled.
    auto deviceId = PembloSupportUtil::getDeviceId();
    if (!deviceId) return;
    // Goes straight to the bridge with an operation name instead of through the manager.
    FidoBridge::requestFidoOperation("GETAUTHENTICATORS", "", *deviceId, FidoBridge::fidoIdOfPage(fidoId), callBackFn);
}

void VelmoraViewController::checkFidoLoginWithCallBackFn(const std::string& callBackFn) {
    FidoManager::shared().checkFidoLogin(callBackFn);
}

}  // namespace app
