#include <gtest/gtest.h>

#include <cmath>

#include "platform/bluetooth/Bluetooth.h"
#include "platform/motion/Motion.h"
#include "platform/replay/FeedReplay.h"
#include "platform/replay/FeedWriter.h"
#include "positioning/Engine/EngineParts.h"
#include "positioning/Engine/TavroPresenceMonService.h"
#include "positioning/tests/FixtureSite.h"
#include "positioning/tests/PositioningTestFixture.h"

namespace tavro {
namespace {

using testing::FixtureSite;

// Everything the engine reports, stamped with whole milliseconds from the start of the walk.
struct Recorder : InOutDelegate, FloorDetectedDelegate, LocationListenerDelegate {
    struct Location {
        int64_t ms;
        std::string slot;
        int64_t idx;
        Pos pos;
    };
    Recorder(platform::ManualClock& clock, std::string slot) : clock(clock), slot(std::move(slot)) {}
    int64_t now() const { return std::llround((clock.monotonicSeconds() - start) * 1000); }
    std::string stamp() const { return std::to_string(now() / 1000) + (now() % 1000 ? "+" : "") + " "; }

    using InOutDelegate::onInOutDetected;
    void onInOutDetected(const std::string& type, const std::shared_ptr<ContentInfo>& content) override {
        events->push_back(stamp() + type);
        contents->push_back(content ? content->conType.value_or("") : "null");
    }
    void onFloorChangedDetected(int64_t floor) override { events->push_back(stamp() + slot + ".floor " + std::to_string(floor)); }
    void onLocationChanged(const Pos& pos, int64_t idx, bool) override { locations->push_back({now(), slot, idx, pos}); }

    platform::ManualClock& clock;
    std::string slot;
    double start = 0;
    std::shared_ptr<std::vector<std::string>> events = std::make_shared<std::vector<std::string>>();
    std::shared_ptr<std::vector<std::string>> contents = std::make_shared<std::vector<std::string>>();
    std::shared_ptr<std::vector<Location>> locations = std::make_shared<std::vector<Location>>();
};

class ReplayedWalkTest : public testing::PositioningTest {
protected:
    void TearDown() override {
        engine.reset();
        pump();
        TavroPresenceMonService::resetProcessValues();
        PositioningTest::TearDown();
    }

    // The recorded walk (seconds from its start; a batch every second, motion every half second).
    static std::string walkFeed() {
        using platform::replay::BeaconRamp;
        auto ramp = [](int floor, uint16_t minor, int from, int to) {
            return BeaconRamp{FixtureSite::kUuid, static_cast<uint16_t>(PresenceConfig::FLOOR_BASE() + floor), minor, from, to};
        };
        platform::replay::FeedWriter feed;
        feed.walk({
            {20, {ramp(1, 1, -60, -60), ramp(1, 2, -70, -70)}},                                             // 0..19
            {10, {ramp(1, 1, -60, -60), ramp(1, 2, -70, -70), ramp(2, 1, -72, -54), ramp(2, 3, -72, -54)}},  // 20..29
            {1, {ramp(1, 1, -60, -60), ramp(1, 2, -70, -70), ramp(2, 1, -75, -75), ramp(2, 3, -75, -75)}},   // 30
            {15, {ramp(2, 1, -54, -54), ramp(2, 3, -54, -54)}},                                             // 31..45
            {90, {}},                                                                                       // 46..135
        });
        // Walking while beacons are heard (z swings by 0.3 g between samples), still afterwards.
        for (int i = 0; i < 92; ++i) feed.accel(0.25 + 0.5 * i, 0, 0, i % 2 ? 1.3 : 1.0);
        return feed.text();
    }

    // One run of the walk through the scanning service into a started engine fed with the
    // fixture's site data. Returns the in/out and floor events.
    std::vector<std::string> run(std::vector<std::string>* contents, std::vector<Recorder::Location>* locations) {
        TavroPresenceMonService::resetProcessValues();
        engine = TavroPresenceMonService::make(EngineParts::installed());
        auto host = std::make_shared<Recorder>(*clock, "host");
        auto map = std::make_shared<Recorder>(*clock, "map");
        map->events = host->events;
        map->contents = host->contents;
        map->locations = host->locations;
        engine->setInOutDelegate(host);
        engine->setFloorDetectedDelegate(host);
        engine->setFloorDetectedDelegateForMap(map);
        engine->setLocationDelegate(host);
        engine->setLocationDelegateForMap(map);

        engine->startPresenceServiceNoServer(FixtureSite::kUuid);
        pump();
        FixtureSite::loadBeacons(*engine);
        engine->beaconUpdateCompleted();
        FixtureSite::loadGraphs(*engine);
        pump();
        auto manager = engine->bleService().locationManager();
        EXPECT_TRUE(manager && manager->rangedRegions().size() == 1u);

        host->start = map->start = clock->monotonicSeconds();
        std::string problem;
        EXPECT_TRUE(platform::replay::schedule(walkFeed(), &problem)) << problem;
        // Each batch is filtered before the clock moves on, so readings carry their batch's time.
        auto settle = [this] {
            for (int i = 0; i < 3; ++i) {
                engine->bleService().queue().waitUntilAllOperationsAreFinished();
                pump();
            }
        };
        settle();
        for (int second = 1; second <= 135; ++second) {
            advance(1);
            settle();
            if (second == 125) {
                // OUT found every floor average cleared (the first empty batch did it already).
                for (const auto& [floor, average] : engine->floorAverages()) EXPECT_EQ(average, -200.0) << floor;
                EXPECT_TRUE(engine->presenceTable().empty());
            }
        }
        engine->stopPresenceService();
        pump();
        *contents = *host->contents;
        *locations = *host->locations;
        return *host->events;
    }

