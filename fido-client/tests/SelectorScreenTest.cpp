/*
 * Drives the authenticator selection screen in a simulated user interface, from its texts, icons
 * and colours to the single result it reports. Most tests present the screen through show(), which
 * fills the rows first and then pumps the main loop, tap rows and buttons, and pump again before
 * looking at the recorded delegate calls. That second pump matters because the result is reported
 * only after the screen has been dismissed. Language, device type and the custom property file are
 * set before the screen is created, since its views are built from them.
 */
#include <memory>
#include <string>
#include <vector>

#include "fido-client/AuthenticatorSelector.h"
#include "fido-client/tests/FakeAsm.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/ui/Application.h"
#include "platform/ui/Device.h"
#include "platform/ui/Window.h"

namespace fidoclient::testing {
namespace {

using platform::Color;

// Keeps every call, so comparing the whole list also catches a result that is reported twice.
class RecordingDelegate : public ZOR_FIDO_AuthenticatorSelectorDelegate {
public:
    void onAuthenticatorSelectCompleted(bool accepted, int64_t index) override { calls.push_back({accepted, index}); }
    std::vector<std::pair<bool, int64_t>> calls;
};

class SelectorScreen : public platform::testing::PlatformTest {
protected:
    // The user interface is reset before the window is made, so each test starts with only the
    // root on screen.
    void SetUp() override {
        PlatformTest::SetUp();
        platform::resetUserInterfaceForTesting();
        // The English texts unless a test picks the language (the system's default is Korean).
        platform::Device::current().setPreferredLanguages({"en-US"});
        root = std::make_shared<platform::ViewController>("Root");
        window = platform::Window::makeKeyWindow(root);
        delegate = std::make_shared<RecordingDelegate>();
    }
    void TearDown() override {
        platform::resetUserInterfaceForTesting();
        PlatformTest::TearDown();
    }

    // A screen with one row per list of AAIDs, presented on the root.
    std::shared_ptr<AuthenticatorSelectorViewController> show(const std::vector<std::vector<std::string>>& rows) {
        auto screen = std::make_shared<AuthenticatorSelectorViewController>();
        screen->setDelegate(delegate);
        for (const auto& aaids : rows) {
            AuthenticatorRow row;
            // The number passed on is the position within the row, not the row's own index. Rows
            // are keyed by AAID, so an AAID repeated within one row would leave a single entry.
            for (size_t k = 0; k < aaids.size(); ++k) row[aaids[k]] = authenticator(static_cast<int>(k), aaids[k]);
            screen->authenticatorInfoList.push_back(row);
        }
        // The rows must be in place before this, because presenting the screen builds the list
        // from them.
        root->present(screen, true);
        pump();
        return screen;
    }
    // The content is written as JSON text despite the .plist name. The file must exist before the
    // screen is shown.
    void writePropertyList(const Json& properties) {
        platform::fs::writeFile(platform::fs::joinPath(bundlePath, "custom_authenticator_selector.plist"),
                                platform::bytesOf(properties.dump()));
    }
    // Finds the label by type, so it does not depend on where the label sits in the row. The
    // result is null when the row has none.
    static std::shared_ptr<platform::Label> nameLabel(const std::shared_ptr<platform::TableViewCell>& cell) {
        for (const auto& view : cell->contentView()->subviews()) {
            if (auto label = std::dynamic_pointer_cast<platform::Label>(view)) return label;
        }
        return nullptr;
    }
    static std::shared_ptr<platform::ImageView> iconView(const std::shared_ptr<platform::TableViewCell>& cell) {
        for (const auto& view : cell->contentView()->subviews()) {
            if (auto image = std::dynamic_pointer_cast<platform::ImageView>(view)) return image;
        }
        return nullptr;
    }
    // The radio mark is the first view of a row.
    static std::shared_ptr<platform::View> radioMark(const std::shared_ptr<platform::TableViewCell>& cell) {
        // This relies on the row adding its mark before the icon and the name; front() also needs
        // at least one subview.
        return cell->contentView()->subviews().front();
    }

