// The facade on the real engine with recording parts, and end to end with the real parts
// against a local positioning server.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/foundation/ApplicationHome.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/Http.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/Settings.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/ui/Image.h"
#include "positioning/BaseUtil/Util.h"
#include "positioning/Engine/TavroPresenceMonService.h"
#include "positioning/Facade/TavroBleWrapperInternal.h"
#include "positioning/MapSite/Location.h"
#include "positioning/Navigation/NaviPathInfo.h"
#include "positioning/tests/EngineDoubles.h"
#include "positioning/tests/PositioningServer.h"
#include "positioning/tests/PositioningTestFixture.h"
#include "positioning/tests/TestImages.h"

namespace tavro {
namespace {

using testing::CallJournal;
using testing::RecordingParts;

// Order counts: two tests compare this list whole with urlCalls(). Each entry has to end in "URL",
// since that ending is what urlCalls() selects by.
const std::vector<std::string> kFacadeUrlSetters = {
    "sync.setPresenceParameterInfoURL", "sync.setPresenceBeaconInfoURL", "sync.setNodeInfoURL",
    "sync.setGeofenceInfoURL",          "sync.setLastModifiedURL",       "sync.setMapInfoURL",
    "sync.setChaosInfoURL",             "sync.setTrackingFenceContentURL", "sync.setTrackingWBIOURL",
    "sync.setLocationSendURL",          "sync.setBeaconInfoURL",         "sync.setContentInfoURL",
};

// Records what reaches the map-screen loader.
class RecordingMapLoader : public MapScreenLoader {
public:
    // An absent value is written as "nil", so that the comparison in the test shows whether none
    // was passed on as none.
    void setStoryboardName(const std::optional<std::string>& n) override { add("storyboard " + n.value_or("nil")); }
    void provideAPIKey(const std::optional<std::string>& k) override { add("key " + k.value_or("nil")); }
    // Kept as a pointer and not added to calls, so the engine can be compared by identity and the
    // expected call list stays free of it.
    void setCurrentPresenceService(const std::shared_ptr<TavroPresenceMonService>& e) override { engine = e; }
    void setNaviInfo(const std::optional<std::string>& s, const std::optional<std::string>& d) override {
        add("navi " + s.value_or("nil") + " " + d.value_or("nil"));
    }
    void setNaviFloor(int64_t f) override { add("naviFloor " + std::to_string(f)); }
    // Only the presence of each colour is recorded, not its value.
    void setPopupBtnNormalColor(const Colour& b, const Colour& t) override {
        add(std::string("popupBtnNormal ") + (b ? "colour" : "nil") + " " + (t ? "colour" : "nil"));
    }
    void setParkingOption(int64_t o) override { add("parking " + std::to_string(o)); }
    void add(const std::string& line) { calls.push_back(line); }
    std::vector<std::string> calls;
    std::shared_ptr<TavroPresenceMonService> engine;
};

// These four add nothing to their interfaces. The tests need them only as distinct objects, to
// check by pointer which slot a delegate lands in.
struct FacadeStatusLog : StatusListenerDelegate {};
struct FacadeContentLog : BeaconContentDetectDelegate {};
struct FacadeGeofenceLog : GeofenceInfoDelegate {};
struct FacadeInOutLog : InOutDelegate {};

// Builds the facade on the real engine, with recording parts below it and a recording map loader
// beside it. Tests call the facade and then read the shared journal, the parts' own fields or the
// loader to see what arrived.
class FacadeTest : public testing::PositioningTest {
protected:
    // The process-wide values are reset before the facade is built, so that its engine does not
    // start with what an earlier test left.
    void SetUp() override {
        PositioningTest::SetUp();
        TavroPresenceMonService::resetProcessValues();
        facade = std::make_unique<TavroBleWrapperInternal>(parts.parts(), loader);
        journal = parts.journal;
    }
    // The log sink goes first: a test's sink may hold a reference to a local vector, and a failed
    // ASSERT returns before the test can remove it. The facade is then released and the queue
    // pumped before the process-wide values go back, including the backstep distance, which is
    // restored to 10.0 by hand.
    void TearDown() override {
        platform::Log::setSink({});
        facade.reset();
        pump();
        TavroPresenceMonService::resetProcessValues();
        NaviPathInfo::setPermitBackstepDistance(10.0);
        PositioningTest::TearDown();
    }
    // The journal's lines that start with the prefix.
    std::vector<std::string> calls(const std::string& prefix) {
        std::vector<std::string> out;
        // rfind from position 0 can match only at the very start, so a line that has the prefix
        // further in is not taken.
        for (const auto& c : journal->calls())
            if (c.rfind(prefix, 0) == 0) out.push_back(c);
        return out;
    }
    // Picks the endpoint setters out of the other sync.set lines by their last three letters. The
    // length test keeps size() - 3 from wrapping round on a short line.
    std::vector<std::string> urlCalls() {
        std::vector<std::string> out;
        for (const auto& c : calls("sync.set"))
            if (c.size() > 3 && c.compare(c.size() - 3, 3, "URL") == 0) out.push_back(c);
        return out;
    }
    // A call that was not made gets an index past every real one: with 5 lines in the journal it
    // is 1005. In EXPECT_LT a missing left-hand call therefore fails, while a missing right-hand
    // call does not, so the presence of the later call needs a check of its own, such as count().
    size_t indexOf(const std::string& call) {
        auto all = journal->calls();
        auto found = std::find(all.begin(), all.end(), call);
        return found == all.end() ? all.size() + 1000 : static_cast<size_t>(found - all.begin());
    }

