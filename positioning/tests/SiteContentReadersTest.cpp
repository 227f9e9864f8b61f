// The readers of contents, beacon mapping, floor information and geofences, and a whole site
// synchronised against a local positioning server.
#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <set>

#include "platform/foundation/ApplicationHome.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/Http.h"
#include "platform/foundation/Settings.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/testing/TestServer.h"
#include "positioning/Engine/ContentProvider.h"
#include "positioning/Engine/GeofenceDetector.h"
#include "positioning/Engine/TavroPresenceMonService.h"
#include "positioning/ServerSync/TavroBleServerSync.h"
#include "positioning/tests/FakeSyncEngine.h"
#include "positioning/tests/FloorValueCases.h"
#include "positioning/tests/PositioningServer.h"
#include "positioning/tests/PositioningTestFixture.h"
#include "positioning/tests/TestImages.h"

using namespace tavro;
using platform::Bytes;
using platform::Json;
using tavro::testing::FakeSyncEngine;

namespace {

constexpr const char kSite[] = "E2C56DB5-DFFB-48D2-B060-D0F5A71096E0";

// Decodes the text as the workers decode a body, so the readers can be called directly without a
// server. Text that is not JSON becomes an empty answer.
Answer readerAnswer(const std::string& text) { return Util::JSONSerializationFromData(Bytes(text.begin(), text.end())); }

// Keeps one line per notification, the kind followed by the site UUID, so a test can compare the
// kind, order and number of calls in one step. The mutex lets notifications and seen() come from
// different threads.
class UpdateLog : public BeaconUpdateListenerDelegate {
public:
    void onBeaconDBUpdateCompleted(const std::string& uuid) override { add("beacon " + uuid); }
    void onContentDBUpdateCompleted(const std::string& uuid) override { add("content " + uuid); }
    void add(const std::string& line) {
        std::lock_guard lock(mutex);
        lines.push_back(line);
    }
    std::vector<std::string> seen() {
        std::lock_guard lock(mutex);
        return lines;
    }
    std::mutex mutex;
    std::vector<std::string> lines;
};

// Connects a real server sync to a fake engine. Tests pass answers straight to the parse methods
// and look at what reached the engine, the listener and the stored dates.
class SiteContentReaders : public tavro::testing::PositioningTest {
protected:
    void SetUp() override {
        PositioningTest::SetUp();
        engine = std::make_shared<FakeSyncEngine>();
        sync = TavroBleServerSync::create(engine);
        listener = std::make_shared<UpdateLog>();
        sync->setSyncCompletedListener(listener);
    }
    void TearDown() override {
        // Running exchanges are stopped before the session is reset, and work already queued is
        // pumped while the engine and the listener still exist.
        sync->stopAllServerSync();
        platform::HttpSession::resetForTesting();
        pump();
        PositioningTest::TearDown();
    }
    std::optional<Json> stored(const std::string& key) { return platform::UserDefaults::standard().object(key); }

    std::shared_ptr<FakeSyncEngine> engine;
    std::shared_ptr<TavroBleServerSync> sync;
    std::shared_ptr<UpdateLog> listener;
};

TEST_F(SiteContentReaders, ContentsGoToTheEngineByNumber) {
    // The pending date is what the server announced. The reader moves it into the stored dates
    // once an answer has been accepted, so it has to be set before the parse.
    sync->setPendingDate(TavroBleServerSync::Kind::Contents, std::string("11"));
    // The number 7 and the text "7" are the same key, so the second entry replaces the first. The
    // entry without a number goes under 0 and the bare string is skipped, which leaves two
    // contents out of four elements.
    sync->parseContentsData(readerAnswer(R"({"result":"success","data":[
        {"conNum":7,"conName":"first","conType":"WEL"},
        {"conNum":"7","conName":"second","rssi":"-70","sDate":1.5,"imgURL2":"http://h/i.png","acNum":"x"},
        {"conName":"numberless","comNum":3},
        "not an object"]})"),
                            std::string("ABC"));
    ASSERT_EQ(engine->contents.size(), 1u);
    const ContentMap& table = engine->contents[0];
    ASSERT_EQ(table.size(), 2u);
    const auto& seven = *table.at(7);
    EXPECT_EQ(seven.conName, Text("second"));
    EXPECT_FALSE(seven.conType);  // nothing merged from the first
    // Numbers may come as text: "-70" is read as -70, while the "x" given for acNum below cannot
    // be read and becomes 0.
    EXPECT_EQ(seven.rssi, -70);
    EXPECT_EQ(seven.sDate, 1.5);
    EXPECT_EQ(seven.acNum, 0);
    EXPECT_EQ(seven.imgURL2, Text("http://h/i.png"));
    EXPECT_EQ(table.at(0)->conName, Text("numberless"));
    EXPECT_EQ(table.at(0)->comNum, 3);
    EXPECT_EQ(stored("modDate_Contents_ABC"), Json("11"));
    EXPECT_EQ(listener->seen(), std::vector<std::string>{"content ABC"});

    // An empty list stores the date and tells no one.
    sync->setPendingDate(TavroBleServerSync::Kind::Contents, std::string("12"));
    // An empty list is a valid answer, so date 12 replaces 11, but the engine is not handed a new
    // table.
    sync->parseContentsData(readerAnswer(R"({"result":"success","data":[]})"), std::string("ABC"));
    EXPECT_EQ(stored("modDate_Contents_ABC"), Json("12"));
    EXPECT_EQ(engine->contents.size(), 1u);
    EXPECT_EQ(listener->seen().size(), 1u);

    // Unreadable answers change nothing, not even the date.
    sync->setPendingDate(TavroBleServerSync::Kind::Contents, std::string("13"));
    // A failed result, a missing list, an object in place of the list and a top level that is not
    // an object. The undecodable answer after the loop is treated the same way.
    for (const char* bad : {R"({"result":"fail","data":[{"conNum":1}]})", R"({"result":"success"})",
                            R"({"result":"success","data":{"conNum":1}})", "[]"}) {
        sync->parseContentsData(readerAnswer(bad), std::string("ABC"));
    }
    sync->parseContentsData(std::nullopt, std::string("ABC"));
    EXPECT_EQ(engine->contents.size(), 1u);
    EXPECT_EQ(stored("modDate_Contents_ABC"), Json("12"));
    // The date stays pending and unstored, so the stored 12 goes on describing the contents that
    // the engine really has.
    EXPECT_EQ(sync->pendingDate(TavroBleServerSync::Kind::Contents), Text("13"));
}

