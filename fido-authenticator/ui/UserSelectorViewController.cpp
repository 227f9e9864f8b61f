/*
 * Lets the user pick one entry from a list of names and reports the name with its key handle.
 * viewDidLoad lays out title, table and button bar, and the table then asks the controller for its
 * rows. The controller's selectedIndex ties the parts together: didSelectRow sets it, cellForRow
 * draws the mark from it and onButtonSelected uses it to look up the result. Accept stays disabled
 * until a row is chosen. The result reaches the delegate only after the screen has been dismissed.
 */
#include "fido-authenticator/ui/UserSelectorViewController.h"

#include "platform/foundation/Log.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/ui/Device.h"
#include "platform/ui/Font.h"

namespace fidoasm {

using platform::Color;
using platform::Rect;

namespace {

const Color kBlue = Color::rgba(0.01, 0.46, 0.82, 1);

}  // namespace

// ---- button bar ----------------------------------------------------------------------------

std::shared_ptr<ZOR_FIDO_ButtonsView> ZOR_FIDO_ButtonsView::initWithFrame(Rect frame) {
    // Everything is set up from outside on an object already owned by a shared_ptr, so the weak
    // pointer for the button actions can be taken at once. Callers should use this function, since
    // the constructor alone gives a bar without buttons.
    auto bar = std::make_shared<ZOR_FIDO_ButtonsView>(frame);
    const double b = frame.width();
    const bool korean = fidoScreensUseKorean();
    bar->setBackgroundColor(Color::white());
    std::weak_ptr<ZOR_FIDO_ButtonsView> weak = bar;

    // The two buttons share the width evenly: for b = 375, Cancel covers 18.67 to 182.5 and Accept
    // 192.5 to 356.33. In the bar of 116.67 that viewDidLoad creates, 33.33 above and a height of
    // 50 leave 33.34 below.
    bar->buttonCancel = std::make_shared<platform::Button>(platform::Button::Type::System,
                                                           Rect(18.67, 33.33, b / 2 - 23.67, 50));
    bar->buttonCancel->setTitle(std::string(korean ? "취소" : "Cancel"));
    bar->buttonCancel->setTitleColor(kBlue);
    bar->buttonCancel->layer().borderColor = kBlue;
    bar->buttonCancel->layer().borderWidth = 1;
    bar->buttonCancel->addAction(platform::ControlEvent::TouchUpInside, [weak](platform::Control& sender) {
        if (auto view = weak.lock()) view->transactionCanceled(&sender);
    });
    bar->addSubview(bar->buttonCancel);

    bar->buttonAccept = std::make_shared<platform::Button>(platform::Button::Type::System,
                                                           Rect(b / 2 + 5, 33.33, b / 2 - 23.67, 50));
    bar->buttonAccept->setTitle(std::string(korean ? "확인" : "Accept"));
    bar->buttonAccept->setTitleColor(Color::white());
    // The separate title colour for the disabled state matters from the start, because viewDidLoad
    // disables Accept until a row is picked.
    bar->buttonAccept->setTitleColor(Color::rgba(0.87, 0.93, 0.96, 1), platform::ControlState::kDisabled);
    bar->buttonAccept->setBackgroundColor(Color::rgba(0.08, 0.42, 0.74, 1));
    bar->buttonAccept->addAction(platform::ControlEvent::TouchUpInside, [weak](platform::Control& sender) {
        if (auto view = weak.lock()) view->transactionAccepted(&sender);
    });
    bar->addSubview(bar->buttonAccept);
    return bar;
}

// Only forwards the press. Whether a row is chosen is checked by the receiver in onButtonSelected.
void ZOR_FIDO_ButtonsView::transactionAccepted(platform::Control* sender) {
    auto target = delegate_.lock();
    if (sender && target) target->onButtonSelected(true);
}

void ZOR_FIDO_ButtonsView::transactionCanceled(platform::Control* sender) {
    auto target = delegate_.lock();
    if (sender && target) target->onButtonSelected(false);
}

// ---- the screen ----------------------------------------------------------------------------

ZOR_FIDO_UserSelectorViewController::ZOR_FIDO_UserSelectorViewController()
    : platform::ViewController("ZOR_FIDO_UserSelectorViewController") {}

// Uses the same address that viewDidLoad registers as owner, so both observers go with the screen.
ZOR_FIDO_UserSelectorViewController::~ZOR_FIDO_UserSelectorViewController() {
    platform::NotificationCenter::defaultCenter().removeObservers(static_cast<const void*>(this));
}

void ZOR_FIDO_UserSelectorViewController::viewDidLoad() {
    auto self = std::dynamic_pointer_cast<ZOR_FIDO_UserSelectorViewController>(shared_from_this());
    const Rect frame = platform::Screen::main().applicationFrame();
    const double w = frame.width();
    const double h = frame.height();
    view()->setBackgroundColor(Color::white());
    cellRowHeight = 60;
    // Reset before the table first loads, so the screen opens with no row marked.
    selectedIndex = -1;

    titleView = std::make_shared<platform::View>(Rect(0, frame.y(), w, 63.33));
    titleView->setBackgroundColor(Color::rgba(0.08, 0.39, 0.75, 1));
    titleLabel = std::make_shared<platform::Label>(Rect(18.67, 0, w - 37.34, 63.33));
    titleLabel->setBackgroundColor(Color::clear());
    titleLabel->textAlignment = platform::TextAlignment::Left;
    titleLabel->font = platform::Font::boldSystemFont(22.67);
    titleLabel->textColor = Color::rgba(0.98, 0.98, 0.98, 1);
    titleLabel->setText(fidoScreensUseKorean() ? "사용자 선택" : "Select User");
    titleView->addSubview(titleLabel);
    view()->addSubview(titleView);

    // The 180 taken from the height is the title's 63.33 plus the bar's 116.67, so the three parts
    // fill the frame exactly. With frame.y() = 20 and h = 647 the list runs from 83.33 to 550.33
    // and the bar from there to 667. Changing one height means changing the others.
    userSelectView = std::make_shared<platform::TableView>(Rect(frame.x(), frame.y() + 63.33, w, h - 180),
                                                           platform::TableView::Style::Plain);
    userSelectView->setAutoresizingMask(platform::Autoresizing::kFlexibleWidth |
                                        platform::Autoresizing::kFlexibleHeight);
    userSelectView->rowHeight = cellRowHeight;
    userSelectView->separatorStyle = platform::TableView::SeparatorStyle::None;
    userSelectView->setDataSource(std::static_pointer_cast<platform::TableViewDataSource>(self));
    userSelectView->setTableDelegate(std::static_pointer_cast<platform::TableViewDelegate>(self));
    view()->addSubview(userSelectView);
    // Comes after the data source is set, because the rows are fetched through it.
    userSelectView->reloadData();

    buttonsView = ZOR_FIDO_ButtonsView::initWithFrame(Rect(0, frame.y() + 63.33 + h - 180, w, 116.67));
    buttonsView->buttonAccept->setEnabled(false);
    buttonsView->setDelegate(std::static_pointer_cast<ZOR_FIDO_ButtonEventDelegate>(self));
    view()->addSubview(buttonsView);

    // The observers hold the screen weakly, so a registration does not keep it alive after it has
    // been dismissed.
    std::weak_ptr<ZOR_FIDO_UserSelectorViewController> weak = self;
    std::weak_ptr<void> owner = self;
    auto& center = platform::NotificationCenter::defaultCenter();
    center.addObserver(platform::kAppDidEnterBackground, owner, [weak](const platform::Notification&) {
        if (auto screen = weak.lock()) screen->didEnterBackground();
    });
    center.addObserver(platform::kAppDidBecomeActive, owner, [weak](const platform::Notification&) {
        if (auto screen = weak.lock()) screen->didBecomeActive();
    });
}

std::shared_ptr<platform::TableViewCell> ZOR_FIDO_UserSelectorViewController::cellForRow(platform::TableView& table,
                                                                                         platform::IndexPath indexPath) {
    // A new cell is built for each request instead of reusing an old one, so no ring or dot from
    // another row can remain in it.
    auto cell = std::make_shared<platform::TableViewCell>(platform::TableViewCell::Style::Default, "UserSelector");
    // Compared as signed numbers, so the initial -1 matches no row.
    const bool chosen = static_cast<int64_t>(indexPath.row) == selectedIndex;
    auto ring = std::make_shared<platform::View>(Rect(18.67, 15, 30, 30));
    ring->setClipsToBounds(true);
    // Half the side of 30 turns the square into a circle. The dot is 20 wide at offset 5, which
    // leaves 5 on each side, and its radius of 10 makes it round too.
    ring->layer().cornerRadius = 15;
    if (chosen) {
        ring->layer().borderColor = Color::rgba(0.06, 0.44, 0.82, 1);
        ring->layer().borderWidth = 2;
        auto dot = std::make_shared<platform::View>(Rect(5, 5, 20, 20));
        dot->setClipsToBounds(true);
        dot->layer().cornerRadius = 10;
        dot->setBackgroundColor(Color::rgba(0.08, 0.40, 0.75, 1));
        ring->addSubview(dot);
    } else {
        ring->layer().borderColor = Color::rgba(0.76, 0.76, 0.76, 1);
        ring->layer().borderWidth = 1.5;
    }
    cell->contentView()->addSubview(ring);

    auto name = std::make_shared<platform::Label>(Rect(74.67, 15, cell->frame().width() - 74.67 + 26, 30));
    // A row beyond the end of the list gets an empty name instead of an access out of range.
    name->setText(indexPath.row < userList_.size() ? userList_[indexPath.row].first : std::string());
    name->font = platform::Font::boldSystemFont(18.67);
    name->textColor = Color::rgba(0.33, 0.33, 0.33, 1);
    cell->contentView()->addSubview(name);

    // Drawn by hand because the table's own separators are switched off. With a row height of 60
    // it sits at 59 and fills the last unit of the row.
    auto separator = std::make_shared<platform::View>(Rect(18.67, cellRowHeight - 1, table.frame().width() - 37.34, 1));
    separator->layer().borderWidth = 1;
    separator->layer().borderColor = Color::rgba(0.85, 0.85, 0.85, 1);
    cell->contentView()->addSubview(separator);
    return cell;
}

// The first choice enables Accept and gives it the active blue; later ones only move the mark. The
// index has to be stored before reloadData, since the cells are redrawn from it, which also clears
// the mark of the previous row.
void ZOR_FIDO_UserSelectorViewController::didSelectRow(platform::TableView&, platform::IndexPath indexPath) {
    if (!buttonsView->buttonAccept->isEnabled()) {
        buttonsView->buttonAccept->setEnabled(true);
        buttonsView->buttonAccept->setBackgroundColor(kBlue);
    }
    selectedIndex = static_cast<int64_t>(indexPath.row);
    userSelectView->reloadData();
}

void ZOR_FIDO_UserSelectorViewController::onButtonSelected(bool accepted) {
    auto target = delegate_.lock();
    if (!target) return;
    std::optional<std::string> name;
    std::optional<Bytes> keyHandle;
    if (accepted) {
        // Accepting without a valid choice leaves the screen open and reports nothing. With three
        // users, indexes 0 to 2 pass, while -1 and 3 return here.
        if (selectedIndex < 0 || static_cast<size_t>(selectedIndex) >= userList_.size()) return;
        name = userList_[static_cast<size_t>(selectedIndex)].first;
        keyHandle = userList_[static_cast<size_t>(selectedIndex)].second;
        // Logs only the position, not the user name or the key handle.
        platform::logInfo("UserSelector", "selected : " + std::to_string(selectedIndex));
    }
    // The completion holds copies of name and key handle, so it does not depend on the list any
    // more. The delegate is held weakly and looked up again, so one that goes away during the
    // dismissal is simply not called.
    std::weak_ptr<ZOR_FIDO_UserSelectorDelegate> weakTarget = target;
    dismiss(true, [weakTarget, name, keyHandle]() {
        if (auto delegate = weakTarget.lock()) delegate->onUserSelectCompleted(name, keyHandle);
    });
}

// Hides the user names and the buttons while the title bar stays visible. The null checks cover a
// call made before viewDidLoad has created the views.
void ZOR_FIDO_UserSelectorViewController::didEnterBackground() {
    if (userSelectView) userSelectView->setHidden(true);
    if (buttonsView) buttonsView->setHidden(true);
}

void ZOR_FIDO_UserSelectorViewController::didBecomeActive() {
    if (userSelectView) userSelectView->setHidden(false);
    if (buttonsView) buttonsView->setHidden(false);
}

}  // namespace fidoasm
