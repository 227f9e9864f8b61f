/*
 * Checks the JSON printer and parser and the Base64 and hex codecs against exact texts. The JSON
 * cases print a value or parse a text; the parser answers with an optional that is empty when it
 * refuses. The Base64 cases take bytes through the encoders and back, in the standard and the URL
 * alphabet. The nesting case also replaces the log sink with one that collects lines, and clears
 * it in its last step.
 */
#include <gtest/gtest.h>

#include <cstdio>

#include "platform/foundation/Base64.h"
#include "platform/foundation/Json.h"
#include "platform/foundation/Log.h"

#include <string>
#include <vector>

using platform::Json;
namespace json = platform::json;

// The text is compared byte for byte, so key order and escaping both count: keys leave in the
// order they were added, a slash as \/, Korean as plain UTF-8, and 127.0 without its fraction.
TEST(JsonTest, CompactMatchesThePlatformSerialiser) {
    Json v = Json::object();
    v["a"] = "x/y";
    v["b"] = true;
    EXPECT_EQ(json::compact(v), R"({"a":"x\/y","b":true})");
    Json w = {{"z", 1}, {"k", "한글"}, {"c", "a\"b\\\n\x01"}, {"d", 127.0}, {"e", 37.5}, {"n", nullptr}};
    EXPECT_EQ(json::compact(w), "{\"z\":1,\"k\":\"한글\",\"c\":\"a\\\"b\\\\\\n\\u0001\",\"d\":127,\"e\":37.5,\"n\":null}");
}

TEST(JsonTest, EveryControlCharacterLeavesEscaped) {
    for (int c = 0; c < 0x20; ++c) {
        SCOPED_TRACE(c);
        std::string expected;
        switch (c) {
            case '\b': expected = "\\b"; break;
            case '\f': expected = "\\f"; break;
            case '\n': expected = "\\n"; break;
            case '\r': expected = "\\r"; break;
            case '\t': expected = "\\t"; break;
            default: {
                char buf[8];
                std::snprintf(buf, sizeof buf, "\\u%04x", c);
                expected = buf;
            }
        }
        // Built by length, so that c = 0 makes a text of one NUL byte; a C string would end before
        // it.
        const Json value = std::string(1, static_cast<char>(c));
        EXPECT_EQ(json::compact(value), "\"" + expected + "\"");
        EXPECT_EQ(json::pretty(value), "\"" + expected + "\"");
        // An empty optional equals no value, so this also fails if the parser refuses the
        // printer's own output.
        EXPECT_EQ(json::parse(json::compact(value)), value);
    }
    EXPECT_EQ(json::compact(Json(" ~")), "\" ~\"");
}

TEST(JsonTest, PrettyUsesTwoSpacesAndSpacedColons) {
    Json v = {{"a", 1}, {"b", Json::array({1, "x"})}, {"c", Json::object()}};
    // An empty object still takes a line between its braces, unlike a compact {}.
    EXPECT_EQ(json::pretty(v), "{\n  \"a\" : 1,\n  \"b\" : [\n    1,\n    \"x\"\n  ],\n  \"c\" : {\n\n  }\n}");
}

TEST(JsonTest, ParseRejectsMalformedAndOptionallyFragments) {
    EXPECT_FALSE(json::parse("{\"a\":").has_value());
    EXPECT_TRUE(json::parse("5").has_value());
    // The second argument turns off fragments, meaning a bare value outside an object or array.
    EXPECT_FALSE(json::parse("5", false).has_value());
    EXPECT_FALSE(json::parseObject("[1]").has_value());
    // "b" comes first although "a" sorts before it: parsing keeps the order of the text.
    EXPECT_EQ((*json::parseObject(R"({"b":1,"a":2})")).begin().key(), "b");
}

TEST(JsonTest, ParseRefusesTextsHoldingANulByte) {
    using namespace std::string_literals;
    // The s suffix keeps the bytes after the NUL. Without it each text would end there, and the
    // first would be the valid {"a":1}.
    for (const std::string& text : {"{\"a\":1}\0garbage"s, "{\"a\":1}\0"s, "[1,\0 2]"s, "\0{}"s, "{\"a\":\"x\0y\"}"s}) {
        SCOPED_TRACE(text.size());
        EXPECT_FALSE(json::parse(text).has_value());
        EXPECT_FALSE(json::parseObject(text).has_value());
    }
    // A NUL written as an escape is text like any other.
    auto escaped = json::parseObject(R"({"a":"x\u0000y"})");
    ASSERT_TRUE(escaped.has_value());
    EXPECT_EQ((*escaped)["a"].get<std::string>(), "x"s + '\0' + "y");
}