TEST_F(SiteContentReaders, BeaconMappingReplacesTheProvidersTables) {
    // The tables live in a process-wide provider and not in the fake engine, so this test reads
    // them back from there.
    auto provider = ContentProvider::sharedInstance();
    sync->setPendingDate(TavroBleServerSync::Kind::BeaconMapping, std::string("21"));
    // Of the four beacons the second has major 0 and the third has no UUID; neither can be keyed,
    // so their actions and links are dropped with them. The fourth has a text where a list of
    // actions belongs and still counts as a beacon.
    sync->parseBeaconMappingData(readerAnswer(R"({"result":"success","data":[
        {"uuid":"abc-1","majorVer":60001,"minorVer":"5","beaconName":"Lobby","lat":"37.5","txPower":-59,"floor":1,
         "codeActions":[{"codeNum":1,"code":"A"},{"codeNum":2,"code":"B","refSubType":"ENTER"}],
         "contents":[{"conNum":7,"evtNum":3,"conType":"CPN"},{"conNum":8},5]},
        {"uuid":"abc-1","majorVer":0,"minorVer":6,"codeActions":[{"codeNum":9}],"contents":[{"conNum":9}]},
        {"majorVer":60001,"minorVer":7},
        {"uuid":"abc-1","majorVer":60001,"minorVer":8,"codeActions":"none"}]})"),
                                 std::string("ABC"));
    auto beacons = provider->beaconList();
    ASSERT_TRUE(beacons);
    ASSERT_EQ(beacons->size(), 2u);
    // The key joins the UUID in upper case, the major and the minor with underscores: abc-1, 60001
    // and "5" give ABC-1_60001_5.
    const auto& lobby = *beacons->at("ABC-1_60001_5");
    EXPECT_EQ(lobby.beaconName, Text("Lobby"));
    EXPECT_EQ(lobby.ltt, 37.5);
    EXPECT_EQ(lobby.txPower, -59);
    // The floor is kept as text even though the answer gives the number 1.
    EXPECT_EQ(lobby.floor, Text("1"));
    EXPECT_TRUE(beacons->count("ABC-1_60001_8"));

    auto actions = provider->codeActionList();
    // There is room for one action per beacon, so of the two listed for the lobby the later one,
    // code B, is kept.
    ASSERT_EQ(actions->size(), 1u);
    EXPECT_EQ(actions->at("ABC-1_60001_5")->code, Text("B"));
    EXPECT_EQ(actions->at("ABC-1_60001_5")->minor, 5);

    auto links = provider->contentsMapList();
    ASSERT_EQ(links->size(), 1u);
    const auto& list = links->at("ABC-1_60001_5");
    // Unlike the actions, the content links of a beacon are kept as a list in the order of the
    // answer. The stray 5 is not an object and is skipped.
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0]->conNum, 7);
    EXPECT_EQ(list[0]->evtNum, 3);
    EXPECT_EQ(list[1]->conNum, 8);
    EXPECT_EQ(stored("modDate_Beacon_ABC"), Json("21"));
    EXPECT_EQ(listener->seen(), std::vector<std::string>{"beacon ABC"});

    // A failed answer keeps the tables; an empty list empties them and tells the listener.
    sync->parseBeaconMappingData(readerAnswer(R"({"result":"fail","data":[]})"), std::string("ABC"));
    EXPECT_EQ(provider->beaconList()->size(), 2u);
    // An empty mapping list clears all three tables and notifies the listener, unlike an empty
    // contents list, which leaves the engine as it was.
    sync->parseBeaconMappingData(readerAnswer(R"({"result":"success","data":[]})"), std::string("ABC"));
    EXPECT_TRUE(provider->beaconList()->empty());
    EXPECT_TRUE(provider->codeActionList()->empty());
    EXPECT_TRUE(provider->contentsMapList()->empty());
    EXPECT_EQ(listener->seen(), (std::vector<std::string>{"beacon ABC", "beacon ABC"}));
}

