// Calendar, sharing and spoken output operations of the page. Each logs its call; their
// work comes with the calendar and sharing screens.
#include "app/AppLog.h"
#include "app/VelmoraViewController.h"

namespace app {
void VelmoraViewController::addReservationDatetimeWithDateTime(const std::string& dateTime, const std::string& deptName,
                                                               const std::string& doctorName,
                                                               const std::string& hospitalName) {
    APP_LOG(logger, "addReservationDatetime(dateTime:deptName:doctorName:hospitalName:)", hidden(dateTime), hidden(deptName), hidden(doctorName), hidden(hospitalName));
}

void VelmoraViewController::addIcalWithTitle(const std::string& title, const std::string& note,
                                             const std::string& dtStart, const std::string& dtEnd,
                                             const std::string& location) {
    APP_LOG(logger, "addIcal(title:note:dtStart:dtEnd:location:)", hidden(title), hidden(note), hidden(dtStart), hidden(dtEnd), hidden(location));
}

void VelmoraViewController::requestSpeakOutWithSpeakMessage(const std::string& speakMessage) {
    APP_LOG(logger, "requestSpeakOut(speakMessage:)", hidden(speakMessage));
}

void VelmoraViewController::textDataShareWithTextData(const std::string& textData) {
    APP_LOG(logger, "textDataShare(textData:)", hidden(textData));
}

}  // namespace app
