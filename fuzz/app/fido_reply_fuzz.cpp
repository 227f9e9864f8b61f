// Replies of the relying party (token issue and validation) and of the authentication server
// as the FIDO sign-in hook reads them. Properties: a validation's id is UTF-8 and comes back
// through base64, a status read from a text writes back as a number, and a token is only
// taken from a successful response phase.
#include <cstddef>
#include <cstdint>
#include <string>

#include "app/Fido/FidoReplies.h"
#include "fuzz/platform/FuzzSupport.h"
#include "platform/foundation/Url.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool quiet = (fuzzing::quietLogs(), true);
    (void)quiet;
    using namespace app::fidoreplies;
    const platform::Bytes body(data, data + size);
    const std::string_view text(reinterpret_cast<const char*>(data), size);

    if (auto reply = readObject(body)) {
        if (!reply->is_object()) __builtin_trap();
        (void)authorizationCode(*reply);
        (void)policyNames(*reply);
    }
    if (auto validation = readValidation(body)) {
        if (validation->fidoId) {
            if (!platform::isValidUtf8(*validation->fidoId)) __builtin_trap();
            auto again = pageFidoId(platform::base64Encode(platform::bytesOf(*validation->fidoId)));
            if (again != validation->fidoId) __builtin_trap();
        }
        if (wholeNumber(platform::Json(std::to_string(validation->status))) != validation->status) __builtin_trap();
    }
    const AuthReplyCheck check = checkAuthReply(text);
    if (check.kind != AuthReplyCheck::Kind::Validate && !check.token.empty()) __builtin_trap();
    if (check.kind != AuthReplyCheck::Kind::Error && check.status) __builtin_trap();
    if (auto id = pageFidoId(text)) {
        if (!platform::isValidUtf8(*id)) __builtin_trap();
    }
    return 0;
}