TEST_F(SiteContentReaders, CodeActionAndLinkNeedAKeyedBeacon) {
    const Json object = {{"codeNum", 4}, {"conNum", 5}};
    // A major or minor of 0 counts as missing, just like an absent UUID. Each row breaks one part
    // of the key and leaves the other two usable.
    const std::tuple<Text, int64_t, int64_t> unkeyed[] = {{std::nullopt, 1, 1}, {"u", 0, 1}, {"u", 1, 0}};
    for (const auto& [uuid, major, minor] : unkeyed) {
        EXPECT_FALSE(TavroBleServerSync::parseCodeActionInfo(&object, uuid, major, minor));
        EXPECT_FALSE(TavroBleServerSync::parseContentsMappingInfo(&object, uuid, major, minor));
    }
    EXPECT_FALSE(TavroBleServerSync::parseCodeActionInfo(nullptr, "u", 1, 1));
    EXPECT_EQ(TavroBleServerSync::parseCodeActionInfo(&object, "u", 1, 1)->codeNum, 4);
    EXPECT_EQ(TavroBleServerSync::parseContentsMappingInfo(&object, "u", 1, 1)->conNum, 5);
}

TEST_F(SiteContentReaders, GeofencesAreGroupedByFloor) {
    sync->setPendingDate(TavroBleServerSync::Kind::Geofencing, std::string("31"));
    // The floors "3" and 3 fall into the same group, "B1" is not a number and is left out, and -1
    // is a valid floor. Four geofences therefore give two groups: 3 with two entries and -1 with
    // one.
    sync->parseGeofenceData(readerAnswer(R"({"result":"success","data":[
        {"fcNum":1,"fcName":"Ward","floor":"3","evtStay1":"30","evtStay2":"x",
         "latlngs":[{"lat":1.5,"lng":2.0},{"lat":0,"lng":2.5},null,{"lat":1.0,"lng":2.5}],
         "contents":[{"conNum":1,"refSubType":"ENTER"},{"conNum":2},{"conNum":3,"refSubType":"ENTER"},
                     {"conNum":4,"refSubType":"LEAVE","code":"C"}]},
        {"fcNum":2,"floor":3,"latlngs":null},
        {"fcNum":3,"floor":"B1"},
        {"fcNum":4,"floor":-1,"latlngs":[{"lat":1,"lng":1},{"lat":1,"lng":2},{"lat":2,"lng":2}]}]})"),
                            std::string("ABC"));
    ASSERT_EQ(engine->geofenceMaps.size(), 1u);
    const GeofenceDataMap& map = engine->geofenceMaps[0];
    ASSERT_EQ(map.size(), 2u);
    auto third = map.at(3)->getGeofenceInfoArray();
    ASSERT_EQ(third.size(), 2u);
    const GeofenceInfo& ward = *third[0];
    EXPECT_EQ(ward.fcName, Text("Ward"));
    EXPECT_EQ(ward.floor, Text("3"));
    EXPECT_EQ(third[1]->floor, Text("3"));
    // Of the four vertices the one with latitude 0 and the null are dropped, which leaves two.
    EXPECT_EQ(ward.polygon.getPoints(), (std::vector<Pos>{Pos(1.5, 2.0), Pos(1.0, 2.5)}));
    // The point lies midway between the two remaining vertices, yet two points enclose no area and
    // so contain nothing.
    EXPECT_FALSE(ward.contain(Pos(1.25, 2.25)));
    // The "30" of evtStay1 becomes 30 seconds under STAY1. The "x" of evtStay2 is not a number and
    // adds no entry.
    EXPECT_EQ(ward.extStaySecMap, (std::map<std::string, double>{{"STAY1", 30}}));
    // Contents are kept by their action. The second ENTER replaces the first, so number 3 is found
    // below, and the content without a refSubType is left out.
    ASSERT_EQ(ward.contents.size(), 2u);
    EXPECT_EQ(ward.getContentForAction("ENTER")->conNum, 3);
    EXPECT_EQ(ward.getContentForAction("LEAVE")->code, Text("C"));
    // Three vertices make a shape that holds its inside.
    EXPECT_TRUE(map.at(-1)->getGeofenceInfoArray()[0]->contain(Pos(1.2, 1.7)));
    EXPECT_EQ(stored("modDate_Geofencing_ABC"), Json("31"));

    // No "data": every geofence of the site is gone; "data" of another shape is refused.
    sync->parseGeofenceData(readerAnswer(R"({"result":"success"})"), std::string("ABC"));
    ASSERT_EQ(engine->geofenceMaps.size(), 2u);
    EXPECT_TRUE(engine->geofenceMaps[1].empty());
    sync->parseGeofenceData(readerAnswer(R"({"result":"success","data":{"floor":3}})"), std::string("ABC"));
    sync->parseGeofenceData(readerAnswer(R"({"result":"fail","data":[]})"), std::string("ABC"));
    EXPECT_EQ(engine->geofenceMaps.size(), 2u);
}

TEST_F(SiteContentReaders, TheGeofencingManagerRefusesAnEmptyMap) {
    auto service = TavroPresenceMonService::make();
    // The service hands out its sync as a base type, while the parse method called here belongs to
    // the concrete class, hence the cast and the null check after it.
    auto* real = dynamic_cast<TavroBleServerSync*>(&service->serverSync());
    ASSERT_NE(real, nullptr);
    real->parseGeofenceData(readerAnswer(R"({"result":"success","data":[{"fcNum":1,"floor":2}]})"), std::string("ABC"));
    ASSERT_TRUE(service->getFloorGeofenceData(2));
    real->parseGeofenceData(readerAnswer(R"({"result":"success","data":[]})"), std::string("ABC"));
    ASSERT_TRUE(service->getFloorGeofenceData(2));
    // The sync passes the empty map on, but the manager behind the real service ignores it, so
    // floor 2 keeps the geofence from the first answer.
    EXPECT_EQ(service->getFloorGeofenceData(2)->getGeofenceInfoArray().size(), 1u);
    // The service is released inside the test and the loop pumped afterwards, so that work it had
    // queued runs before the fixture is taken down.
    service.reset();
    pump();
}

