// The map view's picture, drawn with cairo.
#include <cairo.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>

#include "platform/foundation/FileManager.h"
#include "platform/maps/MapView.h"
#include "platform/ui/ImageCodec.h"

namespace platform {

namespace {

// Larger pictures are refused before any pixel memory is taken.
constexpr int kMaxMapPictureSide = 8192;

double mapRadians(double degrees) { return degrees * std::numbers::pi / 180.0; }

// Spherical Mercator in points of a world 256 · 2^zoom points wide, (0, 0) at the top left
// (180° west, about 85° north).
Point mapWorldPoint(CLLocationCoordinate2D c, double worldSize) {
    const double lat = std::clamp(c.latitude, -85.05112878, 85.05112878);
    const double x = (c.longitude + 180.0) / 360.0 * worldSize;
    const double s = std::sin(mapRadians(lat));
    const double y = (0.5 - std::log((1 + s) / (1 - s)) / (4 * std::numbers::pi)) * worldSize;
    return {x, y};
}

struct MapPngReader {
    const Bytes* data;
    size_t at = 0;
};

cairo_status_t mapReadPng(void* closure, unsigned char* out, unsigned int length) {
    auto* r = static_cast<MapPngReader*>(closure);
    if (r->data->size() - r->at < length) return CAIRO_STATUS_READ_ERROR;
    std::memcpy(out, r->data->data() + r->at, length);
    r->at += length;
    return CAIRO_STATUS_SUCCESS;
}

cairo_status_t mapWritePng(void* closure, const unsigned char* in, unsigned int length) {
    auto* out = static_cast<Bytes*>(closure);
    out->insert(out->end(), in, in + length);
    return CAIRO_STATUS_SUCCESS;
}

void mapSetColor(cairo_t* cr, const Color& c) { cairo_set_source_rgba(cr, c.red, c.green, c.blue, c.alpha); }

void mapPinPath(cairo_t* cr, const Rect& r) {
    // A round head as wide as the rectangle, its sides running down to the tip.
    const double radius = r.width() / 2;
    const double cx = r.midX();
    const double cy = r.minY() + radius;
    const double tipY = r.maxY();
    cairo_new_path(cr);
    if (tipY - cy <= radius) {
        cairo_arc(cr, cx, cy, radius, 0, 2 * std::numbers::pi);
        return;
    }
    // Tangent points of the lines from the tip to the head.
    const double d = tipY - cy;
    const double angle = std::asin(radius / d);
    const double start = std::numbers::pi / 2 + (std::numbers::pi / 2 - angle);
    const double end = std::numbers::pi / 2 - (std::numbers::pi / 2 - angle);
    cairo_move_to(cr, cx, tipY);
    cairo_arc(cr, cx, cy, radius, start, end + 2 * std::numbers::pi);
    cairo_close_path(cr);
}

// Draws an image into a rectangle of the current user space: its PNG pixels, or what was
// drawn into it, in order. A blank image leaves nothing.
void mapDrawImage(cairo_t* cr, const Image& image, const Rect& into, int depth) {
    if (depth > 8 || into.isEmpty()) return;
    const Size size = image.size();
    if (size.width <= 0 || size.height <= 0) return;
    if (auto png = image.pngData()) {
        auto pixels = Image::pngPixelSize(*png);
        if (!pixels || pixels->width * pixels->height > double(kMaxDecodedPixels)) return;
        MapPngReader reader{&*png};
        cairo_surface_t* surface = cairo_image_surface_create_from_png_stream(mapReadPng, &reader);
        if (cairo_surface_status(surface) == CAIRO_STATUS_SUCCESS) {
            const int w = cairo_image_surface_get_width(surface);
            const int h = cairo_image_surface_get_height(surface);
            cairo_save(cr);
            cairo_translate(cr, into.x(), into.y());
            cairo_scale(cr, into.width() / w, into.height() / h);
            cairo_set_source_surface(cr, surface, 0, 0);
            cairo_pattern_set_filter(cairo_get_source(cr), CAIRO_FILTER_BILINEAR);
            // Edge pixels keep their own colour instead of fading into nothing.
            cairo_pattern_set_extend(cairo_get_source(cr), CAIRO_EXTEND_PAD);
            cairo_rectangle(cr, 0, 0, w, h);
            cairo_fill(cr);
            cairo_restore(cr);
        }
        cairo_surface_destroy(surface);
        return;
    }
    cairo_save(cr);
    cairo_translate(cr, into.x(), into.y());
    cairo_scale(cr, into.width() / size.width, into.height() / size.height);
    cairo_rectangle(cr, 0, 0, size.width, size.height);
    cairo_clip(cr);
    for (const auto& step : image.drawings()) {
        cairo_save(cr);
        cairo_translate(cr, step.rect.midX(), step.rect.midY());
        cairo_rotate(cr, step.rotation);
        const Rect local(-step.rect.width() / 2, -step.rect.height() / 2, step.rect.width(), step.rect.height());
        if (step.fill) {
            mapSetColor(cr, *step.fill);
            if (step.shape == Image::FillShape::Pin) {
                mapPinPath(cr, local);
            } else {
                cairo_rectangle(cr, local.x(), local.y(), local.width(), local.height());
            }
            cairo_fill(cr);
        }
        if (step.image) mapDrawImage(cr, *step.image, local, depth + 1);
        cairo_restore(cr);
    }
    cairo_restore(cr);
}

void mapTracePath(cairo_t* cr, const MapMutablePath& path, double worldSize) {
    cairo_new_path(cr);
    bool first = true;
    for (const auto& c : path.coordinates()) {
        const Point p = mapWorldPoint(c, worldSize);
        if (first) {
            cairo_move_to(cr, p.x, p.y);
        } else {
            cairo_line_to(cr, p.x, p.y);
        }
        first = false;
    }
}

// A place label's halo: its letters widened by this many points on every side, in a colour
// against the letters' own, so that a route line crossing the label does not run into them.
constexpr int kLabelHaloPoints = 2;

// Light letters get a dark halo, dark ones (the usual) a white one.
Color mapHaloColour(cairo_surface_t* letters) {
    cairo_surface_flush(letters);
    const unsigned char* data = cairo_image_surface_get_data(letters);
    const int stride = cairo_image_surface_get_stride(letters);
    double light = 0, cover = 0;
    for (int y = 0; y < cairo_image_surface_get_height(letters); ++y) {
        const auto* row = reinterpret_cast<const uint32_t*>(data + size_t(y) * size_t(stride));
        for (int x = 0; x < cairo_image_surface_get_width(letters); ++x) {
            const uint32_t v = row[x];
            // Premultiplied: the sum over the letters, divided by their cover, is their colour.
            light += 0.2126 * ((v >> 16) & 0xFF) + 0.7152 * ((v >> 8) & 0xFF) + 0.0722 * (v & 0xFF);
            cover += v >> 24;
        }
    }
    return cover > 0 && light / cover > 0.5 ? Color::rgba(0.1, 0.1, 0.1) : Color::white();
}

// Draws the halo of a text image that is about to be drawn into `into` of the current user
// space: the letters drawn once at one pixel a point, their cover spread over a disc of the
// halo's radius, and that shape filled below where the letters go.
void mapDrawLabelHalo(cairo_t* cr, const Image& label, const Rect& into) {
    constexpr int pad = kLabelHaloPoints + 1;
    const int width = int(std::ceil(into.width())) + 2 * pad, height = int(std::ceil(into.height())) + 2 * pad;
    if (into.isEmpty() || width > kMaxMapPictureSide || height > kMaxMapPictureSide) return;
    cairo_surface_t* letters = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height);
    cairo_surface_t* halo = cairo_image_surface_create(CAIRO_FORMAT_A8, width, height);
    if (cairo_surface_status(letters) == CAIRO_STATUS_SUCCESS && cairo_surface_status(halo) == CAIRO_STATUS_SUCCESS) {
        cairo_t* drawn = cairo_create(letters);
        mapDrawImage(drawn, label, Rect(pad, pad, into.width(), into.height()), 0);
        cairo_destroy(drawn);
        cairo_t* spread = cairo_create(halo);
        for (int dy = -kLabelHaloPoints; dy <= kLabelHaloPoints; ++dy) {
            for (int dx = -kLabelHaloPoints; dx <= kLabelHaloPoints; ++dx) {
                if (dx * dx + dy * dy > kLabelHaloPoints * kLabelHaloPoints + 1) continue;
                cairo_set_source_surface(spread, letters, dx, dy);
                cairo_paint(spread);
            }
        }
        cairo_destroy(spread);
        cairo_surface_flush(halo);
        cairo_save(cr);
        mapSetColor(cr, mapHaloColour(letters));
        cairo_mask_surface(cr, halo, into.x() - pad, into.y() - pad);
        cairo_restore(cr);
    }
    cairo_surface_destroy(halo);
    cairo_surface_destroy(letters);
}

// A marker's image; written text with its halo.
void mapDrawMarkerImage(cairo_t* cr, const Image& icon, const Rect& into) {
    if (icon.isText()) mapDrawLabelHalo(cr, icon, into);
    mapDrawImage(cr, icon, into, 0);
}

// Floor images, then shapes, then markers, then the markers that are written text (place
// labels), so that no line or pin hides a name.
int mapLayerOf(const MapOverlay& o) {
    if (dynamic_cast<const MapGroundOverlay*>(&o)) return 0;
    if (auto* marker = dynamic_cast<const MapMarker*>(&o)) return marker->icon && marker->icon->isText() ? 3 : 2;
    return 1;
}

}  // namespace

