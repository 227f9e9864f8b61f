#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "platform/foundation/Bookmark.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/motion/Motion.h"
#include "platform/ui/Device.h"
#include "platform/ui/Image.h"
#include "positioning/Engine/TavroPresenceMonService.h"
#include "positioning/tests/EngineDoubles.h"
#include "positioning/tests/FixtureSite.h"
#include "positioning/tests/PositioningTestFixture.h"

namespace tavro {
namespace {

using testing::CallJournal;
using testing::FixtureSite;

constexpr const char kOtherSite[] = "5A4BCFCE-174E-4BAC-A814-092E77F6B7E5";

// A host or map screen: records every event it hears, named by its role.
class Listener : public LocationListenerDelegate,
                 public FloorDetectedDelegate,
                 public StatusListenerDelegate,
                 public NodeInfoDelegate,
                 public BeaconInfoDelegate {
public:
    Listener(std::string role, std::shared_ptr<CallJournal> journal) : role(std::move(role)), journal(std::move(journal)) {}
    void onLocationChanged(const Pos& pos, int64_t idx, bool out) override {
        positions.push_back(pos);
        journal->add(role + ".location " + std::to_string(idx) + (out ? " out" : ""));
    }
    void onAreaChanged(const std::optional<AreaInfo>& prev, const std::optional<AreaInfo>& cur) override {
        journal->add(role + ".area " + (prev ? prev->toString() : "nil") + " -> " + (cur ? cur->toString() : "nil"));
    }
    void onFloorChangedDetected(int64_t floor) override { journal->add(role + ".floor " + std::to_string(floor)); }
    void onStatusChanged(const std::shared_ptr<StatusInfo>& status) override {
        journal->add(role + ".status " + std::to_string(status->statusType));
    }
    void onNodeLoaded(const std::shared_ptr<Graph>& graph) override {
        journal->add(role + ".nodes " + std::to_string(graph->getFloor()));
    }
    void onPresenceBeaconLoaded(const std::shared_ptr<BeaconMap>& beacons) override {
        journal->add(role + ".beacons " + std::to_string(beacons->size()));
    }
    std::string role;
    std::shared_ptr<CallJournal> journal;
    std::vector<Pos> positions;
};

class PresenceEngineTest : public testing::PositioningTest {
protected:
    void SetUp() override {
        PositioningTest::SetUp();
        TavroPresenceMonService::resetProcessValues();
        platform::Device::current().setIdentifierForVendor(std::string("0A1B2C3D-0000-4000-8000-00000000AAAA"));
        engine = TavroPresenceMonService::make(recording.parts());
        host = std::make_shared<Listener>("host", journal());
        map = std::make_shared<Listener>("map", journal());
    }
    void TearDown() override {
        engine.reset();
        pump();
        TavroPresenceMonService::resetProcessValues();
        PositioningTest::TearDown();
    }
    std::shared_ptr<CallJournal> journal() { return recording.journal; }
    std::vector<std::string> events() {
        std::vector<std::string> out;
        for (const auto& call : journal()->calls())
            if (call.rfind("host.", 0) == 0 || call.rfind("map.", 0) == 0) out.push_back(call);
        return out;
    }
    // Site chosen, data loaded, floor 1 set; the journal starts empty.
    void enterSite() {
        engine->changePresenceBranch(FixtureSite::kUuid);
        FixtureSite::loadBeacons(*engine);
        FixtureSite::loadGraphs(*engine);
        engine->setCurrentFloor(1);
        pump();
        journal()->clear();
    }