    RecordingParts parts;
    std::shared_ptr<CallJournal> journal;
    // Made by its initialiser, so it already exists when SetUp hands it to the facade.
    std::shared_ptr<RecordingMapLoader> loader = std::make_shared<RecordingMapLoader>();
    std::unique_ptr<TavroBleWrapperInternal> facade;
};

TEST_F(FacadeTest, EndpointsAreTheBaseFollowedByTheirPathsInOrder) {
    for (const std::string base : {"https://h:8401", ""}) {
        SCOPED_TRACE(base);
        // Without this the second round would find 24 setter lines instead of 12.
        journal->clear();
        facade->setConfigInfoUrls(base);
        EXPECT_EQ(urlCalls(), kFacadeUrlSetters);
        const std::vector<std::pair<std::string, std::string>> expected = {
            {"PresenceParameterInfo", "/sdk/parameter/"},  {"PresenceBeaconInfo", "/beacon/contents/PRE/"},
            {"NodeInfo", "/beacon/node/"},                 {"GeofenceInfo", "/geofencing/info/"},
            {"LastModified", "/sync/info/"},               {"MapInfo", "/floor/info/"},
            {"ChaosInfo", "/beacon/chaosarea/"},           {"TrackingFenceContent", "/log/presence/exhibition/"},
            {"TrackingWBIO", "/log/presence/interaction/"}, {"LocationSend", "/log/presence/beacon/"},
            {"BeaconInfo", "/beacon/info/"},               {"ContentInfo", "/contents/info/"},
        };
        // The name is streamed into the message because the loop would otherwise not show which
        // endpoint failed.
        for (const auto& [name, path] : expected) EXPECT_EQ(parts.sync->urls[name], base + path) << name;
    }
}

TEST_F(FacadeTest, ABranchChangeAlwaysSetsTheFloorAfterTheSite) {
    const std::string site = "E2C56DB5-DFFB-48D2-B060-D0F5A71096E0";
    // The second round repeats the same site and floor. It must again ask for all site data and
    // pass the floor on exactly once, so an unchanged branch is no reason to skip either step. The
    // journal is cleared in each round so that the first cannot vouch for the second.
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        journal->clear();
        facade->changeBranch(site, 3);
        // The site change asks for all site data, then the floor reaches geofencing.
        EXPECT_LT(indexOf("sync.checkServerLastModified " + site + " " + std::to_string(PresenceConfig::CHECK_SERVER_ALL())), indexOf("geofence.changeFloorGeofence 3"));
        EXPECT_EQ(journal->count("geofence.changeFloorGeofence 3"), 1u);
        EXPECT_EQ(facade->presenceMonSvc->getCurrentFloor(), 3);
        EXPECT_EQ(facade->presenceMonSvc->getPresenceUUID(), site);
    }
    journal->clear();
    facade->stopPresenceService();
    EXPECT_EQ(journal->count("sync.stopAllServerSync"), 1u);
    EXPECT_EQ(journal->count("inout.suspendWelByeInOut"), 1u);
    // Stopping also puts the floor back from 3 to 0.
    EXPECT_EQ(facade->presenceMonSvc->getCurrentFloor(), 0);
}

TEST_F(FacadeTest, TheTunedStartUsesTheStagingServerAndItsValues) {
    platform::EditionSettings::shared().set(TavroBleWrapperInternal::kStagingBaseSetting, "https://stage:1");
    // Both switches are turned on beforehand, so that finding them off at the end proves the start
    // turned them off.
    facade->presenceMonSvc->setUploadLocationToServer(true);
    facade->presenceMonSvc->setTrackingFenceContentOn(true);
    const std::string site = "E2C56DB5-DFFB-48D2-B060-D0F5A71096E0";
    facade->startPresenceService(site, -2);

    // The staging endpoints come first, before the engine starts.
    EXPECT_EQ(urlCalls(), kFacadeUrlSetters);
    // setContentInfoURL is the last of the twelve setters, as the comparison above has just shown,
    // so its place before the reset puts all of them before it.
    EXPECT_LT(indexOf("sync.setContentInfoURL"), indexOf("inout.resetWelByeInOut"));
    EXPECT_EQ(parts.sync->urls["NodeInfo"], "https://stage:1/beacon/node/");
    EXPECT_LT(indexOf("sync.checkServerLastModified " + site + " " + std::to_string(PresenceConfig::CHECK_SERVER_ALL())), indexOf("geofence.changeFloorGeofence -2"));
    auto& e = *facade->presenceMonSvc;
    // The values read through a class name are process-wide and outlive this facade, which is why
    // the fixture resets them. Those read through e belong to this one engine.
    EXPECT_EQ(TavroPresenceMonService::floorChangeMargin(), 3.0);
    EXPECT_EQ(TavroPresenceMonService::floorChangeCount(), 6);
    EXPECT_EQ(NaviPathInfo::permitBackstepDistance(), 10.0);
    EXPECT_EQ(TavroPresenceMonService::outPathMax(), 10.0);
    EXPECT_EQ(PresenceConfig::SIG_REMOVE_TIME(), 4000);
    EXPECT_EQ(e.getArrivalMeter(), 5);
    EXPECT_EQ(e.jumpOffset(), 0.000002);
    EXPECT_EQ(e.getCurrentFloor(), -2);
    EXPECT_FALSE(e.uploadLocationToServer());
    EXPECT_FALSE(e.trackingFenceContentOn());

    // Without the setting: the built-in staging base.
    platform::EditionSettings::resetForTesting();
    // The same facade now yields the built-in base, so the setting is looked up at each call and
    // not kept from an earlier one.
    facade->setInitConfigInfoUrls();
    EXPECT_EQ(parts.sync->urls["NodeInfo"], std::string(TavroBleWrapperInternal::kDefaultStagingBase) + "/beacon/node/");
}

TEST_F(FacadeTest, DelegatesSettingsAndQueriesReachTheEngine) {
    std::vector<std::string> lines;
    // The sink writes to a local vector by reference and so must be removed before this test
    // returns.
    platform::Log::setSink([&lines](platform::LogLevel, const std::string&, const std::string& message) {
        lines.push_back(message);
    });
    auto content = std::make_shared<FacadeContentLog>();
    facade->setBeaconContentDetectDelegate(content);
    // ASSERT and not EXPECT, because front() on an empty vector is undefined.
    ASSERT_FALSE(lines.empty());
    // The facade's own line has to be the first one, ahead of anything logged further down the
    // call.
    EXPECT_EQ(lines.front(), ">>>>>> -[TavroBleWrapperInternal setBeaconContentDetectDelegate:]");
    EXPECT_EQ(facade->presenceMonSvc->contentDetectDelegate(), content);
    // This delegate is held in two places, the engine and the content service, and both must have
    // the same object.
    EXPECT_EQ(parts.contentService->detectDelegate, content);
    lines.clear();
    facade->setCouponNotiTerm(30);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.front(), ">>>>>> -[TavroBleWrapperInternal setCouponNotiTerm:]");
    EXPECT_EQ(journal->count("ad.setCouponNotiTerm 30"), 1u);
    platform::Log::setSink({});