Color MapPicture::pixel(int x, int y) const {
    if (x < 0 || y < 0 || x >= width || y >= height) return Color::clear();
    const size_t at = (size_t(y) * size_t(width) + size_t(x)) * 4;
    return Color::rgba(rgba[at] / 255.0, rgba[at + 1] / 255.0, rgba[at + 2] / 255.0, rgba[at + 3] / 255.0);
}

Bytes MapPicture::png() const {
    Bytes out;
    if (width <= 0 || height <= 0) return out;
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height);
    if (cairo_surface_status(surface) == CAIRO_STATUS_SUCCESS) {
        cairo_surface_flush(surface);
        unsigned char* data = cairo_image_surface_get_data(surface);
        const int stride = cairo_image_surface_get_stride(surface);
        for (int y = 0; y < height; ++y) {
            auto* row = reinterpret_cast<uint32_t*>(data + size_t(y) * size_t(stride));
            for (int x = 0; x < width; ++x) {
                const size_t at = (size_t(y) * size_t(width) + size_t(x)) * 4;
                const uint32_t a = rgba[at + 3];
                auto premultiply = [a](uint32_t v) { return (v * a + 127) / 255; };
                row[x] = (a << 24) | (premultiply(rgba[at]) << 16) | (premultiply(rgba[at + 1]) << 8) |
                         premultiply(rgba[at + 2]);
            }
        }
        cairo_surface_mark_dirty(surface);
        cairo_surface_write_to_png_stream(surface, mapWritePng, &out);
    }
    cairo_surface_destroy(surface);
    return out;
}

