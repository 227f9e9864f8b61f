/*
 * Pins down the text conversions of the foundation layer by comparing literal inputs with exact
 * expected outputs: URLs, percent escapes, redacted log addresses, legacy encodings, dates and
 * doubles. Where a conversion has an inverse, tests often run both directions, so a change to one
 * side shows up as a broken round trip. Malformed input must come back as an empty result, not as
 * a best guess. The date tests share process-wide state, the default time zone and the TZ
 * variable, which the fixture and the last date test put back afterwards.
 */
#include <gtest/gtest.h>

#include <cstdlib>

#include "platform/foundation/DateFormat.h"
#include "platform/foundation/TextEncoding.h"
#include "platform/foundation/Url.h"

using namespace platform;

TEST(FoundationBUrl, ParsesPartsAndWritesThemBack) {
    auto url = Url::parse("HTTPS://user:pw@Example.com:8443/a/b%20c/?x=1&y=%ED%95%9C&flag&=v#frag");
    ASSERT_TRUE(url);
    // The scheme is lower-cased, while the host keeps its case and path and query keep their
    // escapes. Decoding happens only in pathComponents and queryItems, so absoluteString can
    // reproduce the original text.
    EXPECT_EQ(url->scheme, "https");
    EXPECT_EQ(url->user, "user");
    EXPECT_EQ(url->password, "pw");
    EXPECT_EQ(url->host, "Example.com");
    EXPECT_EQ(url->port, 8443);
    EXPECT_EQ(url->path, "/a/b%20c/");
    EXPECT_EQ(url->query, "x=1&y=%ED%95%9C&flag&=v");
    EXPECT_EQ(url->fragment, "frag");
    EXPECT_EQ(url->absoluteString(), "https://user:pw@Example.com:8443/a/b%20c/?x=1&y=%ED%95%9C&flag&=v#frag");
    // The leading slash is a component of its own, and the trailing slash adds no empty one.
    EXPECT_EQ(url->pathComponents(), (std::vector<std::string>{"/", "a", "b c"}));
    using Items = std::vector<std::pair<std::string, std::optional<std::string>>>;
    // "flag" has no equals sign and so no value, which differs from an empty value; "=v" is an
    // item with an empty name.
    EXPECT_EQ(url->queryItems(), (Items{{"x", "1"}, {"y", "한"}, {"flag", std::nullopt}, {"", "v"}}));
    EXPECT_EQ(url->queryValue("y"), "한");
    EXPECT_FALSE(url->queryValue("flag"));

    // Forms without authority, path, or with an IPv6 literal survive a round trip.
    for (const char* text : {"mailto:someone@example.org", "file:///tmp/x.txt", "https://h", "http://h:80",
                             "http://[::1]:8080/p?q", "x-callback-url://open/path?a=b+c", "https://h/?", "https://h/#"}) {
        auto parsed = Url::parse(text);
        ASSERT_TRUE(parsed) << text;
        EXPECT_EQ(parsed->absoluteString(), text);
    }
    EXPECT_EQ(Url::parse("http://[::1]:8080/")->host, "::1");
    // The host is stored without brackets, so they must be put back here, or the port would run
    // into the colons of the address.
    EXPECT_EQ(Url::parse("http://[::1]:8080/")->hostAndPort(), "[::1]:8080");
    EXPECT_EQ(Url::parse("https://h/x")->effectivePort(), 443);
    EXPECT_EQ(Url::parse("x-callback-url://open/a/b")->pathComponents(), (std::vector<std::string>{"/", "a", "b"}));
    EXPECT_TRUE(Url::parse("https://h/?")->queryItems().empty());
    // The last port there is, and the first there is not.
    ASSERT_TRUE(Url::parse("http://h:65535/"));
    EXPECT_EQ(Url::parse("http://h:65535/")->port, 65535);
    // 65536 would wrap to 0 in 16 bits, so the range must be checked before narrowing. The
    // bracketed form below needs the same check.
    EXPECT_FALSE(Url::parse("http://h:65536/"));
    EXPECT_FALSE(Url::parse("http://[::1]:65536/"));
}

