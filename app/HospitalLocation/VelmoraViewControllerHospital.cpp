// The hospital code and the device location, as the page asks for them.
#include "app/AppLog.h"
#include "app/VelmoraViewController.h"

namespace app {

void VelmoraViewController::storeHospitalCdWithHospitalCd(const std::string& hospitalCd) {
    APP_LOG(logger, "storeHospitalCd(hospitalCd:)", hospitalCd);
}

void VelmoraViewController::removeHospitalCd() { APP_LOG(logger, "removeHospitalCd()"); }

void VelmoraViewController::requestGPSLocationWithCallBackFn(const std::string& callBackFn) {
    APP_LOG(logger, "requestGPSLocation(callBackFn:)", callBackFn);
}

}  // namespace app