Point MapView::pointForCoordinate(CLLocationCoordinate2D c, int width, int height, const MapCameraPosition& cam) const {
    const double worldSize = 256.0 * std::pow(2.0, double(cam.zoom));
    const Point target = mapWorldPoint(cam.target, worldSize);
    const Point p = mapWorldPoint(c, worldSize);
    const double dx = p.x - target.x;
    const double dy = p.y - target.y;
    // The camera's bearing points up: the world turns the other way.
    const double a = -mapRadians(cam.bearing);
    return {width / 2.0 + dx * std::cos(a) - dy * std::sin(a), height / 2.0 + dx * std::sin(a) + dy * std::cos(a)};
}

MapCameraPosition MapView::cameraFramingScene(int width, int height, double padding) const {
    MapCameraPosition cam = camera();
    std::vector<CLLocationCoordinate2D> points;
    double reachX = 0, reachY = 0;
    for (const auto& object : scene()) {
        if (auto* overlay = dynamic_cast<const MapGroundOverlay*>(object.get())) {
            const auto sw = overlay->southWest, ne = overlay->northEast;
            points.insert(points.end(), {sw, ne, {sw.latitude, ne.longitude}, {ne.latitude, sw.longitude}});
        } else if (auto* polygon = dynamic_cast<const MapPolygon*>(object.get())) {
            points.insert(points.end(), polygon->path.coordinates().begin(), polygon->path.coordinates().end());
        } else if (auto* line = dynamic_cast<const MapPolyline*>(object.get())) {
            points.insert(points.end(), line->path.coordinates().begin(), line->path.coordinates().end());
        } else if (auto* marker = dynamic_cast<const MapMarker*>(object.get())) {
            points.push_back(marker->position);
            // How far its image reaches from its place, each way.
            const Size size = marker->icon ? marker->icon->size() : Size{26, 41};
            const Point anchor = marker->flat ? marker->groundAnchor : marker->anchor;
            reachX = std::max({reachX, anchor.x * size.width, (1 - anchor.x) * size.width});
            reachY = std::max({reachY, anchor.y * size.height, (1 - anchor.y) * size.height});
        }
    }
    if (points.empty()) return cam;
    // The extent at zoom 0, turned as the picture shows it.
    const double a = -mapRadians(cam.bearing);
    double minX = HUGE_VAL, minY = HUGE_VAL, maxX = -HUGE_VAL, maxY = -HUGE_VAL;
    for (const auto& c : points) {
        const Point p = mapWorldPoint(c, 256);
        const double x = p.x * std::cos(a) - p.y * std::sin(a), y = p.x * std::sin(a) + p.y * std::cos(a);
        minX = std::min(minX, x);
        maxX = std::max(maxX, x);
        minY = std::min(minY, y);
        maxY = std::max(maxY, y);
    }
    // The middle, turned back into the world and read as a coordinate.
    const double mx = (minX + maxX) / 2, my = (minY + maxY) / 2;
    const double wx = mx * std::cos(-a) - my * std::sin(-a), wy = mx * std::sin(-a) + my * std::cos(-a);
    cam.target.longitude = wx / 256 * 360 - 180;
    cam.target.latitude = std::atan(std::sinh(std::numbers::pi * (1 - 2 * wy / 256))) * 180 / std::numbers::pi;
    const double fitX = maxX > minX ? (width - 2 * (padding + reachX)) / (maxX - minX) : HUGE_VAL;
    const double fitY = maxY > minY ? (height - 2 * (padding + reachY)) / (maxY - minY) : HUGE_VAL;
    const double fit = std::min(fitX, fitY);
    if (fit > 0 && std::isfinite(fit)) cam.zoom = float(std::log2(fit));
    cam.zoom = std::clamp(cam.zoom, minZoom(), maxZoom());
    return cam;
}

