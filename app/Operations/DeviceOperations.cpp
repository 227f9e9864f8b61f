// Device, logout and data operations of the page. Each logs its call (keys only in
// redacted form); their work comes with the device and data operations.
#include "app/AppLog.h"
#include "app/VelmoraViewController.h"
#include "platform/foundation/Log.h"

namespace app {
void VelmoraViewController::sendDeviceTokenWithCallBackFn(const std::string& callBackFn) {
    APP_LOG(logger, "sendDeviceToken(callBackFn:)", callBackFn);
}

void VelmoraViewController::executeScreenRotateWithOrientation(const std::string& orientation) {
    APP_LOG(logger, "executeScreenRotate(orientation:)", orientation);
}

void VelmoraViewController::showOpenMapWithMapInfoDic(const platform::Json& mapInfoDic) {
    APP_LOG(logger, "showOpenMap(mapInfoDic:)", mapInfoDic);
}

void VelmoraViewController::sendRecentMessageWithCallBackFn(const std::string& callBackFn, const std::string& pId) {
    APP_LOG(logger, "sendRecentMessage(callBackFn:pId:)", callBackFn, pId);
}

void VelmoraViewController::sendExecuteDBWithCallBackFn(const std::string& callBackFn, const std::string& actionName,
                                                        const platform::Json& actionValue) {
    APP_LOG(logger, "sendExecuteDB(callBackFn:actionName:actionValue:)", callBackFn, actionName, actionValue);
}

void VelmoraViewController::sendVelmoraVersionInfoWithCallBackFn(const std::string& callBackFn) {
    APP_LOG(logger, "sendVelmoraVersionInfo(callBackFn:)", callBackFn);
}

void VelmoraViewController::exitVelmora() { APP_LOG(logger, "exitVelmora()"); }

void VelmoraViewController::sendAlarmScheduleWithCallBackFn(const std::string& callBackFn, const std::string& pId,
                                                            const std::string& cipherKey) {
    APP_LOG(logger, "sendAlarmSchedule(callBackFn:pId:cipherKey:)", callBackFn, pId, platform::redact(cipherKey));
}

void VelmoraViewController::addAlarmScheduleWithCallBackFn(const std::string& callBackFn, const std::string& startDate,
                                                           const std::string& endDate, int64_t count,
                                                           const platform::Json& actionValues, const std::string& pId,
                                                           const std::string& cipherKey) {
    APP_LOG(logger, "addAlarmSchedule(callBackFn:startDate:endDate:count:actionValues:pId:cipherKey:)", callBackFn,
            startDate, endDate, count, actionValues, pId, platform::redact(cipherKey));
}

void VelmoraViewController::invalidFunctionWithFunctionType(const OptText& functionType, const OptText& callBack) {
    APP_LOG(logger, "invalidFunction(functionType:callBack:)", logValue(functionType), logValue(callBack));
}

void VelmoraViewController::logoutWithCallBackFn(const std::string& callBackFn) {
    APP_LOG(logger, "logout(callBackFn:)", callBackFn);
}

void VelmoraViewController::sendInfomationWithInfoDic(const platform::Json& infoDic) {
    APP_LOG(logger, "sendInfomation(infoDic:)", infoDic);
}

void VelmoraViewController::sendBrightnessWithBrightness(const std::string& brightness, bool restore) {
    APP_LOG(logger, "sendBrightness(brightness:restore:)", brightness, restore);
}

void VelmoraViewController::openSettingsWithCallBackFn(const OptText& callBackFn) {
    APP_LOG(logger, "openSettings(callBackFn:)", logValue(callBackFn));
}

}  // namespace app
