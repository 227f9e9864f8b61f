/*
 * Runs the map screen: it builds the views in code, has the object behind wayvell() show the map,
 * and lets the user choose a start and an end for simulated guidance. loadView makes the controls,
 * viewDidLoad connects them and ends in mapInitialized, which opens floor 1 and fills the floor
 * table. The chosen points live in startIdx and endIdx as node numbers, with -1 for a current
 * position not yet resolved; the search list, setPlaceInfo and setPlaceName write them and
 * startNavi uses them. isNaviMode decides whether the search button starts or stops guidance.
 */
#include "wayfinding-framework/WV_MapViewController.h"

#include <algorithm>

#include "platform/foundation/Log.h"
#include "platform/ui/Device.h"
#include "platform/ui/GestureRecognizer.h"
#include "platform/ui/Storyboard.h"
#include "wayfinding-framework/FrameworkResources.h"
#include "wayfinding-framework/ResourceNames.h"
#include "wayfinding-framework/WVMap.h"
#include "wayfinding-framework/Wayvell.h"
#include "wayfinding-framework/engine/WV_CommonUtil.h"

namespace wayvell {
namespace {

constexpr const char* kWvMapViewControllerTag = "WV_MapViewController";
constexpr const char* kNaviTitle = "[모의주행]";
constexpr const char* kPositionTitle = "[현위치]";
constexpr const char* kHandicappedTitle = "[장애인모드]";
// Used for both tables; showFloorView also multiplies it by the number of floors to size the floor
// table.
constexpr double kRowHeight = 50;
const platform::Color kBlue = platform::Color::rgba(0, 122.0 / 255, 1);

// A missing key, a value that is neither text nor number, and a dict that is no dictionary all
// give an empty text, so labels can take the result unchecked.
std::string textOf(const platform::Json& dict, const char* key) {
    return dict.is_object() && dict.contains(key) ? formatValue(dict[key]).value_or("") : "";
}

template <class T>
std::shared_ptr<T> control(platform::Rect frame) {
    auto view = std::make_shared<T>();
    view->setFrame(frame);
    return view;
}

std::shared_ptr<platform::Button> button(platform::Rect frame, const std::string& title = "") {
    auto b = std::make_shared<platform::Button>(platform::Button::Type::Custom, frame);
    if (!title.empty()) b->setTitle(title);
    return b;
}

}  // namespace

// Storyboard and scene share one name, and the scene is also the initial one, so opening the
// storyboard without naming a scene gives this controller.
void WV_MapViewController::registerScene() {
    platform::Storyboard::registerScene(kStoryboard, kStoryboard,
                                        [] { return std::make_shared<WV_MapViewController>(); });
    platform::Storyboard::setInitialScene(kStoryboard, kStoryboard);
}

WV_MapViewController::WV_MapViewController() : platform::ViewController("WV_MapViewController") {}

// Works only once a shared_ptr owns the controller, so it must not be called from the constructor.
std::shared_ptr<WV_MapViewController> WV_MapViewController::self() {
    return std::static_pointer_cast<WV_MapViewController>(shared_from_this());
}

// Exact match of two portrait sizes, 375x812 and 414x896; other screens, and these two turned
// sideways, get the plain layout.
bool WV_MapViewController::hasNotch() {
    const auto size = platform::Screen::main().bounds().size;
    return (size.width == 375 && size.height == 812) || (size.width == 414 && size.height == 896);
}

// On 375x812 the map runs from 44 to 731 and leaves 81 below it; on 375x667 it runs from 20 to 622
// and leaves 45.
platform::Rect WV_MapViewController::mapFrame() {
    const auto size = platform::Screen::main().bounds().size;
    if (hasNotch()) return platform::Rect(0, 44, size.width, size.height - 125);
    return platform::Rect(0, 20, size.width, size.height - 65);
}

// The layout: what a layout file would hold, made in code.
void WV_MapViewController::loadView() {
    const auto size = platform::Screen::main().bounds().size;
    const double top = hasNotch() ? 44 : 20;
    auto root = std::make_shared<platform::View>(platform::Rect(0, 0, size.width, size.height));
    root->setBackgroundColor(platform::Color::white());
    setView(root);
    mainView = root;
    searchView = control<platform::View>(platform::Rect(0, top, size.width, 100));
    inputStart = control<platform::TextField>(platform::Rect(10, 8, size.width - 100, 40));
    inputEnd = control<platform::TextField>(platform::Rect(10, 52, size.width - 100, 40));
    btnSearch = button(platform::Rect(size.width - 85, 30, 75, 40), "모의주행");
    searchView->addSubview(inputStart);
    searchView->addSubview(inputEnd);
    searchView->addSubview(btnSearch);
    lbName = control<platform::Label>(platform::Rect(60, size.height - 70, size.width - 120, 30));
    // The frame is provisional: textFieldShouldBeginEditing moves the list to the field being
    // edited before showing it.
    listView = std::make_shared<platform::TableView>(platform::Rect(0, 0, size.width, 200), platform::TableView::Style::Plain);
    listView->setHidden(true);
    // Only the start size; showFloorView sets the height from the number of floors.
    floorView = std::make_shared<platform::TableView>(platform::Rect(10, 135, 50, 50), platform::TableView::Style::Plain);
    // Starts where the 100 high search view ends. It stays hidden until displayGuide has something
    // to show.
    guideView = control<platform::View>(platform::Rect(0, top + 100, size.width, 60));
    guideView->setHidden(true);
    ivGuide = control<platform::ImageView>(platform::Rect(10, 10, 40, 40));
    lbGuide = control<platform::Label>(platform::Rect(60, 10, size.width - 70, 40));
    guideView->addSubview(ivGuide);
    guideView->addSubview(lbGuide);
    speedView = control<platform::View>(platform::Rect(size.width - 60, size.height - 250, 50, 50));
    btnLocation = button(platform::Rect(size.width - 60, size.height - 190, 50, 50));
    btnRotation = button(platform::Rect(size.width - 60, size.height - 130, 50, 50));
    btnHandicapped = button(platform::Rect(10, size.height - 190, 50, 50));
    btnSpeed = button(platform::Rect(size.width - 60, size.height - 250, 50, 50), "X1");
    btnClose = button(platform::Rect(size.width - 50, top + 110, 40, 40), "X");
    // Covers the whole screen while waitAndStart waits for a position, so the controls below are
    // out of reach then.
    loadingView = control<platform::View>(platform::Rect(0, 0, size.width, size.height));
    loadingView->setHidden(true);
    // Later views lie on top. btnSpeed shares its frame with speedView and btnClose overlaps the
    // guide view, so both buttons must follow those views.
    for (const auto& v : std::vector<std::shared_ptr<platform::View>>{
             searchView, lbName, listView, floorView, guideView, speedView, btnLocation, btnRotation, btnHandicapped,
             btnSpeed, btnClose, loadingView})
        root->addSubview(v);

    // The controller owns the buttons through its view, so a strong pointer in their actions would
    // keep both alive for good.
    std::weak_ptr<WV_MapViewController> weak = self();
    auto bind = [weak](void (WV_MapViewController::*action)()) {
        return [weak, action](platform::Control&) {
            if (auto s = weak.lock()) ((*s).*action)();
        };
    };
    // The same button also ends guidance: startNavi turns to stopNavi while isNaviMode is set.
    btnSearch->addAction(platform::ControlEvent::TouchUpInside, bind(&WV_MapViewController::startNavi));
    btnLocation->addAction(platform::ControlEvent::TouchUpInside, bind(&WV_MapViewController::setCurrentLocation));
    btnRotation->addAction(platform::ControlEvent::TouchUpInside, bind(&WV_MapViewController::setRotation));
    btnHandicapped->addAction(platform::ControlEvent::TouchUpInside, bind(&WV_MapViewController::setHandicapped));
    btnSpeed->addAction(platform::ControlEvent::TouchUpInside, bind(&WV_MapViewController::setSpeed));
    btnClose->addAction(platform::ControlEvent::TouchUpInside, bind(&WV_MapViewController::closeMapView));
}

void WV_MapViewController::viewDidLoad() {
    auto me = self();
    listArray = platform::Json::array();
    std::weak_ptr<WV_MapViewController> weak = me;
    for (const auto& field : {inputStart, inputEnd}) {
        field->setDelegate(std::weak_ptr<platform::TextFieldDelegate>(me));
        // The cast holds because this action is added to the two text fields only.
        field->addAction(platform::ControlEvent::EditingChanged, [weak](platform::Control& c) {
            if (auto s = weak.lock()) s->textFieldDidChange(static_cast<platform::TextField&>(c));
        });
    }
    // This controller serves both tables; the callbacks tell them apart by comparing the table's
    // address with floorView.
    for (const auto& table : {listView, floorView}) {
        table->setDataSource(std::weak_ptr<platform::TableViewDataSource>(me));
        table->setTableDelegate(std::weak_ptr<platform::TableViewDelegate>(me));
        table->rowHeight = kRowHeight;
    }
    for (const std::shared_ptr<platform::View>& v : std::vector<std::shared_ptr<platform::View>>{
             listView, floorView, btnLocation, btnRotation, btnHandicapped, btnSpeed, btnClose})
        v->layer().borderColor = platform::Color::lightGray();
    // Comes last because it reloads the floor table, which needs its data source, and writes to
    // the start field.
    mapInitialized();
}

// Gives the row in the order of getMapList, not in the sorted floorArray. No match also gives 0,
// so the first map is the fallback, and a caller must still check for an empty list.
size_t WV_MapViewController::getMapNo() const {
    if (!wayvell()) return 0;
    const auto maps = wayvell()->getMapList();
    for (size_t i = 0; i < maps.size(); ++i)
        if (intOf(maps[i], "floor") == nowFloor) return i;
    return 0;
}

void WV_MapViewController::mapInitialized() {
    if (!wayvell()) return;
    const auto maps = wayvell()->getMapList();
    platform::logDebug(kWvMapViewControllerTag, "mapList : " + std::to_string(maps.size()) + " maps");
    // Set first, since getMapNo looks for the map of this floor.
    nowFloor = 1;
    const size_t row = getMapNo();
    // With an empty list getMapNo still returns 0, which is no valid row; the index then falls
    // back to 0.
    mapIdx = row < maps.size() ? intOf(maps[row], "index") : 0;
    wayvell()->initMap(mapIdx);
    wayvell()->addMapView(self(), mapFrame());
    auto info = wayvell()->getMapInfo(mapIdx);
    lbName->setText(info ? textOf(*info, "name") : "");
    showFloorView(mapIdx);
    // The map view has been added after the controls, so they are raised above it again. The order
    // counts: each raised view covers those before it, and loadingView ends on top.
    for (const std::shared_ptr<platform::View>& v : std::vector<std::shared_ptr<platform::View>>{
             searchView, guideView, listView, floorView, btnLocation, btnRotation, btnHandicapped, btnSpeed, btnClose,
             loadingView})
        view()->bringSubviewToFront(v);
    // Finds the first scroll view that is no table and makes a tap on it close the search list.
    // Tables are passed over, so tapping a row does not run tapHandler.
    for (const auto& subview : view()->subviews()) {
        if (auto scroll = std::dynamic_pointer_cast<platform::ScrollView>(subview);
            scroll && !std::dynamic_pointer_cast<platform::TableView>(subview)) {
            std::weak_ptr<WV_MapViewController> weak = self();
            scroll->addGestureRecognizer(std::make_shared<platform::GestureRecognizer>(
                platform::GestureRecognizer::Kind::Tap, [weak](platform::GestureRecognizer&) {
                    if (auto s = weak.lock()) s->tapHandler();
                }));
            break;
        }
    }
    // The start is the current position by default; the field shows its name and startNavi looks
    // up the node when it is needed.
    startIdx = -1;
    inputStart->setText(kCurrentPosition);
}

void WV_MapViewController::showFloorView(int mapCode) {
    if (!wayvell()) return;
    // For a map code without info the previous type and floor stay, and the table goes on marking
    // them.
    if (auto info = wayvell()->getMapInfo(mapCode)) {
        nowType = intOf(*info, "type");
        nowFloor = intOf(*info, "floor");
    }
    floorArray = wayvell()->getMapList();
    if (!floorArray.is_array()) floorArray = platform::Json::array();
    // Type 0 comes before type 1, and within a type the highest floor is first: floors 1, -1 and 3
    // are listed as 3, 1, -1, top to bottom as in a building.
    std::stable_sort(floorArray.begin(), floorArray.end(), [](const platform::Json& a, const platform::Json& b) {
        if (intOf(a, "type") != intOf(b, "type")) return intOf(a, "type") < intOf(b, "type");
        return intOf(a, "floor") > intOf(b, "floor");
    });
    platform::logDebug(kWvMapViewControllerTag, "floorArray : " + std::to_string(floorArray.size()) + " maps");
    const auto screen = platform::Screen::main().bounds().size;
    platform::Rect frame = floorView->frame();
    // Seven floors need 350 and fit. Nine would need 450, so the table is cut to 400, made 5 wider
    // and scrolls.
    double width = 50, height = kRowHeight * double(floorArray.size());
    if (hasNotch()) {
        // The search view ends at 144 on these screens, which puts the table at 174.
        frame.origin.y = searchView->frame().maxY() + 30;
        if (height > 400) width = 55, height = 400;
    } else {
        frame.origin.y = 135;
        // The two 320 wide screens hold five rows; six floors, 300 high, are cut to 250 there.
        const double cap = screen.width == 320 && (screen.height == 568 || screen.height == 480) ? 250 : 400;
        if (height > cap) width = 55, height = cap;
    }
    frame.size = {width, height};
    floorView->setFrame(frame);
    floorView->reloadData();
    // Row 0 is the fallback when the shown map is not in the list. Scrolling follows the reload so
    // that the row exists, and is skipped for an empty table.
    size_t row = 0;
    for (size_t i = 0; i < floorArray.size(); ++i)
        if (intOf(floorArray[i], "type") == nowType && intOf(floorArray[i], "floor") == nowFloor) {
            row = i;
            break;
        }
    if (!floorArray.empty()) floorView->scrollToRow({0, row}, false);
}

// Follows a change of the shown map without rebuilding floorArray or the table's frame, so
// showFloorView must have run before. The reload moves the blue mark, because cellForRow compares
// each row with nowType and nowFloor. If no row matches, the table keeps its scroll position.
void WV_MapViewController::mapChanged(int mapCode) {
    if (!wayvell()) return;
    if (auto info = wayvell()->getMapInfo(mapCode)) {
        nowType = intOf(*info, "type");
        nowFloor = intOf(*info, "floor");
        lbName->setText(textOf(*info, "name"));
    }
    floorView->reloadData();
    for (size_t i = 0; i < floorArray.size(); ++i)
        if (intOf(floorArray[i], "type") == nowType && intOf(floorArray[i], "floor") == nowFloor) {
            floorView->scrollToRow({0, i}, false);
            break;
        }
}

// ---------------------------------------------------------------- lists

size_t WV_MapViewController::numberOfRows(platform::TableView& table, size_t) {
    if (&table == floorView.get()) return floorArray.size();
    // One row more than the search results: row 0 is the fixed current position entry, so row n
    // shows listArray[n - 1].
    return listArray.size() + 1;
}

std::shared_ptr<platform::TableViewCell> WV_MapViewController::cellForRow(platform::TableView& table,
                                                                          platform::IndexPath indexPath) {
    auto cell = std::make_shared<platform::TableViewCell>();
    auto label = cell->textLabel();
    if (&table == floorView.get()) {
        const auto& map = floorArray[indexPath.row];
        const int type = intOf(map, "type"), floor = intOf(map, "floor");
        if (type == 1) {
            // Floors below ground are negative: -2 becomes "B2F", 3 becomes "3F".
            label->setText(floor < 0 ? "B" + std::to_string(-floor) + "F" : std::to_string(floor) + "F");
        } else if (type == 0) {
            label->setText("실외");
        }
        label->font = platform::Font::systemFont(11.5);
        label->textAlignment = platform::TextAlignment::Center;
        cell->selectionStyle = platform::TableViewCell::SelectionStyle::None;
        // A row of type 1 is marked when its floor is the shown one; a row of another type only
        // while the shown floor is 0.
        const bool shown = type == nowType && (type == 1 ? floor == nowFloor : nowFloor == 0);
        cell->setBackgroundColor(shown ? kBlue : platform::Color::white());
        label->textColor = shown ? platform::Color::white() : platform::Color::black();
        return cell;
    }
    label->setText(indexPath.row == 0 ? std::string(kCurrentPosition) : textOf(listArray[indexPath.row - 1], "name"));
    return cell;
}

void WV_MapViewController::didSelectRow(platform::TableView& table, platform::IndexPath indexPath) {
    if (!wayvell()) return;
    if (&table == floorView.get()) {
        // A tap during guidance is ignored. Otherwise the map's "index" is passed on, not the row,
        // as the table is sorted differently from the map list; the mark moves only when
        // mapChanged is called.
        if (!isNaviMode && indexPath.row < floorArray.size()) wayvell()->changeMap(intOf(floorArray[indexPath.row], "index"));
        return;
    }
    if (indexPath.row >= 1) {
        const auto& place = listArray[indexPath.row - 1];
        // The field being edited decides which end of the route the place becomes; with neither in
        // editing the choice is dropped.
        if (inputStart->isEditing()) {
            startIdx = intOf(place, "nidx");
            inputStart->setText(textOf(place, "name"));
        } else if (inputEnd->isEditing()) {
            endIdx = intOf(place, "nidx");
            inputEnd->setText(textOf(place, "name"));
        }
    } else {
        // Null when neither field is being edited; the field chosen on the next line is then left
        // untouched.
        int* index = inputStart->isEditing() ? &startIdx : inputEnd->isEditing() ? &endIdx : nullptr;
        auto field = inputStart->isEditing() ? inputStart : inputEnd;
        if (index) {
            field->setText(kCurrentPosition);
            *index = wayvell()->getMyPosNode();
            // The index stays -1 and the field keeps the current position text, so startNavi asks
            // for the node again.
            if (*index == -1) showUnknownPosition();
        }
    }
    // Must come after the choice is stored: it ends editing, and isEditing could no longer tell
    // the fields apart.
    hideList();
}

bool WV_MapViewController::textFieldShouldBeginEditing(platform::TextField& field) {
    // The field's own frame: the list's offset already counts the search view's top.
    const platform::Rect f = field.frame();
    listView->setFrame(platform::Rect(f.x(), f.y() + (hasNotch() ? 74 : 50), f.width(), 200));
    // The list opens with the results of the last search; they change only when the text does.
    listView->setHidden(false);
    view()->bringSubviewToFront(listView);
    return true;
}

void WV_MapViewController::textFieldDidChange(platform::TextField& field) {
    if (!wayvell()) return;
    // Replaced before the reload, since the table reads its rows from here. With no results the
    // current position row remains.
    listArray = wayvell()->searchPlace(field.text());
    platform::logDebug(kWvMapViewControllerTag, "search result : " + std::to_string(listArray.size()) + " places");
    listView->reloadData();
}

bool WV_MapViewController::textFieldShouldReturn(platform::TextField&) {
    hideList();
    return false;
}

void WV_MapViewController::tapHandler() {
    platform::logDebug(kWvMapViewControllerTag, "tapHandler");
    hideList();
}

// Common end of a row choice, the return key and a tap on the map. Only one field can be editing,
// but both are told, so callers need not know which.
void WV_MapViewController::hideList() {
    listView->setHidden(true);
    inputStart->resignFirstResponder();
    inputEnd->resignFirstResponder();
}

// ---------------------------------------------------------------- guidance

void WV_MapViewController::showAlert(const std::string& title, const std::string& message) {
    WV_CommonUtil::showAlertView(self(), title, message);
}

void WV_MapViewController::showUnknownPosition() { showAlert(kPositionTitle, "현위치가 확인되지 않았습니다."); }

void WV_MapViewController::startNavi() {
    if (!wayvell()) return;
    // waitAndStart may have shown the loading view; hiding it before the checks leaves the screen
    // usable when one of them ends in an alert.
    loadingView->setHidden(true);
    if (isNaviMode) {
        stopNavi();
        return;
    }
    // getMyPosNode also returns -1 while the position is unknown, so the value is tested again
    // further down.
    if (startIdx == -1) startIdx = wayvell()->getMyPosNode();
    if (endIdx == -1) endIdx = wayvell()->getMyPosNode();
    if (inputStart->text().empty() || inputEnd->text().empty()) {
        showAlert(kNaviTitle, "출발지점 또는 도착지점을 입력해주세요.");
        return;
    }
    // Stands before the test for -1: with both ends at an unknown current position, the user is
    // told that they are the same.
    if (startIdx == endIdx) {
        showAlert(kNaviTitle, "출발지점과 목적지점이 같습니다.");
        return;
    }
    if (startIdx == -1 || endIdx == -1) {
        showUnknownPosition();
        return;
    }
    isNaviMode = true;
    wayvell()->startNavi(startIdx, endIdx);
    // The title now offers the stop action that the next tap performs.
    btnSearch->setTitle("안내종료");
}

void WV_MapViewController::stopNavi() {
    isNaviMode = false;
    guideView->setHidden(true);
    if (wayvell()) wayvell()->stopNavi();
    btnSearch->setTitle("모의주행");
}

// Takes the same steps as stopNavi, including the call to end guidance, so a completed route
// leaves the screen as a stopped one does.
void WV_MapViewController::naviFinished() {
    isNaviMode = false;
    guideView->setHidden(true);
    if (wayvell()) wayvell()->stopNavi();
    btnSearch->setTitle("모의주행");
}

void WV_MapViewController::displayGuide(const platform::Json& guide) {
    guideView->setHidden(false);
    const int type = intOf(guide, "type");
    // Type 1 points left and 2 right; other types, and a guide without a type, show the go icon.
    ivGuide->setImage(FrameworkResources::image(type == 1 ? "icon_left.png" : type == 2 ? "icon_right.png" : "icon_go.png"));
    lbGuide->setText(textOf(guide, "info"));
}

void WV_MapViewController::setPlaceInfo(int start, int end, bool startNow) {
    startIdx = start;
    endIdx = end;
    // -1 is allowed and means the current position. Below that, neither the fields nor guidance
    // are touched.
    if (start < -1 || end < -1 || !wayvell()) return;
    inputStart->setText(start == -1 ? std::string(kCurrentPosition) : textOf(wayvell()->getNode(start), "name"));
    inputEnd->setText(end == -1 ? std::string(kCurrentPosition) : textOf(wayvell()->getNode(end), "name"));
    waitAndStart(startNow);
}

void WV_MapViewController::setPlaceName(const std::string& startName, const std::string& endName, bool startNow) {
    if (!wayvell()) return;
    // Three outcomes: -1 for the current position text, the node of the first search hit, or none
    // for an unknown name. None is kept apart from -1 because only the latter is worth waiting
    // for.
    auto lookup = [&](const std::string& name) -> std::optional<int> {
        if (name == kCurrentPosition) return -1;
        auto found = wayvell()->searchPlace(name);
        if (!found.is_array() || found.empty()) return std::nullopt;
        return intOf(found[0], "nidx");
    };
    auto start = lookup(startName), end = lookup(endName);
    // Filled in even if a lookup failed, so the user sees which names the alert is about; startIdx
    // and endIdx then keep their old values.
    inputStart->setText(startName);
    inputEnd->setText(endName);
    if (!start || !end) {
        loadingView->setHidden(true);
        showAlert(kNaviTitle, "출발지 또는 목적지 정보가 존재하지 않습니다.");
        return;
    }
    startIdx = *start;
    endIdx = *end;
    waitAndStart(startNow);
}

// Without startNow it only clears the loading view and leaves the start to the user. Otherwise it
// waits for a position if an end is still -1, or starts at once.
void WV_MapViewController::waitAndStart(bool startNow) {
    if (!startNow) {
        loadingView->setHidden(true);
        return;
    }
    loadingView->setHidden(false);
    std::weak_ptr<WV_MapViewController> weak = self();
    if (startIdx == -1 || endIdx == -1) {
        // A second call begins the count anew and ends the earlier timer, so two timers never poll
        // side by side.
        checkCount = 0;
        if (checkTimer) checkTimer->invalidate();
        checkTimer = platform::MainQueue::shared().scheduleTimer(1.0, true, [weak](platform::Timer&) {
            if (auto s = weak.lock()) s->checkMyPos();
        });
    } else {
        // The short delay lets the caller finish before guidance starts or an alert appears.
        platform::MainQueue::shared().asyncAfter(0.1, [weak] {
            if (auto s = weak.lock()) s->startNavi();
        });
    }
}

// Called by the timer once a second. Ticks 1 to 10 see checkCount from 0 to 9 and ask for the
// position; the eleventh sees 10, stops the timer and reports the position as unknown.
void WV_MapViewController::checkMyPos() {
    if (!wayvell()) return;
    if (checkCount++ < 10) {
        if (startIdx == -1) startIdx = wayvell()->getMyPosNode();
        if (endIdx == -1) endIdx = wayvell()->getMyPosNode();
        if (startIdx != -1 && endIdx != -1) {
            // The timer must be gone before startNavi runs: on another tick startNavi would find
            // isNaviMode set and stop the guidance just begun.
            if (checkTimer) checkTimer->invalidate();
            checkTimer.reset();
            wayvell()->setCurrentLocation();
            loadingView->setHidden(true);
            startNavi();
        }
        return;
    }
    if (checkTimer) checkTimer->invalidate();
    checkTimer.reset();
    loadingView->setHidden(true);
    showUnknownPosition();
}

// ---------------------------------------------------------------- buttons

void WV_MapViewController::setCurrentLocation() {
    // The button does nothing during guidance.
    if (!isNaviMode && wayvell()) wayvell()->setCurrentLocation();
}

// The flag is flipped first, and the map, the button's colour and its icon all follow from it, so
// they change together.
void WV_MapViewController::setRotation() {
    isRotation = !isRotation;
    if (wayvell()) wayvell()->setRotation(isRotation);
    btnRotation->setBackgroundColor(isRotation ? kBlue : platform::Color::white());
    btnRotation->setImage(FrameworkResources::image(isRotation ? "rotate_on.png" : "rotate_off.png"));
}

void WV_MapViewController::setHandicapped() {
    isHandicapped = !isHandicapped;
    if (wayvell()) wayvell()->setHandicapped(isHandicapped);
    btnHandicapped->setBackgroundColor(isHandicapped ? kBlue : platform::Color::white());
    btnHandicapped->setImage(FrameworkResources::image(isHandicapped ? "mode_on.png" : "mode_off.png"));
    showAlert(kHandicappedTitle, isHandicapped ? "장애인모드가 설정되었습니다." : "장애인모드가 해제되었습니다.");
}

void WV_MapViewController::setSpeed() {
    std::weak_ptr<WV_MapViewController> weak = self();
    // The position in this list is the speed less one: choosing "2" sets speed 3 and titles the
    // button X3.
    const std::vector<std::string> titles{"X1", "X2", "X3", "X4"};
    WV_CommonUtil::showActionSheet(
        self(), "모의주행 속도 지정", "모의주행 중에는 속도 변경이 적용되지 않습니다.", titles, std::string("취소"),
        [weak, titles](const std::string& index) {
            // The sheet can outlive the screen, so the controller is looked up again and a choice
            // made after it has gone is dropped.
            auto s = weak.lock();
            const long long k = integerValue(index);
            if (!s || k < 0 || k >= (long long)titles.size()) return;
            if (s->wayvell()) s->wayvell()->setSpeed(int(k) + 1);
            s->btnSpeed->setTitle(titles[size_t(k)]);
        },
        {}, true);
}

void WV_MapViewController::closeMapView() {
    if (wayvell()) wayvell()->dismissWayvellUI();
}

void WV_MapViewController::releaseMap() {
    if (wayvell()) wayvell()->releaseMap();
}

void WV_MapViewController::stop() {
    if (wayvell()) wayvell()->stopScan();
}

// Runs a fixed search from the callFunction menu and only logs the number of hits; the list on
// screen is unchanged.
void WV_MapViewController::searchPlace() {
    if (!wayvell()) return;
    auto found = wayvell()->searchPlace("접수");
    platform::logDebug(kWvMapViewControllerTag, "search result : " + std::to_string(found.size()) + " places");
}

// Switches to one fixed map and sets only the name label itself; the shown floor and the floor
// table change in mapChanged.
void WV_MapViewController::changeMap() {
    if (!wayvell()) return;
    wayvell()->changeMap(1000102);
    auto info = wayvell()->getMapInfo(1000102);
    lbName->setText(info ? textOf(*info, "name") : "");
}

// Skips the checks of startNavi and the chosen points. With the mode set, the next tap on the
// search button stops this guidance.
void WV_MapViewController::startNaviFromMyPos() {
    isNaviMode = true;
    if (wayvell()) wayvell()->startNaviFromMyPos(467);
}

void WV_MapViewController::callFunction() {
    std::weak_ptr<WV_MapViewController> weak = self();
    using Action = void (WV_MapViewController::*)();
    // Titles and actions are kept in pairs, so the position chosen in the sheet is also the
    // position of the method to call; a new entry needs no other change.
    const std::vector<std::pair<std::string, Action>> menu{
        {"장소 검색", &WV_MapViewController::searchPlace},
        {"현재 위치 셋팅", &WV_MapViewController::setCurrentLocation},
        {"맵 변경", &WV_MapViewController::changeMap},
        {"길찾기 시작", &WV_MapViewController::startNavi},
        {"현위치에서 길찾기 시작", &WV_MapViewController::startNaviFromMyPos},
        {"길찾기 종료", &WV_MapViewController::stopNavi},
        {"맵뷰 제거", &WV_MapViewController::releaseMap},
    };
    std::vector<std::string> titles;
    for (const auto& item : menu) titles.push_back(item.first);
    WV_CommonUtil::showActionSheet(
        self(), "Wayvell Library", "Select function", titles, std::string("취소"),
        [weak, menu](const std::string& index) {
            // The menu is captured by value because the choice comes after callFunction has
            // returned. A position outside it is ignored.
            auto s = weak.lock();
            const long long k = integerValue(index);
            if (s && k >= 0 && k < (long long)menu.size()) ((*s).*(menu[size_t(k)].second))();
        },
        {}, true);
}

}  // namespace wayvell