// What draw() and writeDrawing() share: the picture in cairo's own pixels (premultiplied
// ARGB), or none for an empty or too large size. The caller destroys the surface.
cairo_surface_t* MapView::drawSurface(int width, int height, const MapCameraPosition& cam) const {
    if (width <= 0 || height <= 0 || width > kMaxMapPictureSide || height > kMaxMapPictureSide) return nullptr;
    auto objects = scene();
    std::stable_sort(objects.begin(), objects.end(), [](const auto& a, const auto& b) {
        const int la = mapLayerOf(*a), lb = mapLayerOf(*b);
        return la != lb ? la < lb : a->zIndex < b->zIndex;
    });

    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height);
    if (cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS) {
        cairo_surface_destroy(surface);
        return nullptr;
    }
    cairo_t* cr = cairo_create(surface);
    // The empty map's ground.
    mapSetColor(cr, mapType == MapType::None ? Color::white() : Color::rgba(0.93, 0.93, 0.91));
    cairo_paint(cr);

    const double worldSize = 256.0 * std::pow(2.0, double(cam.zoom));
    const Point target = mapWorldPoint(cam.target, worldSize);
    cairo_matrix_t screen;
    cairo_matrix_init_translate(&screen, width / 2.0, height / 2.0);
    cairo_matrix_rotate(&screen, -mapRadians(cam.bearing));
    cairo_matrix_translate(&screen, -target.x, -target.y);

    for (const auto& object : objects) {
        cairo_save(cr);
        cairo_set_matrix(cr, &screen);
        if (auto* overlay = dynamic_cast<const MapGroundOverlay*>(object.get())) {
            if (overlay->icon) {
                const Point sw = mapWorldPoint(overlay->southWest, worldSize);
                const Point ne = mapWorldPoint(overlay->northEast, worldSize);
                const Point centre{(sw.x + ne.x) / 2, (sw.y + ne.y) / 2};
                cairo_translate(cr, centre.x, centre.y);
                cairo_rotate(cr, mapRadians(overlay->bearing));
                const double w = std::abs(ne.x - sw.x), h = std::abs(sw.y - ne.y);
                mapDrawImage(cr, *overlay->icon, Rect(-w / 2, -h / 2, w, h), 0);
            }
        } else if (auto* polygon = dynamic_cast<const MapPolygon*>(object.get())) {
            mapTracePath(cr, polygon->path, worldSize);
            cairo_close_path(cr);
            cairo_identity_matrix(cr);
            mapSetColor(cr, polygon->fillColor);
            cairo_fill_preserve(cr);
            if (polygon->strokeWidth > 0) {
                cairo_set_line_width(cr, polygon->strokeWidth);
                cairo_set_line_join(cr, CAIRO_LINE_JOIN_ROUND);
                mapSetColor(cr, polygon->strokeColor);
                cairo_stroke(cr);
            }
            cairo_new_path(cr);
        } else if (auto* line = dynamic_cast<const MapPolyline*>(object.get())) {
            mapTracePath(cr, line->path, worldSize);
            // Widths are screen points, whatever the zoom.
            cairo_identity_matrix(cr);
            if (line->strokeWidth > 0) {
                cairo_set_line_width(cr, line->strokeWidth);
                cairo_set_line_join(cr, CAIRO_LINE_JOIN_ROUND);
                cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
                mapSetColor(cr, line->strokeColor);
                cairo_stroke(cr);
            }
            cairo_new_path(cr);
        } else if (auto* marker = dynamic_cast<const MapMarker*>(object.get())) {
            static const std::shared_ptr<Image> defaultPin = MapMarker::markerImageWithColor(Color::rgba(0.92, 0.26, 0.21));
            const auto icon = marker->icon ? marker->icon : defaultPin;
            const double opacity = std::clamp(marker->opacity, 0.0, 1.0);
            const Point at = pointForCoordinate(marker->position, width, height, cam);
            const Size size = icon->size();
            const Point anchor = marker->flat ? marker->groundAnchor : marker->anchor;
            // A flat marker lies on the map and turns with it; an upright one faces the patient.
            const double turn = marker->flat ? marker->rotation - cam.bearing : marker->rotation;
            const Rect into(-anchor.x * size.width, -anchor.y * size.height, size.width, size.height);
            cairo_identity_matrix(cr);
            cairo_translate(cr, at.x, at.y);
            cairo_rotate(cr, mapRadians(turn));
            if (opacity >= 1) {
                mapDrawMarkerImage(cr, *icon, into);
            } else if (opacity > 0) {
                // A see-through marker is composed whole first, so that its own parts do not
                // show through each other; its group is only as large as the marker (and a
                // label's halo).
                const double halo = icon->isText() ? kLabelHaloPoints + 1 : 0;
                cairo_rectangle(cr, into.x() - halo, into.y() - halo, into.width() + 2 * halo, into.height() + 2 * halo);
                cairo_clip(cr);
                cairo_push_group(cr);
                mapDrawMarkerImage(cr, *icon, into);
                cairo_pop_group_to_source(cr);
                cairo_paint_with_alpha(cr, opacity);
            }
        }
        cairo_restore(cr);
    }
    cairo_destroy(cr);
    cairo_surface_flush(surface);
    return surface;
}

