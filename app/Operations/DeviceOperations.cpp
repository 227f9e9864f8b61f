// Device, logout and data operations of the page. Each logs its call (keys only in
// redacted form); their work comes with the device and data operations.
#include "app/AppLog.h"
#include "app/VelmoraViewController.h"
#include "platform/foundation/Log.h"

namespace app {
namespace {
[[maybe_unused]] platform::Json opt(const std::optional<std::string>& text) {
    return text ? platform::Json(*text) : platform::Json();
}
}  // namespace

void VelmoraViewController::sendDeviceTokenWithCallBackFn(const std::string& callBackFn) {
    APP_LOG(logger, "sendDeviceToken(callBackFn:)", callBackFn);
}

void VelmoraViewController::executeScreenRotateWithOrientation(const std::string& orientation) {
    APP_LOG(logger, "executeScreenRotate(orientation:)", hidden(orientation));
}

void VelmoraViewController::showOpenMapWithMapInfoDic(const platform::Json& mapInfoDic) {
    APP_LOG(logger, "showOpenMap(mapInfoDic:)", hidden(mapInfoDic));
}

void VelmoraViewController::sendRecentMessageWithCallBackFn(const std::string& callBackFn, const std::string& pId) {
    APP_LOG(logger, "sendRecentMessage(callBackFn:pId:)", callBackFn, hidden(pId));
}

void VelmoraViewController::sendExecuteDBWithCallBackFn(const std::string& callBackFn, const std::string& actionName,
                                                        const platform::Json& actionValue) {
    APP_LOG(logger, "sendExecuteDB(callBackFn:actionName:actionValue:)", callBackFn, hidden(actionName), hidden(actionValue));
}

void VelmoraViewController::sendVelmoraVersionInfoWithCallBackFn(const std::string& callBackFn) {
    APP_LOG(logger, "sendVelmoraVersionInfo(callBackFn:)", callBackFn);
}

void VelmoraViewController::exitVelmora() { APP_LOG(logger, "exitVelmora()"); }

void VelmoraViewController::sendAlarmScheduleWithCallBackFn(const std::string& callBackFn, const std::string& pId,
                                                            const std::string& cipherKey) {
    APP_LOG(logger, "sendAlarmSchedule(callBackFn:pId:cipherKey:)", callBackFn, hidden(pId), platform::redact(cipherKey));
}

void VelmoraViewController::addAlarmScheduleWithCallBackFn(const std::string& callBackFn, const std::string& startDate,
                                                           const std::string& endDate, int64_t count,
                                                           const platform::Json& actionValues, const std::string& pId,
                                                           const std::string& cipherKey) {
    APP_LOG(logger, "addAlarmSchedule(callBackFn:startDate:endDate:count:actionValues:pId:cipherKey:)", callBackFn, hidden(startDate), hidden(endDate), hidden(count), hidden(actionValues), hidden(pId), platform::redact(cipherKey));
}

void VelmoraViewController::invalidFunctionWithFunctionType(const OptText& functionType, const OptText& callBack) {
    APP_LOG(logger, "invalidFunction(functionType:callBack:)", hidden(functionType), opt(callBack));
}

void VelmoraViewController::logoutWithCallBackFn(const std::string& callBackFn) {
    APP_LOG(logger, "logout(callBackFn:)", callBackFn);
}

void VelmoraViewController::sendInfomationWithInfoDic(const platform::Json& infoDic) {
    APP_LOG(logger, "sendInfomation(infoDic:)", hidden(infoDic));
}

void VelmoraViewController::sendBrightnessWithBrightness(const std::string& brightness, bool restore) {
    APP_LOG(logger, "sendBrightness(brightness:restore:)", hidden(brightness), hidden(restore));
}

void VelmoraViewController::openSettingsWithCallBackFn(const OptText& callBackFn) {
    APP_LOG(logger, "openSettings(callBackFn:)", opt(callBackFn));
}

}  // namespace app