// Floor information against a local server that serves the images.
class FloorImages : public SiteContentReaders {
protected:
    void SetUp() override {
        SiteContentReaders::SetUp();
        const Bytes png = tavro::testing::rgbPng(4, 3);
        server.answer("/img/1.png", std::string(png.begin(), png.end()), "image/png");
        server.answer("/img/2.png", std::string(png.begin(), png.end()), "image/png");
        // Notes each request as it starts, which lets tests tell a download that was not attempted
        // from one that failed. The base address is cut off by length alone, so the noted paths
        // hold good for requests to this server. The observer may run on another thread, hence the
        // mutex.
        platform::HttpSession::setRequestObserver([this](const platform::HttpRequest& request) {
            std::lock_guard lock(startedMutex);
            started.push_back(request.url.substr(server.base().size()));
        });
    }
    // Floor 1 is given as a number and floor 2 as text, so both spellings pass through the reader.
    // The argument swaps the address of floor 2 alone.
    std::string floorInfo(const std::string& second = "/img/2.png") {
        return R"({"result":"success","data":[{"floor":1,"imgURL":")" + server.url("/img/1.png") +
               R"("},{"floor":"2","imgURL":")" + server.url(second) + R"("}]})";
    }
    std::vector<std::string> startedPaths() {
        std::lock_guard lock(startedMutex);
        return started;
    }
    // Pumps for the full 0.3 seconds because the condition is never true. Used before checking
    // that something did not happen, such as a second report or another download.
    void settle() { main().runUntil([] { return false; }, 0.3); }
    std::string dateKey(int floor) { return std::string(kSite) + "floor_image_mod_date" + std::to_string(floor); }

    tavro::testing::PositioningServer<> server;
    std::mutex startedMutex;
    std::vector<std::string> started;
};

TEST_F(FloorImages, OnlyFloorsWithAnotherDateAreFetchedAndTheRoundReportsOnce) {
    sync->setPendingDate(TavroBleServerSync::Kind::Map, std::string("500"));
    // "5E2" and the pending "500" are the same number written differently. Floor 1 therefore
    // counts as current and just floor 2 is fetched, which a comparison of the texts would get
    // wrong.
    platform::UserDefaults::standard().set(dateKey(1), Json("5E2"));
    sync->parseMapData(readerAnswer(floorInfo()), std::string(kSite));
    ASSERT_TRUE(main().runUntil([&] { return engine->mapCompletions == 1; }, 60));
    settle();
    EXPECT_EQ(startedPaths(), std::vector<std::string>{"/img/2.png"});
    // Checked again after settling: the round held one download and must not report a second time.
    EXPECT_EQ(engine->mapCompletions, 1);
    const std::string file = platform::ApplicationHome::documentsPath() + "/" + kSite + "_floor_image2.png";
    EXPECT_TRUE(platform::fs::fileExists(file));
    auto bookmark = platform::UserDefaults::standard().data(std::string(kSite) + "_floor_image2");
    ASSERT_TRUE(bookmark);
    EXPECT_EQ(Util::getPathFromBookmark(*bookmark), file);
    EXPECT_EQ(stored(dateKey(2)), Json("500"));
    // The pending floor-map date stays: it is the reference of the next answer.
    EXPECT_EQ(sync->pendingDate(TavroBleServerSync::Kind::Map), Text("500"));

    // Both current: nothing fetched, nothing reported.
    sync->parseMapData(readerAnswer(floorInfo()), std::string(kSite));
    settle();
    EXPECT_EQ(startedPaths().size(), 1u);
    EXPECT_EQ(engine->mapCompletions, 1);
}

TEST_F(FloorImages, AFailedDownloadStillEndsItsRound) {
    sync->setPendingDate(TavroBleServerSync::Kind::Map, std::string("7"));
    // The server has no answer for this path, so the download of floor 2 fails while that of floor
    // 1 succeeds.
    sync->parseMapData(readerAnswer(floorInfo("/img/missing.png")), std::string(kSite));
    // Both requests have reached the server and the round has reported, so a failed download is
    // counted towards the end of its round like a good one.
    ASSERT_TRUE(main().runUntil([&] { return server.requests().size() == 2 && engine->mapCompletions == 1; }, 60));
    settle();
    EXPECT_EQ(engine->mapCompletions, 1);
    EXPECT_EQ(stored(dateKey(1)), Json("7"));
    // Without a stored date, floor 2 does not count as current and can be fetched with a later
    // answer.
    EXPECT_FALSE(stored(dateKey(2)));
}

