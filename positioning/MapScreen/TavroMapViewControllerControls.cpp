// The map screen's controls: route input, buttons, camera gestures, messages and alerts.
#include "positioning/Engine/TavroPresenceMonService.h"
#include "positioning/MapScreen/TavroMapViewController.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "platform/foundation/MainQueue.h"
#include "platform/ui/Toast.h"
#include "platform/ui/TextMeasure.h"
#include "positioning/MapScreen/CustomAlertView.h"
#include "positioning/MapScreen/EightPatternPopup.h"
#include "positioning/MapSite/Location.h"

namespace tavro {

void TavroMapViewController::clickedButtonAtIndex(platform::AlertView&, int) {}

namespace {

constexpr const char* kControlsImagePrefix = "TavroBleMap.bundle/";
constexpr double kMaxCameraZoom = 21;
constexpr double kMaxViewingAngle = 90;
constexpr double kTiltStep = 10;
constexpr double kShortMessageSeconds = 2.0;

bool routeBlank(char32_t c) {
    return c == 0x20 || (c >= 0x09 && c <= 0x0D) || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

// The code point that starts at `at` and its length in bytes (one byte of anything that is no
// well-formed UTF-8).
std::pair<char32_t, size_t> routeCodePointAt(const std::string& text, size_t at) {
    const auto lead = static_cast<unsigned char>(text[at]);
    size_t length = lead < 0x80 ? 1 : (lead >> 5) == 0x6 ? 2 : (lead >> 4) == 0xE ? 3 : (lead >> 3) == 0x1E ? 4 : 0;
    if (length == 0 || at + length > text.size()) return {0xFFFD, 1};
    char32_t c = length == 1 ? lead : lead & (0x7F >> length);
    for (size_t i = 1; i < length; ++i) {
        const auto next = static_cast<unsigned char>(text[at + i]);
        if ((next & 0xC0) != 0x80) return {0xFFFD, 1};
        c = (c << 6) | (next & 0x3F);
    }
    return {c, length};
}

// The text without white space and line breaks at either end, Unicode's blanks included (a
// Korean keyboard types the ideographic space).
std::string trimmedRouteText(const std::string& text) {
    std::vector<std::pair<size_t, size_t>> chars;  // offset, length
    for (size_t at = 0; at < text.size();) {
        const auto [c, n] = routeCodePointAt(text, at);
        chars.push_back({at, routeBlank(c) ? n : 0});
        at += n;
    }
    size_t first = 0;
    while (first < chars.size() && chars[first].second != 0) ++first;
    size_t last = chars.size();
    while (last > first && chars[last - 1].second != 0) --last;
    if (first == last) return "";
    const size_t begin = chars[first].first;
    const size_t end = last < chars.size() ? chars[last].first : text.size();
    return text.substr(begin, end - begin);
}

std::vector<std::string> controlsSplitText(const std::string& text, const std::string& marker) {
    std::vector<std::string> pieces;
    size_t from = 0;
    while (true) {
        const auto at = text.find(marker, from);
        if (at == std::string::npos) {
            pieces.push_back(text.substr(from));
            return pieces;
        }
        pieces.push_back(text.substr(from, at - from));
        from = at + marker.size();
    }
}

std::shared_ptr<platform::Image> controlsImage(const std::string& name) {
    return platform::Image::named(std::string(kControlsImagePrefix) + name);
}

}  // namespace

// --- The layout's connections ---

void TavroMapViewController::connectControlActions() {
    std::weak_ptr<TavroMapViewController> weak = self();
    using Action = void (TavroMapViewController::*)(const std::shared_ptr<platform::Control>&);
    auto connect = [&weak](const std::shared_ptr<platform::Button>& button, Action action) {
        if (!button) return;
        std::weak_ptr<platform::Button> sender = button;
        button->addAction(platform::ControlEvent::TouchUpInside, [weak, sender, action](platform::Control&) {
            if (auto screen = weak.lock()) (screen.get()->*action)(sender.lock());
        });
    };
    connect(clearPosNaviBtn, &TavroMapViewController::onclearPosNaviBtnClick);
    connect(startNaviBtn, &TavroMapViewController::showPath);
    connect(curLocationBtn, &TavroMapViewController::onBtnCurLocationBtnClicked);
    connect(wheelchairBtn, &TavroMapViewController::onWheelChairBtnClick);
    connect(autoRotateBtn, &TavroMapViewController::onAutoRotateBtnClick);
    connect(zoomLevelCtlUpBtn, &TavroMapViewController::onZoomLevelCtlUpBtnClick);
    connect(zoomLevelCtlDownBtn, &TavroMapViewController::onZoomLevelCtlDownBtnClick);
    connect(tiltCtlUpBtn, &TavroMapViewController::onTiltCtlUpBtnClick);
    connect(tiltCtlDownBtn, &TavroMapViewController::onTiltCtlDownBtnClick);
    connect(prevBtn, &TavroMapViewController::closeMap);
    connect(menuBtn, &TavroMapViewController::showMenuList);
    // The two route buttons take their pressed colour while held.
    for (const auto& button : {clearPosNaviBtn, startNaviBtn}) {
        if (!button) continue;
        button->addAction(platform::ControlEvent::TouchDown, [weak](platform::Control& sender) {
            if (auto screen = weak.lock()) screen->buttonHightlight(sender);
        });
        button->addAction(platform::ControlEvent::TouchUpInside, [weak](platform::Control& sender) {
            if (auto screen = weak.lock()) screen->buttonNormal(sender);
        });
    }
}

// --- Route start ---

void TavroMapViewController::onclearPosNaviBtnClick(const std::shared_ptr<platform::Control>& /*sender*/) {
    if (!location) return;
    const std::string dest = endPosTxtEdit ? trimmedRouteText(endPosTxtEdit->text()) : "";
    if (dest.empty()) {
        showToastMsgBriefly("도착지가 올바르지 않습니다.");
        return;
    }
    std::vector<std::string> names;
    if (presenceMonSvc) {
        if (auto list = presenceMonSvc->getDestination()) names = *list;
    }
    auto listed = [&names](const std::string& name) { return std::find(names.begin(), names.end(), name) != names.end(); };
    if (!listed(dest)) {
        showToastMsgBriefly("도착지가 올바르지 않습니다.");
        return;
    }
    // The start is taken as typed: a trailing blank is not a listed place.
    const std::string start = startPosTxtEdit ? startPosTxtEdit->text() : "";
    if (start.empty() || (start != kCurrentPositionName && !listed(start))) {
        showToastMsgBriefly("출발지가 올바르지 않습니다.");
        return;
    }
    if (trimmedRouteText(start) == dest) {
        showToastMsgBriefly("출발지와 도착지가 같습니다.");
        return;
    }

    setInitialMap(true, location->naviLowZoomLevel);
    if (autoRotateFlag) toggleAutoRotateMode();
    firstAutoZoomFinished = true;
    dismissEditingMode();
    startNavigation();
    isNavigating = true;
    moveToStartNodeWhenUnplaced();

    const Text order = presenceMonSvc ? presenceMonSvc->getFloorOrder() : std::nullopt;
    if (!order) return;
    if (naviDestLabel) naviDestLabel->setHidden(false);
    for (platform::View* v : std::initializer_list<platform::View*>{
             directionContainView.get(), startLabel.get(), arriveLabel.get(), startPosTxtEdit.get(),
             endPosTxtEdit.get(), clearPosNaviBtn.get(), startNaviBtn.get()}) {
        if (v) v->setHidden(true);
    }
    const std::string title = popupTitleText.empty() ? "전체 경로 안내" : popupTitleText;
    const std::string message = "\n" + *order + "을 통한 이동경로입니다.";
    auto alert = CustomAlertView::initWithTitle(title, message, std::weak_ptr<CustomAlertViewDelegate>(self()), "확인", {});
    checkIfCustomAlertColors(alert);
    alert->setTag(0);
    alert->show();

    if (auto startNode = presenceMonSvc ? presenceMonSvc->getStartNodeInfo() : nullptr)
        changeFloor(startNode->getFloor(), false);
    if (presenceMonSvc && presenceMonSvc->getCurrentFloor() != lastFloor) presenceMonSvc->setPausePresenceService(true);
    // The floor list moves up into the place of the two buttons that guidance hides.
    double lift = 0;
    if (autoRotateBtn) {
        autoRotateBtn->setHidden(true);
        lift += autoRotateBtn->frame().height();
    }
    if (curLocationBtn) {
        curLocationBtn->setHidden(true);
        lift += curLocationBtn->frame().height();
    }
    if (floorBtnTopMargin) floorBtnTopMargin->constant = -lift;
}

void TavroMapViewController::showPath(const std::shared_ptr<platform::Control>& /*sender*/) {
    if (!endPosTxtEdit || trimmedRouteText(endPosTxtEdit->text()).empty() || !location) return;
    setInitialMap(true, location->naviMaxZoomLevel);
    if (autoRotateFlag) toggleAutoRotateMode();
    firstAutoZoomFinished = true;
    startNavigation();
    if (presenceMonSvc && presenceMonSvc->isNaviMode()) changeToNaviMode();
    dismissEditingMode();
    moveToStartNodeWhenUnplaced();
}

void TavroMapViewController::moveToStartNodeWhenUnplaced() {
    if (currentNodeIdx != 0 || !presenceMonSvc) return;
    auto startNode = presenceMonSvc->getStartNodeInfo();
    if (!startNode || startNode->getFloor() != currentFloor) return;
    const Pos p = startNode->getPosition();
    moveToCenterCamera(platform::CLLocationCoordinate2D{p.x, p.y});
}

// --- Display modes and editing ---

void TavroMapViewController::changeToNaviMode() {
    if (naviDestLabel) naviDestLabel->setHidden(false);
    if (directionContainView) directionContainView->setHidden(false);
    for (platform::View* v : std::initializer_list<platform::View*>{startLabel.get(), arriveLabel.get(),
                                                                     startPosTxtEdit.get(), endPosTxtEdit.get(),
                                                                     clearPosNaviBtn.get(), startNaviBtn.get()}) {
        if (v) v->setHidden(true);
    }
    isNavigating = true;
}

void TavroMapViewController::changeToNaviInputMode() {
    if (naviDestLabel) naviDestLabel->setHidden(true);
    if (directionContainView) directionContainView->setHidden(true);
    for (platform::View* v : std::initializer_list<platform::View*>{startLabel.get(), arriveLabel.get(),
                                                                     startPosTxtEdit.get(), endPosTxtEdit.get(),
                                                                     clearPosNaviBtn.get(), startNaviBtn.get()}) {
        if (v) v->setHidden(false);
    }
    isNavigating = false;
}

void TavroMapViewController::dismissEditingMode() {
    for (auto* field : {startPosTxtEdit.get(), endPosTxtEdit.get()}) {
        if (field && field->isEditing()) field->resignFirstResponder();
    }
    for (auto* table : {startAutoCpltTableView.get(), endAutoCpltTableView.get()}) {
        if (table && !table->isHidden()) table->setHidden(true);
    }
}

void TavroMapViewController::touchesBegan() { dismissEditingMode(); }

// --- Buttons ---

void TavroMapViewController::onBtnCurLocationBtnClicked(const std::shared_ptr<platform::Control>& /*sender*/) {
    if (!presenceMonSvc || presenceMonSvc->isNaviMode()) return;
    presenceMonSvc->setPausePresenceService(false);
    if (presenceMonSvc->isDetectedBeaconAround()) {
        if (startPosTxtEdit) startPosTxtEdit->setText(kCurrentPositionName);
    } else {
        showToastMsgBriefly("현재 위치를 찾고있습니다.");
    }
}

void TavroMapViewController::onWheelChairBtnClick(const std::shared_ptr<platform::Control>& /*sender*/) { toggleWheelChairMode(); }

void TavroMapViewController::onAutoRotateBtnClick(const std::shared_ptr<platform::Control>& /*sender*/) {
    if (autoRotateFlag) {
        toggleAutoRotateMode();
        return;
    }
    // Switching the compass rotation on offers the calibration popup first; without the
    // popup's scene in the screen's storyboard rotation stays off.
    if (!EightPatternPopup::offerOnRotationSwitchOn(*this)) return;
    toggleAutoRotateMode();
}

void TavroMapViewController::onZoomLevelCtlUpBtnClick(const std::shared_ptr<platform::Control>& /*sender*/) { updateCameraZoomLevel(true); }
void TavroMapViewController::onZoomLevelCtlDownBtnClick(const std::shared_ptr<platform::Control>& /*sender*/) { updateCameraZoomLevel(false); }
void TavroMapViewController::onTiltCtlUpBtnClick(const std::shared_ptr<platform::Control>& /*sender*/) { updateCameraTilt(true); }
void TavroMapViewController::onTiltCtlDownBtnClick(const std::shared_ptr<platform::Control>& /*sender*/) { updateCameraTilt(false); }

void TavroMapViewController::buttonHightlight(platform::Control& sender) {
    if (naviBtnHighlightedBgColor) sender.setBackgroundColor(naviBtnHighlightedBgColor);
}

void TavroMapViewController::buttonNormal(platform::Control& sender) {
    if (naviBtnNormalBgColor) sender.setBackgroundColor(naviBtnNormalBgColor);
}

void TavroMapViewController::toggleWheelChairMode() {
    wheelChairPathFlag = !wheelChairPathFlag;
    if (presenceMonSvc) presenceMonSvc->setWheelChairMode(wheelChairPathFlag);
    if (wheelchairBtn)
        wheelchairBtn->setBackgroundImage(controlsImage(wheelChairPathFlag ? "wheelchair_b" : "wheelchair_n"),
                                          platform::ControlState::kNormal);
}

void TavroMapViewController::toggleAutoRotateMode() {
    autoRotateFlag = !autoRotateFlag;
    if (autoRotateBtn)
        autoRotateBtn->setBackgroundImage(controlsImage(autoRotateFlag ? "rotation_on" : "rotation_off"),
                                          platform::ControlState::kNormal);
}

// --- Camera ---

double TavroMapViewController::zoomLevelAfterStep(double zoom, bool up) {
    return up ? std::min(zoom + 1, kMaxCameraZoom) : zoom - 1;
}

double TavroMapViewController::viewingAngleAfterStep(double angle, bool up) {
    return up ? std::min(angle + kTiltStep, kMaxViewingAngle) : std::max(angle - kTiltStep, 0.0);
}

void TavroMapViewController::updateCameraZoomLevel(bool up) {
    if (!mapView) return;
    controlledZoomLevel = zoomLevelAfterStep(mapView->camera().zoom, up);
    updateZoom(static_cast<float>(controlledZoomLevel));
}

void TavroMapViewController::updateCameraTilt(bool up) {
    if (!mapView) return;
    tilt = viewingAngleAfterStep(mapView->camera().viewingAngle, up);
    mapView->animateToViewingAngle(tilt);
}

void TavroMapViewController::resumeAutoMoveCenter() {
    std::weak_ptr<TavroMapViewController> weak = self();
    platform::dispatchMain([weak] {
        auto screen = weak.lock();
        if (!screen) return;
        if (screen->timer) screen->timer->invalidate();
        const int64_t delay = autoMoveDelay();
        screen->REFRESH_CAM_TERM = delay;
        screen->timer = platform::MainQueue::shared().scheduleTimer(static_cast<double>(delay) / 1000.0, false,
                                                                  [weak](platform::Timer&) {
                                                                      if (auto s = weak.lock()) s->timerExpired();
                                                                  });
    });
}

void TavroMapViewController::timerExpired() {
    pendingAutoMove = false;
    REFRESH_CAM_TERM = DEFAULT_REFRESH_CAM_TERM;
}

void TavroMapViewController::moveToCenterCameraImmediately() {
    std::weak_ptr<TavroMapViewController> weak = self();
    platform::dispatchMain([weak] {
        auto screen = weak.lock();
        if (screen && screen->timer) screen->timer->invalidate();
    });
    pendingAutoMove = false;
    REFRESH_CAM_TERM = DEFAULT_REFRESH_CAM_TERM;
    if (locMarker) moveToCenterCamera(locMarker->position);
}

// --- Map view delegate ---

bool TavroMapViewController::didTapMarker(platform::MapView& /*mapView*/, platform::MapMarker& marker) {
    if (marker.userData.is_null()) return false;
    if (!marker.userData.is_string()) {
        dismissEditingMode();
        return false;
    }
    const std::string data = marker.userData.get<std::string>();
    const auto pieces = controlsSplitText(data, "__Z");
    if (pieces.size() > 2 && pieces[2].find("ND") != std::string::npos) return false;
    const std::string name = getTargetName(data).value_or("");
    if (startPosTxtEdit && startPosTxtEdit->isEditing()) {
        startPosTxtEdit->setText(name);
    } else if (endPosTxtEdit && endPosTxtEdit->isEditing()) {
        endPosTxtEdit->setText(name);
    }
    dismissEditingMode();
    return true;
}

void TavroMapViewController::didTapAtCoordinate(platform::MapView& /*mapView*/, platform::CLLocationCoordinate2D) {
    dismissEditingMode();
}

void TavroMapViewController::didChangeCameraPosition(platform::MapView& /*mapView*/,
                                                     const platform::MapCameraPosition& position) {
    setMarkerVisibility(position.zoom);
}

void TavroMapViewController::willMove(platform::MapView& /*mapView*/, bool gesture) {
    if (!gesture) return;
    isOnUserGestures = true;
    if (autoMoveCamera) {
        pendingAutoMove = true;
        resumeAutoMoveCenter();
    }
}

void TavroMapViewController::idleAtCameraPosition(platform::MapView& /*mapView*/, const platform::MapCameraPosition&) {
    isOnUserGestures = false;
}

// --- Area line ---

std::optional<std::string> TavroMapViewController::makeAreaInfomationStr(int64_t nodeIdx) {
    auto graph = presenceMonSvc ? presenceMonSvc->getGraph() : nullptr;
    if (!graph) return std::nullopt;
    auto node = graph->getNode(nodeIdx);
    if (!node) return std::nullopt;
    std::string area;
    if (const Text& name = node->getAreaName()) {
        const auto pieces = controlsSplitText(*name, ":");
        area = name->find(':') != std::string::npos && pieces.size() == 2 ? pieces[1] : *name;
    }
    const int64_t floor = node->getFloor();
    char floorText[48];
    if (floor < 0) {
        std::snprintf(floorText, sizeof floorText, "지하 %d", static_cast<int>(-floor));
    } else {
        std::snprintf(floorText, sizeof floorText, "%d", static_cast<int>(floor));
    }
    return std::string("위치") + ": " + area + " " + floorText + "층";
}

void TavroMapViewController::adjustAreaLabelWidthToTextWith() {
    // Measuring against the root view must not load it.
    if (!areaInfoLabel || !isViewLoaded()) return;
    const double rootWidth = view()->frame().width();
    const double width = std::min(rootWidth / 2, platform::textWidth(areaInfoLabel->text(), areaInfoLabel->font) + 10);
    const platform::Rect frame = areaInfoLabel->frame();
    areaInfoLabel->setFrame(platform::Rect((rootWidth - width) / 2, frame.y(), width, frame.height()));
}

// --- Messages ---

void TavroMapViewController::showToastMsg(const std::string& message) {
    if (!toastMsgLabel) return;
    toastMsgLabel->setText(message);
    toastMsgLabel->setHidden(false);
    if (areaInfoLabel) areaInfoLabel->setHidden(true);
}

void TavroMapViewController::hideToastMsg() {
    if (!toastMsgLabel) return;
    toastMsgLabel->setText("");
    toastMsgLabel->setHidden(true);
    if (areaInfoLabel && !areaInfoLabel->text().empty()) areaInfoLabel->setHidden(false);
}

void TavroMapViewController::showToastMsgBriefly(const std::string& message) {
    showToastMsg(message);
    std::weak_ptr<TavroMapViewController> weak = self();
    platform::MainQueue::shared().asyncAfter(kShortMessageSeconds, [weak] {
        if (auto screen = weak.lock()) screen->hideToastMsg();
    });
}

void TavroMapViewController::showToast(const std::string& title, const std::string& message, double seconds) {
    platform::Toast::show(title, message, seconds, "bottom");
}

void TavroMapViewController::showToastForRestartNavi() { showToast("알림", "경로를 재탐색합니다.", 1.0); }

void TavroMapViewController::showSensorAdjustingAlertView() {
    if (autoRotateFlag) showToastMsg("센서 보정을 위해 아이폰을 좌우상하로 8자를 그리며 흔들어 주세요.");
}

void TavroMapViewController::dismissSensorAdjustingAlertAlertView() { hideToastMsg(); }

// --- Alerts ---

void TavroMapViewController::closeMap(const std::shared_ptr<platform::Control>& /*sender*/) {
    std::string title;
    std::string message;
    int tag = 0;
    if (isNavigating) {
        title = popupTitleText.empty() ? "경로 안내 종료" : popupTitleText;
        message = "경로 안내를 종료하시겠습니까?";
        tag = kCloseNaviAlertTag;
    } else {
        title = popupTitleText.empty() ? "맵 종료" : popupTitleText;
        message = "맵을 종료하시겠습니까?";
        tag = kCloseMapAlertTag;
    }
    auto alert = CustomAlertView::initWithTitle(title, message, std::weak_ptr<CustomAlertViewDelegate>(self()), "취소", {"확인"});
    alert->setTag(tag);
    checkIfCustomAlertColors(alert);
    alert->show();
}

void TavroMapViewController::openAlertView(const std::string& message) {
    platform::AlertView::make(std::nullopt, message, {}, "취소", {})->show();
}

void TavroMapViewController::openAlertViewWithTitle(const std::string& title, const std::string& message) {
    platform::AlertView::make(title, message, {}, "취소", {})->show();
}

}  // namespace tavro
