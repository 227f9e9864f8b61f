/*
 * Runs the page's FIDO requests through the authentication client and sends the results back as
 * JSON to a named page callback. requestFidoOperation goes straight to runPembloOperation, while
 * issueAuthToken first fetches an authorization code and then joins the same path; the client's
 * completion ends in handlePembloResult. During an authentication a response hook runs beside this
 * and may have a token validated, which answers the page by itself. Each operation carries its own
 * Request, and the shared values belong to the main queue. An atomic count of pending work,
 * together with the client's own state, decides isIdle.
 */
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
#include "platform/foundation/Base64.h"
#include "platform/foundation/CallWork.h"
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

// Runs the block on the main queue, counted while it waits. The page's call it serves stays on
// its way until it has run: every stage of an operation (the relying party's replies, the
// client's run, its completion, the answers) hops here or keeps the call itself, so that the
// call is on its way until the page is answered, and every request it starts under the call has
// the call's deadline.
void onMain(std::function<void()> block) {
    ++inFlight;
    platform::dispatchMain(platform::forTheCall([block = std::move(block)] {
        block();
        // Released only after the block has run: a block that queues a further hop has raised the
        // count by then, so a chain goes 1, 2, 1 and does not touch 0 between its stages.
        --inFlight;
    }));
}

Json jsonHeaders() { return Json{{"Content-Type", "application/json"}, {"Accept", "application/json"}}; }

// Tenant, app and client come from the settings here. handleTokenIssued builds its parameters
// without this helper, because it must keep the tenant, app and client its caller gave.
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
// Operations missing from this table fall through runPembloOperation's loop to its separate
// branches. An entry added here without a case of its own inside the loop would be run as a
// deregistration, the loop's final else.
constexpr Road kRoads[] = {
    {pemblo::kOperationRegistration, "pemblo/v2/reg/req", "pemblo/v2/reg/res"},
    {pemblo::kOperationAuthentication, "pemblo/v2/auth/req", "pemblo/v2/auth/res"},
    {pemblo::kOperationConfirmation, "pemblo/v2/confirm/req", "pemblo/v2/confirm/res"},
    {pemblo::kOperationDeregistration, "pemblo/v2/dereg/req", "pemblo/v2/dereg/res"},
};

// Gives null when the delegate is of another type, there is no window, or its root is another
// controller; dynamic_pointer_cast passes null through, so the casts need no check of their own.
std::shared_ptr<VelmoraViewController> mainWebViewController() {
    auto delegate = std::dynamic_pointer_cast<AppDelegate>(platform::Application::shared().delegate());
    auto window = delegate ? delegate->window : nullptr;
    return std::dynamic_pointer_cast<VelmoraViewController>(window ? window->rootViewController() : nullptr);
}

std::string statusText(int64_t status) { return std::to_string(status); }

// What a status means to the page: success, the message shown (none for the user's cancel,
// which answers without one), and whether it was the cancel.
struct StatusWords {
    bool success = false;
    std::optional<std::string> message;
    bool cancelled = false;
};

// Maps a status by value alone and touches no shared state, so that a refused request can use it
// too. For example 255002 gives the fingerprint message with success false, and an unlisted status
// such as 5 gives the general message ending in "(5)".
StatusWords statusWords(int64_t status) {
    StatusWords w;
    w.cancelled = status == kCancelled;
    switch (status) {
        case kSuccess: w.message = "성공"; w.success = true; break;
        case 151009: w.message = "등록된 인증수단을 찾을 수 없습니다."; break;
        case 151100: w.message = "네트워크 오류."; break;
        case kCancelled: break;
        case 212255:
        case 255002: w.message = "지문 인식에 실패했습니다."; break;
        case 255772: w.message = "입력 시간을 초과 하였습니다."; break;
        default: w.message = "오류가 발생하였습니다. 관리자에게 문의하세요. (" + statusText(status) + ")"; break;
    }
    return w;
}

}  // namespace

// Allocated once and not deleted, so the reference stays valid for work that still runs while the
// process shuts down.
FidoBridge::Values& FidoBridge::values() {
    static Values* shared = new Values();
    return *shared;
}