TEST(Base64Test, RoundTripsAndRejectsForeignCharacters) {
    struct Case { std::string raw, std, url; };
    for (const Case& c : {Case{"", "", ""}, Case{"f", "Zg==", "Zg"}, Case{"fo", "Zm8=", "Zm8"},
                          Case{"foo", "Zm9v", "Zm9v"}, Case{"\xfb\xff", "+/8=", "-_8"}}) {
        auto raw = platform::bytesOf(c.raw);
        EXPECT_EQ(platform::base64Encode(raw), c.std);
        EXPECT_EQ(platform::base64UrlEncode(raw), c.url);
        EXPECT_EQ(platform::base64Decode(c.std), raw);
        EXPECT_EQ(platform::base64UrlDecode(c.url), raw);
        // Padding up to a multiple of four is accepted too: a length of 2 gives (4 - 2) % 4 = 2
        // signs, and a length of 4 gives none thanks to the outer % 4.
        EXPECT_EQ(platform::base64UrlDecode(c.url + std::string((4 - c.url.size() % 4) % 4, '=')), raw);
    }
    EXPECT_FALSE(platform::base64UrlDecode("ab+c").has_value());
    EXPECT_FALSE(platform::base64Decode("Zm9v!").has_value());
    // With the flag set, the line break and the "!" are skipped and Zm9v is left.
    EXPECT_EQ(platform::base64Decode("Zm\n9v!", true), platform::bytesOf("foo"));
    // One character carries six bits, too few for a byte.
    EXPECT_FALSE(platform::base64Decode("Z").has_value());
}

TEST(Base64Test, LenientUrlDecodingRestoresPaddingAndTakesBothAlphabets) {
    EXPECT_EQ(platform::base64UrlDecodeLenient("-_8"), (platform::Bytes{0xfb, 0xff}));
    EXPECT_EQ(platform::base64UrlDecodeLenient("+/8="), (platform::Bytes{0xfb, 0xff}));
    EXPECT_EQ(platform::base64UrlDecodeLenient("Zg"), platform::bytesOf("f"));
    // Five characters leave one over after the first group of four, which no padding can complete.
    EXPECT_FALSE(platform::base64UrlDecodeLenient("Zm9vY").has_value());
    EXPECT_FALSE(platform::base64UrlDecodeLenient("Zm9!").has_value());
}

TEST(Base64Test, Hex) {
    EXPECT_EQ(platform::hexEncode({0xAB, 0x01}), "ab01");
    EXPECT_EQ(platform::hexEncode({0xAB, 0x01}, true), "AB01");
    EXPECT_EQ(platform::hexDecode("aB01"), (platform::Bytes{0xAB, 0x01}));
    EXPECT_FALSE(platform::hexDecode("abc").has_value());
}

TEST(JsonTest, ParseRefusesNestingDeeperThanTheBoundAndLogsIt) {
    std::vector<std::string> logged;
    // The sink writes through a reference to the local vector, so it must not stay installed
    // longer than the vector lives.
    platform::Log::setSink([&](platform::LogLevel, const std::string& tag, const std::string& message) {
        logged.push_back(tag + ": " + message);
    });
    auto nested = [](int depth, char open, char close) {
        return std::string(static_cast<size_t>(depth), open) + std::string(static_cast<size_t>(depth), close);
    };
    // The bound itself is allowed and logs nothing; one level more is refused.
    EXPECT_TRUE(json::parse(nested(json::kMaxDepth, '[', ']')));
    EXPECT_TRUE(logged.empty());
    EXPECT_FALSE(json::parse(nested(json::kMaxDepth + 1, '[', ']')));
    EXPECT_FALSE(json::parse(nested(20000, '[', ']')));
    std::string objects;
    for (int i = 0; i < 20000; ++i) objects += "{\"a\":";
    objects += "1" + std::string(20000, '}');
    EXPECT_FALSE(json::parseObject(objects));
    // One line for each refusal: the two arrays and the object text.
    ASSERT_EQ(logged.size(), 3u);
    EXPECT_NE(logged[0].find("deeper than 256"), std::string::npos) << logged[0];
    // Brackets inside texts are not nesting.
    std::string text = "{\"t\":\"" + std::string(1000, '[') + "\\\"{{{\"}";
    // The text holds 1000 brackets, far over the bound, and an escaped quote that must not be
    // taken for its end.
    auto parsed = json::parseObject(text);
    ASSERT_TRUE(parsed);
    EXPECT_EQ((*parsed)["t"], std::string(1000, '[') + "\"{{{");
    platform::Log::setSink({});
}
