// The map view's picture of a guided walk at 1080 x 1920 (the floor plan, the route line, the
// place labels, the turn arrow, the start, destination, position and default pins) encoded as
// PNG, beside its floor: the same primitives drawn straight with cairo (the floor plan and the
// labels decoded from their PNGs, the pins filled, the line stroked) plus the PNG encode.
// Prints the picture's time beside the floor's (goal: at most 1.5 times the floor), medians
// of runs that alternate the two. Links: platform.
#include <cairo.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <numbers>
#include <vector>

#include "bench/FigureLine.h"
#include "platform/maps/MapView.h"
#include "platform/ui/Font.h"
#include "platform/ui/ImageCodec.h"
#include "platform/ui/TextImage.h"

namespace {

using platform::CLLocationCoordinate2D;
using platform::Color;
using platform::Image;
using platform::Rect;

// The view's frame, the size asked of drawPng and the floor's cairo surface all take these values,
// so both sides fill and encode the same number of pixels.
constexpr int kWidth = 1080, kHeight = 1920;
constexpr double kStep = 0.00003;  // one corridor step of the site, in degrees
const CLLocationCoordinate2D kOrigin{37.5, 127.0};

// Turns steps east and north of kOrigin into a coordinate: at(3, 0) is latitude 37.5, longitude
// 127.00009. Negative steps go west and south.
CLLocationCoordinate2D at(double east, double north) {
    return {kOrigin.latitude + north * kStep, kOrigin.longitude + east * kStep};
}

// Grey ground with three lighter corridors. Laid over the 5 by 7 steps from at(-1, -3) to at(4,
// 4), the 200 x 280 pixels give 40 per step, with row 0 at the north edge. The route's corner
// at(3, 0) therefore falls on column (3 + 1) * 40 = 160, row (4 - 0) * 40 = 160, where two
// corridors cross.
platform::Bytes floorPlan() {
    const uint32_t w = 200, h = 280;
    platform::RgbPixels pixels{w, h, std::vector<uint8_t>(size_t(w) * h * 3, 205)};
    for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < w; ++x)
            if ((y > 150 && y < 190) || (x > 140 && x < 180) || (x > 60 && x < 100 && y > 150))
                std::memset(&pixels.rgb[(size_t(y) * w + x) * 3], 250, 3);
    return *platform::encodePng(pixels);
}

// The white shape lies under the coloured one, which is inset by 3 on each side (28 x 40 becomes
// 22 x 34), leaving a white rim. drawRaw repeats these numbers, so a change here needs the same
// change there.
std::shared_ptr<Image> pin(const Color& colour) {
    return Image::drawn({40, 40}, 1, {{nullptr, Color::white(), Rect(6, 0, 28, 40), 0, Image::FillShape::Pin},
                                      {nullptr, colour, Rect(9, 3, 22, 34), 0, Image::FillShape::Pin}});
}

// What both sides share: the view is asked for the picture, and also places the floor's shapes.
// The encoded plan and the label images are kept so that the floor decodes the same pictures.
struct Scene {
    std::shared_ptr<platform::MapView> view;
    platform::Bytes floorPng;
    std::vector<std::pair<CLLocationCoordinate2D, std::shared_ptr<Image>>> labels;
};

