/*
 * Draws map scenes into pictures in memory and reads single pixels to check where things land,
 * what covers what and in which colour. A test attaches markers, lines, polygons or floor images
 * with setMap(), draws, and often asks pointForCoordinate() for the pixel at which to look. That
 * call and the drawing must agree, so both get the same picture size and camera. Later tests cover
 * writing pictures to files, the record of camera changes and the zoom limits.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "platform/foundation/FileManager.h"
#include "platform/maps/MapView.h"
#include "platform/testing/PlatformTest.h"
#include "platform/ui/Font.h"
#include "platform/ui/ImageCodec.h"
#include "platform/ui/TextImage.h"

namespace platform {
namespace {

// The camera's target falls in the middle of the picture, so pixel (200, 200) is kCentre in the
// tests that look there.
constexpr int kPictureSide = 400;
const CLLocationCoordinate2D kCentre{37.5665, 126.9780};

class MapDrawingTest : public testing::PlatformTest {
protected:
    // Made anew for each test: zoom 20, north up. The view has the same size as the pictures, so
    // one point is one pixel.
    std::shared_ptr<MapView> map = MapView::make(Rect(0, 0, kPictureSide, kPictureSide), {kCentre, 20, 0, 0});

    // ASSERT cannot be used in a function that returns a value, so a failed draw is recorded and
    // an empty picture is handed on.
    MapPicture drawn() {
        auto picture = map->draw(kPictureSide, kPictureSide);
        EXPECT_TRUE(picture);
        return picture ? *picture : MapPicture{};
    }
    // At scale 1 the side in points is also the side in pixels: the default square, centred on the
    // target, covers 190 to 210 both ways.
    static std::shared_ptr<Image> square(const Color& colour, double side = 20) {
        return Image::drawn({side, side}, 1, {Image::Drawing{nullptr, colour, Rect(0, 0, side, side)}});
    }
    // The offsets are degrees, north and east positive. At zoom 20 an eastward step of 0.0002 is
    // already more than 100 pixels.
    static CLLocationCoordinate2D offset(double dLat, double dLon) {
        return {kCentre.latitude + dLat, kCentre.longitude + dLon};
    }
    // A blue line 8 points wide from west to east through the centre, attached.
    void attachLineAcross(double halfSpan) {
        MapMutablePath across;
        across.addCoordinate(offset(0, -halfSpan));
        across.addCoordinate(offset(0, halfSpan));
        auto line = MapPolyline::make(across);
        line->strokeColor = Color::rgba(0, 0, 1);
        line->strokeWidth = 8;
        // The local pointer ends with this function; being attached is what keeps the line in the
        // drawing. Eight points wide about y = 200, it covers rows 196 to 204.
        line->setMap(map);
    }
};

::testing::AssertionResult sameColour(const Color& actual, const Color& expected) {
    // A channel may be off by 0.02, about 5 steps of 255, which allows for rounding to bytes. All
    // four channels have to fit, alpha included.
    if (actual.nearlyEquals(expected) ||
        (std::abs(actual.red - expected.red) < 0.02 && std::abs(actual.green - expected.green) < 0.02 &&
         std::abs(actual.blue - expected.blue) < 0.02 && std::abs(actual.alpha - expected.alpha) < 0.02))
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "colour " << actual.red << "," << actual.green << "," << actual.blue << ","
                                         << actual.alpha << " is not " << expected.red << "," << expected.green
                                         << "," << expected.blue << "," << expected.alpha;
}

TEST_F(MapDrawingTest, MarkersStandAtTheirAnchorUnderTheCameraBearing) {
    const Color red = Color::rgba(1, 0, 0), blue = Color::rgba(0, 0, 1);
    auto centre = MapMarker::make(kCentre);
    centre->icon = square(red);
    centre->anchor = {0.5, 0.5};
    centre->setMap(map);
    // East of the target: to the right with north up, above the centre with east up.
    auto east = MapMarker::make(offset(0, 0.0002));
    east->icon = square(blue, 10);
    east->anchor = {0.5, 0.5};
    east->setMap(map);

    auto picture = drawn();
    EXPECT_TRUE(sameColour(picture.pixel(200, 200), red));
    const Point eastPoint = map->pointForCoordinate(east->position, kPictureSide, kPictureSide);
    EXPECT_GT(eastPoint.x, 300);
    EXPECT_NEAR(eastPoint.y, 200, 0.5);
    EXPECT_TRUE(sameColour(picture.pixel(int(eastPoint.x), 200), blue));

    map->moveCamera({kCentre, 20, 90, 0});
    picture = drawn();
    const Point turned = map->pointForCoordinate(east->position, kPictureSide, kPictureSide);
    EXPECT_NEAR(turned.x, 200, 0.5);
    // With east up, what lay d to the right of the centre lies d above it: x = 200 + d becomes y =
    // 200 - d, which is 400 - x. A marker at x = 350 would move to y = 50.
    EXPECT_NEAR(turned.y, 400 - eastPoint.x, 0.5);
    EXPECT_TRUE(sameColour(picture.pixel(200, int(turned.y)), blue));
    EXPECT_FALSE(sameColour(picture.pixel(int(eastPoint.x), 200), blue));

    // An anchor at the icon's bottom puts the icon above its position; a detached marker is gone.
    centre->anchor = {0.5, 1.0};
    east->setMap(nullptr);
    picture = drawn();
    // Standing on its position the 20-point icon covers rows 180 to 200, so row 205, which was red
    // while the icon was centred, now shows the ground.
    EXPECT_TRUE(sameColour(picture.pixel(200, 190), red));
    EXPECT_FALSE(sameColour(picture.pixel(200, 205), red));
    EXPECT_FALSE(sameColour(picture.pixel(200, int(turned.y)), blue));
}

TEST_F(MapDrawingTest, MarkerRotationAndOpacity) {
    // A tall bar turned a quarter clockwise lies across.
    auto bar = MapMarker::make(kCentre);
    // Upright, the bar would cover x 197 to 203 and y 170 to 230. Turned, the two ranges change
    // places, so (225, 200) is on it and (200, 225) is not.
    bar->icon = Image::drawn({6, 60}, 1, {Image::Drawing{nullptr, Color::rgba(0, 1, 0), Rect(0, 0, 6, 60)}});
    bar->anchor = {0.5, 0.5};
    bar->rotation = 90;
    bar->opacity = 0.5;
    bar->setMap(map);
    auto picture = drawn();
    const Color mixed = picture.pixel(225, 200);
    // Half green over the ground of 0.93, 0.93, 0.91 gives a green of 0.5 + 0.465 = 0.965 and a
    // red of 0.465, hence the limits.
    EXPECT_GT(mixed.green, 0.9);
    EXPECT_LT(mixed.red, 0.6);
    EXPECT_GT(mixed.red, 0.4);
    EXPECT_FALSE(sameColour(picture.pixel(200, 225), mixed));
}

TEST_F(MapDrawingTest, PinsInTheirTint) {
    // No icon and no anchor are set: the marker falls back to a red pin whose tip stands on the
    // position.
    auto plain = MapMarker::make(kCentre);
    plain->setMap(map);
    auto tinted = MapMarker::make(offset(0, 0.0002));
    tinted->icon = MapMarker::markerImageWithColor(Color::rgba(0, 0.5, 1));
    tinted->setMap(map);
    auto picture = drawn();
    // The pin's head stands above its tip, which is the position.
    const Color head = picture.pixel(200, 200 - 28);
    EXPECT_GT(head.red, 0.8);
    EXPECT_LT(head.green, 0.4);
    const Point t = map->pointForCoordinate(tinted->position, kPictureSide, kPictureSide);
    EXPECT_TRUE(sameColour(picture.pixel(int(t.x), int(t.y) - 28), Color::rgba(0, 0.5, 1)));
    // Beside the narrow tip the ground shows.
    EXPECT_FALSE(sameColour(picture.pixel(int(t.x) - 11, int(t.y) - 3), Color::rgba(0, 0.5, 1)));
}

// Written text (place labels) lies above lines and pins, whatever was attached later.
TEST_F(MapDrawingTest, TextMarkersLieAboveLinesAndPins) {
    const Color black = Color::black(), red = Color::rgba(1, 0, 0);
    // Attached first, so if order of attachment alone decided, the line and the pin would cover
    // it. asText() is what marks the icon as writing.
    auto label = MapMarker::make(kCentre);
    label->icon = square(black, 30)->asText();
    label->anchor = {0.5, 0.5};
    label->setMap(map);
    attachLineAcross(0.0002);
    auto pin = MapMarker::make(kCentre);
    pin->icon = square(red, 48);
    pin->anchor = {0.5, 0.5};
    pin->setMap(map);
    auto picture = drawn();
    // Going up from the centre, the 30-point label ends at row 185, its halo lies just outside at
    // 184, and row 179 is past the halo but inside the 48-point pin, which begins at 176. Column
    // 250 is beyond the pin, on the bare line.
    EXPECT_TRUE(sameColour(picture.pixel(200, 200), black));
    EXPECT_TRUE(sameColour(picture.pixel(200, 184), Color::white())) << "the label's halo";
    EXPECT_TRUE(sameColour(picture.pixel(200, 179), red)) << "the pin beside the label";
    EXPECT_TRUE(sameColour(picture.pixel(250, 200), Color::rgba(0, 0, 1))) << "the line beside both";
}

// A route line through a place label leaves its letters readable: a halo parts every letter
// from the line, dark letters getting a light one and light letters a dark one.
TEST_F(MapDrawingTest, ALabelCrossedByALineKeepsItsLettersApart) {
    attachLineAcross(0.0005);
    auto label = MapMarker::make(kCentre);
    label->anchor = {0.5, 0.5};
    label->setMap(map);
    const Color lineBlue = Color::rgba(0, 0, 1);
    // Tests for a letter pixel and a halo pixel, as their colours swap between the cases. The
    // limits are strict, so pixels blended at an edge count as neither.
    struct Case {
        const char* what;
        Color letters;
        bool (*letter)(const Color&);
        bool (*halo)(const Color&);
    };
    const Case cases[] = {
        {"dark letters", Color::black(), [](const Color& c) { return c.red < 0.3 && c.green < 0.3 && c.blue < 0.3; },
         [](const Color& c) { return c.red > 0.95 && c.green > 0.95 && c.blue > 0.95; }},
        {"light letters", Color::white(), [](const Color& c) { return c.red > 0.97 && c.green > 0.97 && c.blue > 0.97; },
         [](const Color& c) { return c.red < 0.15 && c.green < 0.15 && c.blue < 0.15; }},
    };
    for (const auto& c : cases) {
        // The marker stays attached and only its icon changes; the next drawing has to use the new
        // one.
        label->icon = drawTextImage("영상의학과 X-ray", Font::systemFont(17), c.letters, {150, 20}, 3);
        ASSERT_TRUE(label->icon);
        auto picture = drawn();
        // Each letter pixel on the line's band: no pixel of the line within two pixels, and
        // the halo right beside it.
        int letterPixels = 0, touchingLine = 0, besideHalo = 0;
        // The label of 150 by 20 points is centred on the target, so it spans columns 125 to 275.
        // Of its rows only 196 to 204 lie on the line, the ones where letters and line could meet.
        for (int y = 196; y <= 204; ++y) {
            for (int x = 125; x <= 275; ++x) {
                if (!c.letter(picture.pixel(x, y))) continue;
                ++letterPixels;
                bool halo = false;
                for (int dy = -2; dy <= 2; ++dy) {
                    for (int dx = -2; dx <= 2; ++dx) {
                        // Keeps the square of neighbours to a disc of radius 2: (1, 1) gives 2 and
                        // is in, (2, 1) gives 5 and is out. Thirteen pixels are left, the letter
                        // pixel itself among them.
                        if (dx * dx + dy * dy > 4) continue;
                        const Color near = picture.pixel(x + dx, y + dy);
                        if (sameColour(near, lineBlue)) ++touchingLine;
                        halo = halo || c.halo(near);
                    }
                }
                if (halo) ++besideHalo;
            }
        }
        // Without this the next check would pass for a label that was not drawn at all, as no
        // letter pixel could touch the line.
        EXPECT_GT(letterPixels, 40) << c.what;
        EXPECT_EQ(touchingLine, 0) << c.what;
        // Not asked of all: a pixel inside a thick stroke may have only letter and blended pixels
        // within reach.
        EXPECT_GT(besideHalo, letterPixels / 2) << c.what;
    }
}

// A picture framed on what is attached holds every floor corner and marker, with room for
// their images, under the view's bearing; the view's own camera stays.
TEST_F(MapDrawingTest, AFramedPictureHoldsEverythingAttached) {
    // A bearing other than zero shows that framing keeps the view's turn and does not go back to
    // north up.
    map->moveCamera({kCentre, 20, 30, 0});
    const MapCameraPosition before = map->camera();
    EXPECT_EQ(map->cameraFramingScene(kPictureSide, kPictureSide), before) << "nothing attached";
    auto floor = MapGroundOverlay::make(offset(-0.002, -0.001), offset(0.001, 0.003), Image::blank({10, 10}));
    floor->setMap(map);
    std::vector<std::shared_ptr<MapMarker>> markers;
    for (auto [dLat, dLon] : std::vector<std::pair<double, double>>{{0.004, 0}, {0, -0.003}, {-0.001, 0.001}}) {
        markers.push_back(MapMarker::make(offset(dLat, dLon)));
        markers.back()->icon = square(Color::rgba(0, 1, 0), 24);
        markers.back()->setMap(map);
    }
    const MapCameraPosition framed = map->cameraFramingScene(kPictureSide, kPictureSide, 10);
    EXPECT_EQ(map->camera(), before);
    EXPECT_EQ(framed.bearing, 30);
    // The scene is 0.006 degrees wide from its westmost marker to the floor's eastern edge, while
    // 0.0002 already takes over 100 pixels at zoom 20, so it fits only when zoomed out.
    EXPECT_LT(framed.zoom, 20);
    // Each marker's image (24 points above its place) and each floor corner lies inside.
    double nearestEdge = kPictureSide;
    // The 12 is half the width of a 24-point icon, and the space above is its full height, as it
    // stands on its position. Besides answering, the lambda keeps the smallest distance to an
    // edge: a camera zoomed far out would pass the inside checks, and only that distance shows
    // that the frame is tight.
    auto inside = [&](CLLocationCoordinate2D c, double above) {
        const Point p = map->pointForCoordinate(c, kPictureSide, kPictureSide, framed);
        nearestEdge = std::min({nearestEdge, p.x - 12, kPictureSide - 12 - p.x, p.y - above, kPictureSide - p.y});
        return p.x >= 12 && p.x <= kPictureSide - 12 && p.y >= above && p.y <= kPictureSide;
    };
    for (const auto& m : markers) EXPECT_TRUE(inside(m->position, 24));
    // All four corners are needed: turned by 30 degrees, the outermost ones need not be the two
    // that define the floor.
    for (auto c : {floor->southWest, floor->northEast, CLLocationCoordinate2D{floor->southWest.latitude, floor->northEast.longitude},
                   CLLocationCoordinate2D{floor->northEast.latitude, floor->southWest.longitude}})
        EXPECT_TRUE(inside(c, 0));
    // Framed tightly: the content reaches the padding on some side.
    EXPECT_LT(nearestEdge, 40);
    auto picture = map->draw(kPictureSide, kPictureSide, framed);
    ASSERT_TRUE(picture);
    const Point p = map->pointForCoordinate(markers[0]->position, kPictureSide, kPictureSide, framed);
    // The icon stands on the position and is 24 high, so 12 above is its middle.
    EXPECT_TRUE(sameColour(picture->pixel(int(p.x), int(p.y) - 12), Color::rgba(0, 1, 0)));
}

TEST_F(MapDrawingTest, PolylinesAndPolygons) {
    attachLineAcross(0.0005);

    MapMutablePath block;
    block.addCoordinate(offset(-0.0003, -0.0003));
    block.addCoordinate(offset(-0.0003, -0.0001));
    block.addCoordinate(offset(-0.0001, -0.0001));
    block.addCoordinate(offset(-0.0001, -0.0003));
    auto polygon = MapPolygon::make(block);
    polygon->fillColor = Color::rgba(0, 1, 0);
    polygon->strokeColor = Color::rgba(1, 0, 1);
    polygon->strokeWidth = 6;
    polygon->setMap(map);

    auto picture = drawn();
    // The line covers rows 196 to 204: 203 is still inside it near its lower edge, 210 is clear of
    // it.
    EXPECT_TRUE(sameColour(picture.pixel(200, 200), Color::rgba(0, 0, 1)));
    EXPECT_TRUE(sameColour(picture.pixel(120, 203), Color::rgba(0, 0, 1)));
    EXPECT_FALSE(sameColour(picture.pixel(200, 210), Color::rgba(0, 0, 1)));

    const Point inside = map->pointForCoordinate(offset(-0.0002, -0.0002), kPictureSide, kPictureSide);
    // The middle of the block's northern side. A stroke of 6 lies half inside and half outside the
    // outline, so the pixel on the outline shows the stroke and not the fill.
    const Point edge = map->pointForCoordinate(offset(-0.0001, -0.0002), kPictureSide, kPictureSide);
    EXPECT_TRUE(sameColour(picture.pixel(int(inside.x), int(inside.y)), Color::rgba(0, 1, 0)));
    EXPECT_TRUE(sameColour(picture.pixel(int(edge.x), int(edge.y)), Color::rgba(1, 0, 1)));

    // Shapes lie below markers whatever their z-index.
    polygon->zIndex = 5;
    auto marker = MapMarker::make(offset(-0.0002, -0.0002));
    marker->icon = square(Color::rgba(1, 1, 0), 10);
    marker->anchor = {0.5, 0.5};
    marker->setMap(map);
    picture = drawn();
    EXPECT_TRUE(sameColour(picture.pixel(int(inside.x), int(inside.y)), Color::rgba(1, 1, 0)));
}

// A floor plan whose four quarters have their own colours, read from PNG bytes as a
// downloaded floor image is.
std::shared_ptr<Image> quarteredFloor() {
    RgbPixels pixels;
    pixels.width = 40;
    pixels.height = 40;
    for (uint32_t y = 0; y < 40; ++y) {
        for (uint32_t x = 0; x < 40; ++x) {
            const bool right = x >= 20, bottom = y >= 20;
            // Blue at the top left, red at the top right, green at the bottom left, yellow at the
            // bottom right. As no two quarters match, a picture that is turned or mirrored cannot
            // pass for the right one.
            const uint8_t r = right ? 255 : 0, g = bottom ? 255 : 0, b = (!right && !bottom) ? 255 : 0;
            // Three bytes a pixel, row by row from the top: 40 x 40 x 3 = 4800 bytes in the end.
            pixels.rgb.insert(pixels.rgb.end(), {r, g, b});
        }
    }
    auto png = encodePng(pixels);
    // Null when encoding fails, which the caller has to check before using the image.
    return png ? Image::fromData(*png) : nullptr;
}

TEST_F(MapDrawingTest, FloorImageFillsItsBoundsAndTurnsWithItsBearing) {
    auto floor = quarteredFloor();
    ASSERT_TRUE(floor);
    auto overlay = MapGroundOverlay::make(offset(-0.0002, -0.0002), offset(0.0002, 0.0002), floor);
    overlay->setMap(map);
    // These pixels are worked out once, with north up, and stay fixed while the overlay and then
    // the camera turn; the colours found there are what changes.
    const Point nw = map->pointForCoordinate(offset(0.0002, -0.0002), kPictureSide, kPictureSide);
    const Point se = map->pointForCoordinate(offset(-0.0002, 0.0002), kPictureSide, kPictureSide);
    const Color blue = Color::rgba(0, 0, 1), yellow = Color::rgba(1, 1, 0);

    auto picture = drawn();
    // Three pixels inward keeps the sample clear of a blended edge; three outward, below, must
    // show the bare ground.
    EXPECT_TRUE(sameColour(picture.pixel(int(nw.x) + 3, int(nw.y) + 3), blue));
    EXPECT_TRUE(sameColour(picture.pixel(int(se.x) - 3, int(se.y) - 3), yellow));
    EXPECT_TRUE(sameColour(picture.pixel(int(nw.x) - 3, int(nw.y) - 3), Color::rgba(0.93, 0.93, 0.91)));

    // Turned half round about its centre, the plan's corners change places.
    overlay->bearing = 180;
    picture = drawn();
    EXPECT_TRUE(sameColour(picture.pixel(int(nw.x) + 3, int(nw.y) + 3), yellow));
    EXPECT_TRUE(sameColour(picture.pixel(int(se.x) - 3, int(se.y) - 3), blue));

    // So does it under a camera turned half round; the written file is a PNG of the drawing.
    overlay->bearing = 0;
    map->moveCamera({kCentre, 20, 180, 45});
    picture = drawn();
    // The floor is centred on the camera's target, so after half a turn its south-east corner
    // lands exactly where the north-west one was. The camera's last value, 45, must not move it
    // from there.
    EXPECT_TRUE(sameColour(picture.pixel(int(nw.x) + 3, int(nw.y) + 3), yellow));
    const std::string path = testRoot + "/map.png";
    ASSERT_TRUE(map->writeDrawing(path, 120, 80));
    auto bytes = fs::readFile(path);
    ASSERT_TRUE(bytes);
    auto read = Image::fromData(*bytes);
    ASSERT_TRUE(read);
    EXPECT_EQ(read->size(), (Size{120, 80}));
    // A side of zero or one far too large gives no picture, not an empty one.
    EXPECT_FALSE(map->draw(0, 10));
    EXPECT_FALSE(map->draw(100000, 10));
}

// A picture is an output file: its mode is what the umask leaves of 0666, a replaced picture
// included, where the program's stored files are the user's alone.
TEST_F(MapDrawingTest, APictureIsWrittenAsTheUmaskAllows) {
    const std::string folder = testRoot + "/pictures";
    ASSERT_TRUE(fs::createDirectory(folder, true));
    const std::string path = folder + "/picture.png";
    struct Case {
        mode_t umask;
        mode_t mode;
    };
    // The mode is 0666 without the umask's bits: 022 leaves 0644, 077 leaves 0600, 002 leaves
    // 0664. The rounds write to one path, so the second and third replace a file of another mode
    // and must not take that mode over.
    for (const Case c : {Case{022, 0644}, Case{077, 0600}, Case{002, 0664}}) {
        // The umask belongs to the whole process. It is put back straight after writing, before
        // the ASSERTs, which leave the test when they fail and would let it leak into others.
        const mode_t previous = ::umask(c.umask);
        const bool written = map->writeDrawing(path, 60, 40);
        ::umask(previous);
        ASSERT_TRUE(written);
        struct stat st {};
        ASSERT_EQ(::stat(path.c_str(), &st), 0);
        // The mask drops the file type bits that stat() reports in the same field.
        EXPECT_EQ(st.st_mode & 0777, c.mode) << std::oct << "umask " << c.umask;
    }
    EXPECT_EQ(fs::listDirectory(folder), std::vector<std::string>{"picture.png"}) << "no temporary left";
}

// A map open through a long walk follows every position: the view keeps only its latest
// camera changes, in order, and still tells the delegate of each.
TEST_F(MapDrawingTest, OnlyTheLatestCameraChangesAreKept) {
    struct Counter : MapViewDelegate {
        void didChangeCameraPosition(MapView&, const MapCameraPosition&) override { ++changes; }
        int changes = 0;
    };
    auto counter = std::make_shared<Counter>();
    map->setDelegate(counter);
    constexpr int kMoves = 5000;
    // The first step asks for the place where the camera already is, and it still counts as a
    // change: the delegate hears of 5000 moves and one zoom.
    for (int i = 0; i < kMoves; ++i) map->animateToLocation(offset(i * 1e-7, 0));
    map->animateToZoom(18);
    pump();
    EXPECT_EQ(counter->changes, kMoves + 1);
    const auto kept = map->cameraChanges();
    // The zoom takes the last of the 256 places, which leaves 255 for moves: those with i from
    // 4745 to 4999. The oldest one kept is therefore i = 5000 - 255.
    ASSERT_EQ(kept.size(), 256u);
    EXPECT_EQ(kept.back().kind, "zoom");
    EXPECT_EQ(kept.back().camera, map->camera());
    EXPECT_EQ(kept.front().kind, "location");
    EXPECT_DOUBLE_EQ(kept.front().camera.target.latitude, offset((kMoves - 255) * 1e-7, 0).latitude);
}

TEST_F(MapDrawingTest, ZoomStaysWithinTheLimits) {
    EXPECT_FLOAT_EQ(map->minZoom(), MapView::kDefaultMinZoom);
    EXPECT_FLOAT_EQ(map->maxZoom(), MapView::kDefaultMaxZoom);
    map->animateToZoom(30);
    EXPECT_FLOAT_EQ(map->camera().zoom, MapView::kDefaultMaxZoom);

    // Takes both limits, the lower one first, and applies them at once: the camera, standing at
    // the default maximum, is brought down to 19 without a move being asked for.
    map->setMinZoom(15, 19);
    EXPECT_FLOAT_EQ(map->camera().zoom, 19);
    struct Case {
        const char* what;
        float asked;
        float kept;
    };
    const Case cases[] = {{"above", 20.5f, 19}, {"below", 3, 15}, {"within", 17.25f, 17.25f}};
    for (const auto& c : cases) {
        map->moveCamera({kCentre, c.asked, 0, 0});
        EXPECT_FLOAT_EQ(map->camera().zoom, c.kept) << c.what;
        map->animateToZoom(c.asked);
        // The record holds the zoom that was reached, not the one asked for: 20.5 is noted as 19
        // and 3 as 15.
        EXPECT_FLOAT_EQ(map->cameraChanges().back().camera.zoom, c.kept) << c.what;
    }
    // A move by gesture is held to the same limits as one made by the program.
    map->gestureMoveCamera({kCentre, 25, 0, 0});
    EXPECT_FLOAT_EQ(map->camera().zoom, 19);
    // Limits the wrong way round are refused.
    map->setMinZoom(18, 16);
    // Neither number of the refused pair is taken, so the limits of 15 and 19 stand as a pair.
    EXPECT_FLOAT_EQ(map->minZoom(), 15);
    EXPECT_FLOAT_EQ(map->maxZoom(), 19);
}

}  // namespace
}  // namespace platform
