// The facade's map view, its positioning tick, the simulated guidance and the screen
// operations.
#include <cmath>

#include "platform/foundation/ApplicationHome.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/Log.h"
#include "platform/ui/Alert.h"
#include "platform/ui/ShapeLayer.h"
#include "platform/ui/Storyboard.h"
#include "wayfinding-framework/FrameworkResources.h"
#include "wayfinding-framework/ResourceNames.h"
#include "wayfinding-framework/WVMap.h"
#include "wayfinding-framework/WV_MapViewController.h"
#include "wayfinding-framework/Wayvell.h"
#include "wayfinding-framework/engine/WV_CommonUtil.h"

namespace wayvell {
namespace {

// Tag of floor-image subviews that drawTimer and finishNavi take off. The route lines and the
// marker are layers, not views, so both methods clear the sublayers as well.
constexpr int kRouteTag = 99;
constexpr double kMapTick = 1.0;
constexpr double kNaviTick = 1.0;
// A tenth of kNaviTick. drawLoad2 moves the marker by a tenth of a step for each draw, so changing
// one tick without the other makes the marker stop short of the next point or run past it.
constexpr double kDrawTick = 0.1;

WV_CommonUtil& bridge() { return WV_CommonUtil::sharedSingleton(); }

// Lets the engine read a scanned beacon through its own interface. It shares ownership, so the
// beacon outlives a newer scan that replaces the facade's list; the pointer must not be null, as
// it is used unchecked.
class ScannedValues : public RangedBeaconValues {
public:
    explicit ScannedValues(std::shared_ptr<const platform::ScannedBeacon> beacon) : beacon_(std::move(beacon)) {}
    int beaconValue(int kind) const override { return beacon_->value(kind); }

private:
    std::shared_ptr<const platform::ScannedBeacon> beacon_;
};

// Fill and stroke are both red because one helper serves the marker's dot, which needs the fill,
// and the route lines, which need the stroke.
std::shared_ptr<platform::ShapeLayer> redShape(platform::BezierPath path) {
    auto layer = std::make_shared<platform::ShapeLayer>();
    layer->path = std::move(path);
    layer->fillColor = platform::Color::rgba(1, 0, 0);
    layer->strokeColor = platform::Color::rgba(1, 0, 0);
    return layer;
}

}  // namespace

bool Wayvell::hasMapTimer() const { return mapTimer_ && mapTimer_->isValid(); }

// Takes the member by reference so that it ends up empty as well as invalidated. An empty pointer
// is accepted, so callers need not know whether the timer was ever started.
void Wayvell::stopTimer(std::shared_ptr<platform::Timer>& timer) {
    if (timer) timer->invalidate();
    timer.reset();
}

// ---------------------------------------------------------------- screen operations

std::shared_ptr<WV_MapViewController> Wayvell::makeScreen() {
    // The scene is registered before the storyboard of the same name is looked up.
    WV_MapViewController::registerScene();
    auto storyboard = platform::Storyboard::named(WV_MapViewController::kStoryboard);
    auto controller = storyboard ? storyboard->instantiateViewController(WV_MapViewController::kStoryboard) : nullptr;
    auto screen = std::dynamic_pointer_cast<WV_MapViewController>(controller);
    // On failure mapViewController_ keeps its earlier value, since it is assigned only below this
    // check.
    if (!screen) return nullptr;
    screen->setModalPresentationStyle(platform::ModalPresentationStyle::OverFullScreen);
    mapViewController_ = screen;
    screen->setWayvell(shared_from_this());
    return screen;
}

// Guards each call into the built-in screen made after it is created: a screen whose view has not
// loaded is treated as if there were none.
bool Wayvell::screenLoaded() const { return mapViewController_ && mapViewController_->isViewLoaded(); }

void Wayvell::startWayvellUI() {
    mapList_ = bridge().getMapList_LBSlib();
    // The member starts at 0, and addMarker and drawLoad2 divide by it, so a scale has to be set
    // before anything is drawn.
    mapScale_ = 1.0f;
    moveSpeed_ = 1;
    isHandicapped_ = false;
    isLibReady_ = false;
    isRotation_ = false;
    auto screen = makeScreen();
    if (!screen) return;
    // When the map delegate is not a view controller nothing is presented, but the new screen
    // still stays in mapViewController_.
    if (auto presenter = std::dynamic_pointer_cast<platform::ViewController>(mapDelegate())) {
        presenter->present(screen, true);
    }
    if (screen->isViewLoaded() && screen->btnSpeed) screen->btnSpeed->setTitle("X" + std::to_string(moveSpeed_));
}

void Wayvell::startWayvellUIWithInfo(int startIdx, int endIdx, bool startNow) {
    startWayvellUI();
    // The places are dropped, not kept for later, if presenting has not loaded the screen's view
    // by now.
    if (screenLoaded()) mapViewController_->setPlaceInfo(startIdx, endIdx, startNow);
}

void Wayvell::startWayvellUIWithName(const std::string& startName, const std::string& endName, bool startNow) {
    startWayvellUI();
    if (screenLoaded()) mapViewController_->setPlaceName(startName, endName, startNow);
}

// Ends the guidance through stopNavi, so the map delegate hears "STOP" even if no guidance was
// running. Without a loaded screen nothing happens at all, and wayvellDidUnload is not sent.
void Wayvell::dismissWayvellUI() {
    if (!screenLoaded()) return;
    mapViewController_->dismiss(true);
    stopNavi();
    stopTimer(mapTimer_);
    dmCount_ = 0;
    moveSpeed_ = 1;
    if (auto d = delegate()) d->wayvellDidUnload(nullptr);
}

// Presents a screen without resetting speed, scale or flags, unlike startWayvellUI.
void Wayvell::test() {
    auto screen = makeScreen();
    if (!screen) return;
    if (auto presenter = std::dynamic_pointer_cast<platform::ViewController>(mapDelegate())) presenter->present(screen, true);
}

// ---------------------------------------------------------------- map view

void Wayvell::initMap(int mapId) {
    // Zero marks a first step for naviTimer. When a floor changes in mid-guidance, this makes it
    // start both positions at the new point instead of gliding from the empty position made below.
    dmCount_ = 0;
    // A draw tick left running would interpolate between the fresh positions, which hold no route
    // point yet.
    stopTimer(drawTimer_);
    drawCount_ = 0;
    // New objects replace the old ones, so a pointer taken earlier from myPos() or oldPos() no
    // longer follows the marker.
    myPos_ = std::make_shared<WVMyPos>();
    oldPos_ = std::make_shared<WVMyPos>();
    mapInfo_ = WVMap::initWithMapId(mapId);
}

std::shared_ptr<platform::Image> Wayvell::getOriginalImage(const std::string& fileName) {
    // A refused name, an unreadable file and undecodable data all end in a null image, which
    // callers must check before asking for its size.
    if (!isPlainName(fileName)) return nullptr;
    auto data = platform::fs::readFile(platform::fs::joinPath(WV_CommonUtil::resourceFolder(), fileName));
    return data ? platform::Image::fromData(*data) : nullptr;
}

void Wayvell::addMapView(const std::shared_ptr<platform::ViewController>& controller, platform::Rect frame) {
    // The floor's size is read below, so floor 0 stands in when no floor was chosen.
    if (!mapInfo_) initMap(0);
    mapView_ = std::make_shared<platform::ScrollView>(frame);
    mapView_->setDelegate(std::weak_ptr<platform::ScrollViewDelegate>(shared_from_this()));
    mapView_->minimumZoomScale = 0.5;
    mapView_->maximumZoomScale = 2.0;
    // View coordinates are half the engine's: a floor 2000 wide gets 1000 of content. Positions
    // are halved the same way in setPosition and doubled again when handed back to the engine.
    mapView_->contentSize = {mapInfo_->width * 0.5, mapInfo_->height * 0.5};
    mapView_->setBackgroundColor(platform::Color::rgba(216.0 / 255, 219.0 / 255, 212.0 / 255, 1));
    auto original = getOriginalImage(mapInfo_->filenm);
    mapImage_ = original ? WV_CommonUtil::resizeImage(
                               original, {original->size().width / 2, original->size().height / 2})
                         : nullptr;
    ivMap_ = std::make_shared<platform::ImageView>(mapImage_);
    // Halving happens on whole numbers, so an odd width of 2001 gives 1000 here.
    ivMap_->setFrame(platform::Rect(0, 0, int(mapInfo_->width) / 2, int(mapInfo_->height) / 2));
    mapView_->addSubview(ivMap_);
    mapView_->setContentOffset({frame.width() / 2, frame.height() / 2}, false);
    if (controller) controller->view()->addSubview(mapView_);
    // A second call would otherwise leave two timers feeding the engine.
    stopTimer(mapTimer_);
    // The facade owns the timer, so a strong capture would form a cycle and keep both alive. The
    // tick does nothing once the facade is gone.
    std::weak_ptr<Wayvell> weak = weak_from_this();
    mapTimer_ = platform::MainQueue::shared().scheduleTimer(kMapTick, true, [weak](platform::Timer&) {
        if (auto self = weak.lock()) self->mapTimer();
    });
}

void Wayvell::setMapFrame(platform::Rect frame) {
    if (mapView_) mapView_->setFrame(frame);
}

void Wayvell::changeMap(int mapId) {
    // Comes first because everything below reads the new floor from mapInfo_. It also replaces
    // both positions, so callers set them after changeMap, not before.
    initMap(mapId);
    if (mapView_) mapView_->contentSize = {mapInfo_->width * 0.5, mapInfo_->height * 0.5};
    auto original = getOriginalImage(mapInfo_->filenm);
    mapImage_ = original ? WV_CommonUtil::resizeImage(
                               original, {original->size().width / 2, original->size().height / 2})
                         : nullptr;
    if (ivMap_) {
        // A floor without an image file passes null here, so the previous floor's picture does not
        // stay under the new floor's size.
        ivMap_->setImage(mapImage_);
        ivMap_->setFrame(platform::Rect(0, 0, int(mapInfo_->width) / 2, int(mapInfo_->height) / 2));
    }
    // During guidance the scroll position is left to moveOffset, which naviTimer calls right after
    // the change.
    if (!isNaviMode_ && mapView_)
        mapView_->setContentOffset({mapView_->frame().width() / 2, mapView_->frame().height() / 2}, false);
    if (auto d = mapDelegate()) d->mapDidChange(mapId);
    if (screenLoaded()) mapViewController_->mapChanged(mapId);
}

// Drops only the views. The floor, the positions and the map timer stay, and the drawing methods
// test for missing views.
void Wayvell::releaseMap() {
    if (ivMap_) ivMap_->removeFromSuperview();
    if (mapView_) mapView_->removeFromSuperview();
    ivMap_.reset();
    mapView_.reset();
}

std::optional<platform::Json> Wayvell::getMapInfo(int mapId) const {
    if (!mapList_.is_array()) return std::nullopt;
    // The first record with a matching index wins; entries that are not objects or lack an index
    // are passed over.
    for (const auto& map : mapList_)
        if (map.is_object() && map.contains("index") && integerValue(map["index"]) == mapId) return map;
    return std::nullopt;
}

platform::Json Wayvell::searchPlace(const std::string& text) const { return bridge().getPlace_LBSlib(text); }
platform::Json Wayvell::getNode(int nodeIdx) const { return bridge().getNode_LBSlib(nodeIdx); }

int Wayvell::getMyPosNode() const {
    if (!myPos_) return bridge().getNodeIndex_LBSlib(0, 0, 0);
    // Doubling returns to engine units but cannot restore a bit lost in halving: 301 was stored as
    // 150 and is asked for as 300.
    return bridge().getNodeIndex_LBSlib(myPos_->posx * 2, myPos_->posy * 2, myPos_->mapid);
}

// Wraps the current beacons under the lock but calls the engine after releasing it, so scan
// callbacks are not held up by engine work. An empty list is passed on too.
void Wayvell::feedEngine() {
    std::vector<std::shared_ptr<const RangedBeaconValues>> values;
    {
        std::lock_guard lock(lock_);
        for (const auto& b : scannedDevice_) values.push_back(std::make_shared<ScannedValues>(b));
    }
    bridge().addBeacon_LBSlib(values);
}

void Wayvell::setPosition(WVMyPos& pos, const platform::Json& point) {
    // Converts an engine point to view units, dropping the fraction: px 301 becomes 150.
    pos.setData(1, intOf(point, "mapid"), int(intOf(point, "px") * 0.5), int(intOf(point, "py") * 0.5),
                intOf(point, "isStair"));
}

void Wayvell::mapTimer() {
    // Guidance moves the marker itself; a measured position here would fight with the simulated
    // one.
    if (isNaviMode_) return;
    feedEngine();
    // With no location yet, the engine is given 0, 0.
    const double latitude = latestLocation_ ? latestLocation_->coordinate.latitude : 0;
    const double longitude = latestLocation_ ? latestLocation_->coordinate.longitude : 0;
    auto position = bridge().getMyPosition_LBSlib(latitude, longitude);
    // Only state 1 moves the marker. Otherwise the last position stays and is drawn again below.
    if (position && intOf(*position, "state") == 1 && myPos_ && oldPos_) {
        oldPos_->setData(1, myPos_->mapid, myPos_->posx, myPos_->posy, myPos_->isStair);
        setPosition(*myPos_, *position);
    }
    drawMapWithLocation();
    // Happens once per readiness: the view jumps to the user's floor and centres there, then the
    // flag is cleared so later ticks leave the user's own scrolling and floor choice alone.
    if (isLibReady_ && bridge().getInitState_LBSlib()) {
        setCurrentLocation();
        isLibReady_ = false;
    }
    ++dmCount_;
    // The delegate hears every tick outside guidance; without a position it gets an empty object.
    if (auto d = mapDelegate()) d->locationDidUpdate(platform::Json{{"position", position.value_or(platform::Json::object())}});
}

void Wayvell::setCurrentLocation() {
    if (isNaviMode_) return;
    feedEngine();
    const double latitude = latestLocation_ ? latestLocation_->coordinate.latitude : 0;
    const double longitude = latestLocation_ ? latestLocation_->coordinate.longitude : 0;
    auto position = bridge().getMyPosition_LBSlib(latitude, longitude);
    if (!position || intOf(*position, "state") != 1) return;
    // initMap creates the floor and both positions together, so myPos_ exists after this line
    // either way. The position is written afterwards because a floor change replaces it.
    if (!mapInfo_ || intOf(*position, "mapid") != mapInfo_->mapid) changeMap(intOf(*position, "mapid"));
    setPosition(*myPos_, *position);
    moveOffset();
}

void Wayvell::renderFloorImage() {
    if (!mapInfo_) return;
    auto original = getOriginalImage(mapInfo_->filenm);
    if (!original) return;
    // Always drawn from the original file, not from the previous mapImage_, so repeated zooming
    // does not add up scaling losses. An original 2000 wide at scale 1.5 becomes 1500.
    platform::Size size{original->size().width * 0.5 * mapScale_, original->size().height * 0.5 * mapScale_};
    mapImage_ = platform::Image::drawn(size, 1, {platform::Image::Drawing{original, std::nullopt,
                                                                            platform::Rect(0, 0, size.width, size.height)}});
    if (ivMap_) {
        ivMap_->setImage(mapImage_);
        ivMap_->setFrame(platform::Rect(0, 0, size.width, size.height));
    }
}

void Wayvell::addMarker(platform::Point at) {
    if (!ivMap_) return;
    // Sizes are divided by the zoom: at scale 2.0 the dot is 5 and the marker 20.
    const double dot = 10 / mapScale_;
    ivMap_->layer().addSublayer(
        redShape(platform::BezierPath::ovalInRect(platform::Rect(at.x - dot / 2, at.y - dot / 2, dot, dot))));
    const double side = 40 / mapScale_;
    auto marker = std::make_shared<platform::ImageLayer>();
    // The marker is always the framework's own, whatever setCustomImage was given.
    marker->contents = FrameworkResources::image("my.png");
    // The given point is the marker's foot. At scale 1 and point (100, 200) the frame is (80, 160,
    // 40, 40), and the dot is centred on the point itself.
    marker->frame = platform::Rect(at.x - side / 2, at.y - side, side, side);
    ivMap_->layer().addSublayer(marker);
}

void Wayvell::drawMapWithLocation() {
    // Without this each tick would add one more marker on top of the old ones.
    if (ivMap_) ivMap_->layer().sublayers.clear();
    renderFloorImage();
    // No marker is shown while the user looks at a floor other than the one they are on.
    if (myPos_ && mapInfo_ && myPos_->status == 1 && myPos_->mapid == mapInfo_->mapid)
        addMarker({double(myPos_->posx), double(myPos_->posy)});
    if (mapView_ && ivMap_) mapView_->contentSize = ivMap_->frame().size;
}

std::shared_ptr<platform::View> Wayvell::viewForZooming(platform::ScrollView&) { return ivMap_; }
// Only stores the scale; the floor image and marker sizes follow at the next redraw.
void Wayvell::scrollViewDidZoom(platform::ScrollView& view) { mapScale_ = float(view.zoomScale()); }

// ---------------------------------------------------------------- guidance

void Wayvell::startNavi(int startIdx, int endIdx) {
    // A start during a running guidance is ignored; it has to be stopped or finished first.
    if (isNaviMode_) return;
    isNaviMode_ = true;
    isLibReady_ = false;
    dmCount_ = 0;
    naviCount_ = 0;
    naviStartIdx_ = startIdx;
    naviEndIdx_ = endIdx;
    bridge().setSpeed_LBSlib(moveSpeed_);
    // The whole path is fetched once, and naviTimer then consumes one entry per tick. A later
    // setSpeed does not fetch it again.
    pathList_ = bridge().getPathWithVirture_LBSlib(startIdx, endIdx);
    stopTimer(naviTimer_);
    std::weak_ptr<Wayvell> weak = weak_from_this();
    naviTimer_ = platform::MainQueue::shared().scheduleTimer(kNaviTick, true, [weak](platform::Timer&) {
        if (auto self = weak.lock()) self->naviTimer();
    });
}

void Wayvell::startNaviFromMyPos(int endIdx) {
    if (isNaviMode_) return;
    const int startIdx = getMyPosNode();
    isNaviMode_ = true;
    isLibReady_ = false;
    dmCount_ = 0;
    naviCount_ = 0;
    naviStartIdx_ = startIdx;
    naviEndIdx_ = endIdx;
    pathList_ = bridge().getPathWithVirture_LBSlib(startIdx, endIdx);
    stopTimer(naviTimer_);
    std::weak_ptr<Wayvell> weak = weak_from_this();
    naviTimer_ = platform::MainQueue::shared().scheduleTimer(kNaviTick, true, [weak](platform::Timer&) {
        if (auto self = weak.lock()) self->naviTimer();
    });
}

// Resets the same state as an arrival but reports "STOP" and shows no alert. It does so even when
// no guidance is running.
void Wayvell::stopNavi() { finishNavi(false); }

// Takes effect at the next guidance step, where drawMapWithLoad reads the flag.
void Wayvell::setRotation(bool rotation) { isRotation_ = rotation; }
void Wayvell::setHandicapped(bool handicapped) { isHandicapped_ = handicapped; }
void Wayvell::setSpeed(int step) {
    moveSpeed_ = step;
    bridge().setSpeed_LBSlib(step);
}

void Wayvell::naviTimer() {
    if (!isNaviMode_) return;
    // Arrival is declared one tick after the last point: a path of five points is shown on ticks
    // one to five and ends on the sixth. An empty path, or an answer that is not an array, ends as
    // an arrival on the first tick.
    if (!pathList_.is_array() || size_t(naviCount_) >= pathList_.size()) {
        finishNavi(true);
        return;
    }
    // A copy, because changeMap calls the delegate, which may start or stop a guidance and so
    // replace pathList_.
    const platform::Json point = pathList_[size_t(naviCount_)];
    if (!mapInfo_ || intOf(point, "mapid") != mapInfo_->mapid) changeMap(intOf(point, "mapid"));
    // True on the first step and after a floor change, where initMap reset the count. Old and new
    // position are then the same, so the marker stands still instead of sliding across floors.
    if (dmCount_ == 0) {
        setPosition(*oldPos_, point);
    } else {
        oldPos_->setData(1, myPos_->mapid, myPos_->posx, myPos_->posy, myPos_->isStair);
    }
    setPosition(*myPos_, point);
    drawMapWithLoad(getCurrentPath());
    // Restarting the draw timer with the count at 0 ties the glide to this step's start; a
    // leftover count would make the marker jump ahead.
    stopTimer(drawTimer_);
    drawCount_ = 0;
    std::weak_ptr<Wayvell> weak = weak_from_this();
    drawTimer_ = platform::MainQueue::shared().scheduleTimer(kDrawTick, true, [weak](platform::Timer&) {
        if (auto self = weak.lock()) self->drawTimer();
    });
    moveOffset();
    // Draws the first frame at once instead of a draw tick later.
    drawTimer();
    ++dmCount_;
    ++naviCount_;
    // Guidance text is asked for at the step's start, in engine units, since that is where the
    // marker is now.
    platform::Json guide = bridge().getGuideInfo_LBSlib(oldPos_->mapid, oldPos_->posx * 2, oldPos_->posy * 2);
    if (auto d = mapDelegate()) d->locationDidUpdate(platform::Json{{"guide", guide}});
    // Checked again because the delegate may have stopped the guidance in the call above.
    if (screenLoaded() && isNaviMode_) mapViewController_->displayGuide(guide);
}

void Wayvell::drawMapWithLoad(const platform::Json& route) {
    if (!isNaviMode_ || !route.is_array()) return;
    // Restores the upright image, since the turn below must start from it and not from the picture
    // turned in the last step.
    renderFloorImage();
    // The route point nearest the step's start; the last of equally near points wins.
    int best = 9999;
    // Stays 0 when no point lies within 9999.
    mindistidx_ = 0;
    for (size_t i = 0; i < route.size(); ++i) {
        int d = WV_CommonUtil::getDistance(oldPos_->posx * 2, oldPos_->posy * 2, intOf(route[i], "px"), intOf(route[i], "py"));
        if (d <= best) {
            best = d;
            mindistidx_ = int(i);
        }
    }
    const int last = int(route.size()) - 1;
    if (mindistidx_ < last) {
        const auto& a = route[size_t(mindistidx_)];
        const auto& b = route[size_t(mindistidx_ + 1)];
        int ab = WV_CommonUtil::getDistance(intOf(a, "px"), intOf(a, "py"), intOf(b, "px"), intOf(b, "py"));
        int mb = WV_CommonUtil::getDistance(myPos_->posx * 2, myPos_->posy * 2, intOf(b, "px"), intOf(b, "py"));
        // Once the user is no farther from b than a is, b becomes the target. With a at 0, b at
        // 100 and the user at 40, the distances are 100 and 60, so the index moves on to b.
        if (ab >= mb) ++mindistidx_;
    }
    if (route.empty()) {
        angle_ = 0;
    } else {
        // The heading is that of the segment leading to the target; at index 0 both ends are the
        // same point.
        const auto& from = route[size_t(mindistidx_ > 0 ? mindistidx_ - 1 : 0)];
        const auto& to = route[size_t(mindistidx_)];
        angle_ = bridge().getPointAngle_LBSlib(intOf(from, "px"), intOf(from, "py"), intOf(to, "px"), intOf(to, "py"));
        // Brings the heading to at most 180: 270 becomes -90.
        if (angle_ > 180) angle_ -= 360;
    }
    if (!isRotation_) angle_ = 0;
    if (!mapImage_) return;
    // The map turns against the heading so that the way ahead keeps one direction on screen.
    // mapImage_ itself stays upright, and drawLoad2 and moveOffset turn their points by the same
    // angle.
    auto rotated = WV_CommonUtil::rotateImage(mapImage_, float(360 - angle_));
    if (!rotated || !ivMap_) return;
    ivMap_->setImage(rotated);
    ivMap_->setFrame(platform::Rect(0, 0, rotated->size().width, rotated->size().height));
    if (mapView_) mapView_->contentSize = rotated->size();
}

void Wayvell::drawTimer() {
    if (ivMap_) {
        std::vector<std::shared_ptr<platform::View>> tagged;
        // Gathered first, because removing a view changes the list being walked.
        for (const auto& v : ivMap_->subviews())
            if (v->tag() == kRouteTag) tagged.push_back(v);
        for (const auto& v : tagged) v->removeFromSuperview();
        ivMap_->layer().sublayers.clear();
    }
    // The clearing above still runs when guidance is over, so a late tick leaves no route behind.
    if (!isNaviMode_) return;
    drawLoad2(getCurrentPath());
    moveOffset();
    ++drawCount_;
}

void Wayvell::drawLoad2(const platform::Json& route) {
    if (!ivMap_ || !myPos_ || !oldPos_ || !route.is_array()) return;
    const platform::Size imageSize = mapImage_ ? mapImage_->size() : platform::Size{};
    // mapImage_ already contains the zoom, so dividing by it gives the unzoomed size: 1500 at
    // scale 1.5 is 1000, or 10000 in tenths. The points are in tenths too and must stay in the
    // same unit as the size.
    const platform::Size size10{imageSize.width * 10 / mapScale_, imageSize.height * 10 / mapScale_};
    const float turn = float(360 - angle_);
    auto rotated = [&](double x10, double y10) {
        platform::Point p = bridge().getRotationPosition_LBSlib({x10, y10}, size10, turn);
        return platform::Point{p.x / 10, p.y / 10};
    };
    // Halves as a whole number before scaling, as setPosition does, so route points and marker
    // land on the same grid: 301 gives 150, then 1500.
    auto pointOf = [&](const platform::Json& p) { return rotated(double(intOf(p, "px") / 2) * 10, double(intOf(p, "py") / 2) * 10); };
    auto addLine = [&](platform::Point a, platform::Point b) {
        auto line = redShape(platform::BezierPath::line(a, b));
        line->lineWidth = 5;
        line->lineCap = platform::LineCap::Round;
        line->lineJoin = platform::LineJoin::Bevel;
        ivMap_->layer().addSublayer(line);
    };
    // In tenths, each draw adds a tenth of the step: from 100 to 120 at count 3 gives 1000 + 3 *
    // 20 = 1060, which is 106.
    const double mx10 = oldPos_->posx * 10 + drawCount_ * (myPos_->posx - oldPos_->posx);
    const double my10 = oldPos_->posy * 10 + drawCount_ * (myPos_->posy - oldPos_->posy);
    const platform::Point marker = rotated(mx10, my10);
    const int shown = mapInfo_ ? mapInfo_->mapid : 0;
    if (mindistidx_ >= 0 && size_t(mindistidx_) < route.size()) {
        platform::Json anchor = route[size_t(mindistidx_)];
        for (size_t i = size_t(mindistidx_); i < route.size(); ++i) {
            // Joins the moving marker to its target once. At index 0 there is no segment behind
            // the marker, so no line is drawn.
            if (i > 0 && i == size_t(mindistidx_)) addLine(marker, pointOf(route[i]));
            if (i + 1 >= route.size()) break;
            const auto& next = route[i + 1];
            // The line ends at the first change of floor, even if the route later returns to this
            // one.
            if (intOf(next, "mapid") != intOf(anchor, "mapid")) break;
            // Points with a negative nidx do not move the anchor, so a run of them becomes one
            // straight line: nidx 4, -1, -1, 7 draws only 4 to 7.
            if (intOf(route[i], "mapid") == shown && intOf(next, "nidx") >= 0) {
                addLine(pointOf(anchor), pointOf(next));
                anchor = next;
            }
        }
    }
    // Added last so that it lies above the route lines.
    addMarker(marker);
}

void Wayvell::moveOffset() {
    if (!mapView_ || !myPos_) return;
    const platform::Size size = mapImage_ ? mapImage_->size() : platform::Size{};
    // Here the position is multiplied by the zoom, because the image size already includes it.
    platform::Point p = bridge().getRotationPosition_LBSlib({mapScale_ * myPos_->posx, mapScale_ * myPos_->posy}, size,
                                                            float(360 - angle_));
    // Puts the position in the middle of the view: point (500, 400) in a frame of 300 by 600 gives
    // offset (350, 100).
    mapView_->setContentOffset({p.x - mapView_->frame().width() / 2, p.y - mapView_->frame().height() / 2}, false);
}

void Wayvell::finishNavi(bool arrived) {
    isNaviMode_ = false;
    dmCount_ = 0;
    naviCount_ = 0;
    // Cleared before moveOffset below, which would otherwise scroll to a turned position.
    angle_ = 0;
    stopTimer(drawTimer_);
    drawCount_ = 0;
    stopTimer(naviTimer_);
    if (ivMap_) {
        std::vector<std::shared_ptr<platform::View>> tagged;
        for (const auto& v : ivMap_->subviews())
            if (v->tag() == kRouteTag) tagged.push_back(v);
        for (const auto& v : tagged) v->removeFromSuperview();
        ivMap_->layer().sublayers.clear();
    }
    moveOffset();
    // Held for the rest of the method. All guidance state is already reset at this point, so the
    // delegate may start a new guidance from inside the callback.
    auto d = mapDelegate();
    if (!d) return;
    // Detects an override: only the base method sets the flag, so it must be cleared before the
    // call and read after it. An override that also calls the base counts as missing.
    d->naviModeDidFinishMissing_ = false;
    d->naviModeDidFinish(platform::Json{{"cmd", arrived ? "ARRIVE" : "STOP"}});
    const bool implemented = !d->naviModeDidFinishMissing_;
    if (arrived && implemented && screenLoaded()) {
        mapViewController_->naviFinished();
        WV_CommonUtil::showAlertView(mapViewController_, "[도착 알림]", "목적지에 도착하였습니다.");
    }
}

}  // namespace wayvell