Scene guidedWalk() {
    Scene s;
    s.view = platform::MapView::make(Rect(0, 0, kWidth, kHeight), {at(1.5, 1.5), 20.5f, 0, 0});
    s.floorPng = floorPlan();
    // drawRaw stretches the same PNG between the same two corners; they have to change together.
    platform::MapGroundOverlay::make(at(-1, -3), at(4, 4), Image::fromData(s.floorPng))->setMap(s.view);
    const std::vector<std::pair<std::pair<double, double>, const char*>> places = {
        {{0, 0}, "정문"}, {{1, 0}, "복도1"}, {{2, 0}, "복도2"}, {{3, 0}, "중앙홀"},
        {{3, 1}, "복도3"}, {{3, 2}, "복도4"}, {{3, 3}, "영상의학과"}, {{1, -2}, "카페"}};
    // This marker is left without an icon; the floor draws a red 26 x 41 pin in its place.
    auto defaultPin = platform::MapMarker::make(at(1.5, 0.5));
    defaultPin->setMap(s.view);
    for (const auto& [p, name] : places) {
        auto label = platform::drawTextImage(name, platform::Font::systemFont(17), Color::black(), {150, 20}, 3);
        auto marker = platform::MapMarker::make(at(p.first, p.second));
        marker->icon = label;
        marker->flat = true;
        // Puts the middle of the label on its coordinate, as drawRaw does by subtracting half the
        // label's size.
        marker->groundAnchor = {0.5, 0.5};
        marker->setMap(s.view);
        s.labels.push_back({marker->position, label});
    }
    // Two legs, east and then north, with the turn at(3, 0), where the arrow is placed. drawRaw
    // strokes the same three points.
    platform::MapMutablePath route;
    for (auto [e, n] : std::vector<std::pair<double, double>>{{0, 0}, {3, 0}, {3, 3}}) route.addCoordinate(at(e, n));
    auto line = platform::MapPolyline::make(route);
    line->strokeColor = Color::rgba(1, 0, 0);
    line->strokeWidth = 5;
    line->setMap(s.view);
    auto arrow = platform::MapMarker::make(at(3, 0));
    // Later shapes cover earlier ones. Both turned squares are centred on (15, 13), so the white
    // 14 leaves a dark rim 3 wide around it, and the white bar then cuts through that rim at the
    // bottom.
    arrow->icon = Image::drawn({30, 30}, 1,
                               {{nullptr, Color::rgba(0.2, 0.2, 0.2), Rect(5, 3, 20, 20), std::numbers::pi / 4},
                                {nullptr, Color::white(), Rect(8, 6, 14, 14), std::numbers::pi / 4},
                                {nullptr, Color::white(), Rect(12, 12, 6, 18), 0}});
    arrow->flat = true;
    arrow->setMap(s.view);
    for (auto [p, colour] : std::vector<std::pair<CLLocationCoordinate2D, Color>>{
             {at(0, 0), Color::rgba(0.1, 0.65, 0.25)}, {at(3, 3), Color::rgba(0.15, 0.35, 0.9)}}) {
        auto marker = platform::MapMarker::make(p);
        marker->icon = pin(colour);
        marker->setMap(s.view);
    }
    // Only a tenth of a step from the start pin, so the two compete for the same pixels; drawRaw
    // paints this one last.
    auto position = platform::MapMarker::make(at(0.1, 0));
    position->icon = pin(Color::rgba(1.0, 0.6, 0.0));
    position->zIndex = 1;
    position->setMap(s.view);
    return s;
}

// Reading position in a PNG held elsewhere: the bytes are borrowed and must outlive the decoding,
// and `at` is the offset of the next unread byte.
struct PngReader {
    const platform::Bytes* data;
    size_t at = 0;
};

cairo_status_t readPng(void* closure, unsigned char* out, unsigned int length) {
    auto* r = static_cast<PngReader*>(closure);
    // cairo expects exactly `length` bytes, so a short remainder is an error: with 100 bytes and
    // `at` 90, a request for 20 fails. `at` never passes the size, so the subtraction cannot wrap.
    if (r->data->size() - r->at < length) return CAIRO_STATUS_READ_ERROR;
    std::memcpy(out, r->data->data() + r->at, length);
    r->at += length;
    return CAIRO_STATUS_SUCCESS;
}

// cairo hands over the encoded file in pieces, in order; appending each one builds the whole PNG
// in the caller's buffer.
cairo_status_t writePng(void* closure, const unsigned char* in, unsigned int length) {
    auto* out = static_cast<platform::Bytes*>(closure);
    out->insert(out->end(), in, in + length);
    return CAIRO_STATUS_SUCCESS;
}

