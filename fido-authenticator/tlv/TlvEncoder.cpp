/*
 * Builds one item in two steps: newEncoder writes the head, then putValue appends as many bytes as
 * length_ says.
 */
#include "fido-authenticator/tlv/TlvEncoder.h"

#include "platform/foundation/Log.h"

namespace fidoasm {

TlvEncoder TlvEncoder::newEncoder(uint16_t tag, uint16_t length) {
    TlvEncoder encoder;
    encoder.length_ = length;
    // Tag 0x2E0D with length 4 gives 0D 2E 04 00.
    encoder.data_ = Bytes{static_cast<uint8_t>(tag & 0xFF), static_cast<uint8_t>(tag >> 8),
                          static_cast<uint8_t>(length & 0xFF), static_cast<uint8_t>(length >> 8)};
    return encoder;
}

void TlvEncoder::putValue(const uint8_t* value) {
    if (!data_) {
        platform::logError("TlvEncoder", "TlvEncoder is not initialized");
        return;
    }
    if (value == nullptr || length_ == 0) return;
    data_->insert(data_->end(), value, value + length_);
}

const Bytes& TlvEncoder::getTlv() const {
    // Being static, this empty buffer outlives the call, so the returned reference stays valid.
    static const Bytes kNone;
    return data_ ? *data_ : kNone;
}

std::string TlvEncoder::encode() const { return platform::base64UrlEncode(getTlv()); }

}  // namespace fidoasm
