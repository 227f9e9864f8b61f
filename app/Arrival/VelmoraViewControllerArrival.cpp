// The arrival detection's part of the main controller, as far as the web container uses it.
#include "app/AppConfig.h"
#include "app/AppLog.h"
#include "app/VelmoraViewController.h"
#include "platform/providers/StandInRecorder.h"

namespace app {

void VelmoraViewController::startTavroService(const std::optional<std::string>& uuid) {
    APP_LOG(logger, "startTavroService(_:)", static_cast<int>(AppConfig::BEACON_MANUFACTURER()),
            uuid ? platform::Json(*uuid) : platform::Json());
    platform::StandInRecorder::shared().record("arrival.startTavroService uuid=" + uuid.value_or("(none)"));
}

void VelmoraViewController::processArrivalEvent(const platform::Notification&) {
    APP_LOG(logger, "processArrivalEvent(_:)");
    platform::StandInRecorder::shared().record("arrival.processArrivalEvent");
}

void VelmoraViewController::sendIsInHospitalWithCallBackFn(const std::string& callBackFn) {
    APP_LOG(logger, "sendIsInHospital(callBackFn:)", callBackFn);
    callBackFuncWithDictionary(callBackFn,
                               platform::Json{{"success", "비콘이 설정되지 않았습니다."}, {"result", "IOException"}});
}

void VelmoraViewController::sendCurrentAreaWithCallBackFn(const std::string& callBackFn) {
    APP_LOG(logger, "sendCurrentArea(callBackFn:)", callBackFn);
    callBackFuncWithDictionary(callBackFn, platform::Json{{"success", "notSupported"}, {"result", "IOException"}});
}

}  // namespace app