TEST_F(FloorImages, FloorsWithoutAUsableAddressAreNotWaitedFor) {
    sync->setPendingDate(TavroBleServerSync::Kind::Map, std::string("7"));
    // Floor 1 alone can be fetched. The others have no address, a file address, a text that is no
    // URL, or an address but no floor. If any of them were counted into the round, its end would
    // never be reached and the wait below would time out.
    sync->parseMapData(readerAnswer(R"({"result":"success","data":[{"floor":1,"imgURL":")" + server.url("/img/1.png") +
                                R"("},{"floor":2},{"floor":3,"imgURL":"file:///etc/passwd"},{"floor":4,"imgURL":"not a url"},
                                {"imgURL":"http://127.0.0.1:1/x.png"}]})"),
                       std::string(kSite));
    ASSERT_TRUE(main().runUntil([&] { return engine->mapCompletions == 1; }, 60));
    settle();
    EXPECT_EQ(startedPaths(), std::vector<std::string>{"/img/1.png"});

    // Answers that are not a floor list, or a site UUID that cannot name a file, start nothing.
    for (const char* bad : {R"({"result":"success"})", R"({"result":"success","data":{"floor":1}})",
                            R"({"result":"fail","data":[{"floor":9,"imgURL":"http://127.0.0.1:1/x.png"}]})"}) {
        sync->parseMapData(readerAnswer(bad), std::string(kSite));
    }
    // The answer is good this time, but the UUID would lead the image file out of the documents
    // folder, so no download is started at all.
    sync->parseMapData(readerAnswer(floorInfo()), std::string("../x"));
    settle();
    EXPECT_EQ(startedPaths().size(), 1u);
}

TEST_F(FloorImages, ASiteGetsNoMoreImagesThanTheCountCap) {
    // With a cap of one, the first floor in the list gets its image and the second is refused.
    platform::EditionSettings::shared().set("positioningFloorImageMaxCount", 1);
    sync->setPendingDate(TavroBleServerSync::Kind::Map, std::string("7"));
    sync->parseMapData(readerAnswer(floorInfo()), std::string(kSite));
    ASSERT_TRUE(main().runUntil([&] { return engine->mapCompletions == 1; }, 60));
    settle();
    EXPECT_EQ(startedPaths(), std::vector<std::string>{"/img/1.png"});
    // The refused floor is not part of the round's count, so the single download is enough to
    // finish it.
    EXPECT_EQ(sync->mapImageCounts(), (std::pair<int32_t, int32_t>{1, 1}));
    EXPECT_FALSE(stored(dateKey(2)));

    // The cap counts the site's floors, not the downloads of one answer: with floor 1
    // current, floor 2 stays refused.
    sync->parseMapData(readerAnswer(floorInfo()), std::string(kSite));
    settle();
    EXPECT_EQ(startedPaths().size(), 1u);
}

// The same table as the map information, each value under its own image address: only a
// whole floor of a building is fetched, and only such a floor writes its bookmark and date keys.
TEST_F(FloorImages, OnlyAWholeFloorOfABuildingGetsAnImageAndKeys) {
    // Shared with the observer by value, so the mutex and the set stay valid if the observer is
    // called after the test body has ended.
    auto written = std::make_shared<std::pair<std::mutex, std::set<std::string>>>();
    platform::UserDefaults::standard().setWriteObserver([written](const std::string& key, const std::optional<Json>&) {
        std::lock_guard lock(written->first);
        // Other keys may be written in the meantime; those with "floor_image" in them are noted,
        // which covers both the bookmark and the date key.
        if (key.find("floor_image") != std::string::npos) written->second.insert(key);
    });
    const auto cases = tavro::testing::floorValueCases();
    const Bytes png = tavro::testing::rgbPng(4, 3);
    Json data = Json::array();
    std::set<std::string> expectedKeys;
    // Gives each value its own address, so the list of started requests tells exactly which values
    // were taken for a floor.
    for (size_t i = 0; i < cases.size(); ++i) {
        const std::string path = "/img/case" + std::to_string(i) + ".png";
        server.answer(path, std::string(png.begin(), png.end()), "image/png");
        data.push_back(Json{{"floor", cases[i].value}, {"imgURL", server.url(path)}});
        // A case without a floor is still sent to the reader, but no key is expected for it.
        if (!cases[i].floor) continue;
        expectedKeys.insert(std::string(kSite) + "_floor_image" + std::to_string(*cases[i].floor));
        expectedKeys.insert(dateKey(static_cast<int>(*cases[i].floor)));
    }
    sync->setPendingDate(TavroBleServerSync::Kind::Map, std::string("7"));
    sync->parseMapData(Json{{"result", "success"}, {"data", data}}, std::string(kSite));
    ASSERT_TRUE(main().runUntil([&] { return engine->mapCompletions == 1; }, 60));
    settle();
    const auto paths = startedPaths();
    for (size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].name);
        const std::string path = "/img/case" + std::to_string(i) + ".png";
        // Exactly one request for a usable floor and none otherwise; a value fetched twice would
        // fail here too.
        EXPECT_EQ(std::count(paths.begin(), paths.end(), path), cases[i].floor ? 1 : 0);
    }
    std::lock_guard lock(written->first);
    // Comparing the whole sets finds a missing key as well as one written for a value that is not
    // a floor.
    EXPECT_EQ(written->second, expectedKeys);
}

TEST_F(FloorImages, ExchangesOfAnEarlierRoundCountForNothing) {
    sync->setMapImageCount(1);
    // The second call starts a new round and replaces the expected count of 1 with 2. The first
    // notification therefore must not end the round, and the second must.
    sync->setMapImageCount(2);
    sync->notifyMapDownload(std::nullopt, std::string(kSite));
    EXPECT_EQ(engine->mapCompletions, 0);
    sync->notifyMapDownload(std::nullopt, std::string(kSite));
    // One more than the round expects: a late notification does not report the same round again.
    sync->notifyMapDownload(std::nullopt, std::string(kSite));
    EXPECT_EQ(engine->mapCompletions, 1);
    // A round with nothing to fetch has no end to report, so the notification that follows leaves
    // the count at one.
    sync->setMapImageCount(0);
    sync->notifyMapDownload(std::nullopt, std::string(kSite));
    EXPECT_EQ(engine->mapCompletions, 1);
}

