/*
 * Pins down the TLV wire format from both sides: the bytes that the tag builders and TlvEncoder
 * write, and what TlvDecoder finds in good and broken data. An item is a two-byte tag, a two-byte
 * length and then the value, with both numbers low byte first. The decoder walks only the items at
 * its own level, so nested data is read by giving a found value to a new decoder. Lookups return
 * optionals, and newDecoder and the number readers accept an empty one, which lets these steps be
 * chained without checks in between.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fido-authenticator/tests/AuthenticatorTestSupport.h"
#include "fido-authenticator/tlv/Tags.h"
#include "fido-authenticator/tlv/TlvDecoder.h"
#include "fido-authenticator/tlv/TlvEncoder.h"
#include "platform/foundation/Log.h"

using namespace fidoasm;
using platform::bytesOf;
using platform::hexEncode;
using fidoasm::testing::cat;
using fidoasm::testing::hex;

namespace {

// SHA-256 of the three bytes "abc" in hex, the expected hash wherever a match is built over that
// single id.
const char* kSha256Abc = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";

}  // namespace

TEST(TlvTagsTest, BuildersWriteTheByteLayouts) {
    struct Case {
        const char* what;
        Bytes built;
        std::string expected;
    };
    // Reading "012802006162": tag 0x2801 is stored as 01 28, length 2 as 02 00, then come the two
    // value bytes. Optional parts are left out rather than written as zero: counters without a
    // registration counter shrink from 8 value bytes to 4, and assertion info without a key
    // algorithm from 7 to 5. A match over "abc" has length 0x2a = 42, made of a 6-byte count item
    // and a 36-byte hash item; with no ids the hash item is absent.
    const Case cases[] = {
        {"GetInfo command from no value", TagGetInfoCmd::newBuilder({}).getValue(), "01340000"},
        {"plain leaf", TagKeyHandle::newBuilder(bytesOf("ab")).getValue(), "012802006162"},
        {"counters 1,1", TagCounters::newBuilder(1, 1).getValue(), "0d2e08000100000001000000"},
        {"counters without registration counter", TagCounters::newBuilder(5, 0).getValue(), "0d2e040005000000"},
        {"transaction hash of nothing", TagTcHash::newBuilder({}).getValue(), "102e0000"},
        {"assertion info with key algorithm", TagAssertionInfo::newBuilder(1, 1, 2, 0x0100).getValue(),
         "0e2e070001000102000001"},
        {"assertion info without key algorithm", TagAssertionInfo::newBuilder(0x0201, 3, 0x0004, 0).getValue(),
         "0e2e050001020304 00"},
        {"match over no ids", TagExtensionMatch::newBuilder({}).getValue(), "a4110600a40102000000"},
        {"match over abc", TagExtensionMatch::newBuilder({"abc"}).getValue(),
         std::string("a4112a00a40102000100a5012000") + kSha256Abc},
        {"nonce of 11 bytes kept", TagAuthenticatorNonce::newBuilder(bytesOf("0123456789a")).getValue(),
         "0f2e0b003031323334353637383961"},
        {"short nonce filled up to 8 bytes", TagAuthenticatorNonce::newBuilder(hex("0102")).getValue(),
         "0f2e08000102000000000000"},
        {"missing nonce", TagAuthenticatorNonce::newBuilder({}).getValue(), "0f2e08000000000000000000"},
    };
    for (const Case& c : cases) {
        // The expected text is parsed and encoded again, so spaces in it make no difference to the
        // comparison.
        EXPECT_EQ(hexEncode(c.built), hexEncode(hex(c.expected))) << c.what;
    }
}

TEST(TlvTagsTest, CompositesNestChildItemsWhole) {
    const TagExtension extension = TagExtension::newBuilder(
        cat({TagExtensionId::newBuilder(bytesOf("EXT")).getValue(),
                TagExtensionData::newBuilder(TagExtensionMatch::newBuilder({"abc"}).getValue()).getValue()}));
    // Extension head 4, id item 4 + 3 = 7, data head 4, and match item 4 + 42 = 46, which makes 61
    // bytes.
    EXPECT_EQ(extension.getValue().size(), 4u + 7u + 4u + 46u);

    const auto value = TlvDecoder::newDecoder(extension.getValue()).getValue(TagExtension::TAG);
    ASSERT_TRUE(value);
    const auto inner = TlvDecoder::newDecoder(value);
    EXPECT_EQ(inner.getValue(TagExtensionId::TAG), bytesOf("EXT"));
    const auto match = TlvDecoder::newDecoder(inner.getValue(TagExtensionData::TAG)).getValue(TagExtensionMatch::TAG);
    const auto matchItems = TlvDecoder::newDecoder(match);
    EXPECT_EQ(TlvDecoder::readUInt16(matchItems.getValue(kTagMatchCount)), 1);
    EXPECT_EQ(hexEncode(*matchItems.getValue(kTagMatchHash)), kSha256Abc);
}

TEST(TlvTagsTest, EncodeIsBase64UrlWithoutPadding) {
    // These bytes are picked so that the standard form contains "+", "/" and "=", the three
    // characters in which the URL form differs: they become "-", "_" and nothing.
    const Bytes value = hex("f0f0fbf0");  // standard base64 of the item: "ASgEAPDw+/A="
    EXPECT_EQ(TagKeyHandle::newBuilder(value).encode(), "ASgEAPDw-_A");
    TlvEncoder encoder = TlvEncoder::newEncoder(TagKeyHandle::TAG, 4);
    // putValue() gets only a pointer, so the length given to newEncoder() decides how many bytes
    // the buffer must hold.
    encoder.putValue(value.data());
    EXPECT_EQ(encoder.encode(), "ASgEAPDw-_A");
    EXPECT_EQ(encoder.getTlv(), TagKeyHandle::newBuilder(value).data());
}

// The length field has 16 bits, so 65535 is the longest value that fits. One byte more gives a
// head with length 0 and no value, not a cut-off value or a wrapped length over a full one.
TEST(TlvTagsTest, ValueTooLongForOneItemIsWrittenEmpty) {
    EXPECT_EQ(TagSignature::newBuilder(Bytes(65535, 7)).getValue().size(), 4u + 65535u);
    EXPECT_EQ(hexEncode(TagSignature::newBuilder(Bytes(65536, 7)).getValue()), "062e0000");
}

TEST(TlvEncoderTest, EncoderWithoutBufferAppendsNothing) {
    std::vector<std::string> lines;
    platform::Log::setSink([&](platform::LogLevel, const std::string&, const std::string& m) { lines.push_back(m); });
    // A default-constructed encoder has no tag or buffer; setLength() and putValue() together log
    // one line and leave it empty.
    TlvEncoder encoder;
    encoder.setLength(2);
    const uint8_t value[2] = {1, 2};
    encoder.putValue(value);
    // The sink refers to the local lines, so it must be removed before that vector goes away.
    platform::Log::setSink(nullptr);
    EXPECT_TRUE(encoder.getTlv().empty());
    EXPECT_FALSE(encoder.data().has_value());
    EXPECT_EQ(lines, std::vector<std::string>{"TlvEncoder is not initialized"});
}

TEST(TlvDecoderTest, FindsTopLevelItemsOnly) {
    // A response item beside the detailed-error pair, as a failed Sign answer stands.
    const Bytes response = cat(
        {TagSignCmdResponse::newBuilder(TagStatusCode::newBuilder(hex("0100")).getValue()).getValue(),
         TagVantrellErrorCodeResponse::newBuilder(TagVantrellErrorCode::newBuilder(hex("21010100")).getValue())
             .getValue()});
    const auto decoder = TlvDecoder::newDecoder(response);
    // Both tags do occur in the bytes, but one level down, where a lookup from the top must not
    // reach.
    EXPECT_FALSE(decoder.getValue(TagStatusCode::TAG));
    EXPECT_FALSE(decoder.getTlv(TagVantrellErrorCode::TAG));
    EXPECT_TRUE(decoder.getTlvList(TagStatusCode::TAG).empty());

    const auto status = TlvDecoder::newDecoder(decoder.getValue(TagSignCmdResponse::TAG)).getValue(TagStatusCode::TAG);
    EXPECT_EQ(TlvDecoder::readUInt16(status), 1);
    const auto detail = TlvDecoder::newDecoder(decoder.getValue(TagVantrellErrorCodeResponse::TAG))
                            .getValue(TagVantrellErrorCode::TAG);
    // The bytes 21 01 01 00 are read low byte first, which gives 0x00010121.
    EXPECT_EQ(TlvDecoder::readUInt32(detail), 0x00010121u);
}

TEST(TlvDecoderTest, DuplicatedTagsAndEmptyValues) {
    const Bytes first = TagKeyHandle::newBuilder(bytesOf("one")).getValue();
    const Bytes second = TagKeyHandle::newBuilder(bytesOf("two")).getValue();
    const Bytes empty = TagTcHash::newBuilder({}).getValue();
    // The empty item stands between the two duplicates, so finding the second one proves that the
    // walk steps over a zero-length value.
    const auto decoder = TlvDecoder::newDecoder(cat({first, empty, second}));

    // With duplicates, getTlv() and getValue() answer with the first, while getTlvList() keeps
    // them all in message order.
    EXPECT_EQ(decoder.getTlv(TagKeyHandle::TAG), first);
    EXPECT_EQ(decoder.getValue(TagKeyHandle::TAG), bytesOf("one"));
    EXPECT_EQ(decoder.getTlvList(TagKeyHandle::TAG), (std::vector<Bytes>{first, second}));

    const auto emptyValue = decoder.getValue(TagTcHash::TAG);
    // An item with an empty value is present and differs from a missing item, which gives no value
    // at all.
    ASSERT_TRUE(emptyValue.has_value());
    EXPECT_TRUE(emptyValue->empty());
    EXPECT_EQ(decoder.getTlv(TagTcHash::TAG), empty);
}

TEST(TlvDecoderTest, ShortTruncatedAndLyingDataHoldNoItem) {
    const Bytes item = TagAppId::newBuilder(bytesOf("app")).getValue();
    struct Case {
        const char* what;
        Bytes data;
        bool found;
    };
    // An item counts only if its whole head and its whole promised value are there: length 5 with
    // three bytes behind it gives nothing. Leftovers after a complete item, whether a partial head
    // or a truncated item, do not take that item away.
    const Case cases[] = {
        {"no data", {}, false},
        {"one byte", hex("04"), false},
        {"two bytes", hex("0428"), false},
        {"three bytes: a head without its length's high byte", hex("042800"), false},
        {"length promises more than is there", hex("0428 0500 6170 70"), false},
        {"length at the limit of 16 bits", hex("0428 ffff 6170 70"), false},
        {"one trailing byte after the item", cat({item, hex("04")}), true},
        {"two trailing bytes after the item", cat({item, hex("0428")}), true},
        {"a truncated item after the item", cat({item, hex("0428 0900 61")}), true},
    };
    for (const Case& c : cases) {
        const auto decoder = TlvDecoder::newDecoder(c.data);
        EXPECT_EQ(decoder.getTlv(TagAppId::TAG).has_value(), c.found) << c.what;
        EXPECT_EQ(decoder.getValue(TagAppId::TAG).has_value(), c.found) << c.what;
        EXPECT_EQ(decoder.getTlvList(TagAppId::TAG).size(), c.found ? 1u : 0u) << c.what;
        if (c.found) {
            EXPECT_EQ(decoder.getTlv(TagAppId::TAG), item) << c.what;
        }
    }
    // A lying head ends the walk: what stands behind it cannot be located.
    const auto decoder = TlvDecoder::newDecoder(cat({hex("0228 0900 00"), item}));
    // The first head promises 9 bytes but only 8 follow, its own 00 and the 7 bytes of the good
    // item, so the walk stops before reaching that item.
    EXPECT_FALSE(decoder.getTlv(TagAppId::TAG));
    EXPECT_FALSE(TlvDecoder::newDecoder(std::nullopt).getTlv(0));
}

// The readers use the first bytes of the value and ignore extra ones, so 34 12 ff reads as 0x1234.
// Too few bytes give no number instead of one padded with zeros.
TEST(TlvDecoderTest, NumbersNeedTheirWholeWidth) {
    EXPECT_EQ(TlvDecoder::readUInt8(hex("07ff")), 7);
    EXPECT_EQ(TlvDecoder::readUInt16(hex("3412ff")), 0x1234);
    EXPECT_EQ(TlvDecoder::readUInt32(hex("78563412")), 0x12345678u);
    EXPECT_FALSE(TlvDecoder::readUInt8(Bytes{}));
    EXPECT_FALSE(TlvDecoder::readUInt16(hex("01")));
    EXPECT_FALSE(TlvDecoder::readUInt32(hex("010203")));
    EXPECT_FALSE(TlvDecoder::readUInt32(std::nullopt));
}
