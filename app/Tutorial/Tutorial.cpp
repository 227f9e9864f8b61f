/*
 * Leads the user from the permission guide through swiped tutorial pages to the main screen. The
 * guide's button replaces the window's root with the tutorial, which hosts a page controller and
 * serves as its data source and delegate. Pages are made on demand from two parallel lists, and
 * the index stored in a page tells the tutorial where the user is. Closing stores a flag in the
 * user defaults and presents the main controller. Scenes come from the storyboard registry, so
 * registerTutorialStoryboard has to run before a screen is instantiated.
 */
#include "app/Tutorial/Tutorial.h"

#include "app/AppLog.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/ui/Application.h"
#include "platform/ui/Device.h"
#include "platform/ui/Image.h"
#include "platform/ui/Storyboard.h"
#include "platform/ui/Window.h"

namespace app {

namespace {

constexpr const char kStoryboard[] = "Tutorial";
constexpr const char kTutorialSeenKey[] = "TUTORIAL";

// Gives a controller a shared pointer to itself. A shared_ptr must already own the controller, so
// this is called from loadView or later, not from a constructor, where shared_from_this throws.
// The result is null when the controller is not a T.
template <class T>
std::shared_ptr<T> selfAs(platform::ViewController& controller) {
    return std::dynamic_pointer_cast<T>(controller.shared_from_this());
}

std::shared_ptr<platform::ViewController> instantiate(const std::string& storyboard, const std::string& identifier) {
    auto board = platform::Storyboard::named(storyboard);
    return board ? board->instantiateViewController(identifier) : nullptr;
}

std::shared_ptr<platform::View> screenSizedView() {
    return std::make_shared<platform::View>(platform::Screen::main().bounds());
}

}  // namespace

// --- Permission guide ---------------------------------------------------------------------

PermissionCell::PermissionCell() : platform::TableViewCell(Style::Default, kReuseIdentifier) {
    auto icon = std::make_shared<platform::ImageView>(platform::Rect(16, 16, 40, 40));
    auto title = std::make_shared<platform::Label>(platform::Rect(72, 12, 240, 22));
    auto desc = std::make_shared<platform::Label>(platform::Rect(72, 36, 240, 40));
    desc->numberOfLines = 0;
    contentView()->addSubview(icon);
    contentView()->addSubview(title);
    contentView()->addSubview(desc);
    authIcon = icon;
    authTitle = title;
    authDesc = desc;
}

PermissionViewController::PermissionViewController() : platform::ViewController("PermissionViewController") {}

void PermissionViewController::loadView() {
    auto root = screenSizedView();
    const auto bounds = root->bounds();
    // Leaves 120 points above the table and 100 below it for the button. On a screen 800 high the
    // table spans 120 to 700 and the button 720 to 770.
    auto table = std::make_shared<platform::TableView>(platform::Rect(0, 120, bounds.width(), bounds.height() - 220),
                                                       platform::TableView::Style::Plain);
    table->rowHeight = 88;
    table->registerCell(PermissionCell::kReuseIdentifier, [](const std::string&) {
        return std::static_pointer_cast<platform::TableViewCell>(std::make_shared<PermissionCell>());
    });
    auto next = std::make_shared<platform::Button>(platform::Button::Type::System,
                                                   platform::Rect(16, bounds.height() - 80, bounds.width() - 32, 50));
    next->setTitle("다음");
    // A strong capture would make a cycle: the controller holds its view, the view holds the
    // button and the button holds this action.
    std::weak_ptr<PermissionViewController> weakSelf = selfAs<PermissionViewController>(*this);
    next->addAction(platform::ControlEvent::TouchUpInside, [weakSelf](platform::Control& sender) {
        if (auto self = weakSelf.lock()) self->nextButtonAction(static_cast<platform::Button&>(sender));
    });
    root->addSubview(table);
    root->addSubview(next);
    permissionTableview = table;
    nextButton = next;
    setView(root);
}

// Fills the list before the table gets its data source, so the first row count it asks for already
// covers both entries.
void PermissionViewController::viewDidLoad() {
    list.push_back({"블루투스", "비콘(블루투스)을 이용하여 병원 내에 있는 진료 관련 서비스를 받을 수 있습니다.",
                    "authorization_bluetooth"});
    list.push_back({"알림", "진료 서비스와 관련된 알림메시지를 받을 수 있습니다.", "authorization_alert"});
    if (auto table = permissionTableview.lock()) {
        auto self = selfAs<PermissionViewController>(*this);
        table->setTableDelegate(std::static_pointer_cast<platform::TableViewDelegate>(self));
        table->setDataSource(std::static_pointer_cast<platform::TableViewDataSource>(self));
    }
}

size_t PermissionViewController::numberOfRows(platform::TableView&, size_t) { return list.size(); }

// A dequeued cell may still carry another row's content, so title, description and image are all
// set again. The cast gives null for no cell or one of another class, and a new cell is used then.
std::shared_ptr<platform::TableViewCell> PermissionViewController::cellForRow(platform::TableView& tableView,
                                                                             platform::IndexPath indexPath) {
    auto cell = std::dynamic_pointer_cast<PermissionCell>(tableView.dequeueReusableCell(PermissionCell::kReuseIdentifier));
    if (!cell) cell = std::make_shared<PermissionCell>();
    if (indexPath.row >= list.size()) return cell;
    const PermissionModel& row = list[indexPath.row];
    if (auto title = cell->authTitle.lock()) title->setText(row.title);
    if (auto desc = cell->authDesc.lock()) desc->setText(row.desc);
    if (auto icon = cell->authIcon.lock()) icon->setImage(platform::Image::named(row.icon));
    return cell;
}

// Both the tutorial and the window are checked before anything changes, so a failure leaves the
// guide on screen and its button can be tapped again.
void PermissionViewController::nextButtonAction(platform::Button&) {
    auto tutorial = instantiate(kStoryboard, "TutorialMasterVC");
    auto window = platform::Application::shared().keyWindow();
    if (!tutorial || !window) return;
    window->setRootViewController(tutorial);
    window->makeKeyAndVisible();
}

// --- Pages --------------------------------------------------------------------------------

TutorialContentsVC::TutorialContentsVC() : platform::ViewController("TutorialContentsVC") {}

void TutorialContentsVC::loadView() {
    auto root = screenSizedView();
    const auto bounds = root->bounds();
    auto background = std::make_shared<platform::ImageView>(bounds);
    background->setContentMode(platform::ContentMode::ScaleAspectFill);
    auto ring = std::make_shared<platform::ImageView>(platform::Rect(bounds.midX() - 60, 160, 120, 120));
    auto title = std::make_shared<platform::Label>(platform::Rect(24, 320, bounds.width() - 48, 60));
    title->numberOfLines = 0;
    title->textAlignment = platform::TextAlignment::Center;
    root->addSubview(background);
    root->addSubview(ring);
    root->addSubview(title);
    bgImageView = background;
    circle = ring;
    titleLabel = title;
    setView(root);
}

// Reads imageFile once, so the name has to be set before the view is first loaded;
// contentViewController does that right after creating the page.
void TutorialContentsVC::viewDidLoad() {
    auto background = bgImageView.lock();
    if (background && imageFile) background->setImage(platform::Image::named(*imageFile));
}

// --- Tutorial -----------------------------------------------------------------------------

TutorialMasterVC::TutorialMasterVC() : platform::ViewController("TutorialMasterVC") {}

void TutorialMasterVC::loadView() {
    auto root = screenSizedView();
    root->setBackgroundColor(platform::Color::white());
    const auto bounds = root->bounds();
    // Hidden and disabled until the last page is reached.
    auto button = std::make_shared<platform::Button>(platform::Button::Type::Custom,
                                                     platform::Rect(bounds.width() - 64, 44, 48, 48));
    button->setTitle("닫기");
    button->setHidden(true);
    button->setEnabled(false);
    std::weak_ptr<TutorialMasterVC> weakSelf = selfAs<TutorialMasterVC>(*this);
    button->addAction(platform::ControlEvent::TouchUpInside, [weakSelf](platform::Control& sender) {
        if (auto self = weakSelf.lock()) self->close(static_cast<platform::Button&>(sender));
    });
    root->addSubview(button);
    closeBtn = button;
    setView(root);
}

// Order matters: data source and delegate come first, so that questions asked while the first page
// is installed reach this object. Containment then follows the UIKit order of addChild, the
// child's view and didMoveToParent.
void TutorialMasterVC::viewDidLoad() {
    pageVC = std::dynamic_pointer_cast<platform::PageViewController>(instantiate(kStoryboard, "PageVC"));
    configurePageControlAppearance();
    if (!pageVC) return;
    auto self = selfAs<TutorialMasterVC>(*this);
    pageVC->setDataSource(std::static_pointer_cast<platform::PageViewControllerDataSource>(self));
    pageVC->setDelegate(std::static_pointer_cast<platform::PageViewControllerDelegate>(self));
    std::vector<std::shared_ptr<platform::ViewController>> first;
    if (auto page = contentViewController(0)) first.push_back(page);
    pageVC->setViewControllers(first, platform::PageViewController::NavigationDirection::Forward, true);
    const auto bounds = view()->bounds();
    pageVC->view()->setFrame(platform::Rect(0, 0, bounds.width(), bounds.height()));
    addChild(pageVC);
    // The page view is as large as its parent and would cover the button that loadView added,
    // which is why that button is added again after it.
    view()->addSubview(pageVC->view());
    // The close button lies above the pages.
    if (auto button = closeBtn.lock()) view()->addSubview(button);
    pageVC->didMoveToParent(self);
}

void TutorialMasterVC::configurePageControlAppearance() {
    platform::PageControl::Appearance appearance;
    appearance.currentPageIndicatorTintColor = platform::Color::fromRGB(0x00d5b5);
    appearance.pageIndicatorTintColor = platform::Color::fromRGB(0xe8e8e8);
    appearance.backgroundColor = platform::Color::white();
    platform::PageControl::setAppearanceWhenContainedIn(className(), appearance);
}

// Makes a new page on each call and fills it before its view loads. The titles set the limit: with
// three of them, indexes 0 to 2 give a page and 3 gives null, which tells the page controller that
// there is no neighbour.
std::shared_ptr<TutorialContentsVC> TutorialMasterVC::contentViewController(size_t index) {
    if (contentTitles.empty() || index >= contentTitles.size()) return nullptr;
    auto page = std::dynamic_pointer_cast<TutorialContentsVC>(instantiate(kStoryboard, "ContentsVC"));
    if (!page) return nullptr;
    page->titleText = contentTitles[index];
    // The images may be fewer than the titles; a page without one shows nothing.
    if (index < contentImages.size()) page->imageFile = contentImages[index];
    page->pageIndex = static_cast<int>(index);
    return page;
}

// From page 2 this gives page 1; from page 0 it gives null, so swiping back stops there.
std::shared_ptr<platform::ViewController> TutorialMasterVC::viewControllerBefore(
    platform::PageViewController&, const std::shared_ptr<platform::ViewController>& page) {
    auto contents = std::dynamic_pointer_cast<TutorialContentsVC>(page);
    if (!contents || !contents->pageIndex || *contents->pageIndex <= 0) return nullptr;
    return contentViewController(static_cast<size_t>(*contents->pageIndex - 1));
}

// Here the number of images sets the limit, and contentViewController then applies that of the
// titles, so the shorter list ends the tutorial. With three of each, page 1 leads to page 2, while
// page 2 makes next 3 and gives null.
std::shared_ptr<platform::ViewController> TutorialMasterVC::viewControllerAfter(
    platform::PageViewController&, const std::shared_ptr<platform::ViewController>& page) {
    auto contents = std::dynamic_pointer_cast<TutorialContentsVC>(page);
    if (!contents || !contents->pageIndex || *contents->pageIndex < 0) return nullptr;
    const size_t next = static_cast<size_t>(*contents->pageIndex) + 1;
    if (next >= contentImages.size()) return nullptr;
    return contentViewController(next);
}

void TutorialMasterVC::didFinishAnimating(platform::PageViewController&, bool,
                                          const std::vector<std::shared_ptr<platform::ViewController>>& previous,
                                          bool) {
    if (previous.empty()) return;
    auto from = std::dynamic_pointer_cast<TutorialContentsVC>(previous.front());
    if (!from || !from->pageIndex) return;
    // The page being left has to be the second to last: with three images, index 1 gives 1 + 2 =
    // 3. Adding 2 to the index, instead of taking 2 from the size, avoids unsigned wrap-around
    // when the list holds fewer than two images.
    if (static_cast<size_t>(*from->pageIndex) + 2 != contentImages.size()) return;
    if (auto button = closeBtn.lock()) {
        button->setHidden(false);
        button->setEnabled(true);
    }
}

void TutorialMasterVC::close(platform::Button&) { closeTutorial(); }

// The flag is stored before the main controller is created, so it stays set even when that fails
// and the tutorial remains on screen.
void TutorialMasterVC::closeTutorial() {
    auto& defaults = platform::UserDefaults::standard();
    defaults.set(kTutorialSeenKey, true);
    defaults.synchronize();
    auto main = instantiate("Main", "VelmoraViewController");
    if (!main) {
        APP_PRINT("can't get instance of ViewController");
        return;
    }
    main->setModalPresentationStyle(platform::ModalPresentationStyle::FullScreen);
    present(main, true);
}

// The names must match those given to instantiate. PageVC must also stay a PageViewController,
// since TutorialMasterVC::viewDidLoad casts to that type and installs no pages when the cast
// fails.
void registerTutorialStoryboard() {
    platform::Storyboard::registerScene(kStoryboard, "TutorialMasterVC",
                                        [] { return std::make_shared<TutorialMasterVC>(); });
    platform::Storyboard::registerScene(kStoryboard, "PageVC",
                                        [] { return std::make_shared<platform::PageViewController>("PageVC"); });
    platform::Storyboard::registerScene(kStoryboard, "ContentsVC",
                                        [] { return std::make_shared<TutorialContentsVC>(); });
    platform::Storyboard::registerScene(kStoryboard, "PermissionViewController",
                                        [] { return std::make_shared<PermissionViewController>(); });
}

}  // namespace app
