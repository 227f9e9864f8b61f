// Reads over views agree with the copying decoder on any input, nested items included.
#include <cstdint>
#include <cstdlib>
#include <optional>

#include "fido-authenticator/tlv/TlvDecoder.h"

namespace {

using fidoasm::Bytes;
using fidoasm::TlvDecoder;
using fidoasm::TlvView;

void same(const std::optional<Bytes>& copied, std::optional<fidoasm::ByteView> viewed) {
    if (copied.has_value() != viewed.has_value()) std::abort();
    if (copied && *copied != TlvView::toBytes(*viewed)) std::abort();
}

void compare(const TlvDecoder& decoder, TlvView view, uint16_t tag, int depth) {
    same(decoder.getTlv(tag), view.getTlv(tag));
    same(decoder.getValue(tag), view.getValue(tag));
    const auto copiedList = decoder.getTlvList(tag);
    const auto viewedList = view.getTlvList(tag);
    if (copiedList.size() != viewedList.size()) std::abort();
    for (size_t i = 0; i < copiedList.size(); ++i) {
        if (copiedList[i] != TlvView::toBytes(viewedList[i])) std::abort();
    }
    if (TlvDecoder::readUInt32(decoder.getValue(tag)) != TlvView::readUInt32(view.getValue(tag))) std::abort();
    if (depth < 3) compare(TlvDecoder::newDecoder(decoder.getValue(tag)), view.child(tag), tag, depth + 1);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    // The first two bytes name the tag looked for; the rest is the message.
    const uint16_t tag = static_cast<uint16_t>(data[0] | (data[1] << 8));
    const Bytes message(data + 2, data + size);
    const auto decoder = TlvDecoder::newDecoder(message);
    compare(decoder, decoder.view(), tag, 0);
    return 0;
}
