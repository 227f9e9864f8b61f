/*
 * Drives a suggestion table under a text field, a drop-down list and a modal list screen through
 * simulated typing and taps, then reads back what they show and report. Interface and animation
 * state is shared, so the common fixture resets it before each test and the interface again
 * afterwards. Recording delegates collect the answers in vectors, which lets a test check order
 * and count as well as content. Answers arrive during the tap itself, while closing is checked
 * after the main loop has run and, for the drop-down, the animation clock has moved on.
 */
#include <gtest/gtest.h>

#include "platform/testing/PlatformTest.h"
#include "platform/ui/Application.h"
#include "platform/ui/Window.h"
#include "positioning/MapScreen/AutoTableViewDecorator.h"
#include "positioning/MapScreen/DropDownListView.h"
#include "positioning/MapScreen/ListSelectViewController.h"

namespace tavro {
namespace {

using platform::IndexPath;
using platform::Rect;

// Asks the table for each cell, so the result is what a user would read at that moment. Reads
// section 0 only; an empty section gives an empty vector.
std::vector<std::string> shownRows(platform::TableView& table) {
    std::vector<std::string> rows;
    for (size_t r = 0; r < table.numberOfRows(0); ++r) rows.push_back(table.cellForRow({0, r})->textLabel()->text());
    return rows;
}

class SearchListWidgetsTest : public platform::testing::PlatformTest {
protected:
    void SetUp() override {
        PlatformTest::SetUp();
        platform::resetUserInterfaceForTesting();
        platform::View::resetAnimationsForTesting();
    }
    void TearDown() override {
        // Runs work still queued by the widgets before the reset, so that it does not spill into
        // the next test.
        pump();
        platform::resetUserInterfaceForTesting();
        PlatformTest::TearDown();
    }
};

// --- Auto-complete under a place field ---

class AutoCompleteTest : public SearchListWidgetsTest {
protected:
    void SetUp() override {
        SearchListWidgetsTest::SetUp();
        table->setHidden(true);
        // Given out of order: sorted they read Abc, b, xab, so a test that finds that order has
        // seen the sorting.
        decorator = AutoTableViewDecorator::initWithTableView(table, field, {"Abc", "xab", "b"});
        decorator->initialize();
    }
    std::shared_ptr<platform::TableView> table = std::make_shared<platform::TableView>();
    std::shared_ptr<platform::TextField> field = std::make_shared<platform::TextField>();
    std::shared_ptr<AutoTableViewDecorator> decorator;
};

TEST_F(AutoCompleteTest, TypingShowsMatchesIgnoringCaseInPlainOrderAndClearingHidesThem) {
    // A match may lie anywhere in a candidate: "ab" is found at the start of Abc once case is
    // ignored, and at the end of xab, while b lacks it.
    ASSERT_TRUE(field->typeText("ab"));
    EXPECT_FALSE(table->isHidden());
    // Upper-case letters sort before lower-case ones.
    EXPECT_EQ(shownRows(*table), (std::vector<std::string>{"Abc", "xab"}));

    ASSERT_TRUE(field->deleteBackward());
    ASSERT_TRUE(field->deleteBackward());
    EXPECT_TRUE(table->isHidden());

    // Korean names have no letter case and match as typed.
    decorator->onTargetCandidatesChanged({"내과 접수", "외과", "내분비내과"});
    ASSERT_TRUE(field->typeText("내과"));
    // 외과 is left out because it does not contain 내과. Both others begin with 내, and 과 (U+ACFC)
    // sorts before 분 (U+BD84), so 내과 접수 comes first.
    EXPECT_EQ(shownRows(*table), (std::vector<std::string>{"내과 접수", "내분비내과"}));
}

TEST_F(AutoCompleteTest, NewCandidatesChangeNoRowsUntilTheNextKeystroke) {
    ASSERT_TRUE(field->typeText("a"));
    const int reloads = table->reloadCount();
    decorator->onTargetCandidatesChanged({"aaa", "zzz"});
    EXPECT_EQ(table->reloadCount(), reloads);
    EXPECT_EQ(table->cellForRow({0, 0})->textLabel()->text(), "Abc");

    ASSERT_TRUE(field->typeText("a"));
    EXPECT_EQ(shownRows(*table), (std::vector<std::string>{"aaa"}));
}

TEST_F(AutoCompleteTest, ChoosingARowFillsTheFieldAndTheReturnKeyHidesTheList) {
    ASSERT_TRUE(field->typeText("b"));
    ASSERT_TRUE(field->isEditing());
    ASSERT_EQ(shownRows(*table), (std::vector<std::string>{"Abc", "b", "xab"}));
    ASSERT_TRUE(table->tapRow({0, 2}));
    EXPECT_EQ(field->text(), "xab");
    EXPECT_TRUE(table->isHidden());
    EXPECT_FALSE(field->isEditing());

    // Deselecting a row also fills the field.
    decorator->didDeselectRow(*table, {0, 1});
    EXPECT_EQ(field->text(), "b");

    ASSERT_TRUE(field->typeText("x"));
    EXPECT_FALSE(table->isHidden());
    EXPECT_TRUE(field->pressReturn());
    EXPECT_TRUE(table->isHidden());
    EXPECT_FALSE(field->isEditing());
}

// --- Drop-down list ---

class DropDownAnswers : public TavroDropDownListViewDelegate {
public:
    void DropDownListView_didSelectedIndex(DropDownListView&, size_t index) override { indices.push_back(index); }
    void DropDownListView_Datalist(DropDownListView&, const std::vector<std::string>& data) override {
        lists.push_back(data);
    }
    std::vector<size_t> indices;
    std::vector<std::vector<std::string>> lists;
};

std::vector<std::string> options(size_t count) {
    std::vector<std::string> list;
    for (size_t i = 0; i < count; ++i) list.push_back("진료과 " + std::to_string(i));
    return list;
}

TEST_F(SearchListWidgetsTest, DropDownHeightShrinksToItsRowsOnly) {
    struct Case {
        // A row is 44 high, so 3 rows need 132 of the 300 asked and the list shrinks; 10 rows
        // would need 440 and keep the 300; 7 rows need exactly the 308 asked. The table is 5 lower
        // than the list in each case.
        size_t options;
        double asked, height, tableHeight;
    } cases[] = {{3, 300, 132, 127}, {10, 300, 300, 295}, {7, 308, 308, 303}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.options);
        auto list = DropDownListView::initWithTitle("진료과", options(c.options), {10, 80}, {270, c.asked}, false);
        EXPECT_EQ(list->frame(), Rect(10, 80, 270, c.height));
        EXPECT_EQ(list->kTableView->frame(), Rect(0, 0, 270, c.tableHeight));
        EXPECT_EQ(list->kTableView->numberOfRows(0), c.options);
        EXPECT_FALSE(list->doneButton);
    }
    // The height is held at single precision.
    auto odd = DropDownListView::initWithTitle("", options(20), {0, 0}, {100, 100.1}, false);
    // 100.1f is about 100.0999985, so a comparison with the double 100.1 would fail. Twenty rows
    // need 880, so no shrinking hides the rounding.
    EXPECT_EQ(odd->frame().height(), static_cast<double>(100.1f));
}

TEST_F(SearchListWidgetsTest, MultipleChoiceTogglesRowsAndDoneReportsThemInChoiceOrder) {
    platform::Image::registerNamed(DropDownListView::kCheckMarkImage, platform::Image::blank({27, 27}));
    auto parent = std::make_shared<platform::View>(Rect(0, 0, 375, 812));
    auto list = DropDownListView::initWithTitle("진료과", options(4), {20, 100}, {270, 300}, true);
    auto answers = std::make_shared<DropDownAnswers>();
    list->setDelegate(answers);
    list->showInView(parent, true);
    ASSERT_EQ(list->superview(), parent);
    EXPECT_EQ(list->alpha(), 1);
    EXPECT_TRUE(list->transform().isIdentity());
    ASSERT_TRUE(list->doneButton);
    EXPECT_EQ(list->doneButton->frame(), Rect(202, 55, 82, 31));

    // The choice grows to 2, then 2 0, then 2 0 1; the second tap on row 0 takes it out and leaves
    // 2 1. Chosen rows keep the order of tapping, not of the rows.
    for (size_t row : {2, 0, 1, 0}) ASSERT_TRUE(list->kTableView->tapRow({0, row}));
    EXPECT_EQ(list->arryData(), (std::vector<size_t>{2, 1}));
    // The table's own selection is cleared after a tap; arryData and the check marks carry the
    // choice.
    EXPECT_FALSE(list->kTableView->indexPathForSelectedRow());
    // The view under the tag must be an ImageView, as the cast result is used directly. An absent
    // image means the row is not chosen.
    auto checkOf = [&](size_t row) {
        return std::dynamic_pointer_cast<platform::ImageView>(
                   list->kTableView->cellForRow({0, row})->viewWithTag(DropDownListView::kCheckMarkTag))
            ->image();
    };
    EXPECT_TRUE(checkOf(2));
    EXPECT_TRUE(checkOf(1));
    EXPECT_FALSE(checkOf(0));
    EXPECT_TRUE(answers->indices.empty());

    ASSERT_TRUE(list->doneButton->tap());
    ASSERT_EQ(answers->lists.size(), 1u);
    EXPECT_EQ(answers->lists[0], (std::vector<std::string>{"진료과 2", "진료과 1"}));
    // Still attached right after Done, because removal waits for the fade. The clock must be
    // advanced before the pump, which then carries out the ending.
    EXPECT_EQ(list->superview(), parent);
    advance(DropDownListView::kFadeDuration);
    pump();
    EXPECT_FALSE(list->superview());
    EXPECT_EQ(list->alpha(), 0);
}

TEST_F(SearchListWidgetsTest, SingleChoiceAnswersTheRowAndFadesOut) {
    auto parent = std::make_shared<platform::View>(Rect(0, 0, 375, 812));
    auto answers = std::make_shared<DropDownAnswers>();
    std::weak_ptr<DropDownListView> weak;
    {
        auto list = DropDownListView::initWithTitle("", options(3), {0, 0}, {270, 300}, false);
        list->setDelegate(answers);
        list->showInView(parent, false);
        weak = list;
        ASSERT_TRUE(list->kTableView->tapRow({0, 1}));
    }
    EXPECT_EQ(answers->indices, (std::vector<size_t>{1}));
    // The test's own pointer is gone here, yet the list lives on until its fade ends.
    ASSERT_TRUE(weak.lock());
    advance(DropDownListView::kFadeDuration);
    pump();
    EXPECT_TRUE(parent->subviews().empty());
    // Leaving the parent must free the list; a strong cycle, for instance through its table, would
    // keep it alive.
    EXPECT_FALSE(weak.lock());
}

TEST_F(SearchListWidgetsTest, DropDownCellsAndBackgroundLookAsSet) {
    auto list = DropDownListView::initWithTitle("", options(2), {0, 0}, {270, 300}, false);
    EXPECT_EQ(list->layer().shadowOffset, (platform::Size{2.5, 2.5}));
    EXPECT_FLOAT_EQ(list->layer().shadowOpacity, 0.5f);
    EXPECT_EQ(list->kTableView->separatorInset, platform::EdgeInsets{});
    EXPECT_EQ(list->kTableView->separatorColor, platform::Color::gray());
    // Colour parts are given on a 0 to 255 scale and alpha on 0 to 1: 51 becomes 51 / 255 = 0.2,
    // while 0.8 passes unchanged.
    list->SetBackGroundDropDown_R(255, 0, 51, 0.8);
    list->drawRect(list->bounds());
    ASSERT_TRUE(list->lastDrawnFill());
    EXPECT_EQ(list->lastDrawnFill()->rect, Rect(0, 0, 270, 88));
    EXPECT_EQ(list->lastDrawnFill()->cornerRadius, 5);
    EXPECT_EQ(list->lastDrawnFill()->color, platform::Color::rgba(1, 0, 0.2, 0.8));

    auto cell = std::dynamic_pointer_cast<DropDownViewCell>(list->kTableView->cellForRow({0, 1}));
    ASSERT_TRUE(cell);
    EXPECT_EQ(cell->textLabel()->font, platform::Font::named("HelveticaNeue", 15));
    cell->layoutSubviews();
    // A second pass must not move the label again: its x stays at the inset plus one shift, not
    // two.
    cell->layoutSubviews();
    EXPECT_EQ(cell->textLabel()->frame().x(), DropDownViewCell::kPlainInset + DropDownViewCell::kShift);
}

// --- List-choice screen ---

class ListAnswers : public ListSelectDelegate {
public:
    void selectedListItem(int32_t type, const std::string& name, const std::string& value) override {
        chosen.push_back({type, name, value});
    }
    void cancelListItem() override { ++cancels; }
    struct Choice {
        int32_t type;
        std::string name, value;
        bool operator==(const Choice&) const = default;
    };
    std::vector<Choice> chosen;
    int cancels = 0;
};

class ListSelectTest : public SearchListWidgetsTest {
protected:
    void SetUp() override {
        SearchListWidgetsTest::SetUp();
        host = std::make_shared<platform::ViewController>();
        window = platform::Window::makeKeyWindow(host);
        screen->setDelegate(answers);
    }
    // The tests choose the list before calling this, so the screen comes up with its rows. A
    // failed ASSERT ends only this helper, not the test that called it.
    void show() {
        host->present(screen, false);
        pump();
        ASSERT_EQ(host->presentedViewController(), screen);
    }
    std::shared_ptr<platform::ViewController> host;
    std::shared_ptr<platform::Window> window;
    std::shared_ptr<ListSelectViewController> screen = std::make_shared<ListSelectViewController>();
    std::shared_ptr<ListAnswers> answers = std::make_shared<ListAnswers>();
};

TEST_F(ListSelectTest, LongListsScrollAfterNineRowsAndShortOnesDoNotBounce) {
    struct Case {
        // With 44 for a row, 4 rows take 176; 9 take 396, the limit, and still fit, so there is no
        // bounce; 12 would take 528 and are held at 396, so the table scrolls.
        size_t pairs;
        double height;
        bool bounces;
    } cases[] = {{12, 396, true}, {4, 176, false}, {9, 396, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pairs);
        auto list = std::make_shared<ListSelectViewController>();
        std::vector<std::string> given;
        for (size_t i = 0; i < c.pairs; ++i) given.push_back("층 " + std::to_string(i));
        list->setDisplayList(ListSelectViewController::kGivenList, given);
        EXPECT_EQ(list->nListCount, static_cast<int32_t>(c.pairs));
        list->loadViewIfNeeded();
        EXPECT_EQ(list->tableViewHeightConstraint(), c.height);
        EXPECT_EQ(list->listTableView->frame().height(), c.height);
        EXPECT_EQ(list->listTableView->bounces, c.bounces);
        EXPECT_EQ(list->listTableView->numberOfRows(0), c.pairs);
        auto cell = list->listTableView->cellForRow({0, c.pairs - 1});
        EXPECT_EQ(cell->textLabel()->text(), given.back());
        EXPECT_EQ(cell->textLabel()->textAlignment, platform::TextAlignment::Center);
        EXPECT_TRUE(cell->textLabel()->adjustsFontSizeToFitWidth);
    }
    // An unknown type keeps the pairs there are.
    screen->setDisplayList(ListSelectViewController::kLanguages);
    screen->setDisplayList(7);
    EXPECT_EQ(screen->displayList, 7);
    // The two sevens are unrelated: one is the type just passed, the other the number of language
    // rows kept from the call before.
    EXPECT_EQ(screen->nListCount, 7);
}

TEST_F(ListSelectTest, ChoosingTheLanguagePromptSendsTheEmptyValueAndCloses) {
    screen->setDisplayList(ListSelectViewController::kLanguages);
    show();
    ASSERT_TRUE(screen->listTableView->tapRow({0, 0}));
    EXPECT_EQ(answers->chosen, (std::vector<ListAnswers::Choice>{{3, "언어선택", ""}}));
    pump();
    EXPECT_FALSE(host->presentedViewController());
}

TEST_F(ListSelectTest, MapTypesStartWithThePlainMap) {
    screen->setDisplayList(ListSelectViewController::kMapTypes);
    EXPECT_EQ(screen->nListCount, 4);
    show();
    ASSERT_TRUE(screen->listTableView->tapRow({0, 0}));
    EXPECT_EQ(answers->chosen, (std::vector<ListAnswers::Choice>{{1, "일반지도", "normal"}}));
}

TEST_F(ListSelectTest, DirectInputRowOpensTheInputAreaAndTheScreenStays) {
    screen->setDisplayList(ListSelectViewController::kGivenList, {"A", "DIRECT"});
    show();
    ASSERT_TRUE(screen->listTableView->tapRow({0, 1}));
    EXPECT_FALSE(screen->viewEditText->isHidden());
    EXPECT_TRUE(screen->listTableView->isHidden());
    EXPECT_TRUE(answers->chosen.empty());
    // Without the pump a dismissal still waiting in the main loop would go unnoticed and the next
    // check would pass wrongly.
    pump();
    EXPECT_EQ(host->presentedViewController(), screen);
}

TEST_F(ListSelectTest, ATapBesideTheListClosesAndCancels) {
    screen->setDisplayList(ListSelectViewController::kGivenList, {"A"});
    show();
    ASSERT_TRUE(screen->backTouchView->simulateTap());
    EXPECT_EQ(answers->cancels, 1);
    pump();
    EXPECT_FALSE(host->presentedViewController());
    EXPECT_TRUE(answers->chosen.empty());
}

}  // namespace
}  // namespace tavro
