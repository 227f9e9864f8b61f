#pragma once
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/PlatformExport.h"
#include "platform/foundation/Base64.h"
#include "platform/foundation/Json.h"
#include "platform/location/Location.h"
#include "platform/ui/Color.h"
#include "platform/ui/Geometry.h"
#include "platform/ui/Image.h"

// cairo's image surface (cairo_surface_t), which draw() and writeDrawing() share.
struct _cairo_surface;

namespace platform {

class MapView;

// Where the map camera looks from.
struct MapCameraPosition {
    CLLocationCoordinate2D target;
    float zoom = 0;
    // Degrees clockwise from north.
    double bearing = 0;
    // Degrees from straight down.
    double viewingAngle = 0;
    bool operator==(const MapCameraPosition&) const = default;
};

enum class MapType { Normal, None };

// Switches of the map's own controls.
struct MapUiSettings {
    bool compassButton = false;
    bool myLocationButton = false;
    bool indoorPicker = true;
};

// One thing drawn on a map. It is shown while its map is set; a detached object keeps every
// property and may be attached again.
class PLATFORM_EXPORT MapOverlay : public std::enable_shared_from_this<MapOverlay> {
public:
    virtual ~MapOverlay() = default;
    std::shared_ptr<MapView> map() const { return map_.lock(); }
    // Attaches to the map (detaching from the previous one); none detaches.
    void setMap(const std::shared_ptr<MapView>& map);

    std::string title;
    int zIndex = 0;
    bool tappable = false;
    // "marker", "groundOverlay", "polyline" or "polygon".
    virtual std::string kind() const = 0;

private:
    std::weak_ptr<MapView> map_;
};

class PLATFORM_EXPORT MapGroundOverlay : public MapOverlay {
public:
    static std::shared_ptr<MapGroundOverlay> make(CLLocationCoordinate2D southWest, CLLocationCoordinate2D northEast,
                                                  std::shared_ptr<Image> icon);
    CLLocationCoordinate2D southWest;
    CLLocationCoordinate2D northEast;
    std::shared_ptr<Image> icon;
    double bearing = 0;
    // The centre of the bounds.
    CLLocationCoordinate2D position() const;
    std::string kind() const override { return "groundOverlay"; }
};

enum class MarkerAnimation { None, Pop };

class PLATFORM_EXPORT MapMarker : public MapOverlay {
public:
    static std::shared_ptr<MapMarker> make(CLLocationCoordinate2D position = {});
    // The platform's default pin, tinted.
    static std::shared_ptr<Image> markerImageWithColor(const Color& color);

    CLLocationCoordinate2D position;
    // None: the default pin.
    std::shared_ptr<Image> icon;
    // Unit image coordinates, (0, 0) top left. The ground anchor is used by flat markers.
    Point anchor{0.5, 1.0};
    Point groundAnchor{0.5, 0.5};
    MarkerAnimation appearAnimation = MarkerAnimation::None;
    bool flat = false;
    double rotation = 0;
    double opacity = 1;
    // Any value the caller wants back on a tap (a text or a JSON value).
    Json userData;
    std::string kind() const override { return "marker"; }
};

// An editable list of coordinates.
class MapMutablePath {
public:
    void addCoordinate(CLLocationCoordinate2D c) { coordinates_.push_back(c); }
    void insertCoordinate(CLLocationCoordinate2D c, size_t index);
    void replaceCoordinate(size_t index, CLLocationCoordinate2D c);
    void removeCoordinateAtIndex(size_t index);
    void removeLastCoordinate();
    void removeAllCoordinates() { coordinates_.clear(); }
    size_t count() const { return coordinates_.size(); }
    // (0, 0) out of range, as the platform answers.
    CLLocationCoordinate2D coordinateAtIndex(size_t index) const;
    const std::vector<CLLocationCoordinate2D>& coordinates() const { return coordinates_; }

private:
    std::vector<CLLocationCoordinate2D> coordinates_;
};

class PLATFORM_EXPORT MapPolyline : public MapOverlay {
public:
    static std::shared_ptr<MapPolyline> make(MapMutablePath path = {});
    MapMutablePath path;
    Color strokeColor = Color::rgba(0, 0, 1, 1);
    double strokeWidth = 1;
    std::string kind() const override { return "polyline"; }
};

class PLATFORM_EXPORT MapPolygon : public MapOverlay {
public:
    static std::shared_ptr<MapPolygon> make(MapMutablePath path = {});
    MapMutablePath path;
    Color fillColor = Color::rgba(0, 0, 1, 0.3);
    Color strokeColor = Color::black();
    double strokeWidth = 1;
    std::string kind() const override { return "polygon"; }
};

// A map drawn into pixels: 8-bit RGBA, not premultiplied, rows top to bottom.
struct PLATFORM_EXPORT MapPicture {
    int width = 0;
    int height = 0;
    std::vector<uint8_t> rgba;
    // Transparent black outside the picture.
    Color pixel(int x, int y) const;
    // The picture as a PNG file's bytes.
    Bytes png() const;
};

// Called on the main queue.
class MapViewDelegate {
public:
    virtual ~MapViewDelegate() = default;
    // True: the tap is handled (no default selection).
    virtual bool didTapMarker(MapView&, MapMarker&) { return false; }
    virtual void didTapAtCoordinate(MapView&, CLLocationCoordinate2D) {}
    virtual void willMove(MapView&, bool /*gesture*/) {}
    virtual void didChangeCameraPosition(MapView&, const MapCameraPosition&) {}
    virtual void idleAtCameraPosition(MapView&, const MapCameraPosition&) {}
};

// A headless map view: the camera, what is attached and what the delegate hears. Camera
// changes are applied at once and the latest recorded in order; the delegate hears of each on
// main.
class PLATFORM_EXPORT MapView : public std::enable_shared_from_this<MapView> {
public:
    static std::shared_ptr<MapView> make(Rect frame = {}, MapCameraPosition camera = {});

