#pragma once
#include <cstdint>
#include <optional>
#include <string>

#include "platform/foundation/Base64.h"

namespace fidoasm {

using platform::Bytes;

// Writes one UAF TLV item: a 4-byte head (tag, value length; both little-endian 16-bit)
// followed by the value.
class TlvEncoder {
public:
    // The buffer starts with the head already in place.
    static TlvEncoder newEncoder(uint16_t tag, uint16_t length);

    // Appends exactly length() bytes read from value; the caller guarantees that value
    // covers them. Without a buffer (an encoder not made by newEncoder) nothing is appended.
    void putValue(const uint8_t* value);

    // The finished item (empty for an encoder without buffer).
    const Bytes& getTlv() const;
    // The item as base64url text without "=".
    std::string encode() const;

    const std::optional<Bytes>& data() const { return data_; }
    void setData(std::optional<Bytes> data) { data_ = std::move(data); }
    uint16_t length() const { return length_; }
    void setLength(uint16_t length) { length_ = length; }

private:
    std::optional<Bytes> data_;
    uint16_t length_ = 0;
};

}  // namespace fidoasm
