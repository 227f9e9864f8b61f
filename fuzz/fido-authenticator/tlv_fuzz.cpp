// The TLV decoder reads authenticator answers and relayed commands. Whatever the bytes,
// every item it hands out must be a whole item of the data: its head names the tag asked
// for, its length matches the value, and it stands in the data as found.
#include <algorithm>
#include <cstdint>
#include <cstdlib>

#include "fido-authenticator/tlv/Tags.h"
#include "fido-authenticator/tlv/TlvDecoder.h"
#include "fido-authenticator/tlv/TlvEncoder.h"

using fidoasm::Bytes;
using fidoasm::TlvDecoder;

namespace {

void require(bool condition) {
    if (!condition) std::abort();
}

bool contains(const Bytes& data, const Bytes& part) {
    return std::search(data.begin(), data.end(), part.begin(), part.end()) != data.end();
}

void probe(const Bytes& data, int depth) {
    const auto decoder = TlvDecoder::newDecoder(data);
    // The tags at every even offset, and the ones the messages use.
    std::vector<uint16_t> tags = {fidoasm::TagExtension::TAG, fidoasm::TagKeyHandle::TAG, fidoasm::TagStatusCode::TAG,
                                  fidoasm::TagSignCmdResponse::TAG, fidoasm::TagAuthAssertion::TAG};
    for (size_t at = 0; at + 1 < data.size() && tags.size() < 16; at += 2)
        tags.push_back(static_cast<uint16_t>(data[at] | (data[at + 1] << 8)));
    for (uint16_t tag : tags) {
        const auto item = decoder.getTlv(tag);
        const auto value = decoder.getValue(tag);
        const auto list = decoder.getTlvList(tag);
        require(item.has_value() == value.has_value());
        require(item.has_value() == !list.empty());
        if (!item) continue;
        require(list.front() == *item);
        for (const Bytes& entry : list) {
            require(entry.size() >= 4);
            require(static_cast<uint16_t>(entry[0] | (entry[1] << 8)) == tag);
            require(static_cast<size_t>(entry[2] | (entry[3] << 8)) == entry.size() - 4);
            require(contains(data, entry));
        }
        require(Bytes(item->begin() + 4, item->end()) == *value);
        TlvDecoder::readUInt8(value);
        TlvDecoder::readUInt16(value);
        TlvDecoder::readUInt32(value);
        if (depth > 0) probe(*value, depth - 1);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const Bytes input(data, data + size);
    probe(input, 3);

    // Round trip: a value written by the encoder is read back as it was.
    if (size >= 2 && size - 2 <= 0xFFFF) {
        const uint16_t tag = static_cast<uint16_t>(data[0] | (data[1] << 8));
        const Bytes value(data + 2, data + size);
        auto encoder = fidoasm::TlvEncoder::newEncoder(tag, static_cast<uint16_t>(value.size()));
        encoder.putValue(value.data());
        const auto decoder = TlvDecoder::newDecoder(encoder.getTlv());
        require(decoder.getValue(tag) == value);
        require(decoder.getTlv(tag) == encoder.getTlv());
    }
    return 0;
}