FidoBridge::Request FidoBridge::currentRequest() {
    const Values& v = values();
    return Request{v.webCallbackFn, v.fidoId, v.bioType};
}

// Call it only with nothing pending: a block still queued would lower the count to -1 after the
// reset, and isIdle, which compares with 0, would then stay false.
void FidoBridge::resetForTesting() {
    values() = Values{};
    inFlight = 0;
}

// Both halves are needed: the count covers hops, relying-party requests and completions not yet
// run, and the client's own flag covers an operation it still holds as running.
bool FidoBridge::isIdle() { return inFlight.load() == 0 && !pemblo::PembloManager::isOperationRunning(); }

// For example "user1" becomes "dXNlcjE=". The result may hold "+", "/" and "=", which is why the
// address builders escape it.
std::string FidoBridge::fidoIdOfPage(const std::string& pageId) {
    return platform::base64Encode(platform::bytesOf(pageId));
}

// Only an authentication with an empty id reads the stored one, which handlePembloResult saves
// after a successful registration; any other operation gets its id back unchanged, even an empty
// one. A stored value that is not a string counts as none.
std::optional<std::string> FidoBridge::operationFidoId(const std::string& operation, const std::string& fidoId) {
    if (operation != pemblo::kOperationAuthentication || !fidoId.empty()) return fidoId;
    auto stored = platform::UserDefaults::standard().object(FidoConstants::kFidoIdKey);
    return stored && stored->is_string() ? std::optional(stored->get<std::string>()) : std::nullopt;
}

void FidoBridge::answerBusy(const std::string& operation, const Request& request) {
    // A call refused with a value past its bound gives no callback, and gets no answer.
    if (!request.webCallbackFn || request.webCallbackFn->empty()) return;
    const Json busy = pemblo::PembloManager::sendOperationStillRunningError();
    // Passed as refused, so the busy status shapes this answer but does not overwrite the message
    // and cancel mark of the operation that is running.
    handlePembloResult(busy["pembloStatusCode"].get<int64_t>(), busy, operation, request, true);
}

// ---- requests ---------------------------------------------------------------------------------

void FidoBridge::requestFidoOperation(const std::string& operation, const std::string& bioType,
                                      const std::string& deviceId, const std::string& fidoId,
                                      const std::string& callBackFn) {
    Request request;
    const bool authentication = operation == pemblo::kOperationAuthentication;
    request.fidoId = operationFidoId(operation, fidoId);
    request.bioType = bioType;
    if (authentication) {
        if (!request.fidoId) {
            // No id from the page and none registered: there is no switch to look at.
            platform::logInfo(kFidoBridgeTag, "authentication without a FIDO id: not started");
            return;
        }
        const FidoIdObject record = FidoIdObjectProcess::loadFidoIdObject(*request.fidoId);
        // An id without a stored record loads with its flags off, so "finger" and "face" stop here
        // until a registration has switched them on. Any other type has no switch and goes on.
        const bool switchedOn = bioType == "finger" ? record.touchSwitchOn
                                : bioType == "face" ? record.faceSwiftchOn
                                                    : true;
        if (!switchedOn) {
            platform::logInfo(kFidoBridgeTag, "authentication: the type is switched off");
            return;
        }
    }
    request.webCallbackFn = callBackFn;
    auto parameters = parametersFor(operation, fidoId, deviceId, bioType);
    platform::logInfo(kFidoBridgeTag, "request " + operation);
    onMain([parameters, request] { runPembloOperation(parameters, request); });
}

std::string FidoBridge::tokenIssueUrl(const std::string& rpBase, const std::string& tenant, const std::string& appId,
                                      const std::string& fidoId, const std::string& deviceId,
                                      const std::string& clientId) {
    auto e = PembloSupportUtil::encodeComponent;
    // The tenant is appended directly, so rpBase must end in "/". The app id is used twice, as a
    // path segment and as systemId. A FIDO id such as "a+b=" goes out as "a%2Bb%3D"; unescaped,
    // the "+" could be read as a space in a query.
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
    // The hop to main is counted before this request's own count is released, so the total stays
    // above 0 from the request to the end of the handler.
    auto reply = platform::forTheCall([handler](const platform::HttpResponse& response) {
        onMain([handler, response] { handler(response); });
        --inFlight;
    });
    platform::HttpSession::shared().dataTask(request, std::move(reply));
}

