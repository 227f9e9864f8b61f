// Card payment operations of the page: card management and card certification go to the
// card-payment app as a link whose identifiers are encrypted with a time stamp; the app
// comes back through the application's own scheme.
#include "app/AppLog.h"
#include "app/Operations/PartnerSettings.h"
#include "app/VelmoraUtil.h"
#include "app/VelmoraViewController.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/Clock.h"
#include "platform/foundation/DateFormat.h"
#include "platform/maker/MakerUtil.h"
#include "platform/maker/NiceAppUtil.h"
#include "platform/maker/UserDefaultKey.h"
#include "platform/ui/Application.h"
#include "platform/ui/Device.h"

namespace app {
namespace {

// Sent as the link's callback parameter, so it must stay a scheme that this application is
// registered for, or the card app cannot return here.
constexpr const char kReturnAddress[] = "zurerirozudi://";

// A dictionary that is no object, a missing key and a value that is not a string all read as "". A
// caller therefore needs a single emptiness test per field, and a number such as 12 counts as
// missing.
std::string textOrEmpty(const platform::Json& dictionary, const char* key) {
    if (!dictionary.is_object()) return "";
    auto found = dictionary.find(key);
    return found != dictionary.end() && found->is_string() ? found->get<std::string>() : "";
}

void showInvalidPayment() {
    auto& bundle = platform::Bundle::main();
    VelmoraUtil::shared().showCustomAlert(0, std::nullopt,
                                          bundle.localizedString("invalidFuncMessage", "유효하지 않은 결제 메시지 입니다."),
                                          bundle.localizedString("AlertOK", "확인"), std::nullopt, "iconImage-dalvo");
}

}  // namespace

// Common path of card management and card certification: read the fields, encrypt the identifiers,
// build the link, open it. Each early return shows the invalid payment alert and opens nothing.
static void openCardApp(const std::shared_ptr<platform::VelmoraLogger>& logger, const std::string& actionName,
                        const platform::Json& actionValue) {
    const std::string color = textOrEmpty(actionValue, "color");
    const std::string code = textOrEmpty(actionValue, "code");
    const std::string deviceId = textOrEmpty(actionValue, "deviceId");
    const std::string taxId = textOrEmpty(actionValue, "taxId");
    // All four are required because each one ends up in the link, as itself, encrypted or inside
    // the check value.
    if (color.empty() || code.empty() || deviceId.empty() || taxId.empty()) {
        showInvalidPayment();
        return;
    }
    // One stamp serves both identifiers, so they carry the same second. At 14:05:09 it is
    // "140509", and a device id "D1" is encrypted as "D1140509".
    const std::string stamp =
        platform::DateFormatter("HHmmss").format(platform::Clock::current().wallSeconds());
    // Only the exact name "certification" selects the "payment" host and the page's price. Any
    // other name, the empty one included, opens "main" with the amount "0".
    const bool certification = actionName == "certification";
    const std::string host = certification ? "payment" : "main";
    const std::string amount = certification ? textOrEmpty(actionValue, "payPrice") : "0";
    const std::string key = partner::cardKey();
    auto partnerId = platform::NiceAppUtil::niceAES256EncryptToBase64WithValue(deviceId + stamp, key);
    auto merchantCode = platform::NiceAppUtil::niceAES256EncryptToBase64WithValue(taxId + stamp, key);
    if (!partnerId || !merchantCode) {
        // No key to encrypt with: a link without identifiers would only fail in the card app.
        showInvalidPayment();
        return;
    }
    // The hash covers the plain code followed by the plain device id, without the stamp: "AB" and
    // "12" are hashed as "AB12". Swapping the two would change the value.
    const std::string check = platform::sha256Convert(code + deviceId);
    const std::string link = partner::cardAppScheme() + "://" + host + "?" + "appver=0" + "&apiver=2" +
                             "&partner_cd=" + code + "&partner_id=" + *partnerId + "&merchant_cd=" + *merchantCode +
                             "&payOrder=A" + "&partner_rgb=" + color + "&payPrice=" + amount +
                             "&callback=" + kReturnAddress + "&h=" + check;
    APP_LOG(logger, "openCardApp", hidden(*partnerId), hidden(*merchantCode), "hSha256 = " + check,
            partner::cardAppScheme() + "://" + host);
    auto& application = platform::Application::shared();
    // The newer open call came with iOS 10; earlier systems have only openURL.
    if (platform::Device::current().systemVersionAtLeast("10.0"))
        application.open(link);
    else
        application.openURL(link);
}

// Stores no callback name, unlike requestPaymentCertWithCallBackFn. The payment type is only
// logged and has no influence on the link.
void VelmoraViewController::managementPaymentCardWithPaymentType(const std::string& paymentType,
                                                                 const std::string& actionName,
                                                                 const platform::Json& actionValue) {
    APP_LOG(logger, "managementPaymentCard(paymentType:actionName:actionValue:)", hidden(paymentType), hidden(actionName), hidden(actionValue));
    openCardApp(logger, actionName, actionValue);
}

void VelmoraViewController::requestPaymentCertWithCallBackFn(const std::string& callBackFn,
                                                             const std::string& paymentType,
                                                             const std::string& actionName,
                                                             const platform::Json& actionValue) {
    APP_LOG(logger, "requestPaymentCert(callBackFn:paymentType:actionName:actionValue:)", callBackFn, hidden(paymentType), hidden(actionName), hidden(actionValue));
    // Callback name and action are saved before the card app opens, because control then leaves
    // this application and these parameters are gone when it comes back. A later request
    // overwrites both, so only the latest pair is held.
    userDefault.set(platform::USER_DEFAULT_KEY::OTC_CALLBACK, platform::Json(callBackFn));
    userDefault.set(platform::USER_DEFAULT_KEY::PAYMENT_ACTION, platform::Json(actionName));
    openCardApp(logger, actionName, actionValue);
}

// The user sees the alert but the page gets no answer: the callback name is only logged.
void VelmoraViewController::invalidPaymentActionWithPaymentType(const OptText& paymentType, const OptText& callBackFn) {
    APP_LOG(logger, "invalidPaymentAction(paymentType:callBackFn:)", hidden(paymentType), logValue(callBackFn));
    showInvalidPayment();
}

}  // namespace app