    std::shared_ptr<platform::ViewController> root;
    std::shared_ptr<platform::Window> window;
    std::shared_ptr<RecordingDelegate> delegate;
};

TEST_F(SelectorScreen, TextsFollowTheFirstPreferredLanguage) {
    struct Case {
        std::vector<std::string> languages;
        const char* title;
        const char* accept;
        const char* cancel;
        const char* fingerprint;
    };
    // Only the first language counts, so "en" before "ko" gives English. Korean needs "ko" or
    // "ko-KR"; "ko-Kore-KR" falls back to English, so the match is not a plain prefix test.
    const std::vector<Case> cases = {
        {{"ko"}, "인증수단 선택", "확인", "취소", "지문"},
        {{"ko-KR", "en"}, "인증수단 선택", "확인", "취소", "지문"},
        {{"en-US"}, "Select Authenticator", "Accept", "Cancel", "Fingerprint"},
        {{"en", "ko"}, "Select Authenticator", "Accept", "Cancel", "Fingerprint"},
        {{"ko-Kore-KR"}, "Select Authenticator", "Accept", "Cancel", "Fingerprint"},
    };
    for (const auto& c : cases) {
        platform::Device::current().setPreferredLanguages(c.languages);
        auto screen = std::make_shared<AuthenticatorSelectorViewController>();
        screen->authenticatorInfoList = {AuthenticatorRow{{"7E2A#2300", authenticator(0, "7E2A#2300")}}};
        // Loads the views without presenting the screen; the texts are read at this point, after
        // the language was set.
        screen->loadViewIfNeeded();
        EXPECT_EQ(screen->titleLabel->text(), c.title) << c.languages[0];
        EXPECT_EQ(screen->buttonsView->buttonAccept->title(), std::string(c.accept)) << c.languages[0];
        EXPECT_EQ(screen->buttonsView->buttonCancel->title(), std::string(c.cancel)) << c.languages[0];
        auto cell = screen->authenticatorSelectView->cellForRow({0, 0});
        EXPECT_EQ(nameLabel(cell)->text(), c.fingerprint) << c.languages[0];
    }
}

TEST_F(SelectorScreen, AcceptWaitsForARowAndReportsAfterTheScreenHasGone) {
    auto screen = show({{"7E2A#2300"}, {"7E2A#2350"}, {"7E2A#2320"}});
    auto accept = screen->buttonsView->buttonAccept;
    ASSERT_EQ(root->presentedViewController(), screen);
    EXPECT_EQ(screen->authenticatorSelectView->numberOfRows(0), 3u);
    EXPECT_FALSE(accept->isEnabled());
    // A tap on a disabled button is not delivered, which is why the handler is also called
    // directly below.
    EXPECT_FALSE(accept->tap());
    // Even a call past the disabled button does nothing before a row is chosen.
    screen->onButtonSelected(true);
    pump();
    EXPECT_TRUE(delegate->calls.empty());
    EXPECT_EQ(root->presentedViewController(), screen);

    ASSERT_TRUE(screen->authenticatorSelectView->tapRow({0, 2}));
    EXPECT_TRUE(accept->isEnabled());
    // Choosing a row both enables the button and gives it its active colour.
    EXPECT_TRUE(accept->backgroundColor()->nearlyEquals(Color::rgba(0.01, 0.46, 0.82)));
    EXPECT_EQ(screen->selectedIndex, 2);
    // Only the chosen row carries the filled mark.
    EXPECT_EQ(radioMark(screen->authenticatorSelectView->cellForRow({0, 2}))->subviews().size(), 1u);
    EXPECT_EQ(radioMark(screen->authenticatorSelectView->cellForRow({0, 0}))->subviews().size(), 0u);
    // A second tap moves the choice, so the result must carry index 1 and not the earlier 2.
    ASSERT_TRUE(screen->authenticatorSelectView->tapRow({0, 1}));

    ASSERT_TRUE(accept->tap());
    // Accept starts the dismissal, and the delegate hears of it only once that has finished,
    // during the pump.
    EXPECT_TRUE(delegate->calls.empty()) << "reported before the dismissal finished";
    pump();
    EXPECT_EQ(delegate->calls, (std::vector<std::pair<bool, int64_t>>{{true, 1}}));
    EXPECT_EQ(root->presentedViewController(), nullptr);
}

TEST_F(SelectorScreen, CancelReportsNoChoice) {
    auto screen = show({{"7E2A#2300"}, {"7E2A#2350"}});
    screen->authenticatorSelectView->tapRow({0, 1});
    ASSERT_TRUE(screen->buttonsView->buttonCancel->tap());
    pump();
    // Row 1 was chosen but the index is 0: without acceptance the index says nothing about a row.
    EXPECT_EQ(delegate->calls, (std::vector<std::pair<bool, int64_t>>{{false, 0}}));
    EXPECT_EQ(root->presentedViewController(), nullptr);
}

TEST_F(SelectorScreen, AnyDismissalWithoutAChoiceIsACancel) {
    // Other code takes the screen away.
    auto screen = show({{"7E2A#2300"}});
    // A row that is chosen but not accepted is still no answer, so the dismissal below counts as a
    // cancel.
    screen->authenticatorSelectView->tapRow({0, 0});
    root->dismiss(false);
    pump();
    EXPECT_EQ(delegate->calls, (std::vector<std::pair<bool, int64_t>>{{false, 0}}));
    // A button pressed afterwards adds nothing.
    screen->onButtonSelected(true);
    pump();
    // Each screen reports once; after the cancel its buttons have no further effect.
    EXPECT_EQ(delegate->calls.size(), 1u);

    // The screen's own choice is answered once, not again by its own dismissal.
    delegate->calls.clear();
    // Accepting also dismisses the screen, which is the same event that counted as a cancel above.
    // It must not add a {false, 0} after the real result.
    auto second = show({{"7E2A#2300"}});
    second->authenticatorSelectView->tapRow({0, 0});
    ASSERT_TRUE(second->buttonsView->buttonAccept->tap());
    pump();
    EXPECT_EQ(delegate->calls, (std::vector<std::pair<bool, int64_t>>{{true, 0}}));
}

TEST_F(SelectorScreen, RowsJoinNamesAndMergeIconsDiagonally) {
    // The rows cover two known authenticators, one unknown, one unknown beside a known one, and a
    // single known one.
    auto screen = show({{"7E2A#2300", "7E2A#2350"}, {"AAAA#0001"}, {"0000#0001", "7E2A#2300"}, {"7E2A#2331"}});
    auto& list = *screen->authenticatorSelectView;

    auto both = list.cellForRow({0, 0});
    EXPECT_EQ(both->reuseIdentifier(), "AuthenticatorSelector");
    EXPECT_EQ(nameLabel(both)->text(), "Fingerprint + PIN");
    auto merged = iconView(both)->image();
    ASSERT_TRUE(merged);
    // With two icons on a 52 point canvas each side is 52 / 2 + 12 = 38, and the second is shifted
    // by 38 - 26 = 12 both ways. It ends at 50, inside the canvas, and overlaps the first.
    EXPECT_EQ(merged->size(), (platform::Size{52, 52}));
    ASSERT_EQ(merged->drawings().size(), 2u);
    EXPECT_EQ(merged->drawings()[0].rect, platform::Rect(0, 0, 38, 38));
    EXPECT_EQ(merged->drawings()[1].rect, platform::Rect(12, 12, 38, 38));
    // The sources keep their own pixel sizes; they are fitted to the square only when drawn.
    EXPECT_EQ(merged->drawings()[0].image->pixelSize(), (platform::Size{325, 272}));
    EXPECT_EQ(merged->drawings()[1].image->pixelSize(), (platform::Size{244, 204}));
    // The icon is centred in the 82 point row: (82 - 52) / 2 = 15.
    EXPECT_EQ(iconView(both)->frame(), platform::Rect(59.34, 15, 52, 52));

    auto unknown = list.cellForRow({0, 1});
    // An AAID that is not known gives an empty name and no icon, but the row is still listed.
    EXPECT_EQ(nameLabel(unknown)->text(), "");
    EXPECT_EQ(iconView(unknown)->image(), nullptr);

    auto mixed = list.cellForRow({0, 2});
    // The empty name is joined like any other, which leaves the separator at the front.
    EXPECT_EQ(nameLabel(mixed)->text(), " + Fingerprint");
    ASSERT_TRUE(iconView(mixed)->image());
    // The unknown authenticator adds no icon, so only one remains and no merging takes place.
    EXPECT_TRUE(iconView(mixed)->image()->drawings().empty()) << "one icon is used as it is";

    EXPECT_EQ(nameLabel(list.cellForRow({0, 3}))->text(), "Voice");
}

TEST_F(SelectorScreen, MergeIconEdgeCases) {
    // With nothing to draw the result is null, not a blank image.
    EXPECT_EQ(AuthenticatorSelectorViewController::mergeIcon(std::nullopt, 52), nullptr);
    EXPECT_EQ(AuthenticatorSelectorViewController::mergeIcon(std::vector<std::string>{}, 52), nullptr);
    std::vector<std::string> three;
    for (int kind : {0, 1, 4}) three.push_back(*AuthenticatorIconProvider::getIconResourceData(kind));
    auto image = AuthenticatorSelectorViewController::mergeIcon(three, 60);
    ASSERT_TRUE(image);
    ASSERT_EQ(image->drawings().size(), 3u);
    // s = 60 / 3 + 12 = 32; icon k at k * (32 - 26).
    EXPECT_EQ(image->drawings()[2].rect, platform::Rect(12, 12, 32, 32));
}

TEST_F(SelectorScreen, IconsComeFromTheBundleOrAreBuiltIn) {
    struct Case {
        int kind;
        double width;
        double height;
    };
    for (const Case& c :
         {Case{0, 325, 272}, Case{1, 325, 272}, Case{2, 244, 204}, Case{3, 244, 204}, Case{4, 244, 204}}) {
        // The icon comes as base64 text, so it is decoded before the image is read.
        auto text = AuthenticatorIconProvider::getIconResourceData(c.kind);
        ASSERT_TRUE(text) << c.kind;
        auto image = platform::Image::fromData(*platform::base64Decode(*text));
        ASSERT_TRUE(image) << "not a well-formed PNG: " << c.kind;
        EXPECT_EQ(image->pixelSize(), (platform::Size{c.width, c.height})) << c.kind;
        // 8-bit RGBA: bit depth and colour type of the header.
        auto png = *platform::base64Decode(*text);
        // In a PNG the signature takes 8 bytes and the header chunk's length and type another 8.
        // Width and height fill bytes 16 to 23, so the bit depth is byte 24 and the colour type
        // byte 25.
        EXPECT_EQ(png[24], 8);
        EXPECT_EQ(png[25], 6);
    }
    // Kinds run from 0 to 4, and a number on either side gives nothing.
    EXPECT_EQ(AuthenticatorIconProvider::getIconResourceData(5), std::nullopt);
    EXPECT_EQ(AuthenticatorIconProvider::getIconResourceData(-1), std::nullopt);

    // A bundle image of the name replaces the built-in one; a file that is no image does not.
    auto face = *platform::base64Decode(*AuthenticatorIconProvider::builtInIcon(1));
    platform::fs::writeFile(platform::fs::joinPath(bundlePath, "ic_pincode_authenticator.png"), face);
    platform::fs::writeFile(platform::fs::joinPath(bundlePath, "ic_voice_authenticator.png"),
                            platform::bytesOf("no png"));
    EXPECT_EQ(AuthenticatorIconProvider::getIconResourceData(4), AuthenticatorIconProvider::builtInIcon(1));
    // The file for kind 2 exists but does not decode as an image, so the built-in icon is used.
    EXPECT_EQ(AuthenticatorIconProvider::getIconResourceData(2), AuthenticatorIconProvider::builtInIcon(2));
}

TEST_F(SelectorScreen, ColoursScanAsHexadecimalArgb) {
    // The entries cover plain digits, a 0x prefix, text that is not hexadecimal, a value that is
    // not a string, leading spaces and a number beyond 32 bits.
    const Json properties{{"a", "FF336699"}, {"b", "0x80FF0000"}, {"c", "nothex"},
                          {"d", 12},         {"e", "  00000000"}, {"f", "1FFFFFFFFF"}};
    auto color = [&](const char* key) {
        return AuthenticatorSelectorViewController::getCustomizedColor(properties, key);
    };
    ASSERT_TRUE(color("a"));
    // The digits are read in the order alpha, red, green, blue: FF is the alpha and 33, 66, 99 are
    // the colour.
    EXPECT_EQ(*color("a"), Color::rgba(0x33 / 255.0, 0x66 / 255.0, 0x99 / 255.0, 1));
    ASSERT_TRUE(color("b"));
    EXPECT_TRUE(color("b")->nearlyEquals(Color::rgba(1, 0, 0, 0x80 / 255.0)));
    EXPECT_EQ(color("c"), std::nullopt);
    EXPECT_EQ(color("d"), std::nullopt);
    EXPECT_EQ(color("missing"), std::nullopt);
    // Leading spaces are skipped, and zero is a valid result: a fully transparent black, not a
    // missing colour.
    EXPECT_EQ(*color("e"), Color::rgba(0, 0, 0, 0));
    // 1FFFFFFFFF needs 37 bits. It is held at the 32-bit maximum, not cut to its low digits, and
    // so reads as opaque white.
    EXPECT_EQ(color("f")->argb(), 0xFFFFFFFFu) << "too large a number reads as the largest";
}

TEST_F(SelectorScreen, PropertyListOverridesTextsAndColours) {
    // Names left out here, such as the face text and the accept button's normal text colour, are
    // checked below for keeping their built-in values.
    writePropertyList(Json{{"titleText", "Choose"},
                           {"titleTextColor", "FF112233"},
                           {"titleBgColor", "FF445566"},
                           {"fingerprintText", "Finger"},
                           {"pinText", "Code"},
                           {"acceptButtonText", "OK"},
                           {"cancelButtonText", "Back"},
                           {"acceptButtonDisabledTextColor", "FF010203"},
                           {"acceptButtonBgColor", "FF0A0B0C"},
                           {"acceptButtonBorderColor", "FF0D0E0F"},
                           {"cancelButtonNormalTextColor", "FFAABBCC"},
                           {"cancelButtonBorderColor", "not a colour"},
                           {"selectedRadioButtonColor", "FF336699"},
                           {"unselectedRadioButtonColor", "FF996633"}});
    auto screen = show({{"7E2A#2300", "7E2A#2350"}, {"7E2A#2320"}});
    auto accept = screen->buttonsView->buttonAccept;
    auto cancel = screen->buttonsView->buttonCancel;

    EXPECT_EQ(screen->titleLabel->text(), "Choose");
    EXPECT_EQ(screen->titleLabel->textColor.argb(), 0xFF112233u);
    EXPECT_EQ(screen->titleView->backgroundColor()->argb(), 0xFF445566u);
    EXPECT_EQ(accept->title(), std::string("OK"));
    EXPECT_EQ(cancel->title(), std::string("Back"));
    // Title colours are held per control state, so replacing the disabled one leaves the normal
    // one alone.
    EXPECT_EQ(accept->titleColor(platform::ControlState::kDisabled)->argb(), 0xFF010203u);
    EXPECT_EQ(accept->titleColor()->argb(), 0xFFFFFFFFu) << "the built-in colour stays";
    EXPECT_EQ(accept->backgroundColor()->argb(), 0xFF0A0B0Cu);
    EXPECT_EQ(accept->layer().borderColor->argb(), 0xFF0D0E0Fu);
    // A valid border colour also sets the border width to 2. The cancel button's colour text does
    // not scan, so its width stays at 1.
    EXPECT_EQ(accept->layer().borderWidth, 2);
    EXPECT_EQ(cancel->titleColor()->argb(), 0xFFAABBCCu);
    EXPECT_EQ(cancel->layer().borderWidth, 1) << "a colour that does not scan changes nothing";

    auto& list = *screen->authenticatorSelectView;
    EXPECT_EQ(nameLabel(list.cellForRow({0, 0}))->text(), "Finger + Code");
    // Row 1 holds the face authenticator, whose text is not overridden.
    EXPECT_EQ(nameLabel(list.cellForRow({0, 1}))->text(), "Face");
    // Nothing has been chosen yet, so the mark has the unselected colour.
    EXPECT_EQ(radioMark(list.cellForRow({0, 0}))->layer().borderColor->argb(), 0xFF996633u);

    list.tapRow({0, 0});
    // The custom background also holds once the button is enabled, where the built-in active blue
    // would otherwise appear.
    EXPECT_EQ(accept->backgroundColor()->argb(), 0xFF0A0B0Cu);
    // The cell is fetched again so that it shows the state after the tap.
    auto mark = radioMark(list.cellForRow({0, 0}));
    EXPECT_EQ(mark->layer().borderColor->argb(), 0xFF336699u);
    EXPECT_EQ(mark->subviews().front()->backgroundColor()->argb(), 0xFF336699u);
}

TEST_F(SelectorScreen, BuiltInLayoutOnAPhone) {
    auto screen = show({{"7E2A#2300"}});
    // Main screen 375 x 812 with a 44 point status bar.
    EXPECT_EQ(screen->titleView->frame(), platform::Rect(0, 44, 375, 63.33));
    // Below the status bar 812 - 44 = 768 points remain. The title (63.33) and the buttons
    // (116.67) take 180 of them, which leaves 588 for the list.
    EXPECT_EQ(screen->authenticatorSelectView->frame(), platform::Rect(0, 44 + 63.33, 375, 768 - 180));
    // The bar starts at 44 + 63.33 + 588 = 695.33 and ends at 812, the bottom of the screen.
    EXPECT_EQ(screen->buttonsView->frame(), platform::Rect(0, 44 + 63.33 + 768 - 180, 375, 116.67));
    EXPECT_EQ(screen->authenticatorSelectView->rowHeight, 82);
    EXPECT_EQ(screen->authenticatorSelectView->separatorStyle, platform::TableView::SeparatorStyle::None);
    // Each button is 187.5 - 23.67 = 163.83 wide. Cancel ends at 182.5 and accept starts at 192.5,
    // which leaves a gap of 10 around the middle and equal outer margins of 18.67.
    EXPECT_EQ(screen->buttonsView->buttonCancel->frame(), platform::Rect(18.67, 33.33, 375 / 2.0 - 23.67, 50));
    EXPECT_EQ(screen->buttonsView->buttonAccept->frame(), platform::Rect(375 / 2.0 + 5, 33.33, 375 / 2.0 - 23.67, 50));
    auto mark = radioMark(screen->authenticatorSelectView->cellForRow({0, 0}));
    // The mark is centred in the row: (82 - 30) / 2 = 26.
    EXPECT_EQ(mark->frame(), platform::Rect(18.67, 26, 30, 30));
    EXPECT_EQ(mark->layer().borderWidth, 1.5);
    EXPECT_TRUE(mark->layer().borderColor->nearlyEquals(Color::rgba(0.76, 0.76, 0.76)));
}

TEST_F(SelectorScreen, TabletLayoutPinsTheBarsToTheEdges) {
    // Only the device type changes. The screen still measures 375 x 812, so differences from the
    // phone layout come from the tablet rules alone.
    platform::Device::current().setUserInterfaceIdiom(platform::UserInterfaceIdiom::Pad);
    auto screen = show({{"7E2A#2300"}, {"7E2A#2350"}});
    EXPECT_EQ(screen->titleView->frame(), platform::Rect(0, 20, 375, 63.33));
    EXPECT_EQ(screen->authenticatorSelectView->frame().y(), 20 + 63.33);
    // The bar is placed from the bottom edge: 812 - 116.67 = 695.33.
    EXPECT_EQ(screen->buttonsView->frame(), platform::Rect(0, 812 - 116.67, 375, 116.67));
    auto cancel = screen->buttonsView->buttonCancel->frame();
    auto accept = screen->buttonsView->buttonAccept->frame();
    EXPECT_EQ(cancel, platform::Rect(18.67, (116.67 - 50) / 2, 375 / 2.0 - 5 - 18.67, 50));
    // The width is taken from the right margin, 375 - 18.67 - 192.5 = 163.83, and so equals that
    // of the cancel button.
    EXPECT_EQ(accept, platform::Rect(375 / 2.0 + 5, (116.67 - 50) / 2, 375 - 18.67 - (375 / 2.0 + 5), 50));
    // Showing the screen has already laid it out, so the count is compared with this starting
    // value and not with a fixed number.
    const int reloads = screen->authenticatorSelectView->reloadCount();
    screen->layoutView();
    EXPECT_EQ(screen->authenticatorSelectView->reloadCount(), reloads + 1) << "every layout pass reloads the list";
}

TEST_F(SelectorScreen, GoingToTheBackgroundHidesTheChoice) {
    auto screen = show({{"7E2A#2300"}, {"7E2A#2350"}});
    // Nothing is pumped before the checks, so the views must be hidden by the time enterBackground
    // returns, and shown again in the same way on the return to the foreground.
    platform::Application::shared().enterBackground();
    EXPECT_TRUE(screen->authenticatorSelectView->isHidden());
    EXPECT_TRUE(screen->buttonsView->isHidden());
    platform::Application::shared().enterForeground();
    EXPECT_FALSE(screen->authenticatorSelectView->isHidden());
    EXPECT_FALSE(screen->buttonsView->isHidden());
}

TEST_F(SelectorScreen, WithoutADelegateTheButtonsDoNothing) {
    auto screen = show({{"7E2A#2300"}, {"7E2A#2350"}});
    // The delegate is removed after the screen is up, so it is looked at when a button is pressed
    // and not only at presentation.
    screen->setDelegate({});
    // Choosing a row enables the accept button; otherwise its tap would be ignored for being
    // disabled and prove nothing about the delegate.
    screen->authenticatorSelectView->tapRow({0, 0});
    screen->buttonsView->buttonAccept->tap();
    screen->buttonsView->buttonCancel->tap();
    pump();
    // With nobody to report to, neither button dismisses the screen.
    EXPECT_EQ(root->presentedViewController(), screen);
}

}  // namespace
}  // namespace fidoclient::testing
