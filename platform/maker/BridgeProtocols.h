#pragma once
#include <cstdint>
#include <optional>
#include <string>

#include "platform/foundation/Json.h"

namespace platform {

// The operations a page may ask for through a "jscall:" URL. Every operation is optional:
// the bodies here do nothing, and a controller overrides those it offers. The first
// argument of an answering operation is the page's callback function name. Dictionary and
// list arguments arrive as JSON values; arguments that a page may leave out are optional.
class messageDelegate {
public:
    virtual ~messageDelegate() = default;

    using Text = std::string;
    using OptText = std::optional<std::string>;

    virtual void sendDeviceTokenWithCallBackFn(const Text& /*callBackFn*/) {}
    virtual void goMainWithStrUrl(const Text& /*strUrl*/) {}
    virtual void showBrowsingUrlWithStrUrl(const Text& /*strUrl*/) {}
    virtual void showPopupUrlWithStrUrl(const Text& /*strUrl*/, const OptText& /*strMethod*/,
                                        const OptText& /*strParameters*/) {}
    virtual void showPopupUrlWithStrUrl(const Text& /*strUrl*/, const OptText& /*strMethod*/,
                                        const OptText& /*strParameters*/, const OptText& /*navigationColor*/) {}
    virtual void showPopupBrowsingUrlWithStrUrl(const Text& /*strUrl*/, const Text& /*strMethod*/,
                                                const Text& /*strParameters*/) {}
    virtual void closePopupWithCallbackFn(const Text& /*callbackFn*/, const Json& /*params*/) {}
    virtual void closeAndCallbackWithCallbackFn(const Text& /*callbackFn*/, const Json& /*params*/) {}
    virtual void executeScreenRotateWithOrientation(const Text& /*orientation*/) {}
    virtual void showSystemBrowsingWithUrlWithStrUrl(const Text& /*strUrl*/) {}
    virtual void showOpenMapWithMapInfoDic(const Json& /*mapInfoDic*/) {}
    virtual void sendIsInHospitalWithCallBackFn(const Text& /*callBackFn*/) {}
    virtual void sendCurrentAreaWithCallBackFn(const Text& /*callBackFn*/) {}
    virtual void sendRecentMessageWithCallBackFn(const Text& /*callBackFn*/, const Text& /*pId*/) {}
    virtual void addReservationDatetimeWithDateTime(const Text& /*dateTime*/, const Text& /*deptName*/,
                                                    const Text& /*doctorName*/, const Text& /*hospitalName*/) {}
    virtual void addIcalWithTitle(const Text& /*title*/, const Text& /*note*/, const Text& /*dtStart*/,
                                  const Text& /*dtEnd*/, const Text& /*location*/) {}
    virtual void sendExecuteDBWithCallBackFn(const Text& /*callBackFn*/, const Text& /*actionName*/,
                                             const Json& /*actionValue*/) {}
    virtual void closePopupReturnUrlWithStrUrl(const Text& /*strUrl*/) {}
    virtual void sendVelmoraVersionInfoWithCallBackFn(const Text& /*callBackFn*/) {}
    virtual void sendVelmoraVersionInfo2WithCallBackFn(const Text& /*callBackFn*/) {}
    virtual void sendRecentDomainWithCallBackFn(const Text& /*callBackFn*/, const Text& /*domainName*/) {}
    virtual void managementPaymentWithPaymentType(const Text& /*paymentType*/, const Text& /*actionName*/,
                                                  const Json& /*actionValue*/) {}
    virtual void sendRequestPaymentWithCallBackFn(const Text& /*callBackFn*/, const Text& /*paymentType*/,
                                                  const Json& /*actionValue*/) {}
    virtual void requestSpeakOutWithSpeakMessage(const Text& /*speakMessage*/) {}
    virtual void exitVelmora() {}
    virtual void textDataShareWithTextData(const Text& /*textData*/) {}
    virtual void requestAppCheckWithCallBackFn(const Text& /*callBackFn*/, const Text& /*target*/) {}
    virtual void requestAppInstallWithTarget(const Text& /*target*/) {}
    virtual void sendAppActionWithCallBackFn(const Text& /*callBackFn*/, const Text& /*actionName*/,
                                             const Json& /*actionValue*/) {}
    virtual void sendReauthWithCallBackFn(const Text& /*callBackFn*/, const Text& /*target*/,
                                          const Text& /*externalId*/) {}
    virtual void sendShadowWithCallBackFn(const Text& /*callBackFn*/, const Text& /*target*/,
                                          const Text& /*externalId*/) {}
    virtual void fidoLoginWithCallBackFn(const Text& /*callBackFn*/, const Text& /*target*/) {}
    virtual void snsLoginWithCallBackFn(const Text& /*callBackFn*/, const Text& /*snsType*/) {}
    virtual void kakaoSignup() {}
    virtual void snsLogoutWithCallBackFn(const Text& /*callBackFn*/, const Text& /*snsType*/) {}
    virtual void snsDisconnectWithCallBackFn(const Text& /*callBackFn*/, const Text& /*snsType*/) {}
    virtual void fidoAuthWithCallBackFn(const Text& /*callBackFn*/, const Text& /*target*/,
                                        const Text& /*externalId*/) {}
    virtual void sendAlarmScheduleWithCallBackFn(const Text& /*callBackFn*/, const Text& /*pId*/,
                                                 const Text& /*cipherKey*/) {}
    virtual void addAlarmScheduleWithCallBackFn(const Text& /*callBackFn*/, const Text& /*startDate*/,
                                                const Text& /*endDate*/, int64_t /*count*/,
                                                const Json& /*actionValues*/, const Text& /*pId*/,
                                                const Text& /*cipherKey*/) {}
    virtual void invalidFunctionWithFunctionType(const OptText& /*functionType*/, const OptText& /*callBack*/) {}
    virtual void logoutWithCallBackFn(const Text& /*callBackFn*/) {}
    virtual void parkingWithCallBackFn(const Text& /*callBackFn*/) {}
    virtual void requestOpenAppWithTarget(const Text& /*target*/, const Json& /*callBackArgs*/) {}
    virtual void sendInfomationWithInfoDic(const Json& /*infoDic*/) {}
    virtual void showHtmlPopupWithHtmlString(const Text& /*htmlString*/) {}
    virtual void sendWifiStateWithCallBackFn(const Text& /*callBackFn*/) {}
    virtual void prescriptionWithInfoDic(const Json& /*infoDic*/) {}
    virtual void healthScreeningWithInfoDic(const Json& /*infoDic*/) {}
    virtual void sendBrightnessWithBrightness(const Text& /*brightness*/, bool /*restore*/) {}
    virtual void openSettingsWithCallBackFn(const OptText& /*callBackFn*/) {}
    virtual void clovaSpeechSynthesisWithText(const Text& /*text*/, const Text& /*speaker*/, int64_t /*speed*/,
                                              const OptText& /*stop*/) {}
    virtual void clovaSpeechRecognitionResultWithSuccess(const Text& /*success*/, const Text& /*message*/) {}
    virtual void showChatbotButtonWithEnable(bool /*enable*/) {}
    virtual void sendZORFidoWithCallBackFn(const Text& /*callBackFn*/, const Text& /*target*/, const Text& /*type*/,
                                           const Text& /*fidoId*/) {}
    virtual void sendAvailableBioTypesWithFidoId(const Text& /*fidoId*/, const Text& /*callBackFn*/) {}
    virtual void sendAvailableBioCertWithType(const Text& /*type*/, const Text& /*callBackFn*/) {}
    virtual void changeBioTypesWithFidoId(const Text& /*fidoId*/, const Text& /*enable*/, const Text& /*disable*/,
                                          const Text& /*callBackFn*/) {}
    virtual void sendAuthenticatorsWithFidoId(const Text& /*fidoId*/, const Text& /*callBackFn*/) {}
    virtual void checkFidoLoginWithCallBackFn(const Text& /*callBackFn*/) {}
    virtual void storeHospitalCdWithHospitalCd(const Text& /*hospitalCd*/) {}
    virtual void removeHospitalCd() {}
    virtual void nativeCertificationWithCertType(const Text& /*certType*/, const Text& /*id*/,
                                                 const Text& /*redirectYn*/, const Text& /*redirectUrl*/) {}
    virtual void requestGPSLocationWithCallBackFn(const Text& /*callBackFn*/) {}
    virtual void fileDownAndSendFaxWithParams(const Json& /*params*/) {}
};

// The card-payment operations a page may ask for; all optional, as above.
class paymentDelegate {
public:
    virtual ~paymentDelegate() = default;

    using Text = std::string;
    using OptText = std::optional<std::string>;

    virtual void managementPaymentCardWithPaymentType(const Text& /*paymentType*/, const Text& /*actionName*/,
                                                      const Json& /*actionValue*/) {}
    virtual void requestPaymentCertWithCallBackFn(const Text& /*callBackFn*/, const Text& /*paymentType*/,
                                                  const Text& /*actionName*/, const Json& /*actionValue*/) {}
    virtual void requestPaymentWithCallBackFn(const Text& /*callBackFn*/, const Text& /*paymentType*/,
                                              const Json& /*actionValue*/) {}
    virtual void cancelPaymentWithPaymentType(const Text& /*paymentType*/, const Json& /*actionValue*/) {}
    virtual void invalidPaymentActionWithPaymentType(const OptText& /*paymentType*/, const OptText& /*callBackFn*/) {}
};

// Receives the maker framework's own server answers ("checkVersion", "requestHospitalList").
class velmoraHttpDelegate {
public:
    virtual ~velmoraHttpDelegate() = default;
    virtual void httpResponseWithReqType(const std::string& reqType, const Json& response) = 0;
};

}  // namespace platform
