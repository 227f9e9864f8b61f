#include <gtest/gtest.h>

#include "platform/ui/Controls.h"
#include "platform/ui/TextMeasure.h"

namespace platform {
namespace {

TEST(TextMeasureTest, WidthsFollowTheFixedRule) {
    struct Case {
        const char* text;
        Font font;
        double width;
    };
    const Case cases[] = {
        {"", Font::systemFont(10), 0},
        {"abcd", Font::systemFont(10), 22},                       // 4 x 5.5
        {"abcd", Font::boldSystemFont(10), 24},                   // 4 x 6
        {"abcd", Font::named("AppleSDGothicNeo-Bold", 10), 24},   // bold by its name
        {"a b", Font::systemFont(10), 14},                        // 5.5 + 3 + 5.5
        {"확인", Font::systemFont(15), 30},                        // Hangul is square
        {"경로 안내", Font::systemFont(15), 65},                   // 4 x 15 + 4.5, rounded up
        {"한\xE1\x85\xA1", Font::systemFont(10), 10},             // a conjoining vowel takes no room
        {"\xFF\xFE", Font::systemFont(10), 11},                   // broken bytes count one each
        {"a\nb", Font::systemFont(10), 11},                       // one line: the feed is ignored
    };
    for (const auto& c : cases) EXPECT_DOUBLE_EQ(textWidth(c.text, c.font), c.width) << c.text;
    EXPECT_DOUBLE_EQ(textLineHeight(Font::systemFont(15)), 18);
    EXPECT_DOUBLE_EQ(textLineHeight(Font::systemFont(17)), 21);  // 20.4 rounded up
}

TEST(TextMeasureTest, WrappingAndLabelSizing) {
    const Font font = Font::systemFont(10);
    // Words move down whole; a word wider than the line breaks between characters.
    EXPECT_EQ(wrapText("aaaa bbbb cc", font, 40), (std::vector<std::string>{"aaaa", "bbbb cc"}));
    EXPECT_EQ(wrapText("aaaaaaaaaaaa", font, 30), (std::vector<std::string>{"aaaaa", "aaaaa", "aa"}));
    EXPECT_EQ(wrapText("\n안내\n", font, 0), (std::vector<std::string>{"", "안내", ""}));
    EXPECT_EQ(textBoundingSize("aaaa bbbb cc", font, 40), (Size{36, 24}));
    EXPECT_EQ(textBoundingSize("aaaa bbbb cc", font, 50), (Size{47, 24}));
    EXPECT_EQ(textBoundingSize("aaaa bbbb cc", font, 40, 1), (Size{22, 12}));
    EXPECT_EQ(textBoundingSize("", font, 50), (Size{0, 0}));

    Label label(Rect(5, 7, 40, 0));
    label.font = font;
    label.numberOfLines = 0;
    label.setText("aaaa bbbb cc");
    label.sizeToFit();
    EXPECT_EQ(label.frame(), Rect(5, 7, 36, 24));
    // Without a width the text keeps to its own lines.
    Label wide;
    wide.font = font;
    wide.numberOfLines = 0;
    wide.setText("aaaa bbbb cc\nd");
    wide.sizeToFit();
    EXPECT_EQ(wide.frame().size, (Size{61, 24}));
}

}  // namespace
}  // namespace platform
