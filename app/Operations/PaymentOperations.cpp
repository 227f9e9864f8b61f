// Card payment operations of the page. Each logs its call; their work comes with the card
// payment operations.
#include "app/AppLog.h"
#include "app/VelmoraViewController.h"

namespace app {
void VelmoraViewController::managementPaymentCardWithPaymentType(const std::string& paymentType,
                                                                 const std::string& actionName,
                                                                 const platform::Json& actionValue) {
    APP_LOG(logger, "managementPaymentCard(paymentType:actionName:actionValue:)", hidden(paymentType), hidden(actionName), hidden(actionValue));
}

void VelmoraViewController::requestPaymentCertWithCallBackFn(const std::string& callBackFn,
                                                             const std::string& paymentType,
                                                             const std::string& actionName,
                                                             const platform::Json& actionValue) {
    APP_LOG(logger, "requestPaymentCert(callBackFn:paymentType:actionName:actionValue:)", callBackFn, hidden(paymentType), hidden(actionName), hidden(actionValue));
}

void VelmoraViewController::invalidPaymentActionWithPaymentType(const OptText& paymentType, const OptText& callBackFn) {
    APP_LOG(logger, "invalidPaymentAction(paymentType:callBackFn:)", hidden(paymentType), logValue(callBackFn));
}

}  // namespace app
