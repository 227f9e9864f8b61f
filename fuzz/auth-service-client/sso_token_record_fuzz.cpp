// The SSO token record as a stored file or a server reply gives it: JSON from outside, read
// with the depth bound, then imported; an imported token writes back to the same record.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "auth-service-client/messages/PembloProSsoToken.h"
#include "auth-service-client/util/JsonText.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    auto json = pemblo::parseOutsideJson(std::string_view(reinterpret_cast<const char*>(data), size));
    if (!json) return 0;
    auto token = pemblo::PembloProSsoToken::fromDictionary(*json);
    if (!token) return 0;
    auto again = pemblo::PembloProSsoToken::fromDictionary(token->toDictionary());
    if (!again || again->toDictionary() != token->toDictionary()) std::abort();
    return 0;
}