    testing::RecordingParts recording;
    std::shared_ptr<TavroPresenceMonService> engine;
    std::shared_ptr<Listener> host, map;
};

TEST_F(PresenceEngineTest, CreationMakesAndBindsItsParts) {
    ASSERT_TRUE(recording.sync);
    EXPECT_EQ(recording.sync->engine, engine.get());
    EXPECT_EQ(recording.sync->deviceId, std::optional<std::string>("0A1B2C3D-0000-4000-8000-00000000AAAA"));
    EXPECT_EQ(recording.sync->dataLoadListener, engine.get());
    EXPECT_EQ(recording.geofencing->engine, engine.get());
    EXPECT_EQ(recording.inOut->engine, engine.get());
    EXPECT_DOUBLE_EQ(engine->offset(), 1e-6);
    EXPECT_DOUBLE_EQ(engine->deadEndExitOffset(), 1.5e-5);
    EXPECT_DOUBLE_EQ(engine->jumpOffset(), 2e-5);
    EXPECT_EQ(engine->getCurrentFloor(), 0);
    EXPECT_FALSE(engine->getPresenceUUID());
    EXPECT_EQ(engine->lastIdx(), -1);
    EXPECT_EQ(engine->getNumOfBeaconForCalculation(), 3);
    EXPECT_EQ(engine->getExcludeMeter(), 5);
    EXPECT_EQ(engine->getSoleRssi(), 10);
}

TEST_F(PresenceEngineTest, MovementWatcherRegisteredAtCreationFeedsTheHoldRule) {
    enterSite();
    advance(0.5);
    platform::MotionDevice::shared().setAcceleration(platform::CMAcceleration{0.1, 0, -1});
    advance(0.5);  // one movement report, then none
    advance(3.0);
    engine->handleScanResult(FixtureSite::key(1, 2), -60, -60, 0);
    ASSERT_TRUE(engine->currentPos());
    EXPECT_EQ(*engine->currentPos(), FixtureSite::a());  // held at the previous position
    platform::MotionDevice::shared().setAcceleration(platform::CMAcceleration{0.2, 0, -1});
    advance(0.5);
    engine->handleScanResult(FixtureSite::key(1, 2), -60, -60, 0);
    EXPECT_EQ(*engine->currentPos(), FixtureSite::b());
}

TEST_F(PresenceEngineTest, SiteChangeRunsItsStepsInOrderAndLeavesNoFloor) {
    engine->setCurrentFloor(3);
    journal()->clear();
    engine->changePresenceBranch(FixtureSite::kUuid);
    std::vector<std::string> expected = {
        "geofence.stopGeofenceDetecting NO",
        std::string("ad.setAdvertiseUUID ") + FixtureSite::kUuid,
        "inout.resetWelByeInOut",
        "inout.endInOut",
    };
    auto calls = journal()->calls();
    // The leading steps exactly; then clearing, start of contents, the check and geofencing.
    ASSERT_GE(calls.size(), expected.size());
    EXPECT_EQ(std::vector<std::string>(calls.begin(), calls.begin() + 4), expected);
    auto at = [&](const std::string& call) {
        return std::find(calls.begin(), calls.end(), call) - calls.begin();
    };
    EXPECT_LT(at("inout.endInOut"), at("inout.stopOldSignalRemover"));
    EXPECT_LT(at("inout.stopOldSignalRemover"), at("ad.startBleAdService"));
    EXPECT_LT(at("ad.startBleAdService"), at(std::string("sync.checkServerLastModified ") + FixtureSite::kUuid + " 10"));
    EXPECT_LT(at(std::string("sync.checkServerLastModified ") + FixtureSite::kUuid + " 10"),
              at("geofence.startGeofenceDetecting"));
    EXPECT_EQ(calls.back(), "geofence.startGeofenceDetecting");
    EXPECT_EQ(engine->getCurrentFloor(), 0);
    EXPECT_EQ(engine->bleService().scanList().size(), 1u);
    EXPECT_EQ(engine->bleService().scanList().count(FixtureSite::kUuid), 1u);
}

TEST_F(PresenceEngineTest, SettingTheFloorReloadsOnlyWhenItChanges) {
    engine->setBeaconInfoDelegate(map);
    engine->setNodeInfoDelegate(map);
    engine->changePresenceBranch(FixtureSite::kUuid);
    FixtureSite::loadBeacons(*engine);
    FixtureSite::loadGraphs(*engine);
    journal()->clear();
    engine->setCurrentFloor(1);
    pump();
    EXPECT_EQ(journal()->count("geofence.changeFloorGeofence 1"), 1u);
    EXPECT_EQ(events(), (std::vector<std::string>{"map.beacons 3", "map.nodes 1"}));
    EXPECT_EQ(engine->getGraph()->getFloor(), 1);
    EXPECT_TRUE(engine->checkIfPresenceBeacon(FixtureSite::key(1, 2)));
    EXPECT_FALSE(engine->checkIfPresenceBeacon(FixtureSite::key(2, 2)));
    EXPECT_EQ(engine->prevPos(), FixtureSite::a());

    journal()->clear();
    engine->setCurrentFloor(1);
    pump();
    EXPECT_EQ(journal()->count("geofence.changeFloorGeofence 1"), 0u);
    EXPECT_EQ(events(), (std::vector<std::string>{"map.beacons 3"}));

    // A floor without beacons re-sends nothing.
    engine->setCurrentFloor(5);
    pump();
    journal()->clear();
    engine->setCurrentFloor(5);
    pump();
    EXPECT_TRUE(events().empty());
}

TEST_F(PresenceEngineTest, AnotherSiteEmptiesTheFloorAveragesTheSameSiteKeepsThem) {
    enterSite();
    engine->handleScanResult(FixtureSite::key(2, 1), -70, -70, 0);
    ASSERT_EQ(engine->floorAverages().count(2), 1u);
    engine->setPresenceUUID(std::string("e2c56db5-dffb-48d2-b060-d0f5a71096e0"));
    EXPECT_EQ(engine->floorAverages().count(2), 1u);
    engine->setPresenceUUID(std::string(kOtherSite));
    EXPECT_TRUE(engine->floorAverages().empty());
}

TEST_F(PresenceEngineTest, StatusEventsGoToTheirSlotsInOrder) {
    engine->setStatusListenerDelegate(host);
    engine->setStatusListenerDelegateForMap(map);
    engine->setNodeInfoDelegate(map);
    engine->changePresenceBranch(FixtureSite::kUuid);
    engine->setCurrentFloor(1);
    FixtureSite::loadGraphs(*engine);
    engine->setContents({{7, std::make_shared<ContentInfo>()}});
    engine->mapDownloadCompleted();
    pump();
    EXPECT_EQ(events(), (std::vector<std::string>{"map.nodes 1", "host.status 2", "host.status 3", "map.status 4"}));
    EXPECT_EQ(journal()->count("content.setContentsList"), 1u);

    // No graph for the current floor: no event, a log line.
    std::vector<std::string> logged;
    platform::Log::setSink([&](platform::LogLevel, const std::string&, const std::string& m) { logged.push_back(m); });
    engine->setCurrentFloor(7);
    journal()->clear();
    FixtureSite::loadGraphs(*engine);
    pump();
    platform::Log::setSink(nullptr);
    EXPECT_TRUE(events().empty());
    EXPECT_NE(std::find(logged.begin(), logged.end(), "No graph exists - floor :7"), logged.end());
}

TEST_F(PresenceEngineTest, ASlotClearedBeforeTheQueuedEventRunsHearsNothing) {
    engine->setStatusListenerDelegate(host);
    engine->setContents({});
    engine->setStatusListenerDelegate(nullptr);
    std::weak_ptr<Listener> weak = host;
    engine->setStatusListenerDelegate(host);
    host.reset();
    EXPECT_FALSE(weak.expired());  // the slot keeps its delegate alive
    engine->setStatusListenerDelegate(nullptr);
    EXPECT_TRUE(weak.expired());
    pump();
    EXPECT_TRUE(events().empty());
}

TEST_F(PresenceEngineTest, RoutePlanningAndServerChecksForwardWithTheirRules) {
    EXPECT_EQ(engine->calculateNaviPath(std::string("Lobby1"), std::nullopt, 0, false), "Fail");
    engine->checkServerLastModified(PresenceConfig::CHECK_SERVER_NODE());
    EXPECT_EQ(journal()->count("sync.checkServerLastModified"), 0u);  // no site yet

    enterSite();
    EXPECT_EQ(engine->calculateNaviPath(std::string("Lobby1"), std::vector<std::string>{"Hall2"}, 0, false), "Success");
    ASSERT_TRUE(engine->isNaviMode());
    EXPECT_EQ(engine->calculateNaviPath(std::string("Lobby1"), std::nullopt, 0, false), "Fail");
    EXPECT_TRUE(engine->isNaviMode());  // untouched
    // A start index other than 0 restarts (destinations kept); 0 plans anew.
    engine->calculateNaviPath(std::string("nowhere"), std::vector<std::string>{}, 3, false);
    EXPECT_EQ(engine->naviPathInfo().destinations().size(), 1u);
    engine->calculateNaviPath(std::string("nowhere"), std::vector<std::string>{}, 0, false);
    EXPECT_EQ(engine->naviPathInfo().destinations().size(), 0u);

    engine->setPresenceUUID(std::string("e2c56db5-dffb-48d2-b060-d0f5a71096e0"));
    engine->checkServerLastModified(PresenceConfig::CHECK_SERVER_CHAOS());
    engine->checkServerLastModified(PresenceConfig::CHECK_SERVER_MAP());
    EXPECT_EQ(journal()->calls(), (std::vector<std::string>{"ad.setAdvertiseUUID e2c56db5-dffb-48d2-b060-d0f5a71096e0",
                                                            std::string("sync.checkServerLastModified ") +
                                                                FixtureSite::kUuid + " 5"}));
}

TEST_F(PresenceEngineTest, BeaconsAroundAnswersOnAnyThreadWithoutWaitingForMain) {
    enterSite();
    EXPECT_FALSE(engine->isDetectedBeaconAround());
    engine->handleScanResult(FixtureSite::key(1, 1), -60, -60, 0);
    ASSERT_TRUE(engine->isDetectedBeaconAround());
    // Main waits for a worker that asks: the answer comes without main turning.
    std::atomic<int> answer{-1};
    std::thread worker([&] { answer = engine->isDetectedBeaconAround() ? 1 : 0; });
    worker.join();
    EXPECT_EQ(answer.load(), 1);
}

TEST_F(PresenceEngineTest, FloorImageComesFromTheStoredBookmark) {
    engine->setPresenceUUID(std::string(FixtureSite::kUuid));
    EXPECT_EQ(engine->getMapFloorImage(1), nullptr);
    std::string path = home + "/floor1.png";
    auto png = platform::hexDecode(
        "89504e470d0a1a0a0000000d4948445200000006000000040806000000ad044e430000000f49444154789c63a8c70118a82701004e2b2fa1c1"
        "74a2600000000049454e44ae426082");
    ASSERT_TRUE(platform::fs::writeFile(path, *png));
    platform::UserDefaults::standard().setData(Util::createKeyStrForMapFile(FixtureSite::kUuid, 1),
                                               *platform::bookmarkDataForPath(path));
    auto image = engine->getMapFloorImage(1);
    ASSERT_TRUE(image);
    EXPECT_EQ(image->pngData(), png);
    EXPECT_EQ(engine->getMapFloorImage(2), nullptr);
    // The sync stores under the upper-case form; a host giving the UUID in lower case finds it.
    std::string lower = FixtureSite::kUuid;
    for (auto& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    engine->setPresenceUUID(lower);
    ASSERT_TRUE(engine->getMapFloorImage(1));
    EXPECT_EQ(engine->getMapFloorImage(1)->pngData(), png);
}

TEST_F(PresenceEngineTest, StopClearsTheSiteAndSuspendsInOut) {
    enterSite();
    engine->handleScanResult(FixtureSite::key(1, 1), -60, -60, 0);
    engine->stopPresenceService();
    EXPECT_EQ(engine->getCurrentFloor(), 0);
    EXPECT_FALSE(engine->isDetectedBeaconAround());
    EXPECT_FALSE(engine->getGraph() && engine->getGraph()->getNoOfNodes() > 0);
    EXPECT_TRUE(engine->getFloorBeacons(1)->empty());
    EXPECT_TRUE(engine->bleService().scanList().empty());
    auto calls = journal()->calls();
    EXPECT_NE(std::find(calls.begin(), calls.end(), "inout.suspendWelByeInOut"), calls.end());
    EXPECT_EQ(calls.back(), "geofence.stopGeofenceDetecting NO");
}

}  // namespace
}  // namespace tavro