void paintPng(cairo_t* cr, const platform::Bytes& png, double x, double y, double w, double h) {
    PngReader reader{&png};
    cairo_surface_t* image = cairo_image_surface_create_from_png_stream(readPng, &reader);
    const int iw = cairo_image_surface_get_width(image), ih = cairo_image_surface_get_height(image);
    cairo_save(cr);
    cairo_translate(cr, x, y);
    // From here one unit is one image pixel, so the rectangle of iw by ih below covers exactly w
    // by h on the surface. The 200 pixel wide plan, for instance, is scaled by w / 200.
    cairo_scale(cr, w / iw, h / ih);
    cairo_set_source_surface(cr, image, 0, 0);
    cairo_pattern_set_filter(cairo_get_source(cr), CAIRO_FILTER_BILINEAR);
    // Without padding, bilinear sampling at the border would blend in transparent pixels and fade
    // the image's edges.
    cairo_pattern_set_extend(cairo_get_source(cr), CAIRO_EXTEND_PAD);
    cairo_rectangle(cr, 0, 0, iw, ih);
    cairo_fill(cr);
    cairo_restore(cr);
    cairo_surface_destroy(image);
}

// A round head of radius w / 2 at the top of the box, joined by two tangents to a tip at the
// middle of its bottom edge. The box must be at least as high as wide, or r / d exceeds 1 and asin
// has no result.
void fillPin(cairo_t* cr, double x, double y, double w, double h, const Color& c) {
    const double r = w / 2, cx = x + r, cy = y + r, d = y + h - cy;
    // Half the angle at the tip, which is also how far below the horizontal the tangents touch the
    // circle. For 28 x 40, r is 14 and d is 26, so a is about 32.6 degrees and the arc runs from
    // 147.4 over the top to 392.6.
    const double a = std::asin(r / d);
    cairo_move_to(cr, cx, y + h);
    cairo_arc(cr, cx, cy, r, std::numbers::pi - a, a + 2 * std::numbers::pi);
    // The arc call has already drawn the left side, from the tip to the arc's start; closing the
    // path draws the right side back to the tip.
    cairo_close_path(cr);
    cairo_set_source_rgba(cr, c.red, c.green, c.blue, c.alpha);
    cairo_fill(cr);
}