void FidoBridge::issueAuthToken(const std::string& appId, const std::string& clientId, const std::string& deviceId,
                                const std::string& rpBase, const std::string& tenant, const std::string& bioType,
                                const std::string& fidoId, const std::string& callBackFn) {
    const Request request{callBackFn, fidoId, bioType};
    platform::logInfo(kFidoBridgeTag, "token issue");
    relyingPartyGet(tokenIssueUrl(rpBase, tenant, appId, fidoId, deviceId, clientId),
                    [appId, clientId, deviceId, tenant, request](const platform::HttpResponse& response) {
                        handleTokenIssued(response, appId, clientId, deviceId, tenant, request);
                    });
}

void FidoBridge::handleTokenIssued(const platform::HttpResponse& response, const std::string& appId,
                                   const std::string& clientId, const std::string& deviceId,
                                   const std::string& tenant, const Request& request) {
    if (response.status != 200) platform::logInfo(kFidoBridgeTag, "error with response status: " + std::to_string(response.status));
    auto reply = fidoreplies::readObject(response.body);
    if (!reply) {
        platform::logWarning(kFidoBridgeTag, "token issue: no usable reply");
        return;
    }
    auto parameters = pemblo::PembloParameters::initWithOperation(
        std::string(pemblo::kOperationRegistration), tenant, appId, std::nullopt, request.fidoId.value_or(""),
        clientId, deviceId, std::vector<std::string>{request.bioType.value_or("")}, std::nullopt, jsonHeaders());
    parameters->setAuthorizationCode(fidoreplies::authorizationCode(*reply));
    onMain([parameters, request] { runPembloOperation(parameters, request); });
}

// Starts one client operation and leaves its end to the completion. The count raised below is
// released in one of two places: by the completion, or at the end of this function when the
// operation matches no branch. A new branch must therefore pass the completion to the client, call
// noteTaken and return.
void FidoBridge::runPembloOperation(const std::shared_ptr<pemblo::PembloParameters>& parameters,
                                    const Request& request) {
    auto& kit = pemblo::PembloDevKit::sharedObject();
    const std::string operation = parameters->getOperation().value_or("");
    // Whether the client took the operation: a refused request answers its own callback and
    // leaves the running operation's values alone. Read on main, after this call returns.
    auto taken = std::make_shared<bool>(false);
    // noteTaken compares this id with the one after the start: a changed id means that the client
    // took the operation, an equal one that it refused.
    const uint64_t operationBefore = pemblo::PembloManager::currentOperationId();
    // The completion may come on any thread; its work belongs to the main queue. The client keeps
    // its last completion until its next operation: the call is let go once it has run.
    ++inFlight;
    auto completion = platform::forTheCall([operation, request, taken](int64_t status, Json result) {
        onMain([status, result = std::move(result), operation, request, taken] {
            handlePembloResult(status, result, operation, request, !*taken);
        });
        --inFlight;
    });
    // Has to come after the client call, which is what changes the id; called earlier it would see
    // equal ids and leave an accepted operation marked as refused.
    auto noteTaken = [&] {
        if (pemblo::PembloManager::currentOperationId() == operationBefore) return;
        *taken = true;
        auto& v = values();
        v.webCallbackFn = request.webCallbackFn;
        v.fidoId = request.fidoId;
        v.bioType = request.bioType;
    };
    const std::string base = FidoConstants::fidoZorUrl();
    for (const Road& road : kRoads) {
        if (operation != road.operation) continue;
        pemblo::PembloUrl url(base, std::string(road.requestPath), std::string(road.responsePath));
        if (operation == pemblo::kOperationRegistration) {
            kit.pembloRegisterWithPembloUrl(url, parameters, completion);
        } else if (operation == pemblo::kOperationAuthentication) {
            kit.pembloAuthenticateWithPembloUrl(url, parameters, completion, [request](const std::string& text) {
                return inspectAuthenticationResponse(text, request);
            });
        } else if (operation == pemblo::kOperationConfirmation) {
            kit.pembloConfirmWithPembloUrl(url, parameters, completion);
        } else {
            kit.pembloDeregisterWithPembloUrl(url, parameters, completion);
        }
        noteTaken();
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
        noteTaken();
        return;
    }
    if (operation == pemblo::kOperationOfflineGetAuthenticators) {
        kit.pembloGetOfflineAuthenticators(parameters, completion);
        noteTaken();
        return;
    }
    // No branch matched, for instance for an empty operation, so the completion will not run and
    // its count is given back here; otherwise isIdle would stay false.
    --inFlight;
}