TEST(FoundationBUrl, RejectsMalformedText) {
    // Covers a missing or empty scheme, one starting with a digit, broken escapes, bad ports, a
    // second '#', an unclosed bracket, and raw spaces, control characters or non-ASCII text, which
    // must arrive already escaped.
    for (const char* text : {"", "no-scheme", "://h", "1http://h", "http://h/a b", "http://h/%zz", "http://h/%4",
                             "http://h:99999/", "http://h:8x/", "http://h/한", "http://h/a#b#c", "http://[::1/",
                             "http://h/<x>", "http://h/\x01"}) {
        EXPECT_FALSE(Url::parse(text)) << text;
    }
}

TEST(FoundationBUrl, PercentEncodingSets) {
    // A percent sign is itself escaped, so "%20" becomes "%2520". Encoding text twice therefore
    // changes it; pass unencoded text.
    EXPECT_EQ(percentEncode("https://h/a b%20#한", CharSet::UrlQueryAllowed), "https://h/a%20b%2520%23%ED%95%9C");
    const std::string everything = " !\"#$%&'()*+,-./:;<=>?@[\\]^_`{|}~";
    struct Case { CharSet set; const char* expected; };
    for (const Case& c : {
             // The query set leaves '&', '=' and '+' alone, so it cannot protect a single value
             // containing them. The path set also escapes ';' and '?', the host set keeps brackets
             // and ':' but escapes '/', '?' and '@', the user set escapes those and ':' too, and
             // LegacyUrl differs from the query set only in keeping '#'.
             Case{CharSet::UrlQueryAllowed, "%20!%22%23$%25&'()*+,-./:;%3C=%3E?@%5B%5C%5D%5E_%60%7B%7C%7D~"},
             Case{CharSet::UrlFragmentAllowed, "%20!%22%23$%25&'()*+,-./:;%3C=%3E?@%5B%5C%5D%5E_%60%7B%7C%7D~"},
             Case{CharSet::UrlPathAllowed, "%20!%22%23$%25&'()*+,-./:%3B%3C=%3E%3F@%5B%5C%5D%5E_%60%7B%7C%7D~"},
             Case{CharSet::UrlHostAllowed, "%20!%22%23$%25&'()*+,-.%2F:;%3C=%3E%3F%40[%5C]%5E_%60%7B%7C%7D~"},
             Case{CharSet::UrlUserAllowed, "%20!%22%23$%25&'()*+,-.%2F%3A;%3C=%3E%3F%40%5B%5C%5D%5E_%60%7B%7C%7D~"},
             Case{CharSet::LegacyUrl, "%20!%22#$%25&'()*+,-./:;%3C=%3E?@%5B%5C%5D%5E_%60%7B%7C%7D~"},
         }) {
        EXPECT_EQ(percentEncode(everything, c.set), c.expected) << static_cast<int>(c.set);
    }
    EXPECT_EQ(percentEncode("Az09", CharSet::UrlHostAllowed), "Az09");
    // The explicit length keeps the zero byte, at which a plain literal would end.
    EXPECT_EQ(percentEncode(std::string("a\0b", 3), CharSet::UrlQueryAllowed), "a%00b");
}

TEST(FoundationBUrl, PercentDecodingChecksEscapesAndUtf8) {
    // A plus sign stays a plus sign; it is not read as a space.
    EXPECT_EQ(percentDecode("a%20b%ED%95%9C+c"), "a b한+c");
    EXPECT_EQ(percentDecode("%e2%82%ac"), "€");
    EXPECT_EQ(percentDecode(""), "");
    // After the broken escapes come bytes that are not UTF-8: a lone lead byte, an overlong '/', a
    // surrogate (U+D800) and a value above U+10FFFF.
    for (const char* bad : {"%", "%2", "%G0", "abc%", "%FF", "%C3", "%C0%AF", "%ED%A0%80", "%F4%90%80%80"})
        EXPECT_FALSE(percentDecode(bad)) << bad;
    // Round trip through every set.
    std::string text = "키 & value=1/2?#%";
    for (CharSet set : {CharSet::UrlQueryAllowed, CharSet::UrlPathAllowed, CharSet::UrlHostAllowed, CharSet::LegacyUrl})
        EXPECT_EQ(percentDecode(percentEncode(text, set)), text);
}

