/*
 * Finds items by tag in a flat run of TLV bytes. The lookups of both classes go through walk(),
 * which steps from head to head and hands matching positions to a callback. TlvDecoder copies what
 * it finds out of its own buffer, while TlvView returns spans into a buffer it does not own. The
 * number readers then take the optional values these lookups return.
 */
#include "fido-authenticator/tlv/TlvDecoder.h"

namespace fidoasm {

namespace {

constexpr size_t kHead = 4;

// Calls visit(offset, valueLength) for each complete top-level item with the tag until it
// answers false. One to three trailing bytes cannot hold a head and are ignored; a head that
// promises more than is left ends the walk, as no later item can be located.
template <class Visit>
void walk(ByteView data, uint16_t tag, Visit&& visit) {
    const uint8_t* const begin = data.data();
    const uint8_t* p = begin;
    size_t left = data.size();
    while (left >= kHead) {
        // Tag and length are little-endian: the head 01 28 03 00 means tag 0x2801 with 3 value
        // bytes.
        const uint16_t itemTag = static_cast<uint16_t>(p[0] | (p[1] << 8));
        const size_t length = static_cast<size_t>(p[2] | (p[3] << 8));
        // The loop condition keeps this subtraction from wrapping. With 6 bytes left and a claimed
        // length of 3, 2 is less than 3 and the walk ends before the visitor sees the item.
        if (left - kHead < length) return;
        if (itemTag == tag && !visit(static_cast<size_t>(p - begin), length)) return;
        p += kHead + length;
        left -= kHead + length;
    }
}

}  // namespace

TlvDecoder TlvDecoder::newDecoder(Bytes data) { return TlvDecoder(std::move(data)); }

TlvDecoder TlvDecoder::newDecoder(const std::optional<Bytes>& data) {
    return TlvDecoder(data ? *data : Bytes{});
}

std::optional<Bytes> TlvDecoder::getTlv(uint16_t tag) const {
    std::optional<Bytes> found;
    walk(data_, tag, [&](size_t offset, size_t length) {
        // Offsets count from the start of the data. Returning false ends the walk, so later items
        // with the same tag are ignored.
        found.emplace(data_.begin() + offset, data_.begin() + offset + kHead + length);
        return false;
    });
    return found;
}

// A missing item gives nullopt, whereas an item of length 0 gives an empty value; callers can tell
// the two apart.
std::optional<Bytes> TlvDecoder::getValue(uint16_t tag) const {
    std::optional<Bytes> found;
    walk(data_, tag, [&](size_t offset, size_t length) {
        found.emplace(data_.begin() + offset + kHead, data_.begin() + offset + kHead + length);
        return false;
    });
    return found;
}

std::vector<Bytes> TlvDecoder::getTlvList(uint16_t tag) const {
    std::vector<Bytes> items;
    walk(data_, tag, [&](size_t offset, size_t length) {
        items.emplace_back(data_.begin() + offset, data_.begin() + offset + kHead + length);
        // Returning true keeps the walk going. If a later head is cut off, the items gathered
        // before it are still returned.
        return true;
    });
    return items;
}

std::optional<uint8_t> TlvDecoder::readUInt8(const std::optional<Bytes>& value) {
    if (!value || value->empty()) return std::nullopt;
    return (*value)[0];
}

std::optional<uint16_t> TlvDecoder::readUInt16(const std::optional<Bytes>& value) {
    if (!value || value->size() < 2) return std::nullopt;
    // Bytes after the second are ignored: 34 12 FF reads as 0x1234.
    return static_cast<uint16_t>((*value)[0] | ((*value)[1] << 8));
}

std::optional<uint32_t> TlvDecoder::readUInt32(const std::optional<Bytes>& value) {
    if (!value || value->size() < 4) return std::nullopt;
    const Bytes& v = *value;
    // The bytes are widened to unsigned before shifting, since a top byte of 0x80 or more shifted
    // by 24 as an int would reach the sign bit.
    return static_cast<uint32_t>(v[0]) | (static_cast<uint32_t>(v[1]) << 8) |
           (static_cast<uint32_t>(v[2]) << 16) | (static_cast<uint32_t>(v[3]) << 24);
}

std::optional<ByteView> TlvView::getTlv(uint16_t tag) const {
    std::optional<ByteView> found;
    walk(data_, tag, [&](size_t offset, size_t length) {
        found = data_.subspan(offset, kHead + length);
        return false;
    });
    return found;
}

std::optional<ByteView> TlvView::getValue(uint16_t tag) const {
    std::optional<ByteView> found;
    walk(data_, tag, [&](size_t offset, size_t length) {
        found = data_.subspan(offset + kHead, length);
        return false;
    });
    return found;
}

std::vector<ByteView> TlvView::getTlvList(uint16_t tag) const {
    std::vector<ByteView> items;
    walk(data_, tag, [&](size_t offset, size_t length) {
        items.push_back(data_.subspan(offset, kHead + length));
        return true;
    });
    return items;
}

// A missing item gives an empty view, on which further lookups find nothing, so calls can be
// chained without checking each level.
TlvView TlvView::child(uint16_t tag) const {
    auto value = getValue(tag);
    return value ? TlvView(*value) : TlvView();
}

std::optional<uint8_t> TlvView::readUInt8(std::optional<ByteView> value) {
    if (!value || value->empty()) return std::nullopt;
    return (*value)[0];
}

std::optional<uint16_t> TlvView::readUInt16(std::optional<ByteView> value) {
    if (!value || value->size() < 2) return std::nullopt;
    return static_cast<uint16_t>((*value)[0] | ((*value)[1] << 8));
}

std::optional<uint32_t> TlvView::readUInt32(std::optional<ByteView> value) {
    if (!value || value->size() < 4) return std::nullopt;
    const ByteView v = *value;
    return static_cast<uint32_t>(v[0]) | (static_cast<uint32_t>(v[1]) << 8) |
           (static_cast<uint32_t>(v[2]) << 16) | (static_cast<uint32_t>(v[3]) << 24);
}

}  // namespace fidoasm