// ---- results ----------------------------------------------------------------------------------

bool FidoBridge::fidoStatusMessage(int64_t status) {
    auto& v = values();
    const StatusWords words = statusWords(status);
    v.isCancelled = words.cancelled;
    if (words.message) v.message = words.message;
    return words.success;
}

namespace {
// The first argument is Json so that callers can pass the text "true" or a boolean: registrations
// and authenticator lists answer with text, deregistrations with a boolean, and the type goes into
// the answer as given.
Json messageAnswer(const Json& success, const std::optional<std::string>& message) {
    Json answer{{"success", success}};
    if (message) answer["message"] = *message;
    return answer;
}
}  // namespace

void FidoBridge::handlePembloResult(int64_t status, const Json& result, const std::string& operation) {
    handlePembloResult(status, result, operation, currentRequest());
}

// Turns a finished operation into its page answer. The branch is chosen by the operation's name;
// an operation without one only updates the status values. The callback comes from the request,
// not from the shared values, so a late result still reaches the page function it was started for.
void FidoBridge::handlePembloResult(int64_t status, const Json& result, const std::string& operation,
                                    const Request& request, bool refused) {
    platform::logInfo(kFidoBridgeTag, operation + " callback, status " + statusText(status));
    // A refused request maps its status for its own answer only.
    const StatusWords words = statusWords(status);
    if (!refused) fidoStatusMessage(status);
    const std::optional<std::string> message = refused ? words.message : values().message;
    const bool success = words.success;
    const bool cancelled = words.cancelled;
    const auto& callback = request.webCallbackFn;
    if (operation == pemblo::kOperationGetAuthenticators) {
        // A busy client or a failed exchange is no empty list; a reply that carries the list
        // and no status code at all is the list.
        const bool bareList = status == 0 && result.is_object() && !result.contains("pembloStatusCode") &&
                              result.contains("authenticators") && result["authenticators"].is_array();
        // With status 0, {"authenticators": []} passes as a list, while the same object with a
        // pembloStatusCode in it is answered with "false".
        if (status != kSuccess && !bareList) {
            postFidoResult(messageAnswer("false", message), callback);
            return;
        }
        Json names = Json::array();
        for (const auto& name : fidoreplies::policyNames(result)) names.push_back(name);
        postFidoResult(Json{{"success", "true"}, {"result", names}}, callback);
        return;
    }
    if (operation == pemblo::kOperationRegistration) {
        // The stored id is what a later authentication without an id falls back on. It is saved
        // for any type, while the record with its switches is written for "face" and "finger"
        // only.
        if (success && request.fidoId) {
            auto& defaults = platform::UserDefaults::standard();
            defaults.set(FidoConstants::kFidoIdKey, Json(*request.fidoId));
            defaults.synchronize();
            if (request.bioType == "face" || request.bioType == "finger")
                FidoIdObjectProcess::updateFidoRegistration(request.fidoId, request.bioType == "face", true);
        }
        // The cancel is answered without a message, since the shared one may still belong to an
        // earlier status.
        if (cancelled) {
            postFidoResult(Json{{"success", "false"}}, callback);
            return;
        }
        postFidoResult(messageAnswer(success ? "true" : "false", message), callback);
        return;
    }
    if (operation == pemblo::kOperationDeregistration) {
        if (success) {
            if (request.bioType != "face" && request.bioType != "finger") return;
            FidoIdObjectProcess::updateFidoRegistration(request.fidoId, request.bioType == "face", false);
        }
        if (cancelled) {
            postFidoResult(Json{{"success", "false"}}, callback);
            return;
        }
        postFidoResult(messageAnswer(success, message), callback);
        return;
    }
    if (operation == pemblo::kOperationAuthentication) {
        if (cancelled) {
            postFidoResult(Json{{"success", "false"}}, callback);
            return;
        }
        Json answer{{"success", success}};
        if (request.fidoId)
            if (auto pageId = fidoreplies::pageFidoId(*request.fidoId)) answer["fidoId"] = *pageId;
        postFidoResult(answer, callback);
        return;
    }
    if (operation == pemblo::kOperationConfirmation) platform::logInfo(kFidoBridgeTag, "confirmation callback");
}

