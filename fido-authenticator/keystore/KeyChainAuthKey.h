#pragma once
#include <cstdint>
#include <optional>
#include <string>

#include "platform/foundation/Base64.h"

namespace fidoasm {

using platform::Bytes;

// Result codes of the secure-enclave operations.
inline constexpr int32_t kKeyChainAuthKeySuccess = 0;
inline constexpr int32_t kKeyChainAuthKeyFailure = 1;
inline constexpr int32_t kKeyChainAuthKeyTimeout = 0x10014;

// Authentication keys kept in the secure enclave, one P-256 pair per label. Every operation
// that touches the enclave runs on the global queue while the caller waits a bounded time;
// when the wait runs out the answer is 0x10014, and the late work still completes (its
// result is dropped). An enclave that cannot stall (the device model says) is called on the
// caller's thread.
class ZOR_FIDO_KeyChainAuthKey {
public:
    // Public key (65 bytes) of a new pair that replaces any pair under the label. The code is
    // written only when a wait runs out (0x10014).
    static std::optional<Bytes> generateKeyPair(const std::string& label, int32_t* errorCode);
    // DER ECDSA signature over SHA-256 of the data; code 0, 1 or 0x10014.
    static std::optional<Bytes> signData(const std::string& label, const Bytes& data, int32_t* errorCode);
    static int32_t removePrivateKey(const std::string& label);
    static int32_t removePublicKey(const std::string& label);
    static std::optional<Bytes> getPublicKey(const std::string& label);
    static std::optional<Bytes> hash(const std::optional<Bytes>& data);

    // How long a caller waits for the enclave, in real seconds (30 unless a test shortens it).
    static double waitLimit();
    static void setWaitLimitForTesting(double seconds);
};

}  // namespace fidoasm