// A page's address in the log: a web address by its site, its path redacted; anything else by
// its scheme alone, so that no telephone number, document text or order number shows.
TEST(FoundationBUrl, PagesForTheLogShowNoPersonalPart) {
    struct Case {
        const char* url;
        const char* shown;
    };
    // "/order/55512/receipt" has 20 characters, so only its first two, last two and the length are
    // shown. User info, query and fragment are dropped. The tel address with spaces still yields
    // its scheme although Url::parse refuses spaces, so a failed parse alone must not lead to
    // "(not a URL)".
    for (const Case& c : {
             Case{"https://pay.example/order/55512/receipt?card=4111111111111111#n", "https://pay.example path /o...pt (20)"},
             Case{"HTTP://user:pw@Pay.Example:8080/", "http://Pay.Example:8080/"},
             Case{"https://pay.example", "https://pay.example"},
             Case{"tel://+82-10-9876-5432", "tel:"},
             Case{"tel:+82 10 9876 5432", "tel:"},
             Case{"SMS:01098765432?body=hi", "sms:"},
             Case{"data:text/html,<b>9001011234567</b>", "data:"},
             Case{"about:blank#9001011234567", "about:"},
             Case{"x-partner://open?card=4111111111111111", "x-partner:"},
             Case{"http:///no-host/55512", "http:"},
             Case{"01098765432", "(not a URL)"},
             Case{"+82:10", "(not a URL)"},
             Case{"a b:55512", "(not a URL)"},
             Case{"", "(not a URL)"},
         }) {
        EXPECT_EQ(pageForLog(c.url), c.shown) << c.url;
    }
}

TEST(FoundationBTextEncoding, ConvertsKoreanAndLatinEncodings) {
    const Bytes hangul{0xC7, 0xD1, 0xB1, 0xDB};
    for (TextEncoding e : {TextEncoding::Cp949, TextEncoding::EucKr, TextEncoding::MacKorean}) {
        EXPECT_EQ(decodeText(hangul, e), "한글");
        EXPECT_EQ(encodeText("한글", e), hangul);
    }
    // A syllable outside KS X 1001 exists in CP949 only.
    auto extended = encodeText("똠", TextEncoding::Cp949);
    ASSERT_TRUE(extended);
    EXPECT_EQ(decodeText(*extended, TextEncoding::Cp949), "똠");
    // An unmappable character fails the whole conversion; no substitute is written.
    EXPECT_FALSE(encodeText("똠", TextEncoding::EucKr));
    EXPECT_FALSE(decodeText(Bytes{0xC7}, TextEncoding::Cp949)) << "cut-off sequence";

    EXPECT_EQ(decodeText(Bytes{'c', 0xE9}, TextEncoding::Latin1), "cé");
    EXPECT_EQ(encodeText("cé", TextEncoding::Latin1), (Bytes{'c', 0xE9}));
    EXPECT_FALSE(encodeText("한", TextEncoding::Latin1));

    EXPECT_EQ(decodeText(bytesOf("한글"), TextEncoding::Utf8), "한글");
    EXPECT_FALSE(decodeText(Bytes{0xC7, 0xD1}, TextEncoding::Utf8));
    EXPECT_FALSE(encodeText("\xFF", TextEncoding::Cp949));
    // Empty input is a success with empty text, distinct from the empty optional that means
    // failure.
    EXPECT_EQ(decodeText({}, TextEncoding::Cp949), "");
    // Longer than one conversion buffer.
    std::string longText;
    // 6000 syllables of two bytes each give the 12000 bytes expected below.
    for (int i = 0; i < 3000; ++i) longText += "한글";
    auto encoded = encodeText(longText, TextEncoding::EucKr);
    ASSERT_TRUE(encoded);
    EXPECT_EQ(encoded->size(), 12000u);
    EXPECT_EQ(decodeText(*encoded, TextEncoding::EucKr), longText);
}

class FoundationBDate : public ::testing::Test {
protected:
    // Formatters built without a zone use the default, so it is fixed to UTC to make results
    // independent of the machine.
    void SetUp() override { TimeZone::setDefault(TimeZone::utc()); }
    void TearDown() override { TimeZone::setDefault(std::nullopt); }
    // 2024-03-05 07:08:09.25 UTC, a Tuesday.
    const double t = 1709622489.25;
};