// --- A whole site against a local positioning server ---

class StatusLog : public StatusListenerDelegate {
public:
    // There is no lock here, so the status calls have to arrive on the thread that also reads the
    // codes.
    void onStatusChanged(const std::shared_ptr<StatusInfo>& status) override { codes.push_back(status->statusType); }
    std::vector<int32_t> codes;
    int count(int code) const { return static_cast<int>(std::count(codes.begin(), codes.end(), code)); }
};

// Runs the real service against the local server, from the site change through downloading, saving
// and parsing to the status calls. Each launch goes through start(), and a second start() in the
// same test acts as a relaunch.
class WholeSiteSync : public FloorImages {
protected:
    void SetUp() override {
        FloorImages::SetUp();
        const std::string s = kSite;
        // Each kind gets a date of its own, so a date stored under the wrong kind would be
        // noticed. The FLOOR date 104 comes back below as the date of each floor image.
        server.answer("/sync/info/" + s, R"({"result":"success","data":[{"syncType":"BEACON","modDate":"101"},
            {"syncType":"NODE","modDate":"102"},{"syncType":"GEOFENCING","modDate":"103"},
            {"syncType":"FLOOR","modDate":"104"},{"syncType":"SDKPARAM","modDate":"105"},
            {"syncType":"CONTENTS","modDate":"106"}]})");
        server.answer("/beacon/contents/PRE/" + s, R"({"result":"success","data":[
            {"uuid":")" + s + R"(","majorVer":60001,"minorVer":1,"lat":37.5,"lng":127.0}]})");
        server.answer("/beacon/info/" + s, R"({"result":"success","data":[{"uuid":")" + s +
                                               R"(","majorVer":60001,"minorVer":1,"contents":[{"conNum":7}]}]})");
        // Two nodes and the edge between them, all on floor 0, which is where a new site starts.
        server.answer("/beacon/node/" + s, R"({"result":"success","data":{"node":[
            {"nodeID":101,"floor":0,"lat":37.5,"lng":127.0},{"nodeID":102,"floor":0,"lat":37.5001,"lng":127.0}],
            "edge":[{"floor":0,"edge":"r101_102"}]}})");
        server.answer("/geofencing/info/" + s, R"({"result":"success","data":[{"fcNum":1,"floor":1,
            "latlngs":[{"lat":37.4,"lng":126.9},{"lat":37.4,"lng":127.1},{"lat":37.6,"lng":127.0}]}]})");
        server.answer("/floor/info/" + s, floorInfo());
        server.answer("/sdk/parameter/" + s, R"({"result":"success","data":{"sig_max_num_ios":6}})");
        server.answer("/contents/info/" + s, R"({"result":"success","data":[{"conNum":7,"conType":"WEL"}]})");
    }
    void TearDown() override {
        // The service is stopped and released first, then its queued work is pumped, and the
        // process-wide values are reset once nothing of it is left to run. The server goes last,
        // with the fixture.
        if (service) service->stopPresenceService();
        service.reset();
        pump();
        TavroPresenceMonService::resetProcessValues();
        FloorImages::TearDown();
    }
    // One launch of the library: an engine on the local server, started on the site.
    void start() {
        // An earlier service is taken down completely before a new one is made, so that late calls
        // from it cannot mix with the new status logs.
        if (service) service->stopPresenceService();
        service.reset();
        pump();
        service = TavroPresenceMonService::make();
        status = std::make_shared<StatusLog>();
        mapStatus = std::make_shared<StatusLog>();
        service->setStatusListenerDelegate(status);
        service->setStatusListenerDelegateForMap(mapStatus);
        // The site UUID is appended to each of these addresses, so they end in a slash. They and
        // the listeners must be in place before the site change at the end, which sets the
        // downloads going.
        service->setLastModifiedURL(server.url("/sync/info/"));
        service->setPresenceBeaconInfoURL(server.url("/beacon/contents/PRE/"));
        service->setBeaconInfoURL(server.url("/beacon/info/"));
        service->setNodeInfoURL(server.url("/beacon/node/"));
        service->setGeofenceInfoURL(server.url("/geofencing/info/"));
        service->setMapInfoURL(server.url("/floor/info/"));
        service->setPresenceParameterInfoURL(server.url("/sdk/parameter/"));
        service->setContentInfoURL(server.url("/contents/info/"));
        // A new site starts on floor 0, where the route below lies.
        service->changePresenceBranch(kSite);
    }
    std::vector<std::string> documents() {
        auto list = platform::fs::listDirectory(platform::ApplicationHome::documentsPath());
        // The order of a directory listing is not fixed; sorting allows a direct comparison with a
        // list of names.
        std::sort(list.begin(), list.end());
        return list;
    }

    // What happened so far, for a failure message.
    std::string describe() {
        // Reads the service and both status logs, so it may be called only after start().
        std::string text = "status:";
        for (int code : status->codes) text += " " + std::to_string(code);
        text += "; map status:";
        for (int code : mapStatus->codes) text += " " + std::to_string(code);
        text += "; floor " + std::to_string(service->getCurrentFloor());
        text += service->getFloorNodes(0) ? "; floor 0 has nodes" : "; floor 0 has no nodes";
        // A dash marks a kind whose date has not been stored, which shows at a glance what a
        // timed-out wait was still missing.
        for (const char* kind : {"Node", "Geofencing", "PresenceParam", "Beacon", "PresenceBeacon", "Contents"}) {
            auto date = stored(std::string("modDate_") + kind + "_" + kSite);
            text += std::string("; ") + kind + " " + (date ? date->dump() : "-");
        }
        text += "; started:";
        for (const auto& path : startedPaths()) text += " " + path;
        return text;
    }

    std::shared_ptr<TavroPresenceMonService> service;
    std::shared_ptr<StatusLog> status, mapStatus;
};

