#pragma once
#include <optional>
#include <string>

#include "auth-service-client/sealed-channel/seal.h"
#include "platform/foundation/Base64.h"

namespace pemblo {

using platform::Bytes;

// The bundle inputs of the sealed channel: the identifier under this info key and the key
// file resource of this name and type.
inline constexpr const char kSealIdentifierInfoKey[] = "vantrell_pemblo_s1_id";
inline constexpr const char kSealKeyFileName[] = "vantrell-pemblo-s1";
inline constexpr const char kSealKeyFileType[] = "bin";

// One sealed call at a time: initSeal opens the process-wide channel context, encrypt seals
// the request, decrypt opens the reply (after which the context is spent), closeSeal frees
// it. The transport makes one call at a time; the slot's lock only keeps two calls from
// corrupting each other if that ever changes.
class SealObjWrapper {
public:
    // Needs the identifier (1 to 24 bytes) and the key file from the main bundle.
    bool initSeal();
    // The sealed request as standard base64 text.
    std::optional<std::string> encrypt(const std::string& text);
    // The reply text; none when it does not open or is not UTF-8.
    std::optional<std::string> decrypt(const std::string& base64);
    void closeSeal();

    // The library's code of the last failing step (0 when none).
    int lastError() const { return lastError_; }

    std::optional<std::string> send_exchange_req_msg(seal_context* context, const Bytes& request);
    std::optional<std::string> handle_exchange_res_msg(seal_context* context, const Bytes& reply);

private:
    int lastError_ = 0;
};

}  // namespace pemblo