TEST_F(FoundationBDate, FormatsThePatternsInUse) {
    struct Case { const char* pattern; const char* expected; };
    // At UTC, "Z" prints +0000 but "ZZZZZ" prints the letter Z. Two quotes inside quoted text
    // stand for one.
    for (const Case& c : {Case{"yyyy-MM-dd HH:mm", "2024-03-05 07:08"}, Case{"yyyyMMdd'T'HHmmssZ", "20240305T070809+0000"},
                          Case{"HHmmss", "070809"}, Case{"yyyyMMddHHmmss", "20240305070809"},
                          Case{"yyyy.MM.dd.HH.mm.ss", "2024.03.05.07.08.09"}, Case{"yyyy/MM/dd HH:mm:ss", "2024/03/05 07:08:09"},
                          Case{"yy-M-d h:mm a", "24-3-5 7:08 AM"}, Case{"EEE, dd MMM yyyy", "Tue, 05 Mar 2024"},
                          Case{"HH:mm:ss.SSS ZZZZZ", "07:08:09.250 Z"}, Case{"'o''clock' h", "o'clock 7"}}) {
        EXPECT_EQ(DateFormatter(c.pattern).format(t), c.expected) << c.pattern;
    }
    auto seoul = *TimeZone::named("Asia/Seoul");
    EXPECT_EQ(DateFormatter("yyyyMMdd'T'HHmmssZ", seoul).format(t), "20240305T160809+0900");
    EXPECT_EQ(DateFormatter("yyyy-MM-dd HH:mm ZZZZZ", *TimeZone::named("+05:30")).format(t), "2024-03-05 12:38 +05:30");
}

TEST_F(FoundationBDate, ParsesStrictly) {
    EXPECT_EQ(DateFormatter("yyyyMMddHHmmss").parse("20240305070809"), 1709622489.0);
    EXPECT_EQ(DateFormatter("yyyyMMdd'T'HHmmssZ", *TimeZone::named("Asia/Seoul")).parse("20240305T160809+0900"),
              1709622489.0);
    // The offset in the text wins over the formatter's zone, here UTC: 16:08:09 minus nine hours
    // is 07:08:09. The colon is accepted although this pattern prints none.
    EXPECT_EQ(DateFormatter("yyyyMMdd'T'HHmmssZ").parse("20240305T160809+09:00"), 1709622489.0);
    EXPECT_EQ(DateFormatter("yyyyMMddHHmmss", *TimeZone::named("Asia/Seoul")).parse("20240305160809"), 1709622489.0);
    EXPECT_EQ(DateFormatter("yyyyMMdd").parse("20240305"), 1709596800.0);
    EXPECT_EQ(DateFormatter("HHmmss").parse("070809"), 946710489.0) << "missing fields from 2000-01-01";
    // 12 AM is hour 0, so this is 1800 seconds after 2000-01-01 00:00, which is 946684800.
    EXPECT_EQ(DateFormatter("h:mm a").parse("12:30 AM"), 946686600.0);
    EXPECT_EQ(DateFormatter("HH:mm:ss.SSS").parse("07:08:09.250"), 946710489.25);
    // One digit short, one too many, month 13, February 30, a stray letter and hour 25. Parsing
    // refuses out-of-range fields, whereas dateFromComponents rolls them over.
    for (const char* bad : {"2024030507080", "202403050708099", "20241305070809", "20240230070809", "2024030524080x",
                            "20240305250809"})
        EXPECT_FALSE(DateFormatter("yyyyMMddHHmmss").parse(bad)) << bad;
}

