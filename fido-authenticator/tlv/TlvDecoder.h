#pragma once
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "platform/foundation/Base64.h"

namespace fidoasm {

using platform::Bytes;
// Bytes inside a buffer someone else owns.
using ByteView = std::span<const uint8_t>;

class TlvView;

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
    // The same reads over this decoder's bytes without copying (valid while it lives).
    TlvView view() const;

    // Numbers stand as the first 1, 2 or 4 bytes of a value, little-endian; a shorter
    // value holds no number.
    static std::optional<uint8_t> readUInt8(const std::optional<Bytes>& value);
    static std::optional<uint16_t> readUInt16(const std::optional<Bytes>& value);
    static std::optional<uint32_t> readUInt32(const std::optional<Bytes>& value);

private:
    explicit TlvDecoder(Bytes data) : data_(std::move(data)) {}
    Bytes data_;
};

// TlvDecoder's reads over bytes it does not own: every item and value found is a view into
// the one buffer given, and nested items are read by viewing a value again, so decoding a
// whole message copies nothing. Copy (toBytes) only what outlives the buffer.
class TlvView {
public:
    TlvView() = default;
    explicit TlvView(ByteView data) : data_(data) {}
    explicit TlvView(const Bytes& data) : data_(data) {}
    explicit TlvView(Bytes&&) = delete;  // would view a buffer about to go

    std::optional<ByteView> getTlv(uint16_t tag) const;
    std::optional<ByteView> getValue(uint16_t tag) const;
    std::vector<ByteView> getTlvList(uint16_t tag) const;
    // A view over the value of the first item with this tag; over nothing when there is none.
    TlvView child(uint16_t tag) const;

    ByteView data() const { return data_; }

    static std::optional<uint8_t> readUInt8(std::optional<ByteView> value);
    static std::optional<uint16_t> readUInt16(std::optional<ByteView> value);
    static std::optional<uint32_t> readUInt32(std::optional<ByteView> value);
    static Bytes toBytes(ByteView value) { return Bytes(value.begin(), value.end()); }
    static std::optional<Bytes> toBytes(std::optional<ByteView> value) {
        if (!value) return std::nullopt;
        return toBytes(*value);
    }

private:
    ByteView data_;
};

inline TlvView TlvDecoder::view() const { return TlvView(data_); }

}  // namespace fidoasm