    std::shared_ptr<TavroPresenceMonService> engine;
};

// The walk, worked out from the rules of the floor decision, the ranked table and the in/out
// machine (floor averages: each reading that takes part halves the distance to its RSSI):
//  0..3  No floor yet and no strongest beacon, so both floor-1 readings of each batch take
//        part: floor 1 leads from the first reading (candidate at 0 s, count 1 after the
//        second); the fifth reading comes at 2 s but only 2000 ms after candidacy; the
//        seventh, at 3 s, switches to floor 1 (average -63.28).
//  3..9  The switch stamps the last in/out change. The first presence reading (3 s, beacon 2)
//        finds an empty table; each later one checks in, and the first more than 5000 ms
//        after the switch, at 9 s, gives WELCOME (first visit) and IN.
//  20..29 Beacon 1 is the strongest, so only its -60 readings count for floor 1 (average
//        -60.0001, falling towards -60). Floor 2's two readings per batch average
//        -72 .. -54.67; at 29 s the first floor-2 reading brings it to -55.33, which clears
//        the 4 dB margin: candidate; the second counts one.
//  30    Beacon 1 again (count two, floor 2 still leads), then floor 2 at -75 (-64.83):
//        floor 1 leads and the count starts over.
//  31..35 Floor 2 at -54: -57.98 after 31 s (not enough), -55.99 at the first reading of
//        32 s: candidate. Readings 2..5 at 32..34 s; the fifth is exactly 2000 ms after
//        candidacy, so the sixth, at 35 s, switches. The resumed state is IN: no new IN.
//  45    Last readings. The old-signal timer (5 s) ticks at 50, 55, 60: at 60 s the
//        readings are more than 10 s old and leave the table; OUT at the first tick more
//        than 60 s later, 125 s. WELCOME was 116 s before: no GOODBYE.
TEST_F(ReplayedWalkTest, TheRecordedWalkGivesTheHandWorkedEventsAndASecondVisitHasNoWelcome) {
    platform::LocationDevice::shared().setAuthorizationStatus(platform::CLAuthorizationStatus::AuthorizedAlways);
    platform::BluetoothDevice::shared().setState(platform::CBManagerState::PoweredOn);
    platform::MotionDevice::shared().setAccelerometerAvailable(true);

    std::vector<std::string> contents;
    std::vector<Recorder::Location> locations;
    auto events = run(&contents, &locations);
    EXPECT_EQ(events, (std::vector<std::string>{
                          "3 host.floor 1",
                          "3 map.floor 1",
                          "9 WELCOME",
                          "9 IN",
                          "35 host.floor 2",
                          "35 map.floor 2",
                          "125 OUT",
                      }));
    // WELCOME without a welcome content carries a new one of type "WEL"; IN and OUT an empty one.
    EXPECT_EQ(contents, (std::vector<std::string>{"WEL", "", ""}));

    // Locations: in pairs, map slot first, each a node of the graph of the floor of the moment.
    ASSERT_FALSE(locations.empty());
    ASSERT_EQ(locations.size() % 2, 0u);
    for (size_t i = 0; i < locations.size(); i += 2) {
        const auto& m = locations[i];
        const auto& h = locations[i + 1];
        EXPECT_EQ(m.slot, "map");
        EXPECT_EQ(h.slot, "host");
        EXPECT_EQ(m.ms, h.ms);
        EXPECT_EQ(m.idx, h.idx);
        int floor = m.ms < 35000 ? 1 : 2;
        EXPECT_GE(m.ms, 3000);
        EXPECT_LE(m.ms, 45000);
        EXPECT_GE(m.idx, floor * 100 + 1) << m.ms;
        EXPECT_LE(m.idx, floor * 100 + 3) << m.ms;
        Graph total;
        auto graph = FixtureSite::floorGraph(floor, total);
        auto node = graph->getNode(static_cast<int32_t>(m.idx));
        ASSERT_TRUE(node);
        EXPECT_EQ(m.pos.x, node->getPosition().x);
        EXPECT_EQ(m.pos.y, node->getPosition().y);
    }

    // The same walk two hours later over the same home (a new launch): IN without WELCOME,
    // since the stored welcome is less than 12 h old. The stay term counts from that welcome,
    // so leaving now, more than 2 h after it and with no goodbye yet, gives GOODBYE after OUT.
    engine.reset();
    pump();
    relaunchDefaults();
    advance(2 * 3600);
    events = run(&contents, &locations);
    EXPECT_EQ(events, (std::vector<std::string>{
                          "3 host.floor 1",
                          "3 map.floor 1",
                          "9 IN",
                          "35 host.floor 2",
                          "35 map.floor 2",
                          "125 OUT",
                          "125 GOODBYE",
                      }));
    EXPECT_EQ(contents, (std::vector<std::string>{"", "", "BYE"}));
}

}  // namespace
}  // namespace tavro