std::optional<MapPicture> MapView::draw(int width, int height, const MapCameraPosition& camera) const {
    cairo_surface_t* surface = drawSurface(width, height, camera);
    if (!surface) return std::nullopt;
    MapPicture picture;
    picture.width = width;
    picture.height = height;
    picture.rgba.resize(size_t(width) * size_t(height) * 4);
    const unsigned char* data = cairo_image_surface_get_data(surface);
    const int stride = cairo_image_surface_get_stride(surface);
    for (int y = 0; y < height; ++y) {
        const auto* row = reinterpret_cast<const uint32_t*>(data + size_t(y) * size_t(stride));
        for (int x = 0; x < width; ++x) {
            const uint32_t v = row[x];
            const uint32_t a = v >> 24;
            auto unpremultiply = [a](uint32_t c) { return a == 0 ? 0u : std::min(255u, (c * 255 + a / 2) / a); };
            const size_t at = (size_t(y) * size_t(width) + size_t(x)) * 4;
            picture.rgba[at] = uint8_t(unpremultiply((v >> 16) & 0xFF));
            picture.rgba[at + 1] = uint8_t(unpremultiply((v >> 8) & 0xFF));
            picture.rgba[at + 2] = uint8_t(unpremultiply(v & 0xFF));
            picture.rgba[at + 3] = uint8_t(a);
        }
    }
    cairo_surface_destroy(surface);
    return picture;
}

std::optional<Bytes> MapView::drawPng(int width, int height, const MapCameraPosition& camera) const {
    // Encoded from cairo's own pixels: no round trip through the picture's format.
    cairo_surface_t* surface = drawSurface(width, height, camera);
    if (!surface) return std::nullopt;
    Bytes png;
    const bool encoded = cairo_surface_write_to_png_stream(surface, mapWritePng, &png) == CAIRO_STATUS_SUCCESS;
    cairo_surface_destroy(surface);
    if (!encoded || png.empty()) return std::nullopt;
    return png;
}

bool MapView::writeDrawing(const std::string& path, int width, int height, const MapCameraPosition& camera) const {
    auto png = drawPng(width, height, camera);
    return png && fs::writeOutputFile(path, *png);
}

}  // namespace platform
