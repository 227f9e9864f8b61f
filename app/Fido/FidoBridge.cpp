#include "app/Fido/FidoBridge.h"

#include <atomic>

#include "app/AppDelegate.h"
#include "app/Fido/FidoIdObject.h"
#include "app/Fido/FidoReplies.h"
#include "app/VelmoraViewController.h"
#include "auth-service-client/facade/PembloDevKit.h"
#include "auth-service-client/manager/PembloManager.h"
#include "auth-service-client/parameters/PembloConstants.h"
#include "auth-service-client/parameters/PembloParameters.h"
#include "auth-service-client/parameters/PembloUrl.h"
#include "platform/foundation/Http.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/MainQueue.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/ui/Application.h"
#include "platform/ui/Window.h"

namespace app {

namespace {

constexpr char kFidoBridgeTag[] = "FidoBridge";
constexpr int64_t kSuccess = 102200;
constexpr int64_t kCancelled = 212003;

using platform::Json;

// Work the bridge started that has not reached its end on the main queue.
std::atomic<int> inFlight{0};

// Runs the block on the main queue, counted while it waits.
void onMain(std::function<void()> block) {
    ++inFlight;
    platform::dispatchMain([block = std::move(block)] {
        block();
        --inFlight;
    });
}

Json jsonHeaders() { return Json{{"Content-Type", "application/json"}, {"Accept", "application/json"}}; }

std::shared_ptr<pemblo::PembloParameters> parametersFor(const std::string& operation, const std::string& userId,
                                                        const std::string& deviceId, const std::string& bioType) {
    return pemblo::PembloParameters::initWithOperation(
        operation, FidoConstants::fidoTenantId(), FidoConstants::fidoAppId(), std::nullopt, userId,
        FidoConstants::fidoClientId(), deviceId, std::vector<std::string>{bioType}, std::nullopt, jsonHeaders());
}

struct Road {
    const char* operation;
    const char* requestPath;
    const char* responsePath;
};
constexpr Road kRoads[] = {
    {pemblo::kOperationRegistration, "pemblo/v2/reg/req", "pemblo/v2/reg/res"},
    {pemblo::kOperationAuthentication, "pemblo/v2/auth/req", "pemblo/v2/auth/res"},
    {pemblo::kOperationConfirmation, "pemblo/v2/confirm/req", "pemblo/v2/confirm/res"},
    {pemblo::kOperationDeregistration, "pemblo/v2/dereg/req", "pemblo/v2/dereg/res"},
};

std::shared_ptr<VelmoraViewController> mainWebViewController() {
    auto delegate = std::dynamic_pointer_cast<AppDelegate>(platform::Application::shared().delegate());
    auto window = delegate ? delegate->window : nullptr;
    return std::dynamic_pointer_cast<VelmoraViewController>(window ? window->rootViewController() : nullptr);
}

std::string statusText(int64_t status) { return std::to_string(status); }

}  // namespace

FidoBridge::Values& FidoBridge::values() {
    static Values* shared = new Values();
    return *shared;
}

void FidoBridge::resetForTesting() {
    values() = Values{};
    inFlight = 0;
}

bool FidoBridge::isIdle() { return inFlight.load() == 0 && !pemblo::PembloManager::isOperationRunning(); }

// ---- requests ---------------------------------------------------------------------------------

void FidoBridge::requestFidoOperation(const std::string& operation, const std::string& bioType,
                                      const std::string& deviceId, const std::string& fidoId,
                                      const std::string& callBackFn) {
    auto& v = values();
    const bool authentication = operation == pemblo::kOperationAuthentication;
    if (authentication && fidoId.empty()) {
        auto stored = platform::UserDefaults::standard().object(FidoConstants::kFidoIdKey);
        v.fidoId = stored && stored->is_string() ? std::optional(stored->get<std::string>()) : std::nullopt;
    } else {
        v.fidoId = fidoId;
    }
    v.bioType = bioType;
    if (authentication) {
        if (!v.fidoId) {
            // No id from the page and none registered: there is no switch to look at.
            platform::logInfo(kFidoBridgeTag, "authentication without a FIDO id: not started");
            return;
        }
        const FidoIdObject record = FidoIdObjectProcess::loadFidoIdObject(*v.fidoId);
        const bool switchedOn = bioType == "finger" ? record.touchSwitchOn
                                : bioType == "face" ? record.faceSwiftchOn
                                                    : true;
        if (!switchedOn) {
            platform::logInfo(kFidoBridgeTag, "authentication: the type is switched off");
            return;
        }
    }
    v.webCallbackFn = callBackFn;
    auto parameters = parametersFor(operation, fidoId, deviceId, bioType);
    platform::logInfo(kFidoBridgeTag, "request " + operation);
    onMain([parameters] { runPembloOperation(parameters); });
}

std::string FidoBridge::tokenIssueUrl(const std::string& rpBase, const std::string& tenant, const std::string& appId,
                                      const std::string& fidoId, const std::string& deviceId,
                                      const std::string& clientId) {
    auto e = PembloSupportUtil::encodeComponent;
    return rpBase + e(tenant) + "/" + e(appId) + "/users/oauth/issue?userId=" + e(fidoId) + "&systemId=" + e(appId) +
           "&deviceId=" + e(deviceId) + "&clientId=" + e(clientId);
}

std::string FidoBridge::tokenValidationUrl(const std::string& rpBase, const std::string& tenant,
                                           const std::string& appId, const std::string& token) {
    auto e = PembloSupportUtil::encodeComponent;
    return rpBase + e(tenant) + "/" + e(appId) + "/users/oauth/validate?authToken=" + e(token);
}

void FidoBridge::relyingPartyGet(const std::string& url, std::function<void(const platform::HttpResponse&)> handler) {
    platform::HttpRequest request;
    request.method = "GET";
    request.url = url;
    ++inFlight;
    platform::HttpSession::shared().dataTask(request, [handler](const platform::HttpResponse& response) {
        platform::dispatchMain([handler, response] {
            handler(response);
            --inFlight;
        });
    });
}

void FidoBridge::issueAuthToken(const std::string& appId, const std::string& clientId, const std::string& deviceId,
                                const std::string& rpBase, const std::string& tenant, const std::string& bioType,
                                const std::string& fidoId, const std::string& callBackFn) {
    auto& v = values();
    v.webCallbackFn = callBackFn;
    v.fidoId = fidoId;
    v.bioType = bioType;
    platform::logInfo(kFidoBridgeTag, "token issue");
    relyingPartyGet(tokenIssueUrl(rpBase, tenant, appId, fidoId, deviceId, clientId),
                    [appId, clientId, deviceId, tenant, bioType, fidoId](const platform::HttpResponse& response) {
                        handleTokenIssued(response, appId, clientId, deviceId, tenant, bioType, fidoId);
                    });
}

void FidoBridge::handleTokenIssued(const platform::HttpResponse& response, const std::string& appId,
                                   const std::string& clientId, const std::string& deviceId,
                                   const std::string& tenant, const std::string& bioType, const std::string& fidoId) {
    if (response.status != 200) platform::logInfo(kFidoBridgeTag, "error with response status: " + std::to_string(response.status));
    auto reply = fidoreplies::readObject(response.body);
    if (!reply) {
        platform::logWarning(kFidoBridgeTag, "token issue: no usable reply");
        return;
    }
    auto parameters = pemblo::PembloParameters::initWithOperation(
        std::string(pemblo::kOperationRegistration), tenant, appId, std::nullopt, fidoId, clientId, deviceId,
        std::vector<std::string>{bioType}, std::nullopt, jsonHeaders());
    parameters->setAuthorizationCode(fidoreplies::authorizationCode(*reply));
    onMain([parameters] { runPembloOperation(parameters); });
}

void FidoBridge::runPembloOperation(const std::shared_ptr<pemblo::PembloParameters>& parameters) {
    auto& kit = pemblo::PembloDevKit::sharedObject();
    const std::string operation = parameters->getOperation().value_or("");
    // The completion may come on any thread; its work belongs to the main queue.
    ++inFlight;
    auto completion = [operation](int64_t status, Json result) {
        platform::dispatchMain([status, result = std::move(result), operation] {
            handlePembloResult(status, result, operation);
            --inFlight;
        });
    };
    const std::string base = FidoConstants::fidoZorUrl();
    for (const Road& road : kRoads) {
        if (operation != road.operation) continue;
        pemblo::PembloUrl url(base, std::string(road.requestPath), std::string(road.responsePath));
        if (operation == pemblo::kOperationRegistration) {
            kit.pembloRegisterWithPembloUrl(url, parameters, completion);
        } else if (operation == pemblo::kOperationAuthentication) {
            kit.pembloAuthenticateWithPembloUrl(url, parameters, completion, [](const std::string& text) {
                return inspectAuthenticationResponse(text);
            });
        } else if (operation == pemblo::kOperationConfirmation) {
            kit.pembloConfirmWithPembloUrl(url, parameters, completion);
        } else {
            kit.pembloDeregisterWithPembloUrl(url, parameters, completion);
        }
        return;
    }
    if (operation == pemblo::kOperationGetAuthenticators) {
        auto e = PembloSupportUtil::encodeComponent;
        // No request path: the client then builds "pemblo/v2/users/<user id>/authenticators"
        // itself, with the id escaped as one path segment. A path handed to it is escaped
        // again as a whole, which would split an id holding "/" and double our escapes.
        pemblo::PembloUrl url(base, std::nullopt, std::nullopt);
        url.setRequestParam("systemId=" + e(parameters->getApp().value_or("")) +
                            "&deviceId=" + e(parameters->getDeviceId().value_or("")));
        kit.pembloGetAuthenticatorsWithPembloUrl(url, parameters, completion);
        return;
    }
    if (operation == pemblo::kOperationOfflineGetAuthenticators) {
        kit.pembloGetOfflineAuthenticators(parameters, completion);
        return;
    }
    --inFlight;
}

// ---- results ----------------------------------------------------------------------------------

bool FidoBridge::fidoStatusMessage(int64_t status) {
    auto& v = values();
    v.isCancelled = status == kCancelled;
    switch (status) {
        case kSuccess: v.message = "성공"; return true;
        case 151009: v.message = "등록된 인증수단을 찾을 수 없습니다."; break;
        case 151100: v.message = "네트워크 오류."; break;
        case kCancelled: break;
        case 212255:
        case 255002: v.message = "지문 인식에 실패했습니다."; break;
        case 255772: v.message = "입력 시간을 초과 하였습니다."; break;
        default: v.message = "오류가 발생하였습니다. 관리자에게 문의하세요. (" + statusText(status) + ")"; break;
    }
    return false;
}

namespace {
Json messageAnswer(const Json& success) {
    Json answer{{"success", success}};
    if (FidoBridge::values().message) answer["message"] = *FidoBridge::values().message;
    return answer;
}
}  // namespace

void FidoBridge::handlePembloResult(int64_t status, const Json& result, const std::string& operation) {
    auto& v = values();
    platform::logInfo(kFidoBridgeTag, operation + " callback, status " + statusText(status));
    if (operation == pemblo::kOperationGetAuthenticators) {
        // A busy client or a failed exchange is no empty list.
        if (status != kSuccess) {
            fidoStatusMessage(status);
            postFidoResult(messageAnswer("false"));
            return;
        }
        Json names = Json::array();
        for (const auto& name : fidoreplies::policyNames(result)) names.push_back(name);
        postFidoResult(Json{{"success", "true"}, {"result", names}});
        return;
    }
    if (operation == pemblo::kOperationRegistration) {
        const bool success = fidoStatusMessage(status);
        if (success && v.fidoId) {
            auto& defaults = platform::UserDefaults::standard();
            defaults.set(FidoConstants::kFidoIdKey, Json(*v.fidoId));
            defaults.synchronize();
            if (v.bioType == "face" || v.bioType == "finger")
                FidoIdObjectProcess::updateFidoRegistration(v.fidoId, v.bioType == "face", true);
        }
        if (v.isCancelled == true) {
            postFidoResult(Json{{"success", "false"}});
            return;
        }
        postFidoResult(messageAnswer(success ? "true" : "false"));
        return;
    }
    if (operation == pemblo::kOperationDeregistration) {
        const bool success = fidoStatusMessage(status);
        if (success) {
            if (v.bioType != "face" && v.bioType != "finger") return;
            FidoIdObjectProcess::updateFidoRegistration(v.fidoId, v.bioType == "face", false);
        }
        if (v.isCancelled == true) {
            postFidoResult(Json{{"success", "false"}});
            return;
        }
        postFidoResult(messageAnswer(success));
        return;
    }
    if (operation == pemblo::kOperationAuthentication) {
        const bool success = fidoStatusMessage(status);
        if (v.isCancelled == true) {
            postFidoResult(Json{{"success", "false"}});
            return;
        }
        Json answer{{"success", success}};
        if (v.fidoId)
            if (auto pageId = fidoreplies::pageFidoId(*v.fidoId)) answer["fidoId"] = *pageId;
        postFidoResult(answer);
        return;
    }
    if (operation == pemblo::kOperationConfirmation) platform::logInfo(kFidoBridgeTag, "confirmation callback");
}

std::optional<std::string> FidoBridge::inspectAuthenticationResponse(const std::optional<std::string>& text) {
    if (!text) return std::nullopt;
    const std::string copy = *text;
    onMain([copy] { inspectOnMain(copy); });
    return text;
}

void FidoBridge::inspectOnMain(const std::string& text) {
    const fidoreplies::AuthReplyCheck check = fidoreplies::checkAuthReply(text);
    if (check.kind == fidoreplies::AuthReplyCheck::Kind::Error) {
        // The reply's own status tells what went wrong, not the one mapped before it.
        auto& v = values();
        if (check.status) {
            fidoStatusMessage(*check.status);
        } else {
            v.message = "오류가 발생하였습니다. 관리자에게 문의하세요.";
            v.isCancelled = false;
        }
        postFidoResult(v.isCancelled == true ? Json{{"success", "false"}} : messageAnswer("false"));
        return;
    }
    if (check.kind == fidoreplies::AuthReplyCheck::Kind::Validate) validateAuthToken(check.token);
}

void FidoBridge::validateAuthToken(const std::string& token) {
    platform::logInfo(kFidoBridgeTag, "token validation");
    relyingPartyGet(tokenValidationUrl(FidoConstants::relyingPartyBase(), FidoConstants::fidoTenantId(),
                                       FidoConstants::fidoAppId(), token),
                    [](const platform::HttpResponse& response) { handleAuthTokenValidated(response); });
}

void FidoBridge::handleAuthTokenValidated(const platform::HttpResponse& response) {
    auto validation = fidoreplies::readValidation(response.body);
    if (!validation) {
        platform::logWarning(kFidoBridgeTag, "token validation: no usable reply");
        return;
    }
    Json answer;
    if (validation->status == kSuccess) {
        fidoStatusMessage(kSuccess);
        answer = Json{{"success", "true"}};
        if (validation->fidoId) answer["fidoId"] = *validation->fidoId;
    } else {
        const bool success = fidoStatusMessage(validation->status);
        answer = Json{{"message", values().message.value_or("")}, {"success", success ? "true" : "false"}};
    }
    if (values().isCancelled == true) answer["success"] = "false";
    postFidoResult(answer);
}

void FidoBridge::postFidoResult(const Json& result) {
    onMain([result] { sendFidoResultToPage(result); });
}

void FidoBridge::sendFidoResultToPage(const Json& result) {
    const auto& name = values().webCallbackFn;
    if (!name || name->empty()) return;
    auto controller = mainWebViewController();
    if (!controller) {
        platform::logInfo(kFidoBridgeTag, "answer dropped: the main web view is not the root");
        return;
    }
    controller->callBackFuncWithDictionary(*name, result);
}

}  // namespace app
