/*
 * Carries out the page's FIDO requests and sends the page its answers. Requests about biometric
 * types read the local-authentication context and the stored record of the FIDO id, then answer
 * through sendResultToPage. Requests that need the server are passed to FidoBridge together with a
 * device id, the FIDO id and the callback name. The entry points first store the callback and the
 * id in the shared manager, and the helpers read them from there, so a helper called alone would
 * work with the values of the previous request.
 */
#include "app/Fido/FidoManager.h"

#include "app/AppDelegate.h"
#include "app/AppLog.h"
#include "app/VelmoraViewController.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/maker/OperationHolds.h"
#include "platform/ui/Application.h"
#include "platform/ui/Device.h"
#include "platform/ui/Window.h"

namespace app {

namespace {

using platform::Json;


// The last registered id: a text under "fidoId", none for anything else.
std::optional<std::string> storedFidoId() {
    auto stored = platform::UserDefaults::standard().object(FidoConstants::kFidoIdKey);
    // The entry may hold a value of another type, so the type is tested before the text is taken
    // out.
    if (!stored || !stored->is_string()) return std::nullopt;
    return stored->get<std::string>();
}

bool atLeast11() { return platform::Device::current().systemVersionAtLeast("11.0"); }

// "success" is the text "false", not a JSON Boolean; the successful answers likewise carry the
// text "true".
Json failure(const std::string& message) { return Json{{"success", "false"}, {"message", message}}; }

// The client's operation of a target of the page's FIDO request; none for a target it has not.
const char* operationOfTarget(const std::string& target) {
    // "register" is listed for the busy answers; sendFido branches off to registerFido before it
    // consults this table.
    return target == "register"         ? "REGISTRATION"
           : target == "deregister"     ? "DEREGISTRATION"
           : target == "authentication" ? "AUTHENTICATION"
           : target == "confirmation"   ? "CONFIRMATION"
                                        : nullptr;
}

// A missing label reads as empty text. An absent "target" therefore matches no operation, and the
// refusal below ends without an answer.
std::string argument(const platform::OperationHolds::Arguments& arguments, const char* label) {
    auto it = arguments.find(label);
    return it == arguments.end() ? std::string() : it->second;
}

}  // namespace

FidoManager::FidoManager()
    : logger(std::make_shared<platform::VelmoraLogger>()), context(std::make_unique<platform::LAContext>()) {}

FidoManager& FidoManager::shared() {
    // Allocated once and never deleted, so the reference stays valid even while other static
    // objects are destroyed at exit.
    static FidoManager* instance = new FidoManager();
    return *instance;
}

void FidoManager::resetForTesting() {
    // The one instance is reset in place, so references already obtained from shared() stay
    // usable. The bridge and the constants keep state of their own and are reset along with it.
    auto& manager = shared();
    manager.logger = std::make_shared<platform::VelmoraLogger>();
    manager.context = std::make_unique<platform::LAContext>();
    manager.fidoId.clear();
    manager.webCallbackFn.clear();
    manager.message.reset();
    FidoBridge::resetForTesting();
    FidoConstants::resetForTesting();
}

void FidoManager::answerCallsPastTheirBound() {
    using platform::OperationHolds;
    // The refusals work only from the arguments of the refused call. They leave webCallbackFn and
    // fidoId alone, since those may still belong to the request that is running.
    OperationHolds::setRefusal("sendZORFidoWithCallBackFn", [](const OperationHolds::Arguments& arguments) {
        const char* operation = operationOfTarget(argument(arguments, "target"));
        if (!operation) return;
        const std::string fidoId = FidoBridge::fidoIdOfPage(argument(arguments, "fidoId"));
        FidoBridge::answerBusy(operation, {argument(arguments, "callBackFn"),
                                           FidoBridge::operationFidoId(operation, fidoId), argument(arguments, "type")});
    });
    OperationHolds::setRefusal("checkFidoLoginWithCallBackFn", [](const OperationHolds::Arguments& arguments) {
        FidoBridge::answerBusy("AUTHENTICATION", {argument(arguments, "callBackFn"),
                                                  FidoBridge::operationFidoId("AUTHENTICATION", ""), std::nullopt});
    });
    OperationHolds::setRefusal("sendAuthenticatorsWithFidoId", [](const OperationHolds::Arguments& arguments) {
        FidoBridge::answerBusy("GETAUTHENTICATORS", {argument(arguments, "callBackFn"),
                                                     FidoBridge::fidoIdOfPage(argument(arguments, "fidoId")), ""});
    });
}

// ---- what the device offers -------------------------------------------------------------------

bool FidoManager::isTouchIDAvailable() {
    // The policy is evaluated before the biometry type is read, because LocalAuthentication fills
    // in the type during that evaluation. A failed evaluation, for example with no finger
    // enrolled, counts as not available.
    std::optional<platform::LAError> error;
    if (!context->canEvaluatePolicy(platform::LAPolicyDeviceOwnerAuthenticationWithBiometrics, &error)) return false;
    if (atLeast11()) return context->biometryType() == platform::LABiometryTypeTouchID;
    // Before the biometry type existed only Touch ID could answer; a fresh context tells
    // whether it is really there.
    platform::LAContext fresh;
    std::optional<platform::LAError> again;
    fresh.canEvaluatePolicy(platform::LAPolicyDeviceOwnerAuthenticationWithBiometrics, &again);
    // Only the "not available" code denies Touch ID here; another error, such as a lockout, still
    // leaves it reported as present.
    return !(again && again->code == platform::LAErrorBiometryNotAvailable);
}

bool FidoManager::isFaceIDAvailable() {
    // Face ID and the biometry type both arrived with version 11, so older systems are answered
    // without asking the context.
    if (!atLeast11()) return false;
    std::optional<platform::LAError> error;
    if (!context->canEvaluatePolicy(platform::LAPolicyDeviceOwnerAuthenticationWithBiometrics, &error)) return false;
    return context->biometryType() == platform::LABiometryTypeFaceID;
}

// More than a query: it also sets the fallback title on the shared context, and on an error it has
// errorBiometry log the reason.
bool FidoManager::isBiometryAvailable() {
    context->setLocalizedFallbackTitle(std::string("바이오인증"));
    std::optional<platform::LAError> error;
    if (context->canEvaluatePolicy(platform::LAPolicyDeviceOwnerAuthenticationWithBiometrics, &error) || !error)
        return true;
    errorBiometry(*error);
    return false;
}

bool FidoManager::hasStoredFidoId() const {
    auto stored = storedFidoId();
    // An empty stored text counts as no id, just like a missing entry.
    return stored && !stored->empty();
}

// Only logs; the page is told nothing from here. The texts depend on the system version: code -7,
// for instance, has its own text before version 11 and falls to the default from 11 on.
void FidoManager::errorBiometry(const platform::LAError& error) {
    APP_LOG(logger, "errorBiometry(error:)", "인증에러: " + error.localizedDescription);
    const char* text;
    if (atLeast11()) {
        switch (error.code) {
            case -6: text = "바이오 인증 사용 불가능"; break;
            case -8: text = "바이오 인증 잠김 - 여러번 실패로 패스코드 입력필요"; break;
            case -1004: text = "바이오 인증 비활성화됨."; break;
            default: text = "기타 biometry Error"; break;
        }
    } else {
        switch (error.code) {
            case -7: text = "지문 등록 안되어 있음"; break;
            case -6: text = "지문 사용 불가능"; break;
            case -8: text = "지문 인증 잠김 - 여러번 실패로 패스코드 입력필요"; break;
            case -5: text = "패스코드가 등록되어있지 않음"; break;
            case -1004: text = "바이오 인증 비활성화됨."; break;
            default: text = "기타 TouchID Error"; break;
        }
    }
    APP_LOG(logger, "errorBiometry(error:)", text);
}

// ---- operations -------------------------------------------------------------------------------

void FidoManager::sendFido(const std::string& callBackFn, const std::string& target, const std::string& type,
                           const std::string& fidoIdText) {
    // Stored before the branch because registerFido takes the FIDO id from the member, not from a
    // parameter.
    webCallbackFn = callBackFn;
    fidoId = fidoIdText;
    APP_LOG(logger, "sendFido(callBackFn:target:type:fidoId:)", target, type);
    // Registration first needs a token issued through the bridge, so it takes its own path; the
    // other targets go straight to the operation request. An unknown target ends at the null check
    // without a request.
    if (target == "register") {
        registerFido(type, callBackFn);
        return;
    }
    const char* operation = operationOfTarget(target);
    if (!operation) return;
    auto deviceId = PembloSupportUtil::getDeviceId();
    if (!deviceId) {
        APP_LOG(logger, "sendFido(callBackFn:target:type:fidoId:)", "no device id");
        return;
    }
    FidoBridge::requestFidoOperation(operation, type, *deviceId, fidoId, webCallbackFn);
}

void FidoManager::registerFido(const std::string& type, const std::string& callBackFn) {
    const std::string base = FidoConstants::relyingPartyBase();
    auto deviceId = PembloSupportUtil::getDeviceId();
    if (!deviceId) {
        APP_LOG(logger, "registerFido(type:callBackFn:)", "no device id");
        return;
    }
    // Type, FIDO id and callback travel with the token request, so the bridge has them at hand
    // without reading this manager.
    FidoBridge::issueAuthToken(FidoConstants::fidoAppId(), FidoConstants::fidoClientId(), *deviceId, base,
                               FidoConstants::fidoTenantId(), type, fidoId, callBackFn);
}

void FidoManager::sendAvailableBioTypes(const std::string& fidoIdText, const std::string& callBackFn) {
    fidoId = fidoIdText;
    webCallbackFn = callBackFn;
    const FidoIdObject record = FidoIdObjectProcess::loadFidoIdObject(fidoId);
    const bool touch = isTouchIDAvailable();
    const bool face = isFaceIDAvailable();
    APP_LOG(logger, "sendAvailableBioTypes(fidoId:callBackFn:)", "face", face, "finger", touch, "biometry",
            isBiometryAvailable());
    // A type the device does not offer is left out of the list rather than listed as off. On a
    // Face ID device with face registered but switched off, the list holds one "face" entry with
    // "registerYn" "true" and "switchValue" "false"; with no biometrics the list is empty.
    Json list = Json::array();
    if (touch) {
        list.push_back(Json{{"typeName", "finger"},
                            {"osActivation", "true"},
                            {"registerYn", record.touchRegistered},
                            {"switchValue", record.touchSwitchOn ? "true" : "false"}});
    }
    if (face) {
        list.push_back(Json{{"typeName", "face"},
                            {"osActivation", "true"},
                            {"registerYn", record.faceRegistered ? "true" : "false"},
                            {"switchValue", record.faceSwiftchOn ? "true" : "false"}});
    }
    sendResultToPage(Json{{"success", "true"}, {"result", list}});
}

void FidoManager::changeBioTypes(const std::string& fidoIdText, const std::string& enable, const std::string& disable,
                                 const std::string& callBackFn) {
    fidoId = fidoIdText;
    webCallbackFn = callBackFn;
    FidoIdObject record = FidoIdObjectProcess::loadFidoIdObject(fidoId);
    // At most one type is switched on by a request: enabling one turns the other off. The
    // registered flags are not touched, and a name other than "finger" or "face" changes nothing.
    if (enable == "finger") {
        record.touchSwitchOn = true;
        record.faceSwiftchOn = false;
    } else if (enable == "face") {
        record.faceSwiftchOn = true;
        record.touchSwitchOn = false;
    }
    // Applied after the enabling, so disabling wins. Enable "face" with disable "finger" ends with
    // face on and touch off; "face" in both ends with both off.
    if (disable == "finger") record.touchSwitchOn = false;
    else if (disable == "face") record.faceSwiftchOn = false;
    FidoIdObjectProcess::saveFidoIdObject(record, fidoId);
    APP_LOG(logger, "changeBioTypes(fidoId:enable:disable:callBackFn:)", enable, disable);
    sendResultToPage(Json{{"success", "true"}});
}

void FidoManager::checkFidoLogin(const std::string& callBackFn) {
    webCallbackFn = callBackFn;
    // The id comes from the user defaults, not from the page. authenticateWithBio later reads it
    // from the member.
    fidoId = hasStoredFidoId() ? storedFidoId().value_or("") : "";
    // Missing hardware is reported ahead of a missing registration, so a device with neither gets
    // the "not supported" answer.
    if (!isTouchIDAvailable() && !isFaceIDAvailable()) {
        sendResultToPage(failure("생체인증을 지원하지않는 단말입니다."));
        return;
    }
    if (!hasStoredFidoId()) {
        sendResultToPage(failure("생체정보가 등록되어있지 않습니다."));
        return;
    }
    const FidoIdObject record = FidoIdObjectProcess::loadFidoIdObject(fidoId);
    bool isFace;
    std::string text;
    bool switchOn;
    // Face goes first: when both types are registered, only the face switch decides. With face
    // switched off and touch switched on, the page still gets the "switched off" answer.
    if (record.faceRegistered) {
        isFace = true;
        text = "얼굴인증 사용가능";
        switchOn = record.faceSwiftchOn;
    } else if (record.touchRegistered) {
        isFace = false;
        text = "지문인증 사용가능";
        switchOn = record.touchSwitchOn;
    } else {
        APP_LOG(logger, "checkFidoLogin(callBackFn:)", "nothing registered");
        return;
    }
    if (switchOn) {
        authenticateWithBio(true, isFace, text);
    } else {
        sendResultToPage(failure("바이오인증 설정이 해제되어 있습니다."));
    }
}

// With start false the text goes to the page as a failure. Otherwise the sign-in is requested with
// fidoId and webCallbackFn, which the caller must have set.
void FidoManager::authenticateWithBio(bool start, bool isFace, const std::string& messageText) {
    if (!start) {
        sendResultToPage(failure(messageText));
        return;
    }
    auto deviceId = PembloSupportUtil::getDeviceId();
    if (!deviceId) {
        APP_LOG(logger, "authenticateWithBio(start:isFace:message:)", "no device id");
        return;
    }
    FidoBridge::requestFidoOperation("AUTHENTICATION", isFace ? "face" : "finger", *deviceId, fidoId, webCallbackFn);
}

void FidoManager::sendResultToPage(const Json& result) {
    // No callback name means there is nothing in the page to call, so the result is discarded
    // silently.
    if (webCallbackFn.empty()) return;
    auto delegate = std::dynamic_pointer_cast<AppDelegate>(platform::Application::shared().delegate());
    auto window = delegate ? delegate->window : nullptr;
    // A missing delegate, a missing window or a root controller of another class all end as null
    // here, so one check below covers every case.
    auto controller =
        std::dynamic_pointer_cast<VelmoraViewController>(window ? window->rootViewController() : nullptr);
    if (!controller) {
        APP_LOG(logger, "sendResultToPage(_:)", "dropped: the main web view is not the root");
        return;
    }
    controller->callBackFuncWithDictionary(webCallbackFn, result);
}

}  // namespace app