TEST_F(WholeSiteSync, TheFirstStartDownloadsEverythingAndTheSecondParsesTheCache) {
    const std::string s = kSite;
    start();
    // The parts arrive in no fixed order, so the wait names each of them: nodes, contents, the
    // image round, geofences and the stored dates.
    ASSERT_TRUE(main().runUntil(
        [&] {
            return status->count(StatusInfo::STATUS_NODE_LOADED()) == 1 &&
                   status->count(StatusInfo::STATUS_CONTENTS_LOADED()) == 1 &&
                   mapStatus->count(StatusInfo::STATUS_MAP_DOWNLOADED()) == 1 && service->getFloorGeofenceData(1) &&
                   stored("modDate_Geofencing_" + s) && stored("modDate_PresenceParam_" + s) &&
                   stored("modDate_Beacon_" + s) && stored("modDate_PresenceBeacon_" + s);
        },
        60))
        << describe();
    settle();
    auto paths = startedPaths();
    // The downloads overlap, so the order in which they start is not part of the expectation.
    std::sort(paths.begin(), paths.end());
    // Ten requests: the date check, the seven kinds of site data and the two images. Each appears
    // once, so a repeated download would fail the comparison.
    const std::vector<std::string> firstKinds = {
        "/beacon/contents/PRE/" + s, "/beacon/info/" + s,  "/beacon/node/" + s,    "/contents/info/" + s,
        "/floor/info/" + s,          "/geofencing/info/" + s, "/img/1.png",         "/img/2.png",
        "/sdk/parameter/" + s,       "/sync/info/" + s};
    EXPECT_EQ(paths, firstKinds);
    // Every answer and image saved under its own name; no temporary file left behind.
    const std::vector<std::string> files = {s + "_beacon_info.txt",         s + "_contents_info.txt",
                                            s + "_floor_image1.png",        s + "_floor_image2.png",
                                            s + "_geofencing_info.txt",     s + "_map_info.txt",
                                            s + "_presence_beacon_info.txt", s + "_presence_param_info.txt",
                                            s + "_route_info.txt"};
    EXPECT_EQ(documents(), files);
    EXPECT_EQ(mapStatus->count(StatusInfo::STATUS_MAP_DOWNLOADED()), 1);
    EXPECT_EQ(stored(s + "floor_image_mod_date2"), Json("104"));
    EXPECT_TRUE(ContentProvider::sharedInstance()->getBeacon(s, 60001, 1));

    // The next launch, with the same dates on the server.
    relaunchDefaults();
    // The provider outlives the service. Without this reset, the beacon of the first launch would
    // satisfy the wait below even if the cache were not read.
    ContentProvider::sharedInstance()->resetForTesting();
    {
        std::lock_guard lock(startedMutex);
        // Cleared so that the list checked below holds the requests of the second launch alone.
        started.clear();
    }
    start();
    ASSERT_TRUE(main().runUntil(
        [&] {
            return status->count(StatusInfo::STATUS_NODE_LOADED()) == 1 &&
                   status->count(StatusInfo::STATUS_CONTENTS_LOADED()) == 1 && service->getFloorGeofenceData(1) &&
                   ContentProvider::sharedInstance()->getBeacon(s, 60001, 1);
        },
        60))
        << describe();
    settle();
    // Unchanged dates leave two requests: the date check, then the floor list, which is fetched
    // again in spite of its saved copy. Nothing is sorted here, so the order is checked too.
    EXPECT_EQ(startedPaths(), (std::vector<std::string>{"/sync/info/" + s, "/floor/info/" + s}));
    // Both images are current, so no round takes place and no map status is sent.
    EXPECT_EQ(mapStatus->count(StatusInfo::STATUS_MAP_DOWNLOADED()), 0);
    EXPECT_EQ(documents(), files);
    // The node list was not requested this time, so these two nodes come from the route file saved
    // at the first launch.
    auto nodes = service->getFloorNodes(0);
    ASSERT_TRUE(nodes);
    EXPECT_EQ(nodes->size(), 2u);
}

// Floor images held back until the test lets them go, so that something can happen while
// the floor-image round runs.
class HeldImages {
public:
    HeldImages() {
        const Bytes png = tavro::testing::rgbPng(4, 3);
        // The picture is copied into the handler, as the local bytes are gone once the constructor
        // returns.
        server.Get("/held/.*", [this, body = std::string(png.begin(), png.end())](const httplib::Request&,
                                                                                  httplib::Response& res) {
            std::unique_lock lock(mutex);
            // Counts arrivals and is not lowered again, so held() gives the number of image
            // requests that have reached the server.
            ++waiting;
            changed.notify_all();
            // Waiting gives up the mutex, so a second request can come in while the first is held.
            // Once the images are released, later requests pass straight through; the 60 seconds
            // keep a handler from hanging for good.
            changed.wait_for(lock, std::chrono::seconds(60), [this] { return released; });
            res.set_content(body, "image/png");
        });
        port = platform::testing::startTestServer(server, loop);
    }
    ~HeldImages() {
        // The handlers are let go before the loop is stopped, or they could stay blocked until
        // their 60 seconds are over.
        release();
        loop.stop();
    }
    int held() {
        std::lock_guard lock(mutex);
        return waiting;
    }
    void release() {
        std::lock_guard lock(mutex);
        released = true;
        changed.notify_all();
    }
    std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port) + path; }
    std::string floorInfo() const {
        return R"({"result":"success","data":[{"floor":1,"imgURL":")" + url("/held/1.png") +
               R"("},{"floor":2,"imgURL":")" + url("/held/2.png") + R"("}]})";
    }