    Rect frame;
    MapType mapType = MapType::Normal;
    bool myLocationEnabled = false;
    MapUiSettings settings;

    std::shared_ptr<MapViewDelegate> delegate() const { return delegate_.lock(); }
    void setDelegate(std::weak_ptr<MapViewDelegate> delegate) { delegate_ = std::move(delegate); }

    MapCameraPosition camera() const;
    void moveCamera(const MapCameraPosition& camera);
    void animateToCameraPosition(const MapCameraPosition& camera);
    void animateToLocation(CLLocationCoordinate2D target);
    void animateToZoom(float zoom);
    void animateToBearing(double bearing);
    void animateToViewingAngle(double viewingAngle);

    // Every camera change keeps its zoom within [minZoom, maxZoom]; setting the limits brings
    // the present camera within them. A minimum above the maximum changes nothing.
    static constexpr float kDefaultMinZoom = 2;
    static constexpr float kDefaultMaxZoom = 21;
    float minZoom() const;
    float maxZoom() const;
    void setMinZoom(float minZoom, float maxZoom);

    // Latitude within ±90 and longitude within ±180.
    static bool isValidCoordinate(CLLocationCoordinate2D c) { return CLLocationCoordinate2DIsValid(c); }

    // Detaches every object.
    void clear();
    // What is attached, in the order it was attached.
    std::vector<std::shared_ptr<MapOverlay>> scene() const;

    // What a patient would see: the attached objects drawn under the camera (spherical
    // Mercator, one pixel per point, the camera's target at the centre, its bearing up; tilt
    // is drawn flat) into a picture of the given size. Floor images lie below shapes, shapes
    // below markers, markers below written text (place labels, each letter ringed by a halo
    // against its colour, so that a line beneath does not run into it), each layer in z-index
    // then attachment order. None for an empty or too large size.
    std::optional<MapPicture> draw(int width, int height) const { return draw(width, height, camera()); }
    // The drawing as a PNG file's bytes; none when it cannot be drawn.
    std::optional<Bytes> drawPng(int width, int height) const { return drawPng(width, height, camera()); }
    // The drawing as a PNG file, replaced whole and readable as the umask allows (an output
    // file, not stored data); false when it cannot be drawn or written.
    bool writeDrawing(const std::string& path, int width, int height) const {
        return writeDrawing(path, width, height, camera());
    }
    // Where a coordinate lands on a drawing of the given size.
    Point pointForCoordinate(CLLocationCoordinate2D c, int width, int height) const {
        return pointForCoordinate(c, width, height, camera());
    }
    // The same under another camera than the view's own (a picture framed on its content);
    // the view's camera stays as it is.
    std::optional<MapPicture> draw(int width, int height, const MapCameraPosition& camera) const;
    std::optional<Bytes> drawPng(int width, int height, const MapCameraPosition& camera) const;
    bool writeDrawing(const std::string& path, int width, int height, const MapCameraPosition& camera) const;
    Point pointForCoordinate(CLLocationCoordinate2D c, int width, int height, const MapCameraPosition& camera) const;
    // A camera for a picture of everything attached: the view's bearing, the middle of what is
    // drawn at the centre, and the largest zoom within the limits at which every floor image
    // corner, shape point and marker position lies inside the picture with `padding` points
    // to spare on each side beyond the farthest any marker's image reaches from its place.
    // The view's camera when nothing is attached.
    MapCameraPosition cameraFramingScene(int width, int height, double padding = 16) const;

    // Control surface for tests: the latest camera changes, oldest first ("move", "animate",
    // "location", "zoom", "bearing", "viewingAngle", "gesture"), each with the camera after it.
    // Only the last kCameraChangesKept are kept: a map open through a long walk moves its
    // camera at every position, and the view's memory must not grow with the walk.
    struct CameraChange {
        std::string kind;
        MapCameraPosition camera;
    };
    static constexpr size_t kCameraChangesKept = 256;
    std::vector<CameraChange> cameraChanges() const;
    // The patient taps a marker / the map, or drags the camera.
    bool tapMarker(const std::shared_ptr<MapMarker>& marker);
    void tapAtCoordinate(CLLocationCoordinate2D c);
    void gestureMoveCamera(const MapCameraPosition& camera);

private:
    friend class MapOverlay;
    MapView() = default;
    // The drawing in cairo's own pixels; the caller destroys it.
    ::_cairo_surface* drawSurface(int width, int height, const MapCameraPosition& camera) const;
    void changeCamera(const std::string& kind, const MapCameraPosition& camera, bool gesture);
    void attach(const std::shared_ptr<MapOverlay>& overlay);
    void detach(const MapOverlay* overlay);

    mutable std::mutex mutex_;
    MapCameraPosition clampedLocked(MapCameraPosition camera) const;

    MapCameraPosition camera_;
    float minZoom_ = kDefaultMinZoom;
    float maxZoom_ = kDefaultMaxZoom;
    std::deque<CameraChange> changes_;
    std::vector<std::shared_ptr<MapOverlay>> attached_;
    std::weak_ptr<MapViewDelegate> delegate_;
};

// The map service's process-wide key.
class PLATFORM_EXPORT MapServices {
public:
    // True the first time in a process; later calls answer false and change nothing.
    static bool provideAPIKey(const std::string& key);
    static std::optional<std::string> apiKey();
    static void resetForTesting();
};

}  // namespace platform
