/*
 * Presents a centred selection list over a dimmed backdrop and hands the chosen name and value,
 * with the list's type, to the delegate. All entries sit in one flat array of name and value
 * pairs, so row r reads elements 2r and 2r + 1, and the row count is half the array's size. The
 * list can be filled before or after the view loads: viewDidLoad lays out what is already there,
 * and a later fill lays itself out again. Choosing a row or tapping the backdrop closes the
 * screen, except for the direct input entry, which swaps the list for a text box.
 */
#include "positioning/MapScreen/ListSelectViewController.h"

#include "platform/ui/Device.h"
#include "platform/ui/GestureRecognizer.h"

namespace tavro {

using platform::Rect;

namespace {
constexpr double kListSideMargin = 20;
}  // namespace

const std::vector<std::pair<std::string, std::string>>& ListSelectViewController::mapTypePresets() {
    // Built once on first use and never destroyed, so the returned reference stays valid even
    // while the program is shutting down.
    static const auto* presets = new std::vector<std::pair<std::string, std::string>>{
        {"본관 지도", "MAIN"},
        {"별관 지도", "ANNEX"},
        {"주차장 지도", "PARKING"},
    };
    return *presets;
}

ListSelectViewController::ListSelectViewController() : platform::ViewController("ListSelectViewController") {}

void ListSelectViewController::loadView() {
    const Rect screen = platform::Screen::main().bounds();
    auto root = std::make_shared<platform::View>(screen);
    root->setBackgroundColor(platform::Color::clear());

    // Added first so that it lies beneath the list and the text box, and taps on those don't land
    // on it.
    backTouchView = std::make_shared<platform::View>(Rect(0, 0, screen.width(), screen.height()));
    backTouchView->setBackgroundColor(platform::Color::black().withAlpha(0.5));
    root->addSubview(backTouchView);

    const double width = screen.width() - 2 * kListSideMargin;
    // The height stays 0 until layoutList works it out from the number of entries.
    listTableView = std::make_shared<platform::TableView>(Rect(kListSideMargin, 0, width, 0),
                                                          platform::TableView::Style::Plain);
    listTableView->setBackgroundColor(platform::Color::white());
    listTableView->rowHeight = kRowHeight;
    root->addSubview(listTableView);

    // Hidden until didSelectRow meets the direct input value.
    viewEditText = std::make_shared<platform::View>(Rect(kListSideMargin, screen.height() / 2 - 30, width, 60));
    viewEditText->setBackgroundColor(platform::Color::white());
    viewEditText->setHidden(true);
    textFieldByViewEdit = std::make_shared<platform::TextField>(Rect(10, 10, width - 20, 40));
    viewEditText->addSubview(textFieldByViewEdit);
    root->addSubview(viewEditText);

    setView(root);
}

void ListSelectViewController::viewDidLoad() {
    platform::ViewController::viewDidLoad();
    bDirectInput = false;
    auto self = std::static_pointer_cast<ListSelectViewController>(shared_from_this());
    std::weak_ptr<ListSelectViewController> weak = self;
    // The recognizer sits on the backdrop, not on the root view, so tapping a row isn't taken as a
    // cancel. It holds the screen weakly, since the screen owns the backdrop.
    backTouchView->addGestureRecognizer(std::make_shared<platform::GestureRecognizer>(
        platform::GestureRecognizer::Kind::Tap, [weak](platform::GestureRecognizer&) {
            if (auto screen = weak.lock()) screen->singleTapGestureCaptured();
        }));
    listTableView->setDataSource(std::static_pointer_cast<platform::TableViewDataSource>(self));
    listTableView->setTableDelegate(std::static_pointer_cast<platform::TableViewDelegate>(self));
    layoutList();
}

void ListSelectViewController::singleTapGestureCaptured() {
    // Dismissing may drop the last outside reference to this screen, and delegate_ is still read
    // afterwards.
    auto keep = shared_from_this();
    dismiss(false);
    if (delegate_) delegate_->cancelListItem();
}

// Replaces the entries for the given type and recounts the rows. The map types give the normal map
// plus three presets: 8 strings, so 4 rows. New cases must add strings in pairs, or the names and
// values of later rows shift.
void ListSelectViewController::setDisplayList(int32_t type, const std::vector<std::string>& subSp) {
    switch (type) {
    case kMapTypes:
        pickerDataArray = {"일반지도", "normal"};
        for (const auto& [label, code] : mapTypePresets()) {
            pickerDataArray.push_back(label);
            pickerDataArray.push_back(code);
        }
        break;
    case kGivenList:
        pickerDataArray.clear();
        // Each given string serves as both name and value, so the delegate receives it twice. An
        // empty subSp gives a list without rows.
        for (const auto& element : subSp) {
            pickerDataArray.push_back(element);
            pickerDataArray.push_back(element);
        }
        break;
    case kLanguages:
        pickerDataArray = {"언어선택", "",    "자동언어", "AUTO",   "국문",     "KOR",   "영문",
                           "ENG",      "일문", "JAN",      "중문간체", "CHINAG", "중문번체", "CHINAB"};
        break;
    // A type not listed above leaves the entries as they were, while displayList still takes the
    // new number.
    default:
        break;
    }
    displayList = type;
    nListCount = static_cast<int32_t>(pickerDataArray.size() / 2);
    nMaxListCount = kMaxListCount;
    // Before the view is loaded only the data is kept; viewDidLoad does the layout later.
    if (isViewLoaded()) layoutList();
}

// Sizes the table to its entries, up to nMaxListCount rows, and bounces only when there are more.
// With 7 entries and a limit of 5, the frame is 5 rows high and the content 7.
void ListSelectViewController::layoutList() {
    if (!listTableView) return;
    const bool scrolls = nListCount > nMaxListCount;
    const double height = (scrolls ? nMaxListCount : nListCount) * kRowHeight;
    listTableView->isScrollEnabled = true;
    listTableView->bounces = scrolls;
    listTableView->heightConstraint = platform::View::SizeConstraint{height, true};
    // Centred on the screen, as the constraint places it.
    const Rect screen = view()->bounds();
    Rect frame = listTableView->frame();
    // Only the top and height change: a 200 point list on a 600 point screen starts at (600 - 200)
    // / 2 = 200.
    listTableView->setFrame(Rect(frame.x(), (screen.height() - height) / 2, frame.width(), height));
    listTableView->contentSize = platform::Size{frame.width(), nListCount * kRowHeight};
    listTableView->reloadData();
}

// Gives 0 as long as layoutList hasn't set a constraint.
double ListSelectViewController::tableViewHeightConstraint() const {
    return listTableView && listTableView->heightConstraint ? listTableView->heightConstraint->constant : 0;
}

size_t ListSelectViewController::numberOfRows(platform::TableView&, size_t) {
    return nListCount > 0 ? static_cast<size_t>(nListCount) : 0;
}

std::shared_ptr<platform::TableViewCell> ListSelectViewController::cellForRow(platform::TableView& tableView,
                                                                              platform::IndexPath indexPath) {
    // A reused cell may still show another row, so the text is set on every path, to an empty one
    // if the index is out of range.
    auto cell = tableView.dequeueReusableCell(kCellIdentifier);
    if (!cell) cell = std::make_shared<platform::TableViewCell>(platform::TableViewCell::Style::Default, kCellIdentifier);
    auto label = cell->textLabel();
    const size_t nameIndex = indexPath.row * 2;
    label->setText(nameIndex < pickerDataArray.size() ? pickerDataArray[nameIndex] : "");
    label->textAlignment = platform::TextAlignment::Center;
    label->adjustsFontSizeToFitWidth = true;
    return cell;
}

void ListSelectViewController::didSelectRow(platform::TableView& tableView, platform::IndexPath indexPath) {
    tableView.deselectRow(indexPath, true);
    const size_t nameIndex = indexPath.row * 2;
    // Both halves of the pair must exist; row 1 needs elements 2 and 3.
    if (nameIndex + 1 >= pickerDataArray.size()) return;
    // Copies, so a delegate that calls setDisplayList while answering can't change the strings it
    // was given.
    const std::string name = pickerDataArray[nameIndex];
    const std::string value = pickerDataArray[nameIndex + 1];
    // Direct input neither calls the delegate nor closes the screen; it only shows the text box in
    // place of the list.
    if (value == kDirectValue) {
        viewEditText->setHidden(false);
        listTableView->setHidden(true);
        return;
    }
    // The delegate may let go of this screen during its answer, and dismiss still has to run on
    // it. Here the answer comes before the dismissal, the reverse of the cancel path.
    auto keep = shared_from_this();
    if (delegate_) delegate_->selectedListItem(displayList, name, value);
    dismiss(false);
}

}  // namespace tavro
