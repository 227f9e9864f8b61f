#pragma once
#include <cstdint>
#include <optional>
#include <vector>

#include "platform/foundation/Base64.h"

namespace fidoasm {

using platform::Bytes;

// Finds items among the top-level siblings of a UAF TLV message; composites are never
// entered (make a decoder over a composite's value to read its children). Whatever the
// heads claim, nothing outside the data is read: an item whose head or value runs past
// the end is no item, and the walk stops there.
class TlvDecoder {
public:
    static TlvDecoder newDecoder(Bytes data);
    // No data gives a decoder over nothing, so nested reads can chain through a missing item.
    static TlvDecoder newDecoder(const std::optional<Bytes>& data);

    // The first item with this tag, head included.
    std::optional<Bytes> getTlv(uint16_t tag) const;
    // The value of that same item (empty when its length is 0).
    std::optional<Bytes> getValue(uint16_t tag) const;
    // Every item with this tag, head included, in order.
    std::vector<Bytes> getTlvList(uint16_t tag) const;

    const Bytes& data() const { return data_; }

    // Numbers stand as the first 1, 2 or 4 bytes of a value, little-endian; a shorter
    // value holds no number.
    static std::optional<uint8_t> readUInt8(const std::optional<Bytes>& value);
    static std::optional<uint16_t> readUInt16(const std::optional<Bytes>& value);
    static std::optional<uint32_t> readUInt32(const std::optional<Bytes>& value);

private:
    explicit TlvDecoder(Bytes data) : data_(std::move(data)) {}
    Bytes data_;
};

}  // namespace fidoasm
