/*
 * Runs the server sync against a local test server and a fake engine, to pin down when it
 * downloads, when it reuses a saved answer and what it passes on. A date check fetches the
 * server's date and holds it as pending for its kind of data. A date equal to the stored one leads
 * to the saved file being parsed, another to a download, and a successful parse stores the pending
 * date. Since this work runs on other threads, tests pump the main loop until a condition holds.
 * Other tests call the parse methods directly, so their results can be read at once.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <thread>

#include "platform/foundation/ApplicationHome.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/Http.h"
#include "platform/foundation/Settings.h"
#include "platform/foundation/UserDefaults.h"
#include "positioning/Engine/TavroPresenceMonService.h"
#include "positioning/Navigation/Graph.h"
#include "positioning/ServerSync/TavroBleServerSync.h"
#include "positioning/tests/FakeSyncEngine.h"
#include "positioning/tests/PositioningServer.h"
#include "positioning/tests/PositioningTestFixture.h"

using namespace tavro;
using platform::Bytes;
using platform::Json;
using tavro::testing::FakeSyncEngine;

namespace {

// Turns JSON text into the form the parse methods take, so a test can feed them an answer without
// any request.
Answer answerOf(const std::string& text) { return Util::JSONSerializationFromData(Bytes(text.begin(), text.end())); }

// A sync whose contents parser only records what it was given.
class ContentsRecordingSync : public TavroBleServerSync {
public:
    // The sync gets the engine as a weak pointer and does not keep it alive; the caller has to
    // hold the engine for as long as the sync should reach it.
    static std::shared_ptr<ContentsRecordingSync> make(std::weak_ptr<PresenceDataSink> engine) {
        std::shared_ptr<ContentsRecordingSync> sync(new ContentsRecordingSync());
        sync->setEngine(std::move(engine));
        return sync;
    }
    // Replaces the base parser without calling it, so a test sees which answer was chosen and
    // nothing further happens to it. The lock is needed because a load may deliver here from a
    // worker's thread while the test thread is polling contentsCount().
    void parseContentsData(const Answer& answer, const Text& uid) override {
        std::lock_guard lock(mutex);
        contents.emplace_back(answer, uid);
    }
    size_t contentsCount() {
        std::lock_guard lock(mutex);
        return contents.size();
    }
    std::mutex mutex;
    std::vector<std::pair<Answer, Text>> contents;
};

// Pairs each URL setter with a path on the test server. For site loads the sync appends the site's
// identifier, so "/beacon/node/" becomes "/beacon/node/ABC", while the "/log/" paths are posted to
// as they stand. The order matters: the first test compares these entries by index with its own
// list of getters.
const std::pair<void (TavroBleServerSync::*)(const Text&), std::string> kSetters[] = {
    {&TavroBleServerSync::setPresenceParameterInfoURL, "/sdk/parameter/"},
    {&TavroBleServerSync::setPresenceBeaconInfoURL, "/beacon/contents/PRE/"},
    {&TavroBleServerSync::setNodeInfoURL, "/beacon/node/"},
    {&TavroBleServerSync::setGeofenceInfoURL, "/geofencing/info/"},
    {&TavroBleServerSync::setLastModifiedURL, "/sync/info/"},
    {&TavroBleServerSync::setMapInfoURL, "/floor/info/"},
    {&TavroBleServerSync::setChaosInfoURL, "/beacon/chaosarea/"},
    {&TavroBleServerSync::setTrackingFenceContentURL, "/log/presence/exhibition/"},
    {&TavroBleServerSync::setTrackingWBIOURL, "/log/presence/interaction/"},
    {&TavroBleServerSync::setLocationSendURL, "/log/presence/beacon/"},
    {&TavroBleServerSync::setBeaconInfoURL, "/beacon/info/"},
    {&TavroBleServerSync::setContentInfoURL, "/contents/info/"},
};

// Gives each test a new server, engine and sync, with the sync's URLs already pointing at that
// server. A path for which a test registers no answer gets a 404, which is how the failure cases
// are made.
class ServerSync : public tavro::testing::PositioningTest {
protected:
    void SetUp() override {
        PositioningTest::SetUp();
        engine = std::make_shared<FakeSyncEngine>();
        sync = ContentsRecordingSync::make(engine);
        for (const auto& [setter, path] : kSetters) ((*sync).*setter)(server.url(path));
        // Records requests when they start, not when they are answered, so a test can also prove
        // that nothing was asked for. Cutting off the server's base leaves a plain path such as
        // "/beacon/node/ABC"; this relies on the request's URL beginning with that base.
        platform::HttpSession::setRequestObserver([this](const platform::HttpRequest& request) {
            std::lock_guard lock(startedMutex);
            started.push_back(request.url.substr(server.base().size()));
        });
    }
    // The request observer captures this fixture, so the session is reset while the fixture's
    // members still exist. The sync is stopped before the base class takes down what it set up.
    void TearDown() override {
        platform::HttpSession::resetForTesting();
        sync->stopAllServerSync();
        PositioningTest::TearDown();
    }
    std::string documents() { return platform::ApplicationHome::documentsPath(); }
    // Puts a file where the sync looks for saved answers, for example "ABC_route_info.txt" for the
    // nodes of site ABC. A failed ASSERT in here leaves just this helper: the failure is recorded,
    // but the calling test goes on.
    void writeDocument(const std::string& name, const std::string& text) {
        ASSERT_TRUE(platform::fs::writeFileAtomic(documents() + "/" + name, Bytes(text.begin(), text.end())));
    }
    // Gives no value for a key that was never set, which lets a test tell "no date stored" from an
    // empty date. The sync's keys join the kind and the site, as in "modDate_Node_ABC".
    std::optional<Json> stored(const std::string& key) { return platform::UserDefaults::standard().object(key); }
    // Keeps the main loop running while it waits, since work posted to the main thread would
    // otherwise never be done. The result is false when the limit passes first, so callers assert
    // on it.
    bool waitFor(const std::function<bool()>& done) { return main().runUntil(done, 60); }
    // Pumps a little longer so that anything wrongly started would show.
    void settle() { main().runUntil([] { return false; }, 0.3); }
    // Returns a copy made under the lock, so the caller can compare it while further requests are
    // being recorded.
    std::vector<std::string> startedPaths() {
        std::lock_guard lock(startedMutex);
        return started;
    }

    // Members are destroyed in reverse order, so the sync and the engine go before the server they
    // talk to.
    tavro::testing::PositioningServer<> server;
    std::shared_ptr<FakeSyncEngine> engine;
    std::shared_ptr<ContentsRecordingSync> sync;
    std::mutex startedMutex;
    std::vector<std::string> started;
};

// Route data with one example of each case the node parser must handle. Nodes 12 and 34 are on
// floor 1 and node 56 is on floor 2, at the same coordinates as 34. Of the edges, "r12_34" stays
// on a floor, "r34_56" joins two floors, "r1_2" names a floor that has no nodes and "bad" does not
// follow the pattern.
const char kRoute[] = R"({"result":"success","data":{
  "node":[{"nodeID":12,"floor":1,"lat":37.5,"lng":127.0,"nodeName":"Lobby","cate":3,"areaName":""},
          {"nodeID":34,"floor":1,"lat":37.5001,"lng":127.0,"jointName":"EV","nodeName":"EV1"},
          {"nodeID":56,"floor":2,"lat":37.5001,"lng":127.0,"nodeName":"EV1","areaName":"Ward"}],
  "edge":[{"floor":1,"edge":"r12_34"},{"floor":1,"edge":"r34_56"},{"floor":9,"edge":"r1_2"},{"floor":1,"edge":"bad"}]}})";

TEST_F(ServerSync, SettersKeepTheFacadesTextsAndNoneChangesNothing) {
    const std::vector<std::string> got = {
        sync->getPresenceParameterInfoURL(), sync->getPresenceBeaconInfoURL(), sync->getNodeInfoURL(),
        sync->getGeofenceInfoURL(),          sync->getLastModifiedURL(),       sync->getMapInfoURL(),
        sync->getChaosInfoURL(),             sync->getTrackingFenceContentURL(), sync->getTrackingWBIOURL(),
        sync->getLocationSendURL(),          sync->getBeaconInfoURL(),         sync->getContentInfoURL()};
    // The texts were copied before the loop, so passing no value to a setter cannot disturb the
    // comparisons still to come. Reading two URLs again afterwards shows that a missing value
    // leaves the earlier URL in place instead of clearing it.
    for (size_t i = 0; i < got.size(); ++i) {
        EXPECT_EQ(got[i], server.url(kSetters[i].second));
        ((*sync).*kSetters[i].first)(std::nullopt);
    }
    EXPECT_EQ(sync->getContentInfoURL(), server.url("/contents/info/"));
    EXPECT_EQ(sync->getTrackingWBIOURL(), server.url("/log/presence/interaction/"));
}

TEST_F(ServerSync, DateChecksAskForTheKindsWord) {
    // Both beacon codes ask for the same word, BEACON, and the code for all kinds adds no word to
    // the path.
    const std::pair<int, std::string> cases[] = {
        {PresenceConfig::CHECK_SERVER_NODE(), "/sync/info/ABC/NODE"},
        {PresenceConfig::CHECK_SERVER_PRESENCE_BEACON(), "/sync/info/ABC/BEACON"},
        {PresenceConfig::CHECK_SERVER_BEACON(), "/sync/info/ABC/BEACON"},
        {PresenceConfig::CHECK_SERVER_GEOFENCING(), "/sync/info/ABC/GEOFENCING"},
        {PresenceConfig::CHECK_SERVER_ALL(), "/sync/info/ABC"},
    };
    for (const auto& [code, path] : cases) sync->checkServerLastModified(std::string("ABC"), code);
    // Neither an unknown code nor a site with path characters may start a request; "../ABC" would
    // otherwise lead to a different path on the server. The size check below fails if either one
    // gets through.
    sync->checkServerLastModified(std::string("ABC"), 99);
    sync->checkServerLastModified(std::string("../ABC"), PresenceConfig::CHECK_SERVER_NODE());
    // Read without pumping first, so the test depends on a request being reported before
    // checkServerLastModified() returns. That also keeps the paths in the order of the calls.
    auto paths = startedPaths();
    ASSERT_EQ(paths.size(), std::size(cases));
    for (size_t i = 0; i < paths.size(); ++i) EXPECT_EQ(paths[i], cases[i].second);
}

TEST_F(ServerSync, AnEqualDateAsANumberParsesTheSavedAnswerWithoutDownload) {
    // The stored "150" and the server's "1.5E2" differ as text but are the same number, so the
    // saved route file is used and no request starts.
    platform::UserDefaults::standard().set("modDate_Node_ABC", Json("150"));
    writeDocument("ABC_route_info.txt", kRoute);
    sync->setPendingDate(TavroBleServerSync::Kind::Node, std::string("1.5E2"));
    EXPECT_TRUE(sync->checkServerNodeUpdate(std::string("1.5E2"), std::string("ABC")));
    // The pending date is dropped as soon as the dates match. If it were kept, parsing the saved
    // file would store "1.5E2" over "150", which the check of the stored value further down would
    // show.
    EXPECT_FALSE(sync->pendingDate(TavroBleServerSync::Kind::Node));
    ASSERT_TRUE(waitFor([&] { return engine->graphSetCount() == 1; }));
    settle();
    EXPECT_TRUE(startedPaths().empty());
    EXPECT_EQ(stored("modDate_Node_ABC"), Json("150"));
    // Without a date or without a site there is nothing to compare, and the result is false.
    EXPECT_FALSE(sync->checkServerNodeUpdate(std::nullopt, std::string("ABC")));
    EXPECT_FALSE(sync->checkServerNodeUpdate(std::string("1"), std::nullopt));
}

TEST_F(ServerSync, DatesMatchAsNumbersOnlyWhenBothAreWhollyNumbers) {
    struct Case {
        const char* stored;
        const char* server;
        bool same;
    };
    // Numbers are compared only if the whole text on both sides is one; otherwise the texts must
    // be identical. "2024" and "2024-05-01" would be equal if reading stopped at the first
    // character that is not part of a number. Hexadecimal and an unfinished exponent do not count
    // as numbers, nor does the empty text, which therefore differs from "0" but equals itself. A
    // leading space is accepted.
    const Case cases[] = {{"150", "1.5E2", true},           {"150", "150.0", true},
                          {" 7", "7", true},                {"2024-05-01", "2024-05-01", true},
                          {"2024-05-01", "2024-06-30", false}, {"2024-06-30 10:00", "2024-06-30 10:01", false},
                          {"2024", "2024-05-01", false},    {"", "0", false},
                          {"abc", "ABC", false},            {"0x1A", "26", false},
                          {"1e", "1", false},               {"", "", true}};
    for (const auto& c : cases) EXPECT_EQ(TavroBleServerSync::sameDate(c.stored, c.server), c.same) << c.stored << " / " << c.server;
}

TEST_F(ServerSync, ALaterDateOfTheSameYearDownloadsTheNewData) {
    // Both dates begin with 2024, so a comparison that read just the leading number would find
    // them equal and parse the old file. The file is there on purpose: the one recorded request
    // proves that the new data was asked for although a saved answer existed.
    platform::UserDefaults::standard().set("modDate_Node_ABC", Json("2024-05-01"));
    writeDocument("ABC_route_info.txt", kRoute);
    server.answer("/beacon/node/ABC", kRoute);
    EXPECT_TRUE(sync->checkServerNodeUpdate(std::string("2024-06-30"), std::string("ABC")));
    ASSERT_TRUE(waitFor([&] { return engine->graphSetCount() == 1; }));
    settle();
    EXPECT_EQ(startedPaths(), std::vector<std::string>{"/beacon/node/ABC"});
}

TEST_F(ServerSync, NothingStoredDownloadsSavesAndStoresTheServersDate) {
    server.answer("/sync/info/ABC/NODE", R"({"result":"success","data":{"modDate":"200"}})");
    server.answer("/beacon/node/ABC", kRoute);
    // Runs the whole chain: ask for the date, find nothing stored, download the nodes, save the
    // answer, build the graphs and store the date 200.
    sync->checkServerLastModified(std::string("ABC"), PresenceConfig::CHECK_SERVER_NODE());
    // The reader stores the date just after it hands over the graphs.
    ASSERT_TRUE(waitFor(
        [&] { return engine->graphSetCount() == 1 && !sync->pendingDate(TavroBleServerSync::Kind::Node); }));
    EXPECT_EQ(stored("modDate_Node_ABC"), Json("200"));
    EXPECT_FALSE(sync->pendingDate(TavroBleServerSync::Kind::Node));
    EXPECT_TRUE(platform::fs::fileExists(documents() + "/ABC_route_info.txt"));

    // The next check with the same date parses the saved answer.
    sync->checkServerLastModified(std::string("ABC"), PresenceConfig::CHECK_SERVER_NODE());
    // The graphs are set a second time, while the server's count for the node path stays at 1, so
    // this parse used the file saved by the first round.
    ASSERT_TRUE(waitFor([&] { return engine->graphSetCount() == 2; }));
    settle();
    EXPECT_EQ(server.count("/beacon/node/ABC"), 1u);
}

TEST_F(ServerSync, AFailedDownloadFallsBackToTheSavedAnswerThenToTheBundle) {
    // The bundle's fallback resource.
    const std::string folder = platform::Bundle::main().resourcePath() + "/TavroBleMap.bundle";
    ASSERT_TRUE(platform::fs::createDirectory(folder, true));
    const std::string bundled = R"({"result":"success","data":{"from":"bundle"}})";
    ASSERT_TRUE(platform::fs::writeFileAtomic(folder + "/ABC_contents_info.txt", Bytes(bundled.begin(), bundled.end())));
    // An older date is stored up front so that the end of the test can show it was not replaced.
    platform::UserDefaults::standard().set("modDate_Contents_ABC", Json("100"));

    writeDocument("ABC_contents_info.txt", R"({"result":"success","data":{"from":"documents"}})");
    // The date 300 belongs to data that never arrives. It has to be dropped with the failed
    // download, because storing it would make the next check take the old saved answer for
    // current.
    sync->setPendingDate(TavroBleServerSync::Kind::Contents, std::string("300"));
    sync->loadContentsInfo(std::string("ABC"));  // the server answers 404 with a page
    ASSERT_TRUE(waitFor([&] { return sync->contentsCount() == 1; }));
    EXPECT_EQ((*sync->contents[0].first)["data"]["from"], "documents");
    EXPECT_FALSE(sync->pendingDate(TavroBleServerSync::Kind::Contents));

    // With the saved file gone, the bundle's resource is the next source. Each source carries its
    // own "from" value, so the recorded answer tells which one was used.
    platform::fs::removeItem(documents() + "/ABC_contents_info.txt");
    sync->loadContentsInfo(std::string("ABC"));
    ASSERT_TRUE(waitFor([&] { return sync->contentsCount() == 2; }));
    EXPECT_EQ((*sync->contents[1].first)["data"]["from"], "bundle");
    EXPECT_EQ(stored("modDate_Contents_ABC"), Json("100"));
}

TEST_F(ServerSync, AnAnswerOverTheCapFallsBackToTheSavedAnswer) {
    // The padding alone is 200 bytes, well over the cap of 64. The answer is valid JSON that
    // reports success, so its size is the one reason to refuse it, and the refusal is handled like
    // a failed download.
    platform::EditionSettings::shared().set("positioningSiteDataMaxBytes", 64);
    server.answer("/contents/info/ABC", R"({"result":"success","data":{"from":"server","pad":")" + std::string(200, 'x') + "\"}}");
    writeDocument("ABC_contents_info.txt", R"({"result":"success","data":{"from":"documents"}})");
    sync->loadContentsInfo(std::string("ABC"));
    ASSERT_TRUE(waitFor([&] { return sync->contentsCount() == 1; }));
    EXPECT_EQ((*sync->contents[0].first)["data"]["from"], "documents");
}

TEST_F(ServerSync, AFailedAllKindsCheckLoadsNothing) {
    // Saved answers exist for two kinds, so a fallback to them would show up in the counts below.
    // Unlike a failed load of one kind, a failed check of all kinds does not touch the saved
    // files.
    writeDocument("ABC_contents_info.txt", R"({"result":"success","data":{}})");
    writeDocument("ABC_route_info.txt", kRoute);
    sync->checkServerLastModified(std::string("ABC"), PresenceConfig::CHECK_SERVER_ALL());
    ASSERT_TRUE(waitFor([&] { return server.count("/sync/info/ABC") == 1; }));
    settle();
    EXPECT_EQ(sync->contentsCount(), 0u);
    EXPECT_EQ(engine->graphSetCount(), 0);
    EXPECT_EQ(startedPaths().size(), 1u);
}

TEST_F(ServerSync, AllKindsAnswerChecksEveryKindInOrderAndNeverChaos) {
    // Names some of the kinds, and NODE twice. The eight expected requests are this check and
    // seven loads: kinds absent from the answer are still checked, the repeated NODE causes no
    // second load, and CHAOS starts nothing.
    server.answer("/sync/info/ABC", R"({"result":"success","data":[{"syncType":"NODE","modDate":"5"},
        {"syncType":"BEACON","modDate":"7"},{"syncType":"CHAOS","modDate":"9"},{"syncType":"NODE","modDate":"6"}]})");
    sync->checkServerLastModified(std::string("ABC"), PresenceConfig::CHECK_SERVER_ALL());
    ASSERT_TRUE(waitFor([&] { return startedPaths().size() == 8; }));
    // The wait ends at the eighth request, so the extra pumping is what gives a ninth one the
    // chance to appear.
    settle();
    const std::vector<std::string> expected = {"/sync/info/ABC",      "/beacon/contents/PRE/ABC", "/beacon/info/ABC",
                                               "/beacon/node/ABC",    "/geofencing/info/ABC",     "/floor/info/ABC",
                                               "/sdk/parameter/ABC",  "/contents/info/ABC"};
    EXPECT_EQ(startedPaths(), expected);
}

TEST_F(ServerSync, DateParsersSetThePendingDateOnlyOnSuccess) {
    // A result other than "success" and a success without a modDate both leave the pending date
    // unset.
    sync->parseServerNodeLastMidified(answerOf(R"({"result":"fail","data":{"modDate":"9"}})"), std::string("ABC"));
    sync->parseServerNodeLastMidified(answerOf(R"({"result":"success","data":{}})"), std::nullopt);
    EXPECT_FALSE(sync->pendingDate(TavroBleServerSync::Kind::Node));
    // A date sent as a number is kept as text, 20240501 becoming "20240501". No site is passed,
    // and the pending date stays in place where the test can read it.
    sync->parseServerNodeLastMidified(answerOf(R"({"result":"success","data":{"modDate":20240501}})"), std::nullopt);
    EXPECT_EQ(sync->pendingDate(TavroBleServerSync::Kind::Node), std::optional<std::string>("20240501"));
    // The number 1 does not count as success. If it did, the empty list would give Contents an
    // empty pending date, as happens further down for a kind missing from the answer.
    sync->parseServerLastModifiedAll(answerOf(R"({"result":1,"data":[]})"), std::nullopt);
    EXPECT_FALSE(sync->pendingDate(TavroBleServerSync::Kind::Contents));

    sync->parseServerLastModifiedAll(answerOf(R"({"result":"success","data":[{"syncType":"NODE","modDate":"5"},
        {"syncType":"BEACON","modDate":7},{"syncType":"CHAOS","modDate":"9"},{"syncType":"NODE","modDate":"6"}]})"),
                                     std::nullopt);
    // The later of two entries for a kind wins, so NODE ends at 6 and not 5. The one BEACON entry
    // supplies the date of both beacon kinds, and its number 7 becomes text.
    EXPECT_EQ(sync->pendingDate(TavroBleServerSync::Kind::Node), std::optional<std::string>("6"));
    EXPECT_EQ(sync->pendingDate(TavroBleServerSync::Kind::PresenceBeacon), std::optional<std::string>("7"));
    EXPECT_EQ(sync->pendingDate(TavroBleServerSync::Kind::BeaconMapping), std::optional<std::string>("7"));
    // Missing from the answer: the empty text, which is still a date to check with.
    EXPECT_EQ(sync->pendingDate(TavroBleServerSync::Kind::Contents), std::optional<std::string>(""));
    EXPECT_FALSE(sync->pendingDate(TavroBleServerSync::Kind::Chaos));
}

TEST_F(ServerSync, UploadsPostTheirBodies) {
    auto plain = TavroBleServerSync::create(engine);
    plain->setTrackingWBIOURL(server.url("/log/presence/interaction/"));
    plain->sendInOutInfo(std::string("ABC"), std::string("W"));
    // Each upload is called twice, once with a required value missing. Those second calls must
    // send nothing, which is why six calls lead to three requests.
    plain->sendInOutInfo(std::string("ABC"), std::nullopt);
    sync->setDeviceId(std::string("device-1"));
    sync->sendGeofenceInfo(std::string("ABC"), 4, std::string("ENTER"), 9, 3);
    sync->sendGeofenceInfo(std::string("ABC"), std::nullopt, std::string("ENTER"), 9, 3);
    sync->sendLocation(std::string("ABC"), Pos(37.5, 127.25), 3, 7, nullptr);
    sync->sendLocation(std::string("ABC"), std::nullopt, 3, 7, nullptr);
    ASSERT_TRUE(waitFor([&] { return server.requests().size() == 3; }));
    settle();
    // Keyed by path because the uploads may arrive in any order. The size check confirms that the
    // three requests went to three different paths.
    std::map<std::string, std::string> bodies;
    for (const auto& seen : server.requests()) bodies[seen.path] = seen.body;
    ASSERT_EQ(bodies.size(), 3u);
    EXPECT_EQ(bodies["/log/presence/interaction/"], R"({"UUID":"ABC","intType":"W"})");
    // The floor is the last argument, 3, and is sent as text; the 9 before it does not appear in
    // the body. The coordinates are sent as 0.
    EXPECT_EQ(bodies["/log/presence/exhibition/"],
              R"({"UUID":"ABC","fcNum":4,"lat":0,"lng":0,"floor":"3","evtType":"ENTER","deviceInfo":"device-1"})");
    EXPECT_EQ(bodies["/log/presence/beacon/"],
              R"({"UUID":"ABC","phoneNumber":"","deviceInfo":"device-1","lat":37.5,"lng":127.25,"nodeID":7,"floor":"3"})");
    EXPECT_EQ(TavroBleServerSync::getRequestTypeString(3), "REQUEST_TYPE_LOAD_NODE");
    EXPECT_EQ(TavroBleServerSync::getRequestTypeString(40), "REQUEST_TYPE_IS_SERVER_UPDATED_ALL");
    EXPECT_EQ(TavroBleServerSync::getRequestTypeString(99), "[UNKNOWN] 99");
}

TEST_F(ServerSync, PresenceBeacons) {
    // Four entries give three beacons, because the third has no "lng" and is skipped without
    // affecting the others. Minor numbers and coordinates may come as text or as numbers.
    sync->parsePresenceBeaconData(answerOf(R"({"result":"success","data":[
        {"uuid":"abc-1","majorVer":60003,"minorVer":"7","lat":37.5,"lng":127.0,"txPower":-59},
        {"uuid":"abc-1","majorVer":60003,"minorVer":8,"lat":37.5,"lng":127.0,"txPower":-59,"rssiWeight":"-70"},
        {"uuid":"abc-1","majorVer":60003,"minorVer":9,"lat":37.5},
        {"uuid":"abc-1","majorVer":60004,"minorVer":10,"lat":"1.5","lng":2}]})"),
                                  std::string("ABC"));
    {
        // The lock ends with this block, before pump(). The completion then runs on this same
        // thread, and a std::mutex cannot be locked twice by one thread.
        std::lock_guard lock(engine->mutex);
        ASSERT_EQ(engine->beacons.size(), 3u);
        // The key is built from the upper-case uuid, the major and the minor number, here
        // "ABC-1_60003_7".
        EXPECT_EQ(engine->beacons[0], FakeSyncEngine::Beacon("ABC-1_60003_7", 60003, 37.5, 127.0, -59));
        // An "rssiWeight" takes precedence over "txPower", so this beacon gets -70 instead of -59.
        // With neither present, as in the last entry, the value is 0.
        EXPECT_EQ(std::get<4>(engine->beacons[1]), -70);
        EXPECT_EQ(engine->beacons[2], FakeSyncEngine::Beacon("ABC-1_60004_10", 60004, 1.5, 2.0, 0));
        EXPECT_TRUE(engine->completedOnMain.empty());
    }
    // The beacons are handed over during the parse, but the completion is posted to the main
    // thread and arrives once its loop runs.
    pump();
    EXPECT_EQ(engine->completedOnMain, std::vector<bool>{true});

    // A failed answer and a success without data both clear the engine's beacons, so those of the
    // earlier parse do not remain.
    sync->parsePresenceBeaconData(answerOf(R"({"result":"fail","data":[]})"), std::string("ABC"));
    EXPECT_EQ(engine->clears, 1);
    sync->parsePresenceBeaconData(answerOf(R"({"result":"success"})"), std::string("ABC"));
    EXPECT_EQ(engine->clears, 2);
    EXPECT_TRUE(engine->beacons.empty());
}

TEST_F(ServerSync, RouteDataBuildsFloorAndSiteGraphs) {
    // The engine's site is in lower case and the answer's in upper case; they have to match for
    // the graphs to be accepted.
    engine->presenceUuid = "abc";
    sync->setPendingDate(TavroBleServerSync::Kind::Node, std::string("42"));
    sync->parseNodeData(answerOf(kRoute), std::string("ABC"));
    ASSERT_EQ(engine->graphSetCount(), 1);
    EXPECT_EQ(stored("modDate_Node_ABC"), Json("42"));
    auto floors = engine->floorGraphs;
    ASSERT_EQ(floors.size(), 2u);  // floor 9 has edges but no nodes
    auto first = floors[1];
    ASSERT_EQ(first->getNoOfNodes(), 2);
    EXPECT_EQ(first->getFloor(), 1);
    // Floor 1 keeps both "r12_34" and "r34_56", although node 56 is on floor 2: an edge belongs to
    // the floor given in its own entry. Floor 2 therefore has no edges, and "bad" is dropped.
    ASSERT_EQ(first->getNoOfEdges(), 2);
    EXPECT_EQ(first->getEdges()[0]->getFromNodeIndex(), 12);
    EXPECT_EQ(first->getEdges()[0]->getToNodeIndex(), 34);
    // The nodes are 0.0001 degrees of latitude apart, about 11 m, so a length above 10 shows that
    // it was computed from the coordinates.
    EXPECT_GT(first->getEdges()[0]->getLength(), 10);
    EXPECT_EQ(floors[2]->getNoOfEdges(), 0);
    auto lobby = first->getNode(12);
    // An empty "areaName" is treated as absent, a missing "cate" becomes 0, and "jointName" ends
    // up as the cross node description.
    EXPECT_FALSE(lobby->getAreaName());
    EXPECT_EQ(lobby->getCategoryNum(), 3);
    EXPECT_EQ(first->getNode(34)->getCategoryNum(), 0);
    EXPECT_EQ(first->getNode(34)->getCrossNodeDescription(), std::optional<std::string>("EV"));
    EXPECT_EQ(floors[2]->getNode(56)->getAreaName(), std::optional<std::string>("Ward"));

    auto total = engine->totalGraph;
    EXPECT_EQ(total->getNoOfNodes(), 3);
    ASSERT_EQ(total->getNoOfEdges(), 2);
    // Between floors: geodesic length plus the 13 m of one elevator, never free.
    EXPECT_GE(total->getEdges()[1]->getLength(), 13);
}

TEST_F(ServerSync, RouteDataIsRefusedWholeForABadNodeOrAnotherSite) {
    // The third node has no nodeID. The answer is refused as a whole, so the engine never gets a
    // graph with part of its nodes.
    const std::string noId = R"({"result":"success","data":{"node":[{"nodeID":1,"floor":1},{"nodeID":2,"floor":1},
        {"floor":1,"lat":1}],"edge":[]}})";
    sync->setPendingDate(TavroBleServerSync::Kind::Node, std::string("42"));
    sync->parseNodeData(answerOf(noId), std::string("ABC"));
    sync->parseNodeData(answerOf(kRoute), std::string("DEF"));
    sync->parseNodeData(answerOf(kRoute), std::nullopt);
    sync->parseNodeData(answerOf(R"({"result":"fail"})"), std::string("ABC"));
    EXPECT_EQ(engine->graphSetCount(), 0);
    // A refused answer neither uses up the pending date nor stores it, so the site is not marked
    // as up to date with data the engine never received.
    EXPECT_EQ(sync->pendingDate(TavroBleServerSync::Kind::Node), std::optional<std::string>("42"));
    EXPECT_FALSE(stored("modDate_Node_ABC"));

    // A success without data gives the engine empty graphs for its own site.
    sync->parseNodeData(answerOf(R"({"result":"success"})"), std::string("ABC"));
    ASSERT_EQ(engine->graphSetCount(), 1);
    EXPECT_TRUE(engine->floorGraphs.empty());
    EXPECT_EQ(engine->totalGraph->getNoOfNodes(), 0);
}

TEST_F(ServerSync, SdkParametersApplyWhatTheyCan) {
    // Mixes values that can be applied with ones that cannot. "4000" and "2.5" are read as numbers
    // and "false" as 0, while "abc" for in_term is skipped without stopping the rest, and the date
    // is still stored.
    const std::string answer = R"({"result":"success","data":{"sig_max_num_ios":6,"use_raw_gps":"false",
        "in_term":"abc","sig_remove_time":"4000","send_location_log_term":60,"goodbye_term":"2.5","unknown":1}})";
    const int inTermBefore = 0;
    sync->setPendingDate(TavroBleServerSync::Kind::PresenceParam, std::string("7"));
    sync->parsePresenceParamData(answerOf(answer), std::string("ABC"));
    EXPECT_EQ(PresenceConfig::SIG_MAX(), 6);
    EXPECT_EQ(PresenceConfig::SIG_REMOVE_TIME(), 4000);
    EXPECT_EQ(sync->locationLogSender()->logTerm(), 60);
    EXPECT_EQ(engine->params["use_raw_gps"], 0);
    EXPECT_EQ(engine->params["goodbye_term"], 2.5);
    EXPECT_EQ(engine->params.count("in_term"), size_t(inTermBefore));
    EXPECT_EQ(stored("modDate_PresenceParam_ABC"), Json("7"));

    // Without an engine the settings of the library still change.
    auto alone = TavroBleServerSync::create();
    alone->parsePresenceParamData(answerOf(R"({"result":"success","data":{"sig_max_num_ios":9,"in_term":3}})"),
                                  std::string("ABC"));
    EXPECT_EQ(PresenceConfig::SIG_MAX(), 9);
}

TEST_F(ServerSync, FloorImageCountCompletesOnce) {
    // Counts down from 2: the first notice completes nothing and the second one does. A notice
    // with no first argument counts like any other.
    sync->setMapImageCount(2);
    sync->notifyMapDownload(std::nullopt, std::string("ABC"));
    EXPECT_EQ(engine->mapCompletions, 0);
    sync->notifyMapDownload(std::nullopt, std::string("ABC"));
    EXPECT_EQ(engine->mapCompletions, 1);
}

TEST_F(ServerSync, TheFrameworksBundleIsFoundByIdentifier) {
    const std::string root = platform::Bundle::main().resourcePath();
    const std::string framework = root + "/Frameworks/TavroBleFramework.framework";
    ASSERT_TRUE(platform::fs::createDirectory(framework, true));
    const std::string info = R"({"CFBundleIdentifier":"com.tavro.beacon.TavroBleFramework"})";
    ASSERT_TRUE(platform::fs::writeFileAtomic(framework + "/Info.json", Bytes(info.begin(), info.end())));
    ASSERT_TRUE(platform::fs::writeFileAtomic(framework + "/ABC_presence_info.txt", Bytes{'{', '}'}));
    ASSERT_TRUE(platform::fs::writeFileAtomic(framework + "/ABC_route_info.txt", Bytes{'{', '}'}));
    // A route file in the application's own bundle is not the library's.
    ASSERT_TRUE(platform::fs::writeFileAtomic(root + "/DEF_route_info.txt", Bytes{'{', '}'}));
    auto path = platform::Bundle::pathForIdentifier("com.tavro.beacon.TavroBleFramework");
    // Has to be an ASSERT, because the next line dereferences the path. The bundle is found
    // through the identifier in its Info.json, not through the folder's name.
    ASSERT_EQ(path, framework);
    EXPECT_EQ(platform::Bundle(*path).pathForResource("ABC_presence_info", "txt"), framework + "/ABC_presence_info.txt");
    EXPECT_FALSE(platform::Bundle::pathForIdentifier("com.tavro.other"));

    // The engine's own fallback reads its presence beacons from there.
    auto service = TavroPresenceMonService::make();
    EXPECT_TRUE(service->loadPresenceBeaconInfoFromResource("ABC"));
    EXPECT_FALSE(service->loadPresenceBeaconInfoFromResource("DEF"));
    EXPECT_TRUE(service->loadNodeInfoFromResource("ABC"));
    EXPECT_FALSE(service->loadNodeInfoFromResource("DEF"));
    // Pumping after the release lets work the service left on the main loop run before the test
    // ends.
    service.reset();
    pump();
}

TEST_F(ServerSync, TheEngineRunsWithThisSyncAndReceivesItsRoutes) {
    auto service = TavroPresenceMonService::make();
    // The cast is made on a pointer, so a service with another kind of sync gives null and a plain
    // test failure instead of an exception.
    auto* real = dynamic_cast<TavroBleServerSync*>(&service->serverSync());
    ASSERT_NE(real, nullptr);
    service->setPresenceUUID(std::string("ABC"));
    // The service's site is "ABC" and the answer comes for "abc", so this also covers matching
    // without regard to case in the real engine. Floor 1 then holds nodes 12 and 34.
    real->parseNodeData(answerOf(kRoute), std::string("abc"));
    auto nodes = service->getFloorNodes(1);
    ASSERT_TRUE(nodes);
    EXPECT_EQ(nodes->size(), 2u);
    service.reset();
    pump();
}

// Stands for the rest of a program's end: made before the parsers' tables, so torn down
// after them, and it waits for the running parse to end.
struct RestOfTheEnd {
    // Set by the worker after its parse; the destructor polls it, so it is atomic.
    std::atomic<bool> parsed{false};
    // Keeps the process alive during its teardown, since it could otherwise end before the late
    // parse had run and the test would prove nothing. The deadline stops a parse that never
    // finishes from hanging the exit for good.
    ~RestOfTheEnd() {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (!parsed && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
    }
};

// The program ends while a worker's thread is still parsing: the parse finishes before the
// tables it reads are torn down, and the program ends cleanly.
TEST_F(ServerSync, TheProgramEndsCleanlyWhileAParseRuns) {
    // In this style the child process starts the test program anew and runs this test from the
    // top, instead of forking a process in which the server's threads are already running. The
    // lines before EXPECT_EXIT are therefore executed in the child as well.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const std::string answerText = R"({"result":"success","data":[{"conNum":7,"conName":"Lobby"}]})";
    writeDocument("exit_contents.txt", answerText);
    const std::string path = documents() + "/exit_contents.txt";
    auto ending = [&] {
        // Must come before the first parse. Function statics are destroyed in reverse order of
        // construction, so creating it later would have it torn down before the tables.
        static RestOfTheEnd rest;
        auto plain = TavroBleServerSync::createUnowned(*engine, std::nullopt);
        // A first parse has made the tables before the program's end.
        plain->parseContentsData(answerOf(answerText), Text("ABC"));
        std::atomic<bool> started{false};
        auto worker = LoadFromFileWorker::create(path, Text("ABC"));
        // Holding `started` by reference works because std::exit() does not unwind the stack, so
        // the locals of this lambda still exist while the worker runs.
        worker->setParseCallback([plain, &started](const Answer& answer, const Text& uid) {
            started = true;
            // exit() reaches the statics' teardown meanwhile.
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            plain->parseContentsData(answer, uid);
            rest.parsed = true;
        });
        // Leaves at once without running destructors; with no parse under way, the destructor of
        // `rest` would wait out its whole deadline. Code 3 means the worker did not start, and
        // code 4 below that its callback was not reached in time.
        if (!worker->doWork()) std::_Exit(3);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (!started && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
        // Called as soon as the callback has begun, so teardown overlaps the worker's pause and
        // the parse that follows it.
        std::exit(started ? 0 : 4);
    };
    EXPECT_EXIT(ending(), ::testing::ExitedWithCode(0), "");
}

}  // namespace