    auto status = std::make_shared<FacadeStatusLog>();
    auto geofence = std::make_shared<FacadeGeofenceLog>();
    auto inOut = std::make_shared<FacadeInOutLog>();
    facade->setStatusListenerDelegate(status);
    facade->setGeofenceInfoDelegate(geofence);
    facade->setInOutDelegate(inOut);
    EXPECT_EQ(facade->presenceMonSvc->statusListenerDelegate(), status);
    // The geofence delegate is looked for in the geofencing part, whereas the status and in/out
    // delegates are looked for in the engine.
    EXPECT_EQ(parts.geofencing->hostDelegate, geofence);
    EXPECT_EQ(facade->presenceMonSvc->inOutDelegate(), inOut);
    // None clears each slot.
    facade->setStatusListenerDelegate(nullptr);
    facade->setGeofenceInfoDelegate(nullptr);
    facade->setInOutDelegate(nullptr);
    facade->setBeaconContentDetectDelegate(nullptr);
    EXPECT_EQ(facade->presenceMonSvc->statusListenerDelegate(), nullptr);
    EXPECT_EQ(parts.geofencing->hostDelegate, nullptr);
    EXPECT_EQ(facade->presenceMonSvc->inOutDelegate(), nullptr);
    EXPECT_EQ(facade->presenceMonSvc->contentDetectDelegate(), nullptr);

