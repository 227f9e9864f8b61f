// Route guidance on the map screen: the route request, the route of the floor on show with
// its arrows and end icons, the direction box, progress along the route, rerouting and the
// screen's confirmation alerts. Main thread only.
#include <algorithm>
#include <array>
#include <cmath>
#include <string_view>

#include "platform/foundation/MainQueue.h"
#include "platform/foundation/Settings.h"
#include "platform/foundation/TextEncoding.h"
#include "positioning/BaseUtil/Format.h"
#include "positioning/BaseUtil/MapUtil.h"
#include "positioning/Engine/TavroPresenceMonService.h"
#include "positioning/MapScreen/CustomAlertView.h"
#include "positioning/MapScreen/TavroMapViewController.h"

namespace tavro {
namespace {

// The platform's white space and line breaks, Unicode's included (a Korean keyboard types
// U+3000): the length in bytes of such a character at `at`, 0 for anything else.
size_t naviBlankAt(const std::string& text, size_t at) {
    auto byte = [&](size_t i) { return i < text.size() ? static_cast<unsigned char>(text[i]) : 0u; };
    unsigned char c = static_cast<unsigned char>(text[at]);
    if (c == ' ' || (c >= '\t' && c <= '\r')) return 1;
    if (c == 0xC2 && (byte(at + 1) == 0x85 || byte(at + 1) == 0xA0)) return 2;
    if (c == 0xE1 && byte(at + 1) == 0x9A && byte(at + 2) == 0x80) return 3;  // U+1680
    if (c == 0xE2 && byte(at + 1) == 0x80) {
        unsigned char d = byte(at + 2);
        if ((d >= 0x80 && d <= 0x8A) || d == 0xA8 || d == 0xA9 || d == 0xAF) return 3;  // U+2000..200A, 2028, 2029, 202F
    }
    if (c == 0xE2 && byte(at + 1) == 0x81 && byte(at + 2) == 0x9F) return 3;  // U+205F
    if (c == 0xE3 && byte(at + 1) == 0x80 && byte(at + 2) == 0x80) return 3;  // U+3000
    return 0;
}

std::string naviTrimmed(const std::string& text) {
    size_t first = 0;
    while (first < text.size()) {
        size_t n = naviBlankAt(text, first);
        if (n == 0) break;
        first += n;
    }
    size_t end = text.size();
    while (end > first) {
        // Step back to the start of the last character (UTF-8 continuation bytes are 10xxxxxx).
        size_t at = end - 1;
        while (at > first && (static_cast<unsigned char>(text[at]) & 0xC0) == 0x80) --at;
        size_t n = naviBlankAt(text, at);
        if (n == 0 || at + n != end) break;
        end = at;
    }
    return text.substr(first, end - first);
}

std::string naviLower(std::string text) {
    for (char& c : text)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return text;
}

// The pieces of a text split at every ":" (empty pieces kept, as the platform splits).
std::vector<std::string> naviSplitColon(const std::string& text) {
    std::vector<std::string> pieces;
    size_t from = 0;
    while (true) {
        size_t at = text.find(':', from);
        if (at == std::string::npos) {
            pieces.push_back(text.substr(from));
            return pieces;
        }
        pieces.push_back(text.substr(from, at - from));
        from = at + 1;
    }
}

bool naviContains(const std::string& text, std::string_view part) { return text.find(part) != std::string::npos; }

// Turn icons by the current direction (row) and the next one (column).
struct NaviTurnRow {
    const char* current;
    std::array<const char*, 6> next;
};
constexpr std::array<const char*, 6> kNaviTurnIcons = {"navi_s03_right_01", "navi_s03_left_01", "navi_s03_right_02",
                                                       "navi_s03_left_02",  "navi_s03_right_03", "navi_s03_left_03"};
constexpr std::array<NaviTurnRow, 8> kNaviTurnTable = {{
    {"N", {"E", "W", "NE", "NW", "SE", "SW"}},
    {"NE", {"SE", "NW", "E", "N", "S", "W"}},
    {"E", {"S", "N", "SE", "NE", "SW", "NW"}},
    {"SE", {"SW", "NE", "S", "E", "W", "N"}},
    {"S", {"W", "E", "SW", "SE", "NW", "NE"}},
    {"SW", {"NW", "SE", "W", "S", "N", "E"}},
    {"W", {"N", "S", "NW", "SW", "NE", "SE"}},
    {"NW", {"NE", "SW", "N", "W", "E", "S"}},
}};

bool naviSamePlace(const platform::CLLocationCoordinate2D& c, const Pos& p) {
    return c.latitude == p.x && c.longitude == p.y;
}

}  // namespace

// ---------------------------------------------------------------- starting and rerouting

void TavroMapViewController::startNavigation() {
    std::string startText = naviTrimmed(startPosTxtEdit ? startPosTxtEdit->text() : std::string());
    std::string destText = naviTrimmed(endPosTxtEdit ? endPosTxtEdit->text() : std::string());
    if (startText.empty()) startText = kCurrentPositionName;
    if (destText.empty()) return;

    resumeLocationUpdate();

    // The caller's start and destinations serve the first route after they were handed over,
    // and only while the start field still names the caller's start.
    std::vector<std::string> destinations;
    if (!startNEndMap.empty()) {
        bool keep = true;
        auto start = startNEndMap.find("start");
        if (start != startNEndMap.end()) {
            const std::string& entry = start->second;
            if (!naviContains(entry, "node:")) {
                keep = platform::equalsIgnoringAsciiCase(entry, startText);
            } else {
                auto pieces = naviSplitColon(entry);
                if (pieces.size() >= 2) {
                    if (platform::equalsIgnoringAsciiCase(pieces[1], startText))
                        startText = entry;
                    else
                        keep = false;
                }
            }
        }
        if (keep) {
            for (size_t i = 0; i < startNEndMap.size(); ++i) {
                auto dest = startNEndMap.find(sformat("dest%d", static_cast<int>(i)));
                if (dest == startNEndMap.end()) continue;
                if (naviContains(dest->second, "node:") && naviSplitColon(dest->second).size() < 2) continue;
                destinations.push_back(dest->second);
            }
        }
        startNEndMap.clear();
    }
    bool listed = std::any_of(destinations.begin(), destinations.end(),
                              [&](const std::string& d) { return platform::equalsIgnoringAsciiCase(d, destText); });
    if (!listed) destinations.push_back(destText);

    // Without a position on the route graph yet, the route starts at the main entrance.
    if (currentNodeIdx == 0 && startText == kCurrentPositionName)
        startText = platform::EditionSettings::shared().string("facilityStartPlace", "정문");

    auto engine = presenceMonSvc;
    if (!engine) return;
    std::string answer = engine->calculateNaviPath(startText, destinations, 0, false);
    if (naviLower(answer) == "fail") {
        clearPolyLineForNavi();
        clearArrowMarker();
        return;
    }
    setRouteFloorFlags();
    updateFloorBtnsBGImages();
    if (engine->getPathInfoOnCurrentFloor()) {
        drawShortestPath();
        if (isShowNaviPathImmediately) {
            showNaviPath();
            isShowNaviPathImmediately = false;
        }
    } else {
        drawNaviFloorInfo();
    }
}

void TavroMapViewController::setRouteFloorFlags() {
    auto engine = presenceMonSvc;
    if (!engine) return;
    auto start = engine->getStartNodeInfo();
    auto dest = engine->getDestinationNodeInfo();
    btnFlagFloorStart = start ? static_cast<int32_t>(start->getFloor()) : 0;
    btnFlagFloorArrival = dest ? static_cast<int32_t>(dest->getFloor()) : 0;
}

void TavroMapViewController::restartNavigation() {
    std::string startText = startPosTxtEdit ? startPosTxtEdit->text() : std::string();
    std::string destText = endPosTxtEdit ? endPosTxtEdit->text() : std::string();
    auto engine = presenceMonSvc;
    if (startText.empty() || destText.empty() || !engine) return;
    std::string answer = engine->calculateNaviPath(startText, std::vector<std::string>{destText}, currentNodeIdx, false);
    // A failed reroute keeps the route on show: the patient still has something to follow.
    if (naviLower(answer) == "fail") return;
    setRouteFloorFlags();
    updateFloorBtnsBGImages();
    drawShortestPath();
}

// ---------------------------------------------------------------- the route of the floor on show

void TavroMapViewController::drawShortestPath() {
    auto engine = presenceMonSvc;
    if (!engine) return;
    if (auto path = engine->getPathInfoOnCurrentFloor()) drawNaviPathLine(*path);
}

void TavroMapViewController::drawNaviPathLine(const PathList& pathList) {
    auto engine = presenceMonSvc;
    if (!engine || pathList.empty() || !pathList.front()) return;
    auto segments = engine->getRemainPath(pathList.front()->nodeIndex);
    if (!segments || segments->empty()) return;
    clearPolyLineForNavi();
    clearArrowMarker();
    for (const auto& [number, segment] : *segments) {
        std::vector<Pos> points;
        points.reserve(segment.size());
        for (const auto& point : segment)
            if (point) points.emplace_back(point->latitude, point->longitude);
        drawPathLine(platform::Color::rgba(1, 0, 0, 1), points);
        drawArrowOnPath(segment);
    }
    drawDistanceNDirection(pathList);
    if (engine->getDestinationNodeInfo() && engine->getFloorOrder()) drawNaviFloorInfo();
}

void TavroMapViewController::drawPathLine(const platform::Color& color, const std::vector<Pos>& pathLatLngs) {
    platform::MapMutablePath path;
    for (const auto& p : pathLatLngs) path.addCoordinate({p.x, p.y});
    auto line = platform::MapPolyline::make(path);
    line->strokeColor = color;
    line->strokeWidth = naviPathStrokeWidth;
    line->setMap(mapView);
    pathPolyArray.push_back(line);
}

void TavroMapViewController::drawArrowOnPath(const PathList& pathList) {
    auto engine = presenceMonSvc;
    if (!engine) return;
    auto startNode = engine->getStartNodeInfo();
    auto destNode = engine->getDestinationNodeInfo();

    // Key points: the segment's first point when the route starts there, and around every turn
    // the point before it ("FALSE", an arrow may start there) and the turn itself ("TRUE").
    std::vector<std::shared_ptr<PathInfo>> keys;
    std::vector<bool> turnFlags;
    for (size_t i = 0; i < pathList.size(); ++i) {
        const auto& point = pathList[i];
        if (!point) continue;
        if (i == 0) {
            if (startNode && point->latitude == startNode->getPosition().x &&
                point->longitude == startNode->getPosition().y) {
                keys.push_back(point);
                turnFlags.push_back(true);
            }
            continue;
        }
        if (point->isCrossNode && pathList[i - 1]) {
            keys.push_back(pathList[i - 1]);
            turnFlags.push_back(false);
            keys.push_back(point);
            turnFlags.push_back(true);
        }
    }
    // The pair that ends at the last key point gets no arrow: the end icon stands there.
    if (keys.size() >= 3) {
        for (size_t j = 0; j + 3 <= keys.size(); ++j) {
            if (turnFlags[j]) continue;
            setPrintArrowSetting(Pos(keys[j]->latitude, keys[j]->longitude),
                                 Pos(keys[j + 1]->latitude, keys[j + 1]->longitude));
        }
    }
    if (startNode && destNode && !keys.empty()) {
        const Pos startPos = startNode->getPosition();
        const Pos destPos = destNode->getPosition();
        if (keys.front()->latitude == startPos.x && keys.front()->longitude == startPos.y)
            setPrintDestinationMarker(startPos, bundleImage("ic_direction"), platform::Size{60, 60});
        size_t last = keys.size() - 1;
        if (last != 0 && keys[last]->latitude == destPos.x && keys[last]->longitude == destPos.y)
            setPrintDestinationMarker(destPos, bundleImage("ic_desti_01"), platform::Size{60, 60});
    }
}

void TavroMapViewController::setPrintArrowSetting(const Pos& from, const Pos& toPoint) {
    double bearing = TavroPresenceMonService::getDegree(from.x, from.y, toPoint.x, toPoint.y);
    auto marker = platform::MapMarker::make({toPoint.x, toPoint.y});
    marker->icon = resizeImage(bundleImage("navi_s03_straight_new"), platform::Size{15, 15});
    // Flat markers are placed by their ground anchor: both put the top centre, the tip of the
    // upright arrow image, on the turn.
    marker->anchor = platform::Point{0.5, 0.0};
    marker->groundAnchor = marker->anchor;
    marker->appearAnimation = platform::MarkerAnimation::Pop;
    marker->flat = true;
    marker->rotation = bearing;
    marker->setMap(mapView);
    arrowMarkers.push_back(marker);
}

void TavroMapViewController::setPrintDestinationMarker(const Pos& pos, const std::shared_ptr<platform::Image>& image,
                                                       platform::Size size) {
    if (!image) return;
    auto marker = platform::MapMarker::make({pos.x, pos.y});
    marker->anchor = platform::Point{0.2, 1.0};
    marker->appearAnimation = platform::MarkerAnimation::Pop;
    marker->icon = resizeImage(image, size);
    marker->setMap(mapView);
    arrowMarkers.push_back(marker);
}

// ---------------------------------------------------------------- direction box

Text TavroMapViewController::getDirectionIcon(const Text& firstDirection, const Text& secondDirection) const {
    if (!firstDirection || firstDirection->empty() || !secondDirection || secondDirection->empty())
        return std::string("navi_s03_straight");
    std::string current = platform::asciiUpper(*firstDirection);
    std::string next = platform::asciiUpper(*secondDirection);
    for (const auto& row : kNaviTurnTable) {
        if (current != row.current) continue;
        for (size_t column = 0; column < row.next.size(); ++column)
            if (next == row.next[column]) return std::string(kNaviTurnIcons[column]);
        return std::nullopt;
    }
    return std::nullopt;
}

Text TavroMapViewController::getDirectionText(const Text& imageName, const Text& description) const {
    if (!imageName) return std::nullopt;
    const std::string place = description.value_or(std::string());
    auto language = ObjcUtil::getInstance().getCurrentLanguage();
    bool korean = !language || naviContains(*language, "ko");
    const std::string& icon = *imageName;
    bool left = icon == "navi_s03_left_01" || icon == "navi_s03_left_02" || icon == "navi_s03_left_03";
    bool right = icon == "navi_s03_right_01" || icon == "navi_s03_right_02" || icon == "navi_s03_right_03";
    if (left) return korean ? place + "에서 좌측으로" : place;
    if (right) return korean ? place + "에서 우측으로" : place;
    if (icon == "navi_s03_straight") return korean ? std::string("직진") : std::string();
    return std::nullopt;
}

namespace {
std::string naviDistanceLabel(double metres, const Text& turnText) {
    long rounded = std::lround(metres);
    if (turnText) return sformat("%ld M %s", rounded, turnText->c_str());
    return sformat("%ld M", rounded);
}
}  // namespace

void TavroMapViewController::drawDistanceNDirection(const PathList& /*pathList*/) {
    auto engine = presenceMonSvc;
    if (!engine) return;
    auto direction = engine->getDirec();
    if (!direction) return;
    auto icon = getDirectionIcon(direction->getCurrentDirection(), direction->getNextDirection());
    if (!icon) return;
    if (auto label = directionLabel)
        label->setText(naviDistanceLabel(direction->getDistance(), getDirectionText(icon, direction->getCrossNodeDescription())));
    if (auto image = directionImg) image->setImage(bundleImage(*icon));
    setVisiblityForDistanceNDirection(true);
    lastNaviDegree = direction->getCurrentDegree();
}

void TavroMapViewController::drawDirectionForCurrentPosition(int64_t nodeIdx) {
    auto engine = presenceMonSvc;
    if (!engine || !engine->isNaviMode()) return;
    auto graph = engine->getGraph();
    if (!graph) return;
    auto node = graph->getNode(nodeIdx);
    if (!node) return;
    auto direction = engine->getNextDirec(static_cast<int32_t>(nodeIdx));
    if (!direction) return;
    drawDirectionInfo(*direction, *node);
}

void TavroMapViewController::drawDirectionInfo(const NaviDirectionInfo& direction, const Node& node) {
    double distance = direction.getDistance();
    if (distance == -1) return;
    if (distance == 0) {
        // Standing at the turn: the place says more than an arrow.
        if (directionLabel) {
            directionLabel->setText(node.getCrossNodeDescription().value_or(std::string()));
            directionLabel->setHidden(false);
        }
        if (directionImg) directionImg->setHidden(true);
        return;
    }
    const Text& current = direction.getCurrentDirection();
    const Text& next = direction.getNextDirection();
    bool hasCurrent = current && !current->empty();
    bool hasNext = next && !next->empty();
    if (!hasCurrent && !hasNext) return;
    Text icon;
    std::string text;
    if (hasCurrent) {
        icon = getDirectionIcon(current, next);
        if (!icon) return;
        text = naviDistanceLabel(distance, getDirectionText(icon, direction.getCrossNodeDescription()));
    } else {
        text = naviDistanceLabel(distance, std::nullopt);
    }
    if (directionLabel) directionLabel->setText(text);
    if (directionImg) directionImg->setImage(icon ? bundleImage(*icon) : nullptr);
    setVisiblityForDistanceNDirection(true);
    handleDegree3(direction.getCurrentDegree());
    lastNaviDegree = direction.getCurrentDegree();
}

void TavroMapViewController::setVisiblityForDistanceNDirection(bool visible) {
    if (auto label = directionLabel) label->setHidden(!visible);
    if (auto image = directionImg) image->setHidden(!visible);
}

void TavroMapViewController::drawNaviFloorInfo() {
    auto engine = presenceMonSvc;
    if (!engine) return;
    drawGoToNodeMessage(sformat("%s: %s", "이동경로", textOrNull(engine->getFloorOrder())));
}

void TavroMapViewController::drawGoToNodeMessage(const std::string& text) {
    if (auto label = naviDestLabel) label->setText(text);
}

// ---------------------------------------------------------------- progress along the route

void TavroMapViewController::drawPositionOnPath(int64_t nodeIdx, bool isOutOfPath) {
    auto engine = presenceMonSvc;
    if (!engine || !engine->isNaviMode()) return;
    int level = engine->checkArriveDestination(static_cast<int32_t>(currentNodeIdx));
    if (level == 1) {
        // The planner moved on to the next leg.
        clearTransferNaviPathInfo();
        drawShortestPath();
        return;
    }
    if (level == 2) {
        clearNaviPathInfo();
        pathArriveDialog();
        changeToNaviInputMode();
        setCurrentMarkerImg();
        if (!autoRotateFlag) toggleAutoRotateMode();
        return;
    }
    if (isOutOfPath) {
        if (auto field = startPosTxtEdit) field->setText(kCurrentPositionName);
        showToastForRestartNavi();
        restartNavigation();
        return;
    }
    if (engine->isNaviMode()) {
        drawPolyLineForCurrentPath(engine->getPathInfoOnCurrentFloor(), nodeIdx);
        drawDirectionForCurrentPosition(nodeIdx);
    } else {
        changeToNaviInputMode();
    }
}

void TavroMapViewController::drawPolyLineForCurrentPath(const std::optional<PathList>& /*pathList*/,
                                                        int64_t curNodeIdx) {
    auto engine = presenceMonSvc;
    if (!engine) return;
    auto passed = engine->getPassPath(static_cast<int32_t>(curNodeIdx));
    auto remaining = engine->getRemainPath(static_cast<int32_t>(curNodeIdx));
    if (!passed || passed->empty() || !remaining || remaining->empty()) return;
    clearPolyLineForNavi();
    setArrowMarkerVisiblity();
    auto toPoints = [](const PathList& segment) {
        std::vector<Pos> points;
        points.reserve(segment.size());
        for (const auto& point : segment)
            if (point) points.emplace_back(point->latitude, point->longitude);
        return points;
    };
    for (const auto& [number, segment] : *passed) {
        drawPathLine(platform::Color::systemGray(), toPoints(segment));
        drawArrorMarkerForCurrentPath(segment);
    }
    for (const auto& [number, segment] : *remaining) drawPathLine(platform::Color::rgba(1, 0, 0, 1), toPoints(segment));
}

void TavroMapViewController::drawArrorMarkerForCurrentPath(const PathList& passPath) {
    auto engine = presenceMonSvc;
    if (!engine) return;
    auto startNode = engine->getStartNodeInfo();
    auto destNode = engine->getDestinationNodeInfo();
    for (const auto& marker : arrowMarkers) {
        if (!marker) continue;
        // The end icons stay whatever has been walked.
        if (startNode && naviSamePlace(marker->position, startNode->getPosition())) continue;
        if (destNode && naviSamePlace(marker->position, destNode->getPosition())) continue;
        bool walked = std::any_of(passPath.begin(), passPath.end(), [&](const std::shared_ptr<PathInfo>& point) {
            return point && naviSamePlace(marker->position, Pos(point->latitude, point->longitude));
        });
        if (walked) marker->setMap(nullptr);
    }
}

void TavroMapViewController::setArrowMarkerVisiblity() {
    auto map = mapView;
    for (const auto& marker : arrowMarkers)
        if (marker) marker->setMap(map);
}

// ---------------------------------------------------------------- clearing

void TavroMapViewController::clearPolyLineForNavi() {
    for (const auto& line : pathPolyArray)
        if (line) line->setMap(nullptr);
    pathPolyArray.clear();
}

void TavroMapViewController::clearArrowMarker() {
    for (const auto& marker : arrowMarkers)
        if (marker) marker->setMap(nullptr);
    arrowMarkers.clear();
}

void TavroMapViewController::clearTransferNaviPathInfo() {
    clearPolyLineForNavi();
    clearArrowMarker();
}

void TavroMapViewController::clearNaviPathInfo() {
    clearPolyLineForNavi();
    clearArrowMarker();
    setVisiblityForDistanceNDirection(false);
    btnFlagFloorStart = 0;
    btnFlagFloorArrival = 0;
    auto engine = presenceMonSvc;
    if (engine && engine->isNaviMode()) engine->clearShortestPath();
}

void TavroMapViewController::setWheelChairMode(bool on) {
    wheelChairPathFlag = on;
    if (auto engine = presenceMonSvc) engine->setWheelChairMode(on);
}

// ---------------------------------------------------------------- alerts

void TavroMapViewController::pathArriveDialog() {
    std::string title = popupTitleText.empty() ? std::string("알 림") : popupTitleText;
    auto alert = CustomAlertView::initWithTitle(title, std::string("\n목적지에 도착하였습니다.\n안내를 종료합니다."),
                                                std::weak_ptr<CustomAlertViewDelegate>(self()), std::string("확인"), {});
    alert->setTag(100);
    checkIfCustomAlertColors(alert);
    alert->show();
}

void TavroMapViewController::checkIfCustomAlertColors(const std::shared_ptr<CustomAlertView>& alert) {
    // The standard alert that stands in while the screen reader runs keeps the platform's look.
    if (!alert || alert->isStandardAlert()) return;
    if (popupBgColor) alert->setPopupBgColor(popupBgColor);
    if (popupMsgTxtColor) alert->setPopupMsgTxtColor(popupMsgTxtColor);
    if (popupTitleTxtColor) alert->setPopupTitleTxtColor(popupTitleTxtColor);
    if (popupTitleBgColor) alert->setPopupTitleBgColor(popupTitleBgColor);
    if (popupBtnNormalTextColor) alert->setPopupBtnNormalTextColor(popupBtnNormalTextColor);
    if (popupBtnHighlightedTextColor) alert->setPopupBtnHighlightedTextColor(popupBtnHighlightedTextColor);
    if (popupBtnNormalBgColor) alert->setPopupBtnNormalBgColor(popupBtnNormalBgColor);
    if (popupBtnHighlightedBgColor) alert->setPopupBtnHighlightedBgColor(popupBtnHighlightedBgColor);
}

void TavroMapViewController::alertView(CustomAlertView& alertView, int clickedButtonAtIndex) {
    switch (alertView.tag()) {
        case 100:
            closeMapView();
            break;
        case 105:
            if (clickedButtonAtIndex == 1) closeMapView();
            break;
        case 106:
            if (clickedButtonAtIndex == 1) endGuidance();
            break;
        default:
            break;
    }
}

void TavroMapViewController::endGuidance() {
    clearNaviPathInfo();
    changeToNaviInputMode();
    updateFloorBtnsBGImages();
    if (locMarker) locMarker->setMap(nullptr);
    locMarker.reset();
    auto engine = presenceMonSvc;
    if (engine) engine->setPausePresenceService(false);
    if (engine && !engine->isDetectedBeaconAround()) {
        showToastMsg("현재 위치를 찾고있습니다.");
        std::weak_ptr<TavroMapViewController> weak = self();
        platform::MainQueue::shared().asyncAfter(2.0, [weak] {
            if (auto self = weak.lock()) self->hideToastMsg();
        });
    }
    if (auto button = autoRotateBtn) button->setHidden(false);
    if (auto button = curLocationBtn) button->setHidden(false);
    if (auto margin = floorBtnTopMargin) margin->constant = 10.0;
}

}  // namespace tavro
