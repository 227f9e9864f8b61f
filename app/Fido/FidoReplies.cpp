/*
 * Turns the servers' JSON replies into checked values for the FIDO sign-in glue. The functions
 * keep no state and report unusable input through an empty optional, an empty list or the Nothing
 * kind. readObject and wholeNumber are the building blocks: readValidation uses both, and
 * checkAuthReply shares the number rule for its status.
 */
#include "app/Fido/FidoReplies.h"

#include <charconv>

#include "platform/foundation/Url.h"

namespace app::fidoreplies {

std::optional<platform::Json> readObject(const platform::Bytes& body) {
    if (body.empty()) return std::nullopt;
    auto value = platform::json::parse(std::string_view(reinterpret_cast<const char*>(body.data()), body.size()));
    if (!value || !value->is_object()) return std::nullopt;
    return value;
}

std::optional<std::string> authorizationCode(const platform::Json& reply) {
    return platform::json::textAt(reply, "authorizationCode");
}

std::optional<int64_t> wholeNumber(const platform::Json& value) {
    if (value.is_number_integer()) {
        // A value above INT64_MAX would not survive the conversion to a signed number;
        // 9223372036854775808 therefore gives none.
        if (value.is_number_unsigned() && value.get<uint64_t>() > static_cast<uint64_t>(INT64_MAX)) return std::nullopt;
        return value.get<int64_t>();
    }
    if (!value.is_string()) return std::nullopt;
    const std::string& text = value.get_ref<const std::string&>();
    if (text.empty()) return std::nullopt;
    // One leading minus is allowed, but not alone. "-12" passes, while "-", "+5", " 5" and "1.0"
    // are refused; leading zeros are accepted, so "007" gives 7.
    size_t start = text[0] == '-' ? 1 : 0;
    if (start == text.size()) return std::nullopt;
    for (size_t i = start; i < text.size(); ++i)
        if (text[i] < '0' || text[i] > '9') return std::nullopt;
    int64_t number = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), number);
    // The text is all digits by now, so what this catches is a number too large for 64 bits.
    if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return number;
}

std::optional<Validation> readValidation(const platform::Bytes& body) {
    auto reply = readObject(body);
    if (!reply) return std::nullopt;
    auto status = reply->find("pembloStatusCode");
    // Stricter than checkAuthReply: a status sent as a JSON integer is refused here.
    if (status == reply->end() || !status->is_string()) return std::nullopt;
    auto number = wholeNumber(*status);
    if (!number) return std::nullopt;
    Validation validation;
    validation.status = *number;
    // A missing or undecodable "userId" leaves only fidoId empty; the status is still returned.
    if (auto userId = platform::json::textAt(*reply, "userId")) validation.fidoId = pageFidoId(*userId);
    return validation;
}

std::optional<std::string> pageFidoId(std::string_view base64) {
    auto bytes = platform::base64Decode(base64);
    if (!bytes) return std::nullopt;
    std::string text = platform::textOf(*bytes);
    if (!platform::isValidUtf8(text)) return std::nullopt;
    return text;
}

AuthReplyCheck checkAuthReply(std::string_view text) {
    AuthReplyCheck check;
    auto reply = platform::json::parse(text);
    if (!reply || !reply->is_object()) return check;
    auto status = reply->find("pembloStatusCode");
    // An error text outranks everything else in the reply, even a matching phase and status.
    if (platform::json::textAt(*reply, "errorMessage")) {
        check.kind = AuthReplyCheck::Kind::Error;
        if (status != reply->end()) check.status = wholeNumber(*status);
        return check;
    }
    if (platform::json::textAt(*reply, "phase") != std::optional<std::string>("RESPONSE")) return check;
    // The status may be the text "102200" or the integer 102200. Any other value leaves the kind
    // at Nothing.
    if (status == reply->end() || wholeNumber(*status) != std::optional<int64_t>(102200)) return check;
    check.kind = AuthReplyCheck::Kind::Validate;
    auto sso = reply->find("ssoToken");
    // A missing token does not change the kind: the reply stays Validate with an empty token, so
    // callers must expect one.
    if (sso != reply->end() && sso->is_object()) check.token = platform::json::textAt(*sso, "ID_TOKEN").value_or("");
    return check;
}

std::vector<std::string> policyNames(const platform::Json& result) {
    std::vector<std::string> names;
    if (!result.is_object()) return names;
    auto list = result.find("authenticators");
    if (list == result.end() || !list->is_array()) return names;
    // Order and duplicates are kept as the server sent them.
    for (const auto& entry : *list)
        if (auto name = platform::json::textAt(entry, "policyName")) names.push_back(*name);
    return names;
}

}  // namespace app::fidoreplies
