// Hand-offs of the page to other apps. Each logs its call; their work comes with the
// hand-offs.
#include "app/AppLog.h"
#include "app/VelmoraViewController.h"

namespace app {
void VelmoraViewController::prescriptionWithInfoDic(const platform::Json& infoDic) {
    APP_LOG(logger, "prescription(infoDic:)", hidden(infoDic));
}

void VelmoraViewController::healthScreeningWithInfoDic(const platform::Json& infoDic) {
    APP_LOG(logger, "healthScreening(infoDic:)", hidden(infoDic));
}

void VelmoraViewController::fileDownAndSendFaxWithParams(const platform::Json& params) {
    APP_LOG(logger, "fileDownAndSendFax(params:)", hidden(params));
}

}  // namespace app
