/*
 * Keeps a headless map's state: its camera, its attached overlays and the camera changes made.
 * Overlays and view point at each other, the view with shared pointers and the overlay with a weak
 * one, and setMap() is what keeps both sides in step. Camera moves and gestures pass through
 * changeCamera(), which clamps and records under the view's mutex and then queues the delegate's
 * calls on main. The mutex is not recursive, so code holding it must not call back into the
 * locking accessors.
 */
#include "platform/maps/MapView.h"

#include <algorithm>

#include "platform/foundation/MainQueue.h"

namespace platform {

void MapOverlay::setMap(const std::shared_ptr<MapView>& map) {
    auto previous = map_.lock();
    if (previous == map) return;
    // Detaching may drop the view's reference, which could be the last, so the caller must hold
    // one of its own while this runs. A repeated setMap() with the same live map has already
    // returned, so an overlay is not listed twice.
    if (previous) previous->detach(this);
    map_ = map;
    // shared_from_this() needs an overlay already owned by a shared_ptr, as the make() functions
    // provide; one on the stack would throw here.
    if (map) map->attach(shared_from_this());
}

std::shared_ptr<MapGroundOverlay> MapGroundOverlay::make(CLLocationCoordinate2D southWest,
                                                         CLLocationCoordinate2D northEast,
                                                         std::shared_ptr<Image> icon) {
    auto o = std::make_shared<MapGroundOverlay>();
    o->southWest = southWest;
    o->northEast = northEast;
    o->icon = std::move(icon);
    return o;
}

CLLocationCoordinate2D MapGroundOverlay::position() const {
    return {(southWest.latitude + northEast.latitude) / 2, (southWest.longitude + northEast.longitude) / 2};
}

std::shared_ptr<MapMarker> MapMarker::make(CLLocationCoordinate2D position) {
    auto m = std::make_shared<MapMarker>();
    m->position = position;
    return m;
}

std::shared_ptr<Image> MapMarker::markerImageWithColor(const Color& color) {
    // cameraFramingScene() assumes this same size for a marker without an icon, so the two must
    // change together.
    Size size{26, 41};
    return Image::drawn(size, 1,
                        {Image::Drawing{nullptr, color, Rect{0, 0, size.width, size.height}, 0, Image::FillShape::Pin}});
}

void MapMutablePath::insertCoordinate(CLLocationCoordinate2D c, size_t index) {
    // An index past the end appends: with 3 coordinates, index 10 inserts at 3.
    coordinates_.insert(coordinates_.begin() + static_cast<std::ptrdiff_t>(std::min(index, coordinates_.size())), c);
}
void MapMutablePath::replaceCoordinate(size_t index, CLLocationCoordinate2D c) {
    if (index < coordinates_.size()) coordinates_[index] = c;
}
void MapMutablePath::removeCoordinateAtIndex(size_t index) {
    if (index < coordinates_.size()) coordinates_.erase(coordinates_.begin() + static_cast<std::ptrdiff_t>(index));
}
void MapMutablePath::removeLastCoordinate() {
    if (!coordinates_.empty()) coordinates_.pop_back();
}
CLLocationCoordinate2D MapMutablePath::coordinateAtIndex(size_t index) const {
    return index < coordinates_.size() ? coordinates_[index] : CLLocationCoordinate2D{};
}

std::shared_ptr<MapPolyline> MapPolyline::make(MapMutablePath path) {
    auto p = std::make_shared<MapPolyline>();
    p->path = std::move(path);
    return p;
}

std::shared_ptr<MapPolygon> MapPolygon::make(MapMutablePath path) {
    auto p = std::make_shared<MapPolygon>();
    p->path = std::move(path);
    return p;
}

std::shared_ptr<MapView> MapView::make(Rect frame, MapCameraPosition camera) {
    // The constructor is private, which std::make_shared could not reach.
    auto view = std::shared_ptr<MapView>(new MapView());
    view->frame = frame;
    // Set directly, so the starting camera is neither recorded as a change nor reported. No lock
    // is needed while nobody else has the view.
    view->camera_ = view->clampedLocked(camera);
    return view;
}

MapCameraPosition MapView::camera() const {
    std::lock_guard lock(mutex_);
    return camera_;
}

// The caller holds mutex_, except in make(). With the default limits 2 to 21, a zoom of 25 becomes
// 21 and 0 becomes 2.
MapCameraPosition MapView::clampedLocked(MapCameraPosition camera) const {
    camera.zoom = std::clamp(camera.zoom, minZoom_, maxZoom_);
    return camera;
}

float MapView::minZoom() const {
    std::lock_guard lock(mutex_);
    return minZoom_;
}

float MapView::maxZoom() const {
    std::lock_guard lock(mutex_);
    return maxZoom_;
}

void MapView::setMinZoom(float minZoom, float maxZoom) {
    // Written as a negation so that NaN limits are refused too; std::clamp needs ordered bounds.
    if (!(minZoom <= maxZoom)) return;
    std::lock_guard lock(mutex_);
    minZoom_ = minZoom;
    maxZoom_ = maxZoom;
    camera_ = clampedLocked(camera_);
}

void MapView::changeCamera(const std::string& kind, const MapCameraPosition& requested, bool gesture) {
    MapCameraPosition camera;
    {
        std::lock_guard lock(mutex_);
        camera = clampedLocked(requested);
        camera_ = camera;
        changes_.push_back({kind, camera});
        if (changes_.size() > kCameraChangesKept) changes_.pop_front();
    }
    std::weak_ptr<MapView> weak = weak_from_this();
    // Queued after the mutex is released, so the delegate may read the view. The weak pointer lets
    // the view die before the call runs, and the captured camera is this change's own even if
    // later ones have followed.
    dispatchMain([weak, camera, gesture] {
        auto self = weak.lock();
        if (!self) return;
        auto d = self->delegate();
        if (!d) return;
        d->willMove(*self, gesture);
        d->didChangeCameraPosition(*self, camera);
        d->idleAtCameraPosition(*self, camera);
    });
}

void MapView::moveCamera(const MapCameraPosition& camera) { changeCamera("move", camera, false); }
void MapView::animateToCameraPosition(const MapCameraPosition& camera) { changeCamera("animate", camera, false); }
void MapView::animateToLocation(CLLocationCoordinate2D target) {
    auto c = camera();
    c.target = target;
    changeCamera("location", c, false);
}
void MapView::animateToZoom(float zoom) {
    auto c = camera();
    c.zoom = zoom;
    changeCamera("zoom", c, false);
}
void MapView::animateToBearing(double bearing) {
    auto c = camera();
    c.bearing = bearing;
    changeCamera("bearing", c, false);
}
void MapView::animateToViewingAngle(double viewingAngle) {
    auto c = camera();
    c.viewingAngle = viewingAngle;
    changeCamera("viewingAngle", c, false);
}
void MapView::gestureMoveCamera(const MapCameraPosition& camera) { changeCamera("gesture", camera, true); }

void MapView::clear() {
    std::vector<std::shared_ptr<MapOverlay>> all;
    {
        std::lock_guard lock(mutex_);
        // Each setMap(nullptr) below locks the mutex and erases from attached_, so the loop needs
        // a copy and no lock; the copy also keeps the overlays alive meanwhile.
        all = attached_;
    }
    for (auto& o : all) o->setMap(nullptr);
}

std::vector<std::shared_ptr<MapOverlay>> MapView::scene() const {
    std::lock_guard lock(mutex_);
    return attached_;
}

std::vector<MapView::CameraChange> MapView::cameraChanges() const {
    std::lock_guard lock(mutex_);
    return {changes_.begin(), changes_.end()};
}

bool MapView::tapMarker(const std::shared_ptr<MapMarker>& marker) {
    // A marker that is detached or on another view is refused without asking the delegate.
    if (!marker || marker->map().get() != this) return false;
    auto d = delegate();
    return d ? d->didTapMarker(*this, *marker) : false;
}

void MapView::tapAtCoordinate(CLLocationCoordinate2D c) {
    if (auto d = delegate()) d->didTapAtCoordinate(*this, c);
}

void MapView::attach(const std::shared_ptr<MapOverlay>& overlay) {
    std::lock_guard lock(mutex_);
    attached_.push_back(overlay);
}

void MapView::detach(const MapOverlay* overlay) {
    std::lock_guard lock(mutex_);
    attached_.erase(std::remove_if(attached_.begin(), attached_.end(),
                                   [overlay](const auto& o) { return o.get() == overlay; }),
                    attached_.end());
}

namespace {
std::mutex keyMutex;
std::optional<std::string> providedKey;
}  // namespace

bool MapServices::provideAPIKey(const std::string& key) {
    std::lock_guard lock(keyMutex);
    // Tests whether a key was stored, whatever its content.
    if (providedKey) return false;
    providedKey = key;
    return true;
}

std::optional<std::string> MapServices::apiKey() {
    std::lock_guard lock(keyMutex);
    return providedKey;
}

void MapServices::resetForTesting() {
    std::lock_guard lock(keyMutex);
    providedKey.reset();
}

}  // namespace platform