    facade->setWelcomeTerm(1500);
    facade->setWelcomeByeStayTerm(60000);
    EXPECT_EQ(journal->count("inout.setWelcomeTerm 1500"), 1u);
    EXPECT_EQ(journal->count("inout.setWelcomeByeStayTerm 60000"), 1u);
    facade->setPhoneNumber("010-0000-0000");
    EXPECT_EQ(Util::getPhoneNumber(), "010-0000-0000");
    facade->setParkingNotiTerm(5);
    facade->setSdkTestMode(true);
    facade->registerBranchUUIDs({"A", "B"});
    // No scan result has been fed in, so the queries have to answer with none or false.
    EXPECT_EQ(facade->findNearestBranchUUID(), std::nullopt);
    EXPECT_FALSE(facade->IsThereBeacon());
    EXPECT_EQ(facade->getCurrentAreaName(), std::nullopt);
    // The facade's answer follows what the geofencing part holds at the time: even a default-made
    // info counts as present.
    parts.geofencing->current = GeofenceInfo();
    EXPECT_TRUE(facade->getCurrentGeofenceInfo());
    journal->clear();
    facade->presenceMonSvc->endInOut();
    // Compared with the whole journal, hence the clear above: ending must reach the in/out part
    // once and cause no other recorded call.
    EXPECT_EQ(journal->calls(), std::vector<std::string>{"inout.endInOut"});
}

TEST_F(FacadeTest, MapScreenOptionsGoToTheLoaderUnchanged) {
    facade->setStoryboardName(std::string("TavroBleMap_HLDN"));
    facade->provideAPIKey(std::nullopt);
    facade->setNaviInfo(std::string("node:12"), std::nullopt);
    facade->setNaviFloor(-1);
    facade->setPopupBtnNormalColor(platform::Color::black(), std::nullopt);
    facade->setParkingOption(2);
    // Takes no argument: the facade hands over its own engine, which the pointer comparison below
    // confirms.
    facade->setCurrentPresenceService();
    EXPECT_EQ(loader->calls, (std::vector<std::string>{"storyboard TavroBleMap_HLDN", "key nil", "navi node:12 nil",
                                                       "naviFloor -1", "popupBtnNormal colour nil", "parking 2"}));
    EXPECT_EQ(loader->engine, facade->presenceMonSvc);
    // The recording loader does not override a view controller query, so the facade has none to
    // return.
    EXPECT_EQ(facade->getMapViewController(), nullptr);

    // With no map screen installed the facade still answers.
    TavroBleWrapperInternal plain(parts.parts());
    // Built without a loader, the facade must still have an object in this slot, as setTitleInfo
    // and the query below go through the facade without a map screen.
    ASSERT_TRUE(plain.tavroBleMap);
    plain.setTitleInfo(std::string("t"));
    EXPECT_EQ(plain.getMapViewController(), nullptr);
}

TEST_F(FacadeTest, TheSharedInstanceIsMadeOnceUntilReset) {
    // The address is taken to show that the second call gives back the same object. The pointer
    // must not be used after the reset below.
    auto* first = &TavroBleWrapperInternal::sharedInstance();
    EXPECT_EQ(&TavroBleWrapperInternal::sharedInstance(), first);
    EXPECT_TRUE(first->presenceMonSvc);
    TavroBleWrapperInternal::resetSharedInstanceForTesting();
    pump();
}

// --- End to end: the real engine and sync against a local positioning server ---

