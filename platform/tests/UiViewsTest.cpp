/*
 * Exercises views and the smaller UI services: the view tree, buttons, text fields, tables,
 * gestures, images, user notifications and toasts. User input is simulated by calls such as tap(),
 * typeText(), tapRow() and fire(), which answer whether the input was accepted. Small delegate and
 * data-source classes record what they are asked, and the tests compare those records and the
 * resulting state with literal values. The user interface is reset on both sides of a test,
 * because the window, screen and toast state belongs to the process. Toast timing is driven by
 * advance().
 */
#include <stdlib.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/foundation/Bundle.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/notifications/UserNotifications.h"
#include "platform/testing/PlatformTest.h"
#include "platform/ui/Application.h"
#include "platform/ui/Controls.h"
#include "platform/ui/Device.h"
#include "platform/ui/GestureRecognizer.h"
#include "platform/ui/Image.h"
#include "platform/ui/ImageCodec.h"
#include "platform/ui/EntryPresenter.h"
#include "platform/ui/LayoutConstraint.h"
#include "platform/ui/TableView.h"
#include "platform/ui/Toast.h"
#include "platform/ui/Window.h"

namespace platform {
namespace {

using Strings = std::vector<std::string>;

class UiViewsTest : public testing::PlatformTest {
protected:
    void SetUp() override {
        PlatformTest::SetUp();
        resetUserInterfaceForTesting();
        NotificationCenter::resetForTesting();
    }
    void TearDown() override {
        resetUserInterfaceForTesting();
        // One test points the main bundle at a temporary folder and then deletes that folder;
        // without this reset the next test would look for images there.
        Bundle::resetForTesting();
        PlatformTest::TearDown();
    }
};

// The tag serves as the view's identity, so an order of subviews can be written as a list of
// numbers.
std::shared_ptr<View> tagged(int tag) {
    auto v = std::make_shared<View>(Rect(0, 0, 10, 10));
    v->setTag(tag);
    return v;
}

// Lists the tags from back to front: bringing a view to the front moves it to the end of the list.
std::vector<int> tagsOf(const View& v) {
    std::vector<int> tags;
    for (auto& s : v.subviews()) tags.push_back(s->tag());
    return tags;
}

// Traced by tags, the root holds 1,2,3; bringing 1 forward gives 2,3,1; sending 3 back gives
// 3,2,1; adding 2 again gives 3,1,2 and no second entry.
TEST_F(UiViewsTest, SubviewsKeepOrderMoveBetweenParentsAndAreFoundByTag) {
    auto root = std::make_shared<View>(Rect(0, 0, 100, 100));
    auto a = tagged(1), b = tagged(2), c = tagged(3);
    root->addSubview(a);
    root->addSubview(b);
    root->addSubview(c);
    root->bringSubviewToFront(a);
    EXPECT_EQ(tagsOf(*root), (std::vector<int>{2, 3, 1}));
    root->sendSubviewToBack(c);
    EXPECT_EQ(tagsOf(*root), (std::vector<int>{3, 2, 1}));
    root->addSubview(b);  // already here: to the front
    EXPECT_EQ(tagsOf(*root), (std::vector<int>{3, 1, 2}));

    auto deep = tagged(7);
    c->addSubview(deep);
    // The search goes below the direct children: this view sits inside c.
    EXPECT_EQ(root->viewWithTag(7), deep);
    EXPECT_EQ(root->viewWithTag(42), nullptr);

    // A view has one parent, so adding it elsewhere takes it out of the old parent's list without
    // a separate remove.
    a->addSubview(c);  // moves out of root
    EXPECT_EQ(tagsOf(*root), (std::vector<int>{1, 2}));
    EXPECT_EQ(c->superview(), a);
    // The chain is now root, a, c, deep. With root placed under deep, a walk up the superviews
    // would never end.
    deep->addSubview(root);  // would make a cycle: refused
    EXPECT_EQ(root->superview(), nullptr);

    // A removed view takes its own children along, so tag 7 can no longer be reached from root
    // although it still lies in c.
    c->removeFromSuperview();
    EXPECT_TRUE(a->subviews().empty());
    EXPECT_EQ(root->viewWithTag(7), nullptr);
    EXPECT_EQ(a->window(), nullptr);
}

TEST_F(UiViewsTest, ViewsKnowTheirWindowVisibilityAndPosition) {
    auto controller = std::make_shared<ViewController>();
    auto window = Window::makeKeyWindow(controller);
    window->setSafeAreaInsets(EdgeInsets{44, 0, 34, 0});
    auto box = std::make_shared<View>(Rect(10, 20, 50, 50));
    auto inner = std::make_shared<View>(Rect(5, 5, 10, 10));
    controller->view()->addSubview(box);
    box->addSubview(inner);
    EXPECT_EQ(inner->window(), window);
    EXPECT_TRUE(inner->isVisibleInWindow());
    // The conversion adds up the origins on the way to the root: 10 + 5 and 20 + 5 give 15 and 25,
    // and the size is kept.
    EXPECT_EQ(inner->convertToRoot(inner->bounds()), Rect(15, 25, 10, 10));
    // The window is 812 high here; less 44 at the top and 34 at the bottom, 734 remain.
    EXPECT_EQ(controller->view()->safeAreaLayoutFrame().height(), 812 - 44 - 34);
    // Hiding an ancestor is enough. The inner view's own hidden flag was not touched, so
    // visibility has to be worked out through the parents.
    box->setHidden(true);
    EXPECT_FALSE(inner->isVisibleInWindow());
    EXPECT_EQ(window->subviews().front(), controller->view());
}

TEST_F(UiViewsTest, ButtonsAnswerTapsOnlyWhenTheyTakeTouches) {
    auto button = std::make_shared<Button>(Button::Type::System);
    int taps = 0;
    button->addAction(ControlEvent::TouchUpInside, [&](Control&) { ++taps; });
    button->setTitle("Accept");
    // Titles are kept for each state, and a state without one uses the normal title. The label
    // follows the button's current state, so setting the highlighted title leaves "Accept" on it.
    button->setTitle("Pressed", ControlState::kHighlighted);
    button->setTitleColor(Color::white());
    EXPECT_EQ(button->title(ControlState::kDisabled), "Accept");  // falls back to normal
    EXPECT_EQ(button->title(ControlState::kHighlighted), "Pressed");
    EXPECT_EQ(button->titleLabel()->text(), "Accept");

    // A tap that is accepted runs the TouchUpInside action. Below, each obstacle is undone before
    // the next is set, so each refusal has one cause, and the count stays at 1.
    EXPECT_TRUE(button->tap());
    button->setEnabled(false);
    EXPECT_FALSE(button->tap());
    EXPECT_EQ(button->currentTitleColor(), Color::white());
    button->setEnabled(true);
    button->setHidden(true);
    EXPECT_FALSE(button->tap());
    button->setHidden(false);
    button->setUserInteractionEnabled(false);
    EXPECT_FALSE(button->tap());
    EXPECT_EQ(taps, 1);
}

class CountingDelegate : public TextFieldDelegate {
public:
    std::vector<std::pair<TextRange, std::string>> asked;
    size_t maxUnits = 100;
    bool returns = false;
    // Works out the length the text would have: current units, less those replaced, plus those
    // inserted. The subtraction comes first and the type is unsigned, so the range must lie within
    // the text.
    bool shouldChangeCharacters(TextField& field, TextRange range, const std::string& replacement) override {
        // Recorded before the answer is given, so refused changes are in the list too.
        asked.emplace_back(range, replacement);
        return utf16Length(field.text()) - range.length + utf16Length(replacement) <= maxUnits;
    }
    bool textFieldShouldReturn(TextField&) override {
        returns = true;
        return true;
    }
};

// Text is typed one character at a time, and the delegate is asked about each with an empty range
// at the end of the text, here at 0, 1 and 3. The last would give 3 - 0 + 1 = 4 units against a
// limit of 3, so typeText() answers false but keeps what was accepted before.
TEST_F(UiViewsTest, TypingGoesThroughTheDelegateCountingUtf16Units) {
    auto field = std::make_shared<TextField>();
    auto delegate = std::make_shared<CountingDelegate>();
    delegate->maxUnits = 3;
    field->setDelegate(delegate);
    int changes = 0;
    field->addAction(ControlEvent::EditingChanged, [&](Control&) { ++changes; });
    Strings keyboard;
    NotificationCenter::defaultCenter().addObserver(kKeyboardWillShow, [&](const Notification& n) { keyboard.push_back(n.name); });
    NotificationCenter::defaultCenter().addObserver(kKeyboardWillHide, [&](const Notification& n) { keyboard.push_back(n.name); });

    // "가" is one unit, the emoji two; the third character would make four units.
    EXPECT_FALSE(field->typeText("가😀나"));
    EXPECT_EQ(field->text(), "가😀");
    // Typing made the field first responder by itself, which is also what brings up the keyboard.
    EXPECT_TRUE(field->isEditing());
    ASSERT_EQ(delegate->asked.size(), 3u);
    EXPECT_EQ(delegate->asked[1].first, (TextRange{1, 0}));
    EXPECT_EQ(delegate->asked[2].first, (TextRange{3, 0}));
    // The refused character raises no EditingChanged event.
    EXPECT_EQ(changes, 2);

    // Deleting goes through the delegate too, and takes a whole character: the emoji at unit 1 is
    // asked for with length 2, never half of it.
    EXPECT_TRUE(field->deleteBackward());
    EXPECT_EQ(delegate->asked.back().first, (TextRange{1, 2}));
    EXPECT_EQ(field->text(), "가");

    // Still four questions: three for the typed characters and one for the deletion.
    field->setText("set in code");  // asks nobody
    EXPECT_EQ(delegate->asked.size(), 4u);
    EXPECT_TRUE(field->pressReturn());
    EXPECT_TRUE(delegate->returns);
    EXPECT_TRUE(field->resignFirstResponder());
    EXPECT_FALSE(field->isEditing());
    // One show and one hide for the whole session; typing, deleting and pressing return in between
    // post nothing more.
    EXPECT_EQ(keyboard, (Strings{kKeyboardWillShow, kKeyboardWillHide}));

    field->setEnabled(false);
    EXPECT_FALSE(field->typeText("x"));
}

// Positions and lengths count UTF-16 units, while the strings are UTF-8. An edit that cannot be
// made gives nullopt instead of a shortened or clamped result, so the caller has to check it.
TEST_F(UiViewsTest, Utf16RangesThatLeaveTheTextOrSplitACharacterAreRefused) {
    struct Case {
        std::string text;
        TextRange range;
        std::string replacement;
        std::optional<std::string> expected;
    };
    // The end of the text is a valid place to insert, so {3, 0} works on "abc". With {2, 2} the
    // range would end at 4, past the 3 units there are, and {4, 0} starts outside the text.
    const Case cases[] = {
        {"abc", {1, 1}, "X", "aXc"},
        {"abc", {3, 0}, "d", "abcd"},
        {"abc", {2, 2}, "", std::nullopt},
        {"abc", {4, 0}, "", std::nullopt},
        {"a😀b", {1, 2}, "", "ab"},
        {"a😀b", {2, 1}, "", std::nullopt},  // the second half of the emoji
        {"한글", {1, 1}, "국", "한국"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(replacingUtf16Range(c.text, c.range, c.replacement), c.expected) << c.text;
    }
    // One unit for the letter, two for the emoji and one for the Hangul syllable.
    EXPECT_EQ(utf16Length("a😀한"), 4u);
}

class Rows : public TableViewDataSource, public TableViewDelegate {
public:
    Strings items{"first", "second", "third"};
    Strings calls;
    size_t numberOfRows(TableView&, size_t) override { return items.size(); }
    // The text is set on each request because the cell may come back from another row and still
    // carry that row's text.
    std::shared_ptr<TableViewCell> cellForRow(TableView& table, IndexPath ip) override {
        auto cell = table.dequeueReusableCell("Cell");
        cell->textLabel()->setText(items[ip.row]);
        return cell;
    }
    // One height for each row, which makes the content height easy to work out: 3 x 82 = 246.
    std::optional<double> heightForRow(TableView&, IndexPath) override { return 82; }
    void didSelectRow(TableView&, IndexPath ip) override { calls.push_back("select " + std::to_string(ip.row)); }
    void didDeselectRow(TableView&, IndexPath ip) override { calls.push_back("deselect " + std::to_string(ip.row)); }
};

TEST_F(UiViewsTest, TableRowsComeFromTheDataSourceAndTapsSelectOneRow) {
    auto rows = std::make_shared<Rows>();
    auto table = std::make_shared<TableView>(Rect(0, 0, 320, 400), TableView::Style::Plain);
    int made = 0;
    // The factory runs when there is no free cell to hand out, so made counts real cells and not
    // requests.
    table->registerCell("Cell", [&](const std::string& id) {
        ++made;
        return std::make_shared<TableViewCell>(TableViewCell::Style::Default, id);
    });
    table->setDataSource(rows);
    table->setTableDelegate(rows);
    EXPECT_EQ(table->numberOfRows(0), 3u);
    EXPECT_EQ(table->cellForRow({0, 1})->textLabel()->text(), "second");
    EXPECT_EQ(table->contentSize.height, 3 * 82);

    // Selecting another row first deselects the old one, so the delegate hears "deselect 0" before
    // "select 2".
    EXPECT_TRUE(table->tapRow({0, 0}));
    EXPECT_TRUE(table->tapRow({0, 2}));
    // With three rows the last index is 2. A tap past it is refused and reaches no delegate call.
    EXPECT_FALSE(table->tapRow({0, 3}));
    EXPECT_EQ(rows->calls, (Strings{"select 0", "deselect 0", "select 2"}));
    EXPECT_TRUE(table->cellForRow({0, 2})->isSelected());
    EXPECT_FALSE(table->cellForRow({0, 0})->isSelected());

    // The row taken away is the selected one. The data changes first and the table learns of it at
    // reloadData(), which also clears the selection.
    rows->items.pop_back();
    table->reloadData();
    EXPECT_EQ(table->numberOfRows(0), 2u);
    EXPECT_EQ(made, 3);  // cells are reused
    EXPECT_EQ(table->indexPathForSelectedRow(), std::nullopt);
    // The test asks for one reload itself; the table's earlier loading accounts for the other.
    EXPECT_EQ(table->reloadCount(), 2);
}

TEST_F(UiViewsTest, GesturesFireTheirTargetsThroughTheStatesOfTheirKind) {
    auto view = std::make_shared<View>(Rect(0, 0, 10, 10));
    std::vector<GestureRecognizer::State> seen;
    auto press = std::make_shared<GestureRecognizer>(GestureRecognizer::Kind::LongPress,
                                                     [&](GestureRecognizer& g) { seen.push_back(g.state()); });
    int taps = 0;
    auto tap = std::make_shared<GestureRecognizer>(GestureRecognizer::Kind::Tap, [&](GestureRecognizer&) { ++taps; });
    EXPECT_FALSE(tap->fire());  // not on a view
    view->addGestureRecognizer(press);
    view->addGestureRecognizer(tap);
    // A single fire() takes a long press through its three states, and the target runs for each of
    // them, so a target that should act once has to look at state().
    EXPECT_TRUE(press->fire());
    EXPECT_EQ(seen, (std::vector<GestureRecognizer::State>{GestureRecognizer::State::Began,
                                                           GestureRecognizer::State::Changed,
                                                           GestureRecognizer::State::Ended}));
    EXPECT_TRUE(view->simulateTap());
    view->setUserInteractionEnabled(false);
    EXPECT_FALSE(view->simulateTap());
    // Just the simulated tap counts. Firing without a view and tapping a view that takes no
    // touches were refused before reaching the target.
    EXPECT_EQ(taps, 1);
}

TEST_F(UiViewsTest, SpinnerHidesWhileStoppedAndRefreshControlReportsPulls) {
    ActivityIndicator spinner(ActivityIndicator::Style::WhiteLarge);
    EXPECT_TRUE(spinner.isHidden());
    spinner.startAnimating();
    EXPECT_FALSE(spinner.isHidden());
    spinner.stopAnimating();
    EXPECT_TRUE(spinner.isHidden());
    // Takes effect at once: the spinner is stopped and hidden, and clearing the setting shows it
    // without a new start.
    spinner.setHidesWhenStopped(false);
    EXPECT_FALSE(spinner.isHidden());

    auto refresh = std::make_shared<RefreshControl>();
    int pulls = 0;
    refresh->addAction(ControlEvent::ValueChanged, [&](Control&) { ++pulls; });
    // A pull starts the refreshing and raises ValueChanged. Until endRefreshing() is called,
    // another pull is refused and raises nothing.
    EXPECT_TRUE(refresh->simulatePull());
    EXPECT_FALSE(refresh->simulatePull());  // still refreshing
    refresh->endRefreshing();
    EXPECT_FALSE(refresh->isRefreshing());
    EXPECT_EQ(pulls, 1);
}

// The decoded value is taken without a check, so the argument must be well-formed hex, as the
// constants below are.
Bytes pngBytes(const std::string& hex) { return *hexDecode(hex); }

const char* kPng6x4 =
    "89504e470d0a1a0a0000000d4948445200000006000000040806000000ad044e430000000f49444154789c63a8c70118a82701004e2b2fa1c174a2"
    "600000000049454e44ae426082";
// The same header with one row of pixels missing from the data.
const char* kPngShort =
    "89504e470d0a1a0a0000000d4948445200000006000000040806000000ad044e430000000f49444154789c63a8c70118489600003c0a23b9489a83"
    "2a0000000049454e44ae426082";

TEST_F(UiViewsTest, ImagesDecodeOnlyWellFormedPngAndCarryTheirScale) {
    // The size is in points, pixels divided by the scale: 6 x 4 pixels at scale 2 make 3 x 2.
    auto image = Image::fromData(pngBytes(kPng6x4), 2);
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(image->size(), (Size{3, 2}));
    EXPECT_EQ(image->pixelSize(), (Size{6, 4}));
    EXPECT_EQ(image->pngData(), pngBytes(kPng6x4));

    Bytes badCrc = pngBytes(kPng6x4);
    // The signature takes 8 bytes, then IHDR has 4 for its length, 4 for its type and 13 of data,
    // which puts its checksum at bytes 29 to 32. Flipping one bit there leaves the picture data
    // intact, so the checksum itself must be verified.
    badCrc[30] ^= 1;  // inside IHDR's checksum
    EXPECT_EQ(Image::fromData(badCrc), nullptr);
    // The chunks may be in order, yet the pixel data has to fill the height given in the header.
    EXPECT_EQ(Image::fromData(pngBytes(kPngShort)), nullptr);
    EXPECT_EQ(Image::fromData(bytesOf("GIF89a")), nullptr);
    Bytes truncated = pngBytes(kPng6x4);
    // IEND carries no data, so it is 12 bytes long: 4 for the length, 4 for the type and 4 for the
    // checksum.
    truncated.resize(truncated.size() - 12);  // no IEND
    EXPECT_EQ(Image::fromData(truncated), nullptr);
}

TEST_F(UiViewsTest, NamedImagesComeFromTheRegistryOrTheBundle) {
    // An array and not a pointer to a literal, because mkdtemp writes the chosen name over the X
    // characters.
    char folder[] = "/tmp/ui-images-XXXXXX";
    ASSERT_NE(mkdtemp(folder), nullptr);
    ASSERT_TRUE(fs::writeFile(std::string(folder) + "/icon@2x.png", pngBytes(kPng6x4)));
    ASSERT_TRUE(fs::writeFile(std::string(folder) + "/broken.png", bytesOf("not a png")));
    Bundle::main().setResourcePath(folder);

    auto icon = Image::named("icon");
    ASSERT_NE(icon, nullptr);
    EXPECT_EQ(icon->scale(), 2);
    EXPECT_EQ(icon->size(), (Size{3, 2}));
    EXPECT_EQ(icon->name(), "icon");
    // A file that does not decode gives null just as a missing one does, so the caller cannot tell
    // the two apart.
    EXPECT_EQ(Image::named("broken"), nullptr);
    EXPECT_EQ(Image::named("missing"), nullptr);

    // A registered image needs no file in the bundle. Its size is given in points, so scale 3
    // leaves it at 12 x 20.
    Image::registerNamed("backButton", Image::blank(Size{12, 20}, 3));
    EXPECT_EQ(Image::named("backButton")->size(), (Size{12, 20}));
    // The result keeps the list of drawings with their rectangles in order and has no PNG data, so
    // tests can check a composition by its parts.
    auto merged = Image::drawn(Size{52, 52}, 1, {{icon, std::nullopt, Rect(0, 0, 38, 38)},
                                                 {icon, std::nullopt, Rect(12, 12, 38, 38)}});
    ASSERT_EQ(merged->drawings().size(), 2u);
    EXPECT_EQ(merged->drawings()[1].rect, Rect(12, 12, 38, 38));
    EXPECT_FALSE(merged->pngData().has_value());
    fs::removeItem(folder);
}

TEST_F(UiViewsTest, ColoursVersionsAndScreenSettings) {
    // The bytes run alpha, red, green, blue from the top: FF, 33, 66, 99. The parts are stored as
    // fractions of 255 and must come back to the same number.
    const Color c = Color::fromARGB(0xFF336699);
    EXPECT_DOUBLE_EQ(c.red, 0x33 / 255.0);
    EXPECT_DOUBLE_EQ(c.blue, 0x99 / 255.0);
    EXPECT_DOUBLE_EQ(c.alpha, 1.0);
    EXPECT_EQ(c.argb(), 0xFF336699u);

    // Versions compare number by number; as plain text "10.3" would sort before "9.0". Missing
    // parts count as zero, so "13" equals "13.0.0".
    EXPECT_EQ(Device::compareVersions("10.3", "9.0"), 1);
    EXPECT_EQ(Device::compareVersions("13", "13.0.0"), 0);
    EXPECT_EQ(Device::compareVersions("12.4.1", "13"), -1);
    Device::current().setSystemVersion("10.3");
    EXPECT_TRUE(Device::current().systemVersionAtLeast("9"));
    EXPECT_FALSE(Device::current().systemVersionAtLeast("11"));

    // Brightness is held between 0 and 1: 1.7 becomes 1.0 and -1 becomes 0.0.
    Screen::main().setBrightness(1.7);
    EXPECT_EQ(Screen::main().brightness(), 1.0);
    Screen::main().setBrightness(-1);
    EXPECT_EQ(Screen::main().brightness(), 0.0);
}

class PushDelegate : public UserNotificationCenterDelegate {
public:
    // The answer is given through done, and the centre counts how often it is called; a delegate
    // that returned without calling it would leave the record at 0.
    void willPresent(UserNotificationCenter&, const UserNotification& n, std::function<void(unsigned)> done) override {
        seen.push_back(n.request.content.userInfo.value("page", ""));
        done(PresentationOptions::kSound);
    }
    void didReceive(UserNotificationCenter&, const UserNotificationResponse& r, std::function<void()> done) override {
        seen.push_back(r.actionIdentifier);
        done();
    }
    Strings seen;
};

TEST_F(UiViewsTest, UserNotificationsRecordWhatTheDelegateAnswers) {
    auto& center = UserNotificationCenter::current();
    UserNotificationContent content;
    content.userInfo = Json{{"page", "notice"}};
    auto unseen = center.deliverInForeground(content);
    EXPECT_EQ(unseen->completionCalls, 0);  // no delegate: nothing is shown

    auto delegate = std::make_shared<PushDelegate>();
    center.setDelegate(delegate);
    auto shown = center.deliverInForeground(content);
    EXPECT_EQ(shown->completionCalls, 1);
    EXPECT_EQ(shown->options, PresentationOptions::kSound);
    // A response goes to didReceive and not to willPresent, so the delegate's list gains the
    // default action identifier and no second "notice".
    auto tapped = center.respond(content);
    EXPECT_EQ(tapped->completionCalls, 1);
    EXPECT_EQ(delegate->seen, (Strings{"notice", UserNotificationResponse::kDefaultActionIdentifier}));
    EXPECT_EQ(center.presentRecords().size(), 2u);
}

TEST_F(UiViewsTest, ToastsLeaveAfterTheirSecondsAndStretchablesKeepTheirInsets) {
    auto toast = Toast::show("안내", "층을 바꾸었습니다.", 3, "bottom");
    EXPECT_EQ(Toast::current(), toast);
    ASSERT_TRUE(EntryPresenter::currentAttributes());
    EXPECT_EQ(EntryPresenter::currentAttributes()->position, EntryAttributes::Position::Bottom);
    EXPECT_EQ(toast->messageLabel->text(), "층을 바꾸었습니다.");
    // The toast lasts 3 seconds. The checks stand at 2.9 and 3.1, either side of the limit, so
    // they do not depend on what happens exactly at 3.
    advance(2.9);
    EXPECT_TRUE(EntryPresenter::isShowing());
    advance(0.2);
    EXPECT_FALSE(Toast::current());
    Toast::show("", "위", 1, "top");
    EXPECT_EQ(EntryPresenter::currentAttributes()->position, EntryAttributes::Position::Top);
    // The second toast still has its second to run, so it is cleared by hand before the image
    // checks.
    EntryPresenter::resetForTesting();

    auto plain = Image::blank({20, 10});
    // Gives a new image and leaves the original without insets. The size stays the same, since the
    // insets matter when the image is stretched.
    auto stretchable = plain->resizableImageWithCapInsets({4, 4, 4, 4});
    EXPECT_FALSE(plain->isResizable());
    EXPECT_TRUE(stretchable->isResizable());
    EXPECT_EQ(stretchable->capInsets(), (EdgeInsets{4, 4, 4, 4}));
    EXPECT_EQ(stretchable->size(), plain->size());

    View title;
    title.setBackgroundPatternImage(plain);
    EXPECT_EQ(title.backgroundPatternImage(), plain);
    EXPECT_FALSE(title.backgroundColor());
    // A plain colour and a pattern exclude each other: setting one removes the other.
    title.setBackgroundColor(Color::white());
    EXPECT_FALSE(title.backgroundPatternImage());

    // Bundle images named with their folder and ".png" ending.
    RgbPixels pixels{2, 2, std::vector<uint8_t>(12, 200)};
    ASSERT_TRUE(fs::createDirectory(Bundle::main().resourcePath() + "/TavroBleMap.bundle", true));
    ASSERT_TRUE(fs::writeFile(Bundle::main().resourcePath() + "/TavroBleMap.bundle/search_btn_g_n.png",
                              *encodePng(pixels)));
    // The folder may be part of the name and the ending is optional; both spellings reach the same
    // file. Without a scale mark in the file name, pixels and points agree.
    auto named = Image::named("TavroBleMap.bundle/search_btn_g_n.png");
    ASSERT_TRUE(named);
    EXPECT_EQ(named->size(), (Size{2, 2}));
    EXPECT_TRUE(Image::named("TavroBleMap.bundle/search_btn_g_n"));
    EXPECT_FALSE(Image::named("TavroBleMap.bundle/search_btn_g_p.png"));

    // A constraint is active from the start, and its constant can be changed later without making
    // a new one.
    LayoutConstraint margin(10);
    margin.constant = 24;
    EXPECT_EQ(margin.constant, 24);
    EXPECT_TRUE(margin.isActive);
}

}  // namespace
}  // namespace platform