TEST_F(FoundationBDate, ZonesWithDaylightSavingAndCalendarArithmetic) {
    auto berlin = TimeZone::named("Europe/Berlin");
    ASSERT_TRUE(berlin);
    EXPECT_EQ(berlin->offsetSecondsAt(1709622489), 3600);
    EXPECT_EQ(berlin->offsetSecondsAt(1720000000), 7200);
    // Far beyond the zone file's table the POSIX rule carries on.
    EXPECT_EQ(berlin->offsetSecondsAt(4102444800.0 + 180 * 86400), 7200);  // 2100-06-30
    EXPECT_EQ(berlin->offsetSecondsAt(4102444800.0), 3600);
    // 2024-03-31 02:30 does not exist in Berlin; 2024-10-27 02:30 happens twice.
    DateComponents gap{2024, 3, 31, 2, 30, 0};
    // The missing time is read with the offset before the change: 02:30 at +1 is 01:30 UTC, which
    // shows as 03:30 at +2.
    EXPECT_EQ(DateFormatter("HH:mm", *berlin).format(dateFromComponents(gap, *berlin)), "03:30");
    DateComponents twice{2024, 10, 27, 2, 30, 0};
    EXPECT_EQ(dateFromComponents(twice, *berlin), 1729989000.0);  // 00:30 UTC, the first 02:30

    EXPECT_FALSE(TimeZone::named("../../etc/passwd"));
    EXPECT_FALSE(TimeZone::named("Mars/Olympus"));
    // Here plus means east of Greenwich, the reverse of POSIX TZ strings such as "KST-9" in the
    // next test.
    EXPECT_EQ(TimeZone::named("GMT+9")->offsetSecondsAt(0), 9 * 3600);
    EXPECT_EQ(TimeZone::named("UTC-0330")->offsetSecondsAt(0), -(3 * 3600 + 1800));

    auto c = dateComponents(t, TimeZone::utc());
    // Weekdays count from Sunday as 1, so Tuesday is 3.
    EXPECT_EQ(c.weekday, 3);
    EXPECT_DOUBLE_EQ(c.fraction, 0.25);
    DateComponents leapDay{2024, 2, 29, 10, 0, 0};
    double d = dateFromComponents(leapDay, TimeZone::utc());
    // 2010 has no February 29, so the day is cut back to 28 and not carried into March.
    EXPECT_EQ(DateFormatter("yyyy-MM-dd HH:mm").format(addingYears(d, -14, TimeZone::utc())), "2010-02-28 10:00");
    EXPECT_EQ(DateFormatter("yyyy-MM-dd").format(addingYears(t, 1, TimeZone::utc())), "2025-03-05");
    DateComponents rolled{2023, 13, 1, 0, 0, 0};
    EXPECT_EQ(DateFormatter("yyyy-MM-dd").format(dateFromComponents(rolled, TimeZone::utc())), "2024-01-01");
    EXPECT_EQ(DateFormatter("yyyy-MM-dd").format(-86400.0), "1969-12-31");
}

TEST_F(FoundationBDate, DefaultZoneFollowsOverrideThenTz) {
    // The fixture has set an override, which would hide TZ unless cleared first.
    TimeZone::setDefault(std::nullopt);
    const char* old = std::getenv("TZ");
    // Copied because setenv may invalidate the pointer that getenv returned.
    std::string saved = old ? old : "";
    setenv("TZ", "Asia/Seoul", 1);
    EXPECT_EQ(TimeZone::defaultZone().name(), "Asia/Seoul");
    setenv("TZ", "KST-9", 1);
    EXPECT_EQ(TimeZone::defaultZone().offsetSecondsAt(0), 9 * 3600);
    TimeZone::setDefault(TimeZone::utc());
    // TZ still says KST-9, which would give "09"; "00" shows that the override wins.
    EXPECT_EQ(DateFormatter("HH").format(0), "00");
    if (old) setenv("TZ", saved.c_str(), 1);
    else unsetenv("TZ");
}

TEST(FoundationBNumber, ShortestRoundTripDoubleText) {
    struct Case { double value; const char* text; };
    // Whole numbers keep ".0", and the exponent form starts at 1e16 and below 0.0001. One third
    // needs 16 digits to read back as the same double.
    for (const Case& c : {Case{5, "5.0"}, Case{-5, "-5.0"}, Case{0, "0.0"}, Case{0.1, "0.1"}, Case{37.5, "37.5"},
                          Case{1.0 / 3, "0.3333333333333333"}, Case{127.12345678, "127.12345678"},
                          Case{1e21, "1e+21"}, Case{1e16, "1e+16"}, Case{0.0001, "0.0001"}, Case{0.00001, "1e-05"},
                          Case{123456789.0, "123456789.0"}, Case{1.5e300, "1.5e+300"}}) {
        EXPECT_EQ(formatDouble(c.value), c.text) << c.text;
        EXPECT_EQ(std::stod(formatDouble(c.value)), c.value);
    }
}
