#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "app/Shared/ImageExtensions.h"
#include "app/Shared/StringExtensions.h"
#include "app/Shared/ViewComponents.h"
#include "platform/testing/PlatformTest.h"
#include "platform/ui/ContainerControllers.h"
#include "platform/ui/Device.h"
#include "platform/ui/Image.h"

namespace app::testing {
namespace {

using platform::Color;
using platform::GestureRecognizer;
using platform::Size;

class SharedViewsTest : public platform::testing::PlatformTest {
protected:
    void SetUp() override {
        PlatformTest::SetUp();
        platform::Screen::resetForTesting();
        platform::Device::resetForTesting();
        platform::Image::resetForTesting();
    }
    void TearDown() override {
        platform::Screen::resetForTesting();
        platform::Device::resetForTesting();
        platform::Image::resetForTesting();
        PlatformTest::TearDown();
    }
};

TEST_F(SharedViewsTest, DynamicFontSizeFollowsTheScreenWidthWhenSet) {
    struct Case {
        double width;
        double expected;
    };
    for (Case c : {Case{375, 15}, Case{414, 16.56}, Case{320, 12.8}}) {
        SCOPED_TRACE(c.width);
        platform::Screen::main().setSize(Size{c.width, 800});
        auto label = std::make_shared<UILabelFontClass>();
        label->font = platform::Font::named("AppleSDGothicNeo-Bold", 10);
        label->setDynamicFontSize(15);
        EXPECT_NEAR(label->font.pointSize, c.expected, 1e-9);
        EXPECT_EQ(label->font.name, "AppleSDGothicNeo-Bold");
        EXPECT_EQ(label->DynamicFontSize(), 15);

        auto button = std::make_shared<UIButtonFontClass>();
        button->setDynamicFontSize(15);
        EXPECT_NEAR(button->titleLabel()->font.pointSize, c.expected, 1e-9);

        auto field = std::make_shared<ThemedTextField>();
        field->setDynamicFontSize(15);
        EXPECT_NEAR(field->font->pointSize, c.expected, 1e-9);
    }
    // The width is read when the value is set; a later screen change does not follow.
    auto label = std::make_shared<UILabelFontClass>();
    label->setDynamicFontSize(15);
    platform::Screen::main().setSize(Size{414, 800});
    EXPECT_NEAR(label->font.pointSize, 12.8, 1e-9);

    // A field without a font gets the 16-point system font.
    ThemedTextField field;
    field.font.reset();
    field.setDynamicFontSize(20);
    EXPECT_EQ(field.font, platform::Font::systemFont(16));
}

TEST_F(SharedViewsTest, ThemedTextFieldStartsWithItsThemeFromEitherInitialiser) {
    for (auto field : {std::make_shared<ThemedTextField>(), std::make_shared<ThemedTextField>(platform::Rect(0, 0, 200, 40))}) {
        EXPECT_TRUE(field->isTitleVisible());
        EXPECT_FALSE(field->lastTitleChangeAnimated());
        EXPECT_EQ(field->font, platform::Font::systemFont(16));
        ASSERT_TRUE(field->placeholderFont);
        EXPECT_TRUE(field->placeholderFont->italic);
        EXPECT_EQ(field->placeholderFont->pointSize, 14);
        for (Color c : {field->textColor, field->lineColor, field->titleColor}) EXPECT_EQ(c, Color::white());
        EXPECT_EQ(field->errorColor, Color::rgba(1, 0, 0));
        EXPECT_EQ(field->selectedLineColor, Color::rgba(0, 0.86328125, 0.9296875, 1));
        EXPECT_EQ(field->selectedTitleColor, field->selectedLineColor);
        EXPECT_EQ(field->DynamicFontSize(), 0);
    }
    ThemedTextField field;
    field.placeholder = "휴대폰 번호";
    EXPECT_EQ(field.titleLineText(), "휴대폰 번호");
    field.title = "번호";
    field.errorMessage = "번호를 확인하세요";
    EXPECT_EQ(field.titleLineText(), "번호를 확인하세요");
}

TEST_F(SharedViewsTest, LayerPropertiesReadAndWriteTheLayer) {
    platform::View view;
    setCornerRadius(view, 8);
    setBorderWidth(view, 1.5);
    setBorderColor(view, Color::fromRGB(0x00d5b5));
    setShadowRadius(view, 4);
    setShadowOpacity(view, 0.3f);
    setShadowOffset(view, Size{0, 2});
    setShadowColor(view, Color::black());
    EXPECT_EQ(view.layer().cornerRadius, 8);
    EXPECT_EQ(borderWidth(view), 1.5);
    EXPECT_EQ(borderColor(view), Color::fromRGB(0x00d5b5));
    EXPECT_EQ(shadowRadius(view), 4);
    EXPECT_FLOAT_EQ(shadowOpacity(view), 0.3f);
    EXPECT_EQ(shadowOffset(view), (Size{0, 2}));
    EXPECT_EQ(view.layer().shadowColor, Color::black());

    setBorderColor(view, std::nullopt);
    EXPECT_FALSE(view.layer().borderColor);
    EXPECT_FALSE(borderColor(view));
}

TEST_F(SharedViewsTest, CornerMasksApplyFromSystemElevenOnAndStoreNothing) {
    struct Case {
        const char* system;
        bool value;
        unsigned top;
        unsigned diagonal;
    };
    for (Case c : {Case{"10.3", true, 15, 15}, Case{"11.0", true, 3, 9}, Case{"14.2", false, 15, 15}}) {
        SCOPED_TRACE(c.system);
        platform::Device::current().setSystemVersion(c.system);
        platform::View top, diagonal;
        setBothTopBorderMask(top, c.value);
        setBothTopLeftBottomRightBorderMask(diagonal, c.value);
        EXPECT_EQ(top.layer().maskedCorners, c.top);
        EXPECT_EQ(diagonal.layer().maskedCorners, c.diagonal);
        EXPECT_FALSE(bothTopBorderMask(top));
        EXPECT_FALSE(bothTopLeftBottomRightBorderMask(diagonal));
    }
}

TEST_F(SharedViewsTest, TapAndLongPressActions) {
    auto view = std::make_shared<platform::View>();
    view->setUserInteractionEnabled(false);
    int taps = 0;
    setTapAction(*view, [&] { ++taps; });
    EXPECT_TRUE(view->isUserInteractionEnabled());
    ASSERT_EQ(view->gestureRecognizers().size(), 1u);
    EXPECT_TRUE(view->simulateTap());
    EXPECT_EQ(taps, 1);

    // Each assignment adds a recogniser; each recogniser runs the action stored now.
    int laterTaps = 0;
    setTapAction(*view, [&] { ++laterTaps; });
    EXPECT_EQ(view->gestureRecognizers().size(), 2u);
    view->simulateTap();
    EXPECT_EQ(taps, 1);
    EXPECT_EQ(laterTaps, 2);
    setTapAction(*view, std::nullopt);
    EXPECT_FALSE(tapAction(*view));
    view->simulateTap();
    EXPECT_EQ(laterTaps, 2);

    // A long press runs its action when it begins, not at its other steps.
    int presses = 0;
    setLongPressAction(*view, [&] { ++presses; });
    auto press = view->gestureRecognizers().back();
    ASSERT_EQ(press->kind(), GestureRecognizer::Kind::LongPress);
    EXPECT_TRUE(press->fire());  // began, changed, ended
    EXPECT_EQ(presses, 1);
    for (auto state : {GestureRecognizer::State::Changed, GestureRecognizer::State::Ended,
                       GestureRecognizer::State::Cancelled, GestureRecognizer::State::Possible})
        press->send(state);
    EXPECT_EQ(presses, 1);
}

TEST_F(SharedViewsTest, ActionsLiveWithTheirViewOnly) {
    auto token = std::make_shared<int>(0);
    std::weak_ptr<int> watch = token;
    std::weak_ptr<platform::View> watchView;
    {
        auto view = std::make_shared<platform::View>();
        watchView = view;
        setTapAction(*view, [token] { ++*token; });
        token.reset();
        EXPECT_FALSE(watch.expired());
    }
    // The view and its recognisers did not keep each other, nor the action, alive.
    EXPECT_TRUE(watchView.expired());
    EXPECT_TRUE(watch.expired());
}

TEST_F(SharedViewsTest, GradientBackgroundAppliesOnlyWhenAFieldIsSet) {
    backgroundView view(platform::Rect(0, 0, 100, 50));
    auto& gradient = view.gradientLayer();
    EXPECT_EQ(&view.layer(), &gradient);
    EXPECT_TRUE(gradient.colors.empty());
    EXPECT_EQ(view.startColor(), Color::white());
    EXPECT_EQ(view.endColor(), Color::black());

    view.setIsHorizontal(true);
    EXPECT_EQ(gradient.colors, (std::vector<Color>{Color::white(), Color::black()}));
    EXPECT_EQ(gradient.endPoint, (platform::Point{1, 0}));
    EXPECT_EQ(gradient.startPoint, (platform::Point{0.5, 0}));
    EXPECT_EQ(gradient.displayRequests, 1);

    view.setRoundness(12);
    view.setStartColor(Color::fromRGB(0x00d5b5));
    view.setIsHorizontal(false);
    EXPECT_EQ(gradient.cornerRadius, 12);
    EXPECT_EQ(gradient.colors.front(), Color::fromRGB(0x00d5b5));
    EXPECT_EQ(gradient.endPoint, (platform::Point{0, 1}));
    EXPECT_EQ(gradient.displayRequests, 4);
}

// --- Strings ------------------------------------------------------------------------------

TEST_F(SharedViewsTest, PhoneNumbersAreGroupedByCharacterCount) {
    struct Case {
        std::string in;
        std::string out;
    };
    for (const Case& c : {Case{"01012345678", "010-1234-5678"}, Case{"0212345678", "021-234-5678"},
                          Case{"abcdefghijk", "abc-defg-hijk"}, Case{"012345678", "012345678"},
                          Case{"010123456789", "010123456789"}, Case{"", ""},
                          // Counted in characters, not bytes: ten Hangul syllables are 3-3-4.
                          Case{"가나다라마바사아자차", "가나다-라마바-사아자차"}}) {
        EXPECT_EQ(formattedPhoneNumber(c.in), c.out) << c.in;
    }
}

TEST_F(SharedViewsTest, CharactersAreWhatThePatientSees) {
    const std::string composed = "한국";
    const std::string decomposed = "\xE1\x84\x92\xE1\x85\xA1\xE1\x86\xAB\xEA\xB5\xAD";  // 한 as three jamo, then 국
    const std::string flag = "\xF0\x9F\x87\xB0\xF0\x9F\x87\xB7";                       // two regional indicators
    EXPECT_EQ(character(composed, 0), "한");
    EXPECT_EQ(character(decomposed, 0), "\xE1\x84\x92\xE1\x85\xA1\xE1\x86\xAB");
    EXPECT_EQ(character(decomposed, 1), "국");
    EXPECT_EQ(characterCount(decomposed), 2u);
    EXPECT_EQ(characterCount(flag + "a"), 2u);
    EXPECT_EQ(character("e\xCC\x81x", 0), "e\xCC\x81");
    // Outside the text: empty, never a read past its end.
    EXPECT_EQ(character(composed, 2), "");
    EXPECT_EQ(character("", 0), "");
    EXPECT_EQ(character(composed, SIZE_MAX), "");
}

TEST_F(SharedViewsTest, SubstringFamily) {
    const std::string text = "서울abc";
    EXPECT_EQ(substring(text, platform::TextRange{1, 3}), "울ab");
    EXPECT_EQ(substring(text, 1, 3), "울a");
    EXPECT_EQ(substringThrough(text, 1, 3), "울ab");
    EXPECT_EQ(substringUpTo(text, 2), "서울");
    EXPECT_EQ(substringThrough(text, 2), "서울a");
    EXPECT_EQ(substringFrom(text, 3), "bc");
    // Clamped: past the end or reversed bounds give what lies within the text.
    EXPECT_EQ(substringFrom(text, 9), "");
    EXPECT_EQ(substring(text, 3, 1), "");
    EXPECT_EQ(substring(text, platform::TextRange{4, SIZE_MAX}), "c");
    EXPECT_EQ(substringThrough(text, 4, SIZE_MAX), "c");
}

// --- Images -------------------------------------------------------------------------------

TEST_F(SharedViewsTest, SolidImageIsDrawnAtTheScreenScaleAndHandedBackAtScaleOne) {
    for (double scale : {1.0, 3.0}) {
        platform::Screen::main().setScale(scale);
        auto image = solidImage(Color::fromRGB(0x00d5b5), Size{10, 4});
        ASSERT_TRUE(image);
        EXPECT_EQ(image->scale(), 1);
        EXPECT_EQ(image->size(), (Size{10 * scale, 4 * scale}));
        ASSERT_EQ(image->drawings().size(), 1u);
        EXPECT_EQ(image->drawings()[0].fill, Color::fromRGB(0x00d5b5));
    }
    EXPECT_FALSE(solidImage(Color::black(), Size{0, 4}));
}

TEST_F(SharedViewsTest, ResizingAndScaling) {
    auto image = platform::Image::blank(Size{40, 20}, 2, "icon");
    EXPECT_EQ(resized(image, Size{40, 20}), image);
    auto bigger = resized(image, Size{80, 30});
    ASSERT_TRUE(bigger);
    EXPECT_EQ(bigger->size(), (Size{80, 30}));
    EXPECT_EQ(bigger->scale(), platform::Screen::main().scale());
    EXPECT_EQ(bigger->drawings().at(0).image, image);

    auto narrow = scaled(image, 10);
    ASSERT_TRUE(narrow);
    EXPECT_EQ(narrow->size(), (Size{10, 5}));
    EXPECT_EQ(narrow->scale(), 1);
    EXPECT_FALSE(scaled(platform::Image::blank(Size{0, 20}), 10));
}

TEST_F(SharedViewsTest, BackButtonImageOnlyInsideANavigationController) {
    auto arrow = platform::Image::blank(Size{12, 21}, 3, "backButton");
    platform::Image::registerNamed("backButton", arrow);

    platform::ViewController alone;
    applyBackButtonImage(alone);  // nothing to change, nothing breaks

    auto root = std::make_shared<platform::ViewController>();
    root->setTitle("본인인증");
    auto navigation = platform::NavigationController::make(root);
    applyBackButtonImage(*root);
    auto bar = navigation->navigationBar();
    ASSERT_TRUE(bar->backIndicatorImage);
    EXPECT_EQ(bar->backIndicatorImage->renderingMode(), platform::Image::RenderingMode::AlwaysOriginal);
    EXPECT_EQ(bar->backIndicatorImage->size(), arrow->size());
    EXPECT_EQ(bar->backIndicatorTransitionMaskImage, bar->backIndicatorImage);
    EXPECT_EQ(root->navigationItem().title, "");

    // Without the resource the indicator is cleared, and the title still goes.
    platform::Image::resetForTesting();
    root->setTitle("본인인증");
    applyBackButtonImage(*root);
    EXPECT_FALSE(bar->backIndicatorImage);
    EXPECT_EQ(root->navigationItem().title, "");
}

}  // namespace
}  // namespace app::testing