private:
    // The mutex and the condition are declared after the server and therefore destroyed before it,
    // so the destructor has to stop the loop while they still exist.
    httplib::Server server;
    platform::LocalServerLoop loop;
    int port = 0;
    std::mutex mutex;
    std::condition_variable changed;
    int waiting = 0;
    bool released = false;
};

// The host's start: a site change and at once the floor. Every kind arrives and is dated,
// and the floor-image round reports.
TEST_F(WholeSiteSync, TheFloorSetRightAfterTheSiteChangeKeepsTheSitesSync) {
    const std::string s = kSite;
    start();
    // Called before the main loop is pumped again, while the exchanges of the site change are
    // still under way. Setting the floor must not cancel them.
    service->setCurrentFloor(1);
    ASSERT_TRUE(main().runUntil(
        [&] {
            return status->count(StatusInfo::STATUS_CONTENTS_LOADED()) == 1 &&
                   mapStatus->count(StatusInfo::STATUS_MAP_DOWNLOADED()) == 1 && service->getFloorGeofenceData(1) &&
                   service->getFloorNodes(0) && stored("modDate_Node_" + s) && stored("modDate_Geofencing_" + s) &&
                   stored("modDate_PresenceParam_" + s) && stored("modDate_Beacon_" + s) &&
                   stored("modDate_PresenceBeacon_" + s) && stored("modDate_Contents_" + s);
        },
        60))
        << describe();
    EXPECT_EQ(service->getCurrentFloor(), 1);
    EXPECT_EQ(stored(s + "floor_image_mod_date1"), Json("104"));
    // Floor 1 was selected, but the image of floor 2 is fetched and dated as well.
    EXPECT_EQ(stored(s + "floor_image_mod_date2"), Json("104"));
}

TEST_F(WholeSiteSync, AFloorTheEngineDecidesDuringTheImageRoundLetsTheRoundFinish) {
    HeldImages images;
    server.answer("/floor/info/" + std::string(kSite), images.floorInfo());
    start();
    service->setCurrentFloor(1);
    // Both image requests are now waiting at the server, so the round is certain to be running
    // when the floor changes.
    ASSERT_TRUE(main().runUntil([&] { return images.held() == 2; }, 60)) << describe();
    // Goes through changeFloor, the way the engine moves to another floor, and not through
    // setCurrentFloor, which the host uses above.
    service->changeFloor(2);
    images.release();
    // The round reports although the floor changed while it ran, so both downloads were left to
    // finish.
    ASSERT_TRUE(main().runUntil([&] { return mapStatus->count(StatusInfo::STATUS_MAP_DOWNLOADED()) == 1; }, 60))
        << describe();
    EXPECT_EQ(service->getCurrentFloor(), 2);
    EXPECT_TRUE(platform::fs::fileExists(platform::ApplicationHome::documentsPath() + "/" + kSite + "_floor_image2.png"));
}

// A stop and a site change still end the exchanges of the site left behind.
TEST_F(WholeSiteSync, AStopOrASiteChangeCancelsTheImageRound) {
    for (int variant = 0; variant < 2; ++variant) {
        SCOPED_TRACE(variant == 0 ? "stop" : "site change");
        // Made anew in each pass, because released images stay released and would not hold the
        // second round.
        HeldImages images;
        server.answer("/floor/info/" + std::string(kSite), images.floorInfo());
        // Clears what an earlier start saved, along with the map date below. The check for the
        // image file at the end then speaks for this pass alone.
        for (const auto& name : documents()) platform::fs::removeItem(platform::ApplicationHome::documentsPath() + "/" + name);
        platform::UserDefaults::standard().remove("modDate_Map_" + std::string(kSite));
        start();
        service->setCurrentFloor(1);
        ASSERT_TRUE(main().runUntil([&] { return images.held() == 2; }, 60)) << describe();
        if (variant == 0) {
            service->stopPresenceService();
        } else {
            // Another site, for which the server has no answers, so a map status could come just
            // from the site left behind.
            service->changePresenceBranch("0BAD0BAD-0000-0000-0000-000000000000");
        }
        // Let go after the cancellation: the server now sends both pictures, and a round that was
        // still alive would save them and report.
        images.release();
        settle();
        // Pumps one more full second, since the two checks below are about things that must not
        // happen.
        main().runUntil([] { return false; }, 1.0);
        // start() makes a new status log, so zero refers to this pass.
        EXPECT_EQ(mapStatus->count(StatusInfo::STATUS_MAP_DOWNLOADED()), 0) << describe();
        EXPECT_FALSE(platform::fs::fileExists(platform::ApplicationHome::documentsPath() + "/" + kSite +
                                              "_floor_image1.png"));
    }
}

}  // namespace