class FacadeSiteTest : public testing::PositioningTest {
protected:
    // The facade is null until a test makes one, hence the check. The service is stopped while the
    // facade still exists, then the queue is pumped, and only after that are the HTTP session and
    // the process-wide values reset.
    void TearDown() override {
        if (facade) facade->stopPresenceService();
        facade.reset();
        pump();
        platform::HttpSession::resetForTesting();
        TavroPresenceMonService::resetProcessValues();
        PositioningTest::TearDown();
    }
    void serve(const std::string& site) {
        // Kept in a member so that the test can compare the stored image with the bytes served.
        // Both floors use the same picture.
        png = testing::rgbPng(4, 3);
        server.answer("/img/1.png", std::string(png.begin(), png.end()), "image/png");
        server.answer("/img/2.png", std::string(png.begin(), png.end()), "image/png");
        server.answer("/sync/info/" + site, R"({"result":"success","data":[{"syncType":"FLOOR","modDate":"104"}]})");
        // The two entries differ on purpose: floor 1 is sent as a number with a "deg" of 15, floor
        // 2 as text and with no "deg" at all.
        server.answer("/floor/info/" + site,
                      R"({"result":"success","code":0,"data":[)"
                      R"({"uuid":")" + site + R"(","floor":1,"swLat":37.50,"swLng":127.00,"neLat":37.51,"neLng":127.01,)"
                      R"("deg":15,"imgURL":")" + server.url("/img/1.png") + R"("},)"
                      R"({"uuid":")" + site + R"(","floor":"2","swLat":37.50,"swLng":127.00,"neLat":37.51,"neLng":127.01,)"
                      R"("imgURL":")" + server.url("/img/2.png") + R"("}]})");
    }
    // Declared before the facade, so it is destroyed after it and outlasts any facade that still
    // uses its addresses.
    testing::PositioningServer<> server;
    platform::Bytes png;
    std::unique_ptr<TavroBleWrapperInternal> facade;
};

TEST_F(FacadeSiteTest, TheSiteLoadedByTheFacadeReadsBackThroughTheMapInfoLoader) {
    // Answers are registered under the upper-case spelling alone, and the stored keys are looked
    // up under it too. The lower-case round thus passes only if the site identifier is brought to
    // upper case on the way.
    const std::string upper = "E2C56DB5-DFFB-48D2-B060-D0F5A71096E0";
    const std::string lower = "e2c56db5-dffb-48d2-b060-d0f5a71096e0";
    serve(upper);
    for (const std::string& given : {upper, lower}) {
        SCOPED_TRACE(given);
        // The previous round's facade is released and its queued work run before the home changes,
        // so that this work does not land in the new home.
        facade.reset();
        pump();
        // A device of its own for each spelling: nothing downloaded before.
        switchHome(testRoot + "/" + given);
        // The host's start order.
        facade = std::make_unique<TavroBleWrapperInternal>();
        // The endpoints are set before the start and the branch change, so that the requests go to
        // the local server.
        facade->setConfigInfoUrls(server.base());
        facade->startPresenceService();
        facade->changeBranch(given, 1);
        auto engine = facade->presenceMonSvc;
        // A floor image is stored whole once its date is: the picture and its bookmark come
        // first. Waiting for the pictures alone let the next spelling's device (the next home)
        // receive this one's late date, which then marked its floor current with no picture.
        auto stored = [&](int64_t floor) {
            return engine->getMapFloorImage(floor) &&
                   platform::UserDefaults::standard().object(Util::createKeyStrForMapFileModDate(upper, floor));
        };
        // ASSERT, because everything below reads what this wait makes sure is stored.
        ASSERT_TRUE(main().runUntil([&] { return stored(1) && stored(2); }, 60));

        auto location = std::make_shared<Location>();
        location->uuid = engine->getPresenceUUID();
        location->presenceMonSvc = engine;
        // The location gets the identifier as the engine holds it, the loader the spelling the
        // host gave. Both have to lead to the same stored map information.
        MapInfoLoader loader(location, given);
        ASSERT_TRUE(loader.checkMapInfoFile());
        loader.loadAndSetMapInfo();
        // Floor 2 was sent as text and must come back as a number.
        EXPECT_EQ(location->getFloorList(), (std::vector<int64_t>{1, 2}));
        EXPECT_EQ(location->getFloor(), 1);
        auto overlay = location->addOverlay();
        ASSERT_TRUE(overlay);
        EXPECT_EQ(overlay->bearing, 15);
        EXPECT_EQ(overlay->southWest, (platform::CLLocationCoordinate2D{37.50, 127.00}));
        ASSERT_TRUE(overlay->icon);
        // Byte for byte the served picture, so it was neither cut short nor encoded anew with a
        // different result.
        EXPECT_EQ(overlay->icon->pngData(), png);
        EXPECT_EQ(location->overlayInfo(2)->imgRes, upper + "_floor_image2");
    }
}

}  // namespace
}  // namespace tavro