// The floor: what the picture needs, drawn straight.
platform::Bytes drawRaw(const Scene& s) {
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, kWidth, kHeight);
    cairo_t* cr = cairo_create(surface);
    cairo_set_source_rgb(cr, 0.93, 0.93, 0.91);
    cairo_paint(cr);
    // Positions come from the view's own projection, so the floor's shapes follow the view's
    // camera.
    auto p = [&](CLLocationCoordinate2D c) { return s.view->pointForCoordinate(c, kWidth, kHeight); };
    const auto sw = p(at(-1, -3)), ne = p(at(4, 4));
    // y grows downwards, so the north-east corner gives the top edge and the height is the
    // southern y minus the northern one.
    paintPng(cr, s.floorPng, sw.x, ne.y, ne.x - sw.x, sw.y - ne.y);
    const auto a = p(at(0, 0)), b = p(at(3, 0)), c = p(at(3, 3));
    cairo_move_to(cr, a.x, a.y);
    cairo_line_to(cr, b.x, b.y);
    cairo_line_to(cr, c.x, c.y);
    cairo_set_line_width(cr, 5);
    cairo_set_line_join(cr, CAIRO_LINE_JOIN_ROUND);
    cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
    cairo_set_source_rgb(cr, 1, 0, 0);
    cairo_stroke(cr);
    const auto d = p(at(1.5, 0.5));
    // Half of 26 to the left and the full 41 up, so that the tip touches the coordinate.
    fillPin(cr, d.x - 13, d.y - 41, 26, 41, Color::rgba(0.92, 0.26, 0.21));
    for (const auto& [where, label] : s.labels) {
        const auto q = p(where);
        const auto size = label->size();
        // The label is decoded from its PNG on each call, so that decoding counts in the floor's
        // time.
        paintPng(cr, *label->pngData(), q.x - size.width / 2, q.y - size.height / 2, size.width, size.height);
    }
    cairo_save(cr);
    // Centres the arrow's 30 x 30 box on the route's corner; the shapes below use the coordinates
    // of the arrow image in guidedWalk.
    cairo_translate(cr, b.x - 15, b.y - 15);
    for (auto [x, y, w, h, turn, grey] : std::vector<std::tuple<double, double, double, double, double, double>>{
             {5, 3, 20, 20, std::numbers::pi / 4, 0.2}, {8, 6, 14, 14, std::numbers::pi / 4, 1}, {12, 12, 6, 18, 0, 1}}) {
        cairo_save(cr);
        // Moving the origin to the shape's centre first makes it turn in place instead of around
        // the corner of the box.
        cairo_translate(cr, x + w / 2, y + h / 2);
        cairo_rotate(cr, turn);
        cairo_rectangle(cr, -w / 2, -h / 2, w, h);
        cairo_set_source_rgb(cr, grey, grey, grey);
        cairo_fill(cr);
        cairo_restore(cr);
    }
    cairo_restore(cr);
    for (auto [where, colour] : std::vector<std::pair<CLLocationCoordinate2D, Color>>{
             {at(0, 0), Color::rgba(0.1, 0.65, 0.25)}, {at(3, 3), Color::rgba(0.15, 0.35, 0.9)},
             {at(0.1, 0), Color::rgba(1.0, 0.6, 0.0)}}) {
        const auto q = p(where);
        // The offsets follow from pin(), whose 40 x 40 image has its bottom centre on the
        // coordinate: -20 + 6 = -14 for the white shape, and -20 + 9 = -11 and -40 + 3 = -37 for
        // the coloured one.
        fillPin(cr, q.x - 14, q.y - 40, 28, 40, Color::white());
        fillPin(cr, q.x - 11, q.y - 37, 22, 34, colour);
    }
    cairo_destroy(cr);
    cairo_surface_flush(surface);
    platform::Bytes png;
    // The encoding belongs to the floor, since the picture is also timed up to its finished PNG.
    cairo_surface_write_to_png_stream(surface, writePng, &png);
    cairo_surface_destroy(surface);
    return png;
}

double millisecondsOf(const std::function<void()>& f) {
    const auto start = std::chrono::steady_clock::now();
    f();
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

int main() {
    // Built once, before any timing, so neither side is charged for making the markers, labels and
    // plan.
    const Scene scene = guidedWalk();
    size_t pictureBytes = 0, floorBytes = 0;
    std::vector<double> figures, floors;
    // Taking turns spreads a slow change in the machine's speed over both sides, which keeps the
    // ratio steadier than two separate blocks of runs.
    for (int i = 0; i < 15; ++i) {
        // A picture that could not be made counts as 0 bytes, which the check after the loop
        // reports as a failed line.
        figures.push_back(millisecondsOf([&] { pictureBytes = scene.view->drawPng(kWidth, kHeight).value_or(platform::Bytes{}).size(); }));
        floors.push_back(millisecondsOf([&] { floorBytes = drawRaw(scene).size(); }));
    }
    if (pictureBytes == 0 || floorBytes == 0) {
        bench::failedLine("map picture, 1080x1920 PNG", bench::Goal::of("<= 1.5x"));
        return 1;
    }
    std::sort(figures.begin(), figures.end());
    std::sort(floors.begin(), floors.end());
    // With 15 runs this is index 7, which has seven values on either side; it relies on the
    // sorting just above.
    const double figure = figures[figures.size() / 2], floor = floors[floors.size() / 2];
    bench::figureLine(bench::format("map picture, %dx%d PNG", kWidth, kHeight), bench::format("%.3f ms", figure),
                      bench::format("%.3f ms", floor), bench::format("%.2fx", figure / floor), bench::Goal::of("<= 1.5x"),
                      bench::format("median of 15; PNG %zu bytes, floor's %zu", pictureBytes, floorBytes));
    return 0;
}
