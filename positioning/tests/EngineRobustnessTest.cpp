#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <mutex>
#include <thread>

#include "platform/bluetooth/Bluetooth.h"
#include "platform/motion/Motion.h"
#include "platform/replay/FeedReplay.h"
#include "platform/replay/FeedWriter.h"
#include "platform/testing/ThreadStacks.h"
#include "positioning/Engine/EngineParts.h"
#include "positioning/Engine/InOutMachine.h"
#include "positioning/Engine/TavroPresenceMonService.h"
#include "positioning/ServerSync/TavroBleServerSync.h"
#include "positioning/tests/FixtureSite.h"
#include "positioning/tests/PositioningTestFixture.h"

namespace tavro {
namespace {

using testing::FixtureSite;

struct InOutCounter : InOutDelegate {
    using InOutDelegate::onInOutDetected;
    void onInOutDetected(const std::string& type, const std::shared_ptr<ContentInfo>&) override {
        if (type == "IN") ++ins;
        if (type == "OUT") ++outs;
    }
    int ins = 0, outs = 0;
};

// The real engine with its installed parts (sync, in/out machine, geofencing) on the
// fixture site, scanning without a server.
class EngineRobustnessTest : public testing::PositioningTest {
protected:
    void SetUp() override {
        PositioningTest::SetUp();
        platform::LocationDevice::shared().setAuthorizationStatus(platform::CLAuthorizationStatus::AuthorizedAlways);
        platform::BluetoothDevice::shared().setState(platform::CBManagerState::PoweredOn);
        platform::MotionDevice::shared().setAccelerometerAvailable(true);
    }
    void TearDown() override {
        stop();
        TavroPresenceMonService::resetProcessValues();
        PositioningTest::TearDown();
    }
    void start() {
        TavroPresenceMonService::resetProcessValues();
        engine = TavroPresenceMonService::make(EngineParts::installed());
        engine->setInOutDelegate(counter);
        engine->startPresenceServiceNoServer(FixtureSite::kUuid);
        pump();
        FixtureSite::loadBeacons(*engine);
        FixtureSite::loadGraphs(*engine);
        engine->setCurrentFloor(1);
        pump();
    }
    void stop() {
        if (!engine) return;
        engine->stopPresenceService();
        engine.reset();
        pump();
    }
    void settle() {
        for (int i = 0; i < 3; ++i) {
            engine->bleService().queue().waitUntilAllOperationsAreFinished();
            pump();
        }
    }

