/*
 * Feeds hand-built site map answers to MapInfoLoader and checks which floors, corners, bearings
 * and image names end up in a Location. An entry goes from a Json object through the loader's
 * parse into the location's list of floors, and from there into an overlay when changeFloor asks
 * for one. The loader writes into the Location it was given, so the tests inspect the shared
 * `location` after parsing. Later tests cover the default floor, the handover of the site's UUID
 * to the engine, and reading the same answer from a file in the documents directory.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/foundation/FileManager.h"
#include "platform/foundation/Json.h"
#include "platform/ui/Image.h"
#include "positioning/Engine/TavroPresenceMonService.h"
#include "positioning/MapSite/Location.h"
#include "positioning/tests/FloorValueCases.h"
#include "positioning/tests/PositioningTestFixture.h"

namespace tavro {
namespace {

using platform::Json;

// One well-formed entry. The south-west latitude and the bearing are parameters so that two
// entries for the same floor can be told apart after parsing; the other corner values stay fixed
// and none is 0, because a 0 corner gets an entry skipped.
Json mapSiteEntry(const std::string& uuid, const Json& floor, double swLat = 37.5, double deg = 0) {
    return Json{{"uuid", uuid}, {"floor", floor},  {"swLat", swLat}, {"swLng", 127.0},
                {"neLat", 37.6}, {"neLng", 127.1}, {"deg", deg},     {"imgURL", "http://h/f.png"}};
}

Json mapSiteAnswer(std::vector<Json> entries) { return Json{{"result", "success"}, {"code", 0}, {"data", entries}}; }

class MapSiteTest : public testing::PositioningTest {
protected:
    // Shared with the loader, which fills it. The table tests replace it for each case, since
    // floors already read would otherwise stay in the list.
    std::shared_ptr<Location> location = std::make_shared<Location>();
    // The loader is built for the same UUID "U" that the entries carry.
    void parse(const Json& json) { MapInfoLoader(location, "U").parseMapData(json); }
};

TEST_F(MapSiteTest, AFreshLocationHasNoFloorsAndItsStartValues) {
    // With no floors the lowest and highest are the ends of the 32-bit range, not 0, so a caller
    // must look at the floor list before using them.
    EXPECT_EQ(location->getLowestFloor(), 2147483647);
    EXPECT_EQ(location->getHighestFloor(), -2147483648LL);
    EXPECT_TRUE(location->getFloorList().empty());
    // True means the location has no description of that floor, even though 1 is the current floor
    // at the start.
    EXPECT_TRUE(location->checkFloorException(1));
    EXPECT_EQ(location->getFloor(), 1);
    EXPECT_EQ(location->zoom, 20.0f);
    EXPECT_EQ(location->naviLowZoomLevel, 18.0f);
    EXPECT_EQ(location->naviMaxZoomLevel, 20.5f);
    EXPECT_EQ(location->arrivalMeter, 3);
    // The current floor is 1, but nothing describes it, so there is no overlay to build.
    EXPECT_EQ(location->addOverlay(), nullptr);
}

// The current floor each file leaves, and the floors it describes.
TEST_F(MapSiteTest, ParsedFloorsAndTheFloorLeftCurrent) {
    struct Case {
        const char* name;
        std::vector<Json> floors;
        int64_t current;
        std::vector<int64_t> list;
    };
    // The list comes out sorted and without duplicates, while the current floor depends on the
    // order of entries: 0 then 2 ends on 2, 2 then 0 ends on 0. Floors -1, 1, 2 end on -1 although
    // 1 is the ground floor, so a parse does not finish on the nearest-to-ground rule tested
    // further down. The accepted range is -20 to 200 with both ends included: -21 and 201 are left
    // out, as are numbers too large for 32 or 64 bits.
    const std::vector<Case> cases = {
        {"basement lowest", {-1, 1, 2}, -1, {-1, 1, 2}},
        {"0 then 2", {0, 2}, 2, {0, 2}},
        {"2 then 0", {2, 0}, 0, {0, 2}},
        {"text and number are one floor", {"3", 3}, 3, {3}},
        {"text with a sign, a floor name refused", {"-2", "B1"}, -2, {-2}},
        {"floors no building has are refused",
         {Json(2000000000), Json(-21), Json(-20), Json(5000000000LL), Json(-1e19), Json(201), Json(200), Json("9999999999")},
         -20,
         {-20, 200}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        location = std::make_shared<Location>();
        std::vector<Json> entries;
        for (const auto& f : c.floors) entries.push_back(mapSiteEntry("U", f));
        parse(mapSiteAnswer(entries));
        EXPECT_EQ(location->getFloor(), c.current);
        EXPECT_EQ(location->getFloorList(), c.list);
    }
}

// The same table as the floor images: a floor is read only when it names one whole floor of a
// building; anything else leaves the entry out.
TEST_F(MapSiteTest, OnlyAWholeFloorOfABuildingIsRead) {
    // An empty `c.floor` marks a value that must be refused, and then the expected list is empty
    // as well.
    for (const auto& c : testing::floorValueCases()) {
        SCOPED_TRACE(c.name);
        location = std::make_shared<Location>();
        parse(mapSiteAnswer({mapSiteEntry("U", c.value)}));
        EXPECT_EQ(location->getFloorList(), c.floor ? std::vector<int64_t>{*c.floor} : std::vector<int64_t>{});
    }
}

// Each broken entry names a floor of its own, 4 to 9, so one that slipped through would show up in
// the list under its number; the entry whose floor is `true` would show up as 1.
TEST_F(MapSiteTest, TheLaterEntryOfAFloorWinsAndIncompleteEntriesAreSkipped) {
    Json textSwLat = mapSiteEntry("U", 4);
    textSwLat["swLat"] = "37.5";
    Json noUuid = mapSiteEntry("U", 5);
    noUuid.erase("uuid");
    Json numericUuid = mapSiteEntry("U", 6);
    numericUuid["uuid"] = 6;
    Json zeroCorner = mapSiteEntry("U", 7);
    // A corner of 0 counts as missing, so this entry is dropped like one with a corner of the
    // wrong type.
    zeroCorner["neLng"] = 0;
    Json noFloor = mapSiteEntry("U", 8);
    noFloor.erase("floor");
    // True and false are no numbers: neither a floor nor a corner.
    Json trueFloor = mapSiteEntry("U", true);
    Json trueCorner = mapSiteEntry("U", 9);
    trueCorner["swLng"] = true;
    parse(mapSiteAnswer({mapSiteEntry("U", "3", 37.1, 10), mapSiteEntry("U", 3, 37.2, 20), textSwLat, noUuid,
                         numericUuid, zeroCorner, noFloor, trueFloor, trueCorner, Json("not an entry")}));
    EXPECT_EQ(location->getFloorList(), (std::vector<int64_t>{3}));
    auto info = location->overlayInfo(3);
    ASSERT_TRUE(info && info->bounds);
    // Both values come from the second entry for floor 3. The first gave the floor as text with
    // 37.1 and 10, and was replaced because "3" and 3 are the same floor.
    EXPECT_EQ(info->bounds->southWest.latitude, 37.2);
    EXPECT_EQ(info->bearing, 20);
    EXPECT_EQ(info->imgRes, "U_floor_image3");
    // Floor 4 had a text corner, was skipped, and so counts as not described.
    EXPECT_TRUE(location->checkFloorException(4));
}

TEST_F(MapSiteTest, AnswersOtherThanSuccessChangeNothing) {
    // The answers below describe floor 1, which is also the floor a fresh location starts on.
    // Moving to 5 first makes a wrongly accepted answer visible in the current floor too.
    location->setDefaultFloor(5);
    // In order: a failed result, no result, no data, data that is a single object instead of an
    // array, an array at the top level, and a bare string.
    const std::vector<Json> answers = {
        Json{{"result", "fail"}, {"data", {mapSiteEntry("U", 1)}}},
        Json{{"data", {mapSiteEntry("U", 1)}}},
        Json{{"result", "success"}},
        Json{{"result", "success"}, {"data", mapSiteEntry("U", 1)}},
        Json::array({mapSiteEntry("U", 1)}),
        Json("success"),
    };
    for (const auto& answer : answers) parse(answer);
    EXPECT_TRUE(location->getFloorList().empty());
    EXPECT_EQ(location->getFloor(), 5);
}

TEST_F(MapSiteTest, DefaultFloorIsTheOneNearestTheGroundFloorFirstOnTies) {
    // The default floor is chosen again after each addition. Distance is counted from floor 1, so
    // -2 is 3 away and wins here only because it is alone.
    location->addOverlayInfo(-2, 1, 1, 2, 2, 0, "k");
    EXPECT_EQ(location->getFloor(), -2);
    location->addOverlayInfo(3, 1, 1, 2, 2, 0, "k");
    EXPECT_EQ(location->getFloor(), 3);  // 2 away from the ground floor, -2 is 3 away
    location->addOverlayInfo(-1, 1, 1, 2, 2, 0, "k");
    // The list is sorted, so -1 stands before 3 although it was added later; ties go by place in
    // the list, not by order of arrival.
    EXPECT_EQ(location->getFloor(), -1);  // -1 and 3 both 2 away: the first in the list
    location->addOverlayInfo(0, 1, 1, 2, 2, 0, "k");
    EXPECT_EQ(location->getFloor(), -1);  // 0 is nearest, but 0 means no floor
    location->addOverlayInfo(1, 1, 1, 2, 2, 0, "k");
    EXPECT_EQ(location->getFloor(), 1);
    EXPECT_EQ(location->getLowestFloor(), -2);
    EXPECT_EQ(location->getHighestFloor(), 3);
    location->resetOverlayInfo();
    EXPECT_TRUE(location->getFloorList().empty());
}

TEST_F(MapSiteTest, OverlaysComeFromTheBundleAndAreBuiltOncePerFloor) {
    // The image is looked up under the bundle name followed by the floor's image key. Floor 2 gets
    // none on purpose, to show the overlay without an icon.
    platform::Image::registerNamed("TavroBleMap.bundle/U_floor_image1", platform::Image::blank({64, 32}));
    parse(mapSiteAnswer({mapSiteEntry("U", 1, 37.5, 30), mapSiteEntry("U", 2)}));
    auto map = platform::MapView::make();

    auto first = location->changeFloor(1);
    ASSERT_TRUE(first);
    // The overlay must be on a map before the floor changes, or the detaching checked below could
    // not be seen.
    first->setMap(map);
    EXPECT_EQ(first->southWest, (platform::CLLocationCoordinate2D{37.5, 127.0}));
    EXPECT_EQ(first->northEast, (platform::CLLocationCoordinate2D{37.6, 127.1}));
    EXPECT_EQ(first->bearing, 30);
    EXPECT_EQ(location->getBearing(), 30);
    ASSERT_TRUE(first->icon);
    EXPECT_EQ(first->icon->size(), (platform::Size{64, 32}));
    // The same object comes back, so the map it was put on and its other settings survive a
    // repeated call.
    EXPECT_EQ(location->changeFloor(1), first);

    // Another floor detaches the earlier overlay; a missing image still gives an overlay.
    auto second = location->changeFloor(2);
    ASSERT_TRUE(second);
    EXPECT_NE(second, first);
    EXPECT_EQ(first->map(), nullptr);
    EXPECT_EQ(second->icon, nullptr);
    EXPECT_EQ(location->getFloor(), 2);
    // A floor without a description: no overlay, though it becomes current.
    EXPECT_EQ(location->changeFloor(9), nullptr);
    EXPECT_EQ(location->getFloor(), 9);
}

TEST_F(MapSiteTest, TheSiteBecomesTheEnginesSite) {
    auto engine = TavroPresenceMonService::make(EngineParts::inert());
    location->uuid = "B-SITE";
    engine->addScan("A-SITE");
    // The location's own UUID ends up in the engine, not the "A-SITE" passed as the second
    // argument.
    location->setLocationConfig(engine, std::string("A-SITE"));
    EXPECT_EQ(location->presenceMonSvc, engine);
    EXPECT_EQ(engine->getPresenceUUID(), "B-SITE");
    // The location holds a reference to the engine, so both it and the local one have to go before
    // the engine can be destroyed.
    location->presenceMonSvc.reset();
    engine.reset();
    pump();
}

TEST_F(MapSiteTest, TheLoaderReadsTheSitesFileInDocuments) {
    const std::string documents = *Util::applicationDocumentDirectory();
    const std::string lower = "e2c56db5-dffb-48d2-b060-d0f5a71096e0";
    MapInfoLoader loader(location, lower);
    EXPECT_FALSE(loader.checkMapInfoFile());
    // Loading without a file is allowed and leaves the location as it was.
    loader.loadAndSetMapInfo();
    EXPECT_TRUE(location->getFloorList().empty());

    const std::string text = platform::json::compact(mapSiteAnswer({mapSiteEntry(lower, -1), mapSiteEntry(lower, 2)}));
    // The file name carries the UUID in upper case while the loader was given it in lower case, so
    // the loader converts it for the lookup.
    ASSERT_TRUE(platform::fs::writeFile(documents + "/E2C56DB5-DFFB-48D2-B060-D0F5A71096E0_map_info.txt",
                                        platform::Bytes(text.begin(), text.end())));
    EXPECT_TRUE(loader.checkMapInfoFile());
    loader.loadAndSetMapInfo();
    EXPECT_EQ(location->getFloorList(), (std::vector<int64_t>{-1, 2}));
    EXPECT_EQ(location->getFloor(), -1);
    // The image key keeps the lower-case spelling; the upper case is for the file name.
    EXPECT_EQ(location->overlayInfo(2)->imgRes, lower + "_floor_image2");

    // A UUID that is no file name is never looked up; a broken file does nothing.
    EXPECT_FALSE(MapInfoLoader(location, "../E2C56DB5").checkMapInfoFile());
    ASSERT_TRUE(platform::fs::writeFile(documents + "/ABCD_map_info.txt", platform::Bytes{'{'}));
    auto other = std::make_shared<Location>();
    MapInfoLoader broken(other, "abcd");
    // The check looks for the file and not at its content, so a file that cannot be parsed still
    // passes and the load then adds no floors.
    EXPECT_TRUE(broken.checkMapInfoFile());
    broken.loadAndSetMapInfo();
    EXPECT_TRUE(other->getFloorList().empty());
}

}  // namespace
}  // namespace tavro
