/*
 * Stateless helpers that pick the server path, read policy lists, sort out abnormal replies, look
 * up a stored token and check an app-to-app message. The path and action helpers depend on the
 * parameters already being in PembloSharedData. Failures come back as none, null, false or a
 * descriptive text.
 */
#include "auth-service-client/protocol/PembloProUtils.h"

#include "auth-service-client/app-to-app/AppToAppSettings.h"
#include "auth-service-client/codes/AESHash.h"
#include "auth-service-client/codes/TimeBasedOTP.h"
#include "auth-service-client/parameters/PembloConstants.h"
#include "auth-service-client/parameters/PembloSharedData.h"
#include "auth-service-client/util/PembloUtil.h"

namespace pemblo {

// A custom path wins whatever the action is, and is returned unchanged even when it is empty.
std::string PembloProUtils::getUri(const std::string& phase) {
    auto& shared = PembloSharedData::sharedData();
    const bool request = phase == "req";
    auto custom = request ? shared.getRequestPath() : shared.getResponsePath();
    if (custom) return *custom;
    int64_t action = shared.getReceivedAppParameterForAction();
    const char* base = nullptr;
    switch (action) {
        case kActionRegistration: base = "pemblo/v2/reg/"; break;
        case kActionAuthentication: base = "pemblo/v2/auth/"; break;
        case kActionConfirmation: base = "pemblo/v2/confirm/"; break;
        case kActionDeregistration: base = "pemblo/v2/dereg/"; break;
        default:
            // An unknown action yields this text in place of a path. The cast makes the code
            // unsigned, so -1 reads "REQ Wrong action type : 18446744073709551615".
            return std::string(request ? "REQ" : "RES") +
                   " Wrong action type : " + std::to_string(static_cast<uint64_t>(action));
    }
    return std::string(base) + (request ? "req" : "res");
}

// Registration and deregistration also get the error text, since just two operations have a name
// here.
std::string PembloProUtils::getActionType() {
    int64_t action = PembloSharedData::sharedData().getReceivedAppParameterForAction();
    if (action == kActionAuthentication) return kOperationAuthentication;
    if (action == kActionConfirmation) return kOperationConfirmation;
    return "Action----Type----Error - " + std::to_string(static_cast<uint64_t>(action));
}

std::optional<Json> PembloProUtils::getPembloPolicyValue(const std::optional<Json>& policies, const std::string& key) {
    std::optional<Json> found;
    if (!policies || !policies->is_array()) return found;
    for (const auto& entry : *policies) {
        if (!entry.is_object()) continue;
        auto type = entry.find("type");
        if (type == entry.end() || !type->is_string() || type->get<std::string>() != key) continue;
        auto value = entry.find("value");
        // A later match replaces an earlier one even when it has no value: an entry with value 1
        // followed by one of the same type without a value ends as null, which is returned as
        // none.
        found = value == entry.end() ? Json() : *value;
    }
    if (found && found->is_null()) return std::nullopt;
    return found;
}

std::optional<std::string> PembloProUtils::getPembloPolicyType(const std::optional<Json>& policies) {
    if (!policies || !policies->is_array()) return std::nullopt;
    for (const auto& entry : *policies) {
        // The null default makes an entry without a type compare unequal, and a type that is not a
        // text simply fails to match.
        if (entry.is_object() && entry.value("type", Json()) == Json("UAF")) return std::string("UAF");
    }
    return std::nullopt;
}

// A status code of another JSON type, or a reply that is not an object, passes through unchanged.
// A normal reply does not clear an abnormal one kept earlier.
std::optional<Json> PembloProUtils::filterAbnormalError(const Json& reply) {
    if (reply.is_object()) {
        auto status = reply.find("pembloStatusCode");
        if (status != reply.end() && status->is_string()) {
            PembloSharedData::sharedData().setPembloApiAbnormalMsg(reply);
            return std::nullopt;
        }
    }
    return reply;
}

// Null covers every failure alike: no token, an unreadable one, or one past its expiry.
std::shared_ptr<PembloProSsoToken> PembloProUtils::getSsoToken(const std::string& username) {
    if (!PembloUtil::isExistedSsoToken(username)) return nullptr;
    auto stored = PembloUtil::readSsoToken(username);
    if (!stored) return nullptr;
    auto token = PembloProSsoToken::fromDictionary(*stored);
    if (!token || !PembloUtil::isTokenValide(token->EXPIRES_IN)) return nullptr;
    return token;
}

bool PembloProUtils::checkUrlSignature(const Json& message) {
    if (!message.is_object()) return false;
    auto signature = message.find("signature");
    if (signature == message.end() || !signature->is_string()) return false;
    auto text = PembloAESHash::aesDecryptWithString(
        signature->get<std::string>(), PembloTimeBasedOTP::getPasswordWithSeed(appToAppSignatureSeed(), 1));
    if (!text) return false;
    // A missing or non-text field counts as empty but its separator stays, so operation "A" and
    // service "S" without a user must match "A||S" exactly.
    auto field = [&message](const char* key) {
        auto it = message.find(key);
        return it != message.end() && it->is_string() ? it->get<std::string>() : std::string();
    };
    return *text == field("operation") + "|" + field("userId") + "|" + field("serviceId");
}

}  // namespace pemblo
