#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/foundation/Base64.h"
#include "platform/foundation/Json.h"

// Readers of what the relying party and the authentication server send the FIDO sign-in
// glue. Every reader takes the bytes as they came and gives none for what it cannot use.
namespace app::fidoreplies {

// A reply body that is a JSON object (depth-bounded); none for anything else.
std::optional<platform::Json> readObject(const platform::Bytes& body);

// The token issue's "authorizationCode" when it is text.
std::optional<std::string> authorizationCode(const platform::Json& reply);

// A whole number in decimal, as a text or a JSON integer; none otherwise or when it does not
// fit in 64 bits.
std::optional<int64_t> wholeNumber(const platform::Json& value);

// The token validation: its status ("pembloStatusCode", a text holding a whole number) and
// the page's own id decoded from "userId".
struct Validation {
    int64_t status = 0;
    std::optional<std::string> fidoId;
};
std::optional<Validation> readValidation(const platform::Bytes& body);

// The page's id from the glue's form: the UTF-8 text of the base64-decoded id; none when
// the text is no standard base64 or its bytes are no UTF-8.
std::optional<std::string> pageFidoId(std::string_view base64);

// What an authentication server reply asks of the response hook.
struct AuthReplyCheck {
    enum class Kind { Nothing, Error, Validate };
    Kind kind = Kind::Nothing;
    // Error: the reply's own status when it carries one.
    std::optional<int64_t> status;
    // Validate: the single-sign-on token ("ssoToken"."ID_TOKEN"; empty when missing).
    std::string token;
};
AuthReplyCheck checkAuthReply(std::string_view text);

// The "policyName" texts of the result's "authenticators", in order; other entries skipped.
std::vector<std::string> policyNames(const platform::Json& result);

}  // namespace app::fidoreplies