    std::shared_ptr<InOutCounter> counter = std::make_shared<InOutCounter>();
    std::shared_ptr<TavroPresenceMonService> engine;
};

// Whatever the server sends, storing it and filtering the next batch stays defined (the
// sanitizers of the test build stop the run otherwise) and each value lands in its range.
TEST_F(EngineRobustnessTest, ServerParametersAtTheirExtremesAreHeldToTheirRanges) {
    const char* keys[] = {"sig_amp_ios",        "sig_max",          "noise_ios",
                          "num_of_beacon_for_calculation", "moving_speed", "exclude_meter",
                          "ble_count_ios",      "sig_max_num_ios",  "sig_remove_time",
                          "welcome_bye_stay_term", "jump_offset",   "deadend_exit_offset",
                          "sole_rssi_ios",      "direction_meter",  "use_raw_gps",
                          "server_send_term",   "send_location_log_term", "send_fence_log_term",
                          "min_move",           "welcome_term",     "goodbye_term",
                          "in_term",            "out_term",         "beacon_content_noti_term",
                          "shortest_path_threshold"};
    for (double value : {1e300, -1e300, 5e9, 0.0}) {
        SCOPED_TRACE(value);
        start();
        platform::Json data = platform::Json::object();
        for (const char* key : keys) data[key] = value;
        auto* sync = dynamic_cast<TavroBleServerSync*>(&engine->serverSync());
        ASSERT_TRUE(sync);
        sync->parsePresenceParamData(platform::Json{{"result", "success"}, {"data", data}}, std::nullopt);

        EXPECT_GE(engine->getNumOfBeaconForCalculation(), 0);
        EXPECT_LE(engine->getNumOfBeaconForCalculation(), 100);
        EXPECT_GE(engine->getExcludeMeter(), 0);
        EXPECT_LE(engine->getExcludeMeter(), 100000);
        EXPECT_GE(engine->getSoleRssi(), 0);
        EXPECT_LE(engine->getSoleRssi(), 200);
        EXPECT_GE(PresenceConfig::SIG_MAX(), 0);
        EXPECT_LE(PresenceConfig::SIG_MAX(), 1000);
        EXPECT_GE(PresenceConfig::SIG_REMOVE_TIME(), 0);
        EXPECT_LE(Config::BLE_COUNT(), 10000);

        platform::replay::FeedWriter feed;
        std::vector<platform::CLBeacon> batch;
        for (uint16_t minor : {1, 2, 3}) {
            batch.push_back({FixtureSite::kUuid, static_cast<uint16_t>(PresenceConfig::FLOOR_BASE() + 1), minor,
                             -60 - minor, platform::CLProximity::Near, 1.0});
        }
        feed.beacons(0.5, batch).beacons(1.5, batch);
        std::string problem;
        ASSERT_TRUE(platform::replay::schedule(feed.text(), &problem)) << problem;
        for (int second = 0; second < 2; ++second) {
            advance(1);
            settle();
        }
        engine->processBroadcastAndSend();
        pump();
        stop();
        PresenceConfig::resetTuningValues();
        Config::resetTuningValues();
    }
}

// The real in/out machine, whose check first has another thread use the engine and waits for
// it: a check made under the engine lock would leave that thread waiting for the lock.
class LockProbeInOut : public InOutMachine {
public:
    using InOutMachine::InOutMachine;
    int checkInOut() override {
        if (auto engine = probe.lock(); engine && !probed.exchange(true)) {
            auto answered = std::make_shared<std::promise<void>>();
            auto future = answered->get_future();
            // Detached: should it hang on the lock, it ends once this check has returned.
            std::thread([engine, answered] {
                engine->getCurrentFloor();
                answered->set_value();
            }).detach();
            otherThreadGotIn = future.wait_for(std::chrono::seconds(60)) == std::future_status::ready;
        }
        return InOutMachine::checkInOut();
    }
    std::weak_ptr<TavroPresenceMonService> probe;
    std::atomic<bool> probed{false}, otherThreadGotIn{false};
};

// A reading's in/out check stores to disk and calls back into the engine and geofencing: it
// runs outside the engine lock, so that main's events and queries never wait for a disk flush.
TEST_F(EngineRobustnessTest, AReadingsInOutCheckRunsOutsideTheEngineLock) {
    std::shared_ptr<LockProbeInOut> inOut;
    EngineParts parts = EngineParts::installed();
    parts.makeInOut = [&inOut](InOutHost& host) {
        inOut = std::make_shared<LockProbeInOut>(host);
        return std::static_pointer_cast<InOutTracker>(inOut);
    };
    TavroPresenceMonService::resetProcessValues();
    engine = TavroPresenceMonService::make(parts);
    ASSERT_TRUE(inOut);
    engine->startPresenceServiceNoServer(FixtureSite::kUuid);
    pump();
    FixtureSite::loadBeacons(*engine);
    FixtureSite::loadGraphs(*engine);
    engine->setCurrentFloor(1);
    pump();
    inOut->probe = engine;

    engine->handleScanResult(FixtureSite::key(1, 1), -60, -60, 0);
    ASSERT_TRUE(inOut->probed.load()) << "the reading made no in/out check";
    EXPECT_TRUE(inOut->otherThreadGotIn.load()) << "the in/out check ran under the engine lock";
    EXPECT_EQ(engine->presenceCount(), 1u);
    pump();
}

// The filtering thread loops readings and broadcasts while main loops old-signal ticks that
// empty the table, so the machine flips between IN and OUT all along: the engine lock and the
// in/out lock must never be taken in opposite orders. A watchdog ends the run, with every
// thread's stack, when either loop stops moving for two minutes: a lock cycle never moves
// again, while a busy machine's disk or processors may hold a loop up for a while.
TEST_F(EngineRobustnessTest, ReadingsBroadcastsAndOldSignalTicksRunTogetherWithoutAHang) {
    start();
    PresenceConfig::setSIG_REMOVE_TIME(0);
    engine->setIN_TERM(0);
    engine->setOUT_TERM(0);
    engine->inOut().stopOldSignalRemover();

    std::atomic<bool> done{false};
    std::atomic<uint64_t> filterLoops{0}, mainLoops{0};
    std::mutex watchMutex;
    std::condition_variable watchWake;
    std::thread watchdog([&] {
        uint64_t lastFilter = 0, lastMain = 0;
        std::unique_lock lock(watchMutex);
        while (!watchWake.wait_for(lock, std::chrono::seconds(120), [&] { return done.load(); })) {
            uint64_t f = filterLoops, m = mainLoops;
            if (f == lastFilter || m == lastMain) {
                std::fprintf(stderr,
                             "no progress for 120 s (filtering %llu%s, main %llu%s): the threads are stuck; "
                             "their stacks follow\n",
                             static_cast<unsigned long long>(f), f == lastFilter ? " unmoved" : "",
                             static_cast<unsigned long long>(m), m == lastMain ? " unmoved" : "");
                // Who waits for whom: the stacks name the locks.
                platform::testing::printAllThreadStacks();
                std::abort();
            }
            lastFilter = f;
            lastMain = m;
        }
    });
    // Main switches the readings off and on again every few ticks: the table empties (OUT on a
    // tick) and fills again (IN on a reading), so both sides cross the in/out machine.
    std::atomic<bool> quiet{false};
    std::thread filtering([&] {
        int64_t rssi = -60;
        while (!done) {
            // Main drains what each loop posts to it: a filtering thread far ahead on a busy
            // machine would keep main's drain from ever ending, which is no deadlock.
            while (!done && filterLoops > mainLoops * 64 + 64) std::this_thread::yield();
            if (!quiet) {
                for (int minor : {1, 2, 3}) engine->handleScanResult(FixtureSite::key(1, minor), rssi, rssi, 0);
            }
            engine->processBroadcastAndSend();
            rssi = rssi == -60 ? -65 : -60;
            ++filterLoops;
        }
    });

    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < end) {
        if (mainLoops % 8 == 0) quiet = !quiet;
        advance(0.002);
        engine->removeOldSignals();
        pump();
        ++mainLoops;
    }
    done = true;
    filtering.join();
    watchWake.notify_all();
    watchdog.join();
    pump();
    EXPECT_GT(filterLoops.load(), 10u);
    EXPECT_GT(mainLoops.load(), 10u);
    // The run really crossed the in/out machine both ways.
    EXPECT_GT(counter->ins, 1);
    EXPECT_GT(counter->outs, 1);
}

}  // namespace
}  // namespace tavro