// Gives the text back at once, so the client goes on without waiting for the check, which gets a
// copy of its own. No text means nothing to check.
std::optional<std::string> FidoBridge::inspectAuthenticationResponse(const std::optional<std::string>& text,
                                                                     const Request& request) {
    if (!text) return std::nullopt;
    const std::string copy = *text;
    onMain([copy, request] { inspectOnMain(copy, request); });
    return text;
}

void FidoBridge::inspectOnMain(const std::string& text, const Request& request) {
    // Two kinds lead to work: Error answers the page now, Validate first asks the relying party.
    // With any other kind nothing happens here and the answer is left to the client's completion.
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
        postFidoResult(v.isCancelled == true ? Json{{"success", "false"}} : messageAnswer("false", v.message),
                       request.webCallbackFn);
        return;
    }
    if (check.kind == fidoreplies::AuthReplyCheck::Kind::Validate) validateAuthToken(check.token, request);
}

void FidoBridge::validateAuthToken(const std::string& token, const Request& request) {
    platform::logInfo(kFidoBridgeTag, "token validation");
    relyingPartyGet(tokenValidationUrl(FidoConstants::relyingPartyBase(), FidoConstants::fidoTenantId(),
                                       FidoConstants::fidoAppId(), token),
                    [request](const platform::HttpResponse& response) { handleAuthTokenValidated(response, request); });
}

void FidoBridge::handleAuthTokenValidated(const platform::HttpResponse& response, const Request& request) {
    auto validation = fidoreplies::readValidation(response.body);
    if (!validation) {
        platform::logWarning(kFidoBridgeTag, "token validation: no usable reply");
        return;
    }
    Json answer;
    // The status inside the reply decides; the HTTP status is not looked at here. 102200 gives
    // {"success": "true"} plus the id if the reply has one, while 151009 gives "false" with the
    // message for a missing registration.
    if (validation->status == kSuccess) {
        fidoStatusMessage(kSuccess);
        answer = Json{{"success", "true"}};
        if (validation->fidoId) answer["fidoId"] = *validation->fidoId;
    } else {
        const bool success = fidoStatusMessage(validation->status);
        answer = Json{{"message", values().message.value_or("")}, {"success", success ? "true" : "false"}};
    }
    if (values().isCancelled == true) answer["success"] = "false";
    postFidoResult(answer, request.webCallbackFn);
}

void FidoBridge::postFidoResult(const Json& result) { postFidoResult(result, values().webCallbackFn); }

// The name is captured with the result, so an operation taken before the block runs cannot
// redirect the answer.
void FidoBridge::postFidoResult(const Json& result, const std::optional<std::string>& callbackFn) {
    onMain([result, callbackFn] { sendFidoResultToPage(result, callbackFn); });
}

// An absent or empty name drops the answer. The controller is looked up at delivery, not when the
// operation starts, so the answer goes to the main web view that is the root at that moment.
void FidoBridge::sendFidoResultToPage(const Json& result, const std::optional<std::string>& name) {
    if (!name || name->empty()) return;
    auto controller = mainWebViewController();
    if (!controller) {
        platform::logInfo(kFidoBridgeTag, "answer dropped: the main web view is not the root");
        return;
    }
    controller->callBackFuncWithDictionary(*name, result);
}

}  // namespace app
