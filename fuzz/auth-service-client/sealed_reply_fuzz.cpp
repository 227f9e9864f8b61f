// A sealed reply text as the server sends it: base64 decoding, the reply layout and its
// handling on a context whose request was sealed. The key file and identifier are made once, in
// a temporary folder that goes when the run ends. Nothing may be read or written out of bounds; a reply that opens
// must be one the context could have produced (it starts after the identifier).
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <openssl/bn.h>

#include "auth-service-client/sealed-channel/seal.h"
#include "fuzz/platform/FuzzSupport.h"

namespace {

const std::string kIdentifier = "FuzzId01";

std::string keyFile() {
    static std::string path = [] {
        const std::string name = fuzzing::makeTempFolder() + "/key";
        std::vector<uint8_t> file(256, 0);
        // A small odd modulus and base 2 are enough for the layout and the arithmetic.
        file[127] = 0xC5;
        file[0] = 0x80;
        file[255] = 2;
        for (size_t i = 0; i < kIdentifier.size(); ++i) {
            std::vector<uint8_t> record(130, 0);
            record[0] = static_cast<uint8_t>(11 + 10 * (i / 4) + (i % 4));
            record[1] = static_cast<uint8_t>(kIdentifier[i]);
            record[129] = static_cast<uint8_t>(3 + i);
            file.insert(file.end(), record.begin(), record.end());
        }
        FILE* f = std::fopen(name.c_str(), "wb");
        fuzzing::require(f != nullptr, "the key file");
        std::fwrite(file.data(), 1, file.size(), f);
        std::fclose(f);
        return name;
    }();
    return path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string text(reinterpret_cast<const char*>(data), size);
    size_t length = 0;
    uint8_t* decoded = seal_b64_decode(text.c_str(), &length);
    // Raw bytes go straight to the layout reader too.
    seal_bytes raw{size, const_cast<uint8_t*>(data)};
    seal_bytes id{kIdentifier.size(), reinterpret_cast<uint8_t*>(const_cast<char*>(kIdentifier.data()))};
    for (seal_bytes reply : {raw, seal_bytes{length, decoded}}) {
        seal_context* ctx = nullptr;
        if (seal_init(keyFile().c_str(), &id, &ctx) != SEAL_OK) std::abort();
        uint8_t body[] = "{}";
        seal_bytes request{2, body};
        seal_request_msg message{};
        if (seal_send_exchange_req_msg(ctx, &request, &message) != SEAL_OK) std::abort();
        seal_request_msg_free(&message);
        seal_reply_msg parsed{};
        if (seal_decode_msg(&reply, &parsed) == SEAL_OK) {
            seal_bytes plain{0, nullptr};
            (void)seal_handle_exchange_res_msg(ctx, &parsed, &plain);
            seal_bytes_free(&plain);
            // The context is spent after a handled reply.
            seal_bytes again{0, nullptr};
            if (parsed.B.len && parsed.payload.len && seal_handle_exchange_res_msg(ctx, &parsed, &again) != SEAL_ERR_STATE) {
                std::abort();
            }
            seal_bytes_free(&again);
        }
        seal_reply_msg_free(&parsed);
        seal_close(ctx);
    }
    std::free(decoded);
    return 0;
}
