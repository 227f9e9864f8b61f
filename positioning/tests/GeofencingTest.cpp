/*
 * Feeds positions to the geofencing manager, by direct heartbeats or by a timer on the fixture's
 * clock, and checks which enter, leave and stay events come out. Two recorders, one per delegate
 * slot, append to one shared journal, so the order across slots can be compared as well as the
 * content. Delegate calls are queued on the main queue, so the helpers pump it before the journal
 * is read. Reading the journal also empties it, which lets each expectation cover just the events
 * since the previous read.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "platform/foundation/MainQueue.h"
#include "platform/foundation/UserDefaults.h"
#include "positioning/Engine/ContentProvider.h"
#include "positioning/Engine/GeofencingManager.h"
#include "positioning/Engine/PresenceDelegates.h"
#include "positioning/tests/PositioningTestFixture.h"

namespace tavro {
namespace {

struct FenceHost : GeofenceHost {
    std::optional<Pos> pos;
    // Mutable because the const position getter sets it, atomic because that getter may run on
    // another thread while the test reads the flag.
    mutable std::atomic<bool> askedOffMain{false};
    int32_t floor = 1;
    std::vector<std::string> sent;
    std::optional<std::string> getPresenceUUID() const override { return std::string("SITE"); }
    int32_t getCurrentFloor() const override { return floor; }
    std::optional<Pos> getCurrentRawPosForGeofence() const override {
        if (!platform::isMainThread()) askedOffMain = true;
        return pos;
    }
    void sendGeofenceInfo(const std::string&, int32_t fcNum, const std::string& evtType, int32_t, int32_t) override {
        sent.push_back(std::to_string(fcNum) + "_" + evtType);
    }
};

// Both slots write through the raw journal pointer, so the journal has to outlive the recorders
// held by the manager.
struct Recorder : GeofenceInfoDelegate {
    std::string name;
    std::vector<std::string>* journal;
    Recorder(std::string n, std::vector<std::string>* j) : name(std::move(n)), journal(j) {}
    void onGeofenceEntered(const GeofenceInfo& i, const std::shared_ptr<ContentInfo>& c) override {
        // The content number is appended only when a content arrives. The expected strings have no
        // such suffix, so they also require a null content here.
        journal->push_back(name + " enter " + std::to_string(i.fcNum) + (c ? " c" + std::to_string(c->conNum) : ""));
    }
    void onGeofenceOuted(const GeofenceInfo& i, const std::shared_ptr<ContentInfo>&) override {
        journal->push_back(name + " leave " + std::to_string(i.fcNum));
    }
    void onGeofenceStayed(const GeofenceInfo& i, int64_t s, const std::shared_ptr<ContentInfo>&) override {
        journal->push_back(name + " stay " + std::to_string(i.fcNum) + " " + std::to_string(s));
    }
};

// A square of about 110 m whose lower-left corner is (lat, lng).
std::shared_ptr<GeofenceInfo> square(int64_t fcNum, double lat, double lng) {
    auto g = std::make_shared<GeofenceInfo>();
    g->fcNum = fcNum;
    g->floor = "1";
    // The counting test below passes -1 as the limit that refuses nothing, so repeated events are
    // not cut off.
    g->numEnter = g->numLeave = g->numStay = -1;
    // The corners go round the square in order; swapping two of them would make the edges cross.
    for (auto [dx, dy] : {std::pair{0.0, 0.0}, {0.001, 0.0}, {0.001, 0.001}, {0.0, 0.001}}) {
        g->addPolygonPoint(lat + dx, lng + dy);
    }
    g->checkoutaddPoplygonPoints();
    for (const char* action : {"ENTER", "LEAVE", "STAY"}) {
        auto c = std::make_shared<GeofenceContent>();
        c->conNum = 40 + fcNum;
        g->addContent(std::string(action), c);
    }
    return g;
}

// A spans 37.000 to 37.001 and B 37.005 to 37.006 in latitude. kBandA lies 0.000003 degrees, about
// 0.3 m, above A's upper edge, and the heartbeats treat it as neither inside nor outside.
const Pos kInA{37.0005, 127.0005};
const Pos kBandA{37.001003, 127.0005};
const Pos kInB{37.0055, 127.0005};
const Pos kOutside{37.02, 127.02};

class GeofencingTest : public testing::PositioningTest {
protected:
    void SetUp() override {
        PositioningTest::SetUp();
        manager = std::make_shared<GeofencingManager>(host);
        manager->setGeofenceInfoDelegate(std::make_shared<Recorder>("host", &journal));
        manager->setGeofenceInfoDelegateForMap(std::make_shared<Recorder>("map", &journal));
        a = square(12, 37.0, 127.0);
        b = square(13, 37.005, 127.0);
        setFloorMap({a, b});
    }
    // Wraps the same fence objects in new data, so a test can edit a fence and hand it over again.
    void setFloorMap(std::vector<std::shared_ptr<GeofenceInfo>> infos, int64_t floor = 1) {
        auto data = std::make_shared<GeofenceData>();
        for (auto& i : infos) data->addGeofenceInfo(i);
        manager->setGeofenceDataMap({{floor, data}});
    }
    // One heartbeat per position, then the queued delegate calls.
    void beats(const Pos& p, int n) {
        // All n heartbeats run before the queue does, so the journal shows events in queued order.
        for (int i = 0; i < n; ++i) manager->processGeofenceEnterAndOut(p);
        pump();
    }
    std::vector<std::string> take() {
        pump();
        auto j = journal;
        journal.clear();
        return j;
    }

    // The host and the journal are declared before the manager and are therefore destroyed after
    // it.
    FenceHost host;
    std::vector<std::string> journal;
    std::shared_ptr<GeofencingManager> manager;
    std::shared_ptr<GeofenceInfo> a, b;
};

using J = std::vector<std::string>;

TEST_F(GeofencingTest, EnterOnTheFifthHeartbeatInsideAndCountedInTheDefaults) {
    beats(kInA, 4);
    EXPECT_EQ(take(), J{});
    beats(kInA, 1);
    EXPECT_EQ(take(), (J{"host enter 12", "map enter 12"}));
    EXPECT_EQ(host.sent, J{"12_ENTER"});
    auto counts = platform::UserDefaults::standard().dictionary("GEOFENCE_PREF_KEY_EVENT_NUM");
    ASSERT_TRUE(counts.has_value());
    EXPECT_EQ(*counts, platform::Json({{"12_ENTER", 1}}));
    ASSERT_TRUE(manager->getCurrentGeofenceInfo().has_value());
    EXPECT_EQ(manager->getCurrentGeofenceInfo()->fcNum, 12);
}

TEST_F(GeofencingTest, AQueuedEventGoesToTheSlotsAsTheyAreWhenItRuns) {
    beats(kInA, 4);
    // No pump follows this fifth heartbeat, so the host slot is emptied between queuing and
    // delivery. The host object itself still gets its event, because that does not go through a
    // slot.
    manager->processGeofenceEnterAndOut(kInA);  // the enter is queued, not yet run
    manager->setGeofenceInfoDelegate(nullptr);
    EXPECT_EQ(take(), (J{"map enter 12"}));
    EXPECT_EQ(host.sent, J{"12_ENTER"});
}

TEST_F(GeofencingTest, BandHeartbeatAbortsAnEnteringAndFreezesALeaving) {
    beats(kInA, 4);
    beats(kBandA, 1);
    // Eight inside heartbeats have now been given, but the band one after the fourth restarted the
    // count, so the enter needs one more.
    beats(kInA, 4);
    EXPECT_EQ(take(), J{});  // back to outside: four more do not complete it
    beats(kInA, 1);
    EXPECT_EQ(take(), (J{"host enter 12", "map enter 12"}));

    // One outside heartbeat starts a leaving and one inside cancels it. The count then runs anew:
    // four outside, three frozen in the band, and the fifth outside completes it.
    beats(kOutside, 1);
    beats(kInA, 1);
    beats(kOutside, 4);
    beats(kBandA, 3);  // the band neither confirms nor cancels a leaving
    EXPECT_EQ(take(), J{});
    beats(kOutside, 1);
    EXPECT_EQ(take(), (J{"host leave 12", "map leave 12"}));
    EXPECT_FALSE(manager->getCurrentGeofenceInfo().has_value());
}

TEST_F(GeofencingTest, StayFiresOnceAtEvtStayAndNeverWithZero) {
    a->evtStay = 10;
    b->evtStay = 0;
    setFloorMap({a, b});
    beats(kInA, 5);
    beats(kInB, 5);  // A leaving, B entered
    take();
    // Setting the map while inside B reports its leave, and the take after it drops that event, so
    // A is entered from a fresh state.
    setFloorMap({a, b});  // leave B first; start again
    take();
    beats(kInA, 5);
    // Stay counting begins after the enter: nine inside heartbeats plus one in the band make the
    // 10 of evtStay, so the band counts as staying.
    beats(kInA, 9);
    beats(kBandA, 1);
    EXPECT_EQ(take(), (J{"host enter 12", "map enter 12", "host stay 12 10", "map stay 12 10"}));
    beats(kInA, 20);
    EXPECT_EQ(take(), J{});
    beats(kInB, 5);
    beats(kInB, 30);
    EXPECT_EQ(take(), (J{"host leave 12", "map leave 12", "host enter 13", "map enter 13"}));
}

TEST_F(GeofencingTest, OneHeartbeatCompletingALeaveAndAnEnterReportsTheLeaveFirst) {
    beats(kInA, 5);
    // A's leaving and B's entering both stand at four, so the next heartbeat completes the two
    // together.
    beats(kInB, 4);
    take();
    beats(kInB, 1);
    EXPECT_EQ(take(), (J{"host leave 12", "map leave 12", "host enter 13", "map enter 13"}));
}

TEST_F(GeofencingTest, EventCountingLimitsAndTwelveHourReset) {
    struct Case {
        int64_t limit;
        std::vector<bool> results;
    } cases[] = {{-1, {true, true, true, true}}, {0, {true, false, false}}, {2, {true, true, false}}};
    int64_t fc = 20;
    for (const auto& c : cases) {
        std::vector<bool> got;
        for (size_t i = 0; i < c.results.size(); ++i) got.push_back(manager->processGeofenceEventNumCounting(fc, "ENTER", c.limit));
        EXPECT_EQ(got, c.results) << c.limit;
        // A new fence number for each case keeps the stored counts apart; the last case ends as
        // number 22, which is used again below.
        ++fc;
    }
    EXPECT_FALSE(manager->processGeofenceEventNumCounting(0, "ENTER", -1));
    EXPECT_FALSE(manager->processGeofenceEventNumCounting(5, std::nullopt, -1));
    advance(12 * 3600);  // exactly 12 h: kept
    EXPECT_FALSE(manager->processGeofenceEventNumCounting(22, "ENTER", 2));
    // This step alone exceeds twelve hours, so the reset is due whether the time runs from the
    // first event or from the refused call just before.
    advance(12 * 3600 + 1);
    EXPECT_TRUE(manager->processGeofenceEventNumCounting(22, "ENTER", 2));
}

TEST_F(GeofencingTest, GeofenceNumberZeroGoesThroughTheStatesSilently) {
    setFloorMap({square(0, 37.0, 127.0)});
    beats(kInA, 5);
    EXPECT_EQ(manager->getCurrentGeofenceInfos().size(), 1u);
    EXPECT_EQ(take(), J{});
    EXPECT_TRUE(host.sent.empty());
}

TEST_F(GeofencingTest, FloorChangeOrNewMapWhileInsideLeavesFirstAndAnEmptyMapChangesNothing) {
    beats(kInA, 5);
    take();
    // An empty map is ignored: the data and the occupied fence both stay.
    manager->setGeofenceDataMap({});
    EXPECT_EQ(take(), J{});
    ASSERT_NE(manager->getGeofenceData(), nullptr);
    EXPECT_EQ(manager->getCurrentGeofenceInfos().size(), 1u);

    // These are the very same fences, yet a new map still ends the current visit before detection
    // starts over.
    setFloorMap({a, b});
    EXPECT_EQ(take(), (J{"host leave 12", "map leave 12"}));
    beats(kInA, 5);
    take();
    manager->changeFloorGeofence(2);
    EXPECT_EQ(take(), (J{"host leave 12", "map leave 12"}));
    EXPECT_EQ(manager->getGeofenceData(), nullptr);
    beats(kInA, 10);  // no data on floor 2: idle
    EXPECT_EQ(take(), J{});
}

TEST_F(GeofencingTest, HeartbeatStartsAfterTheDelayAndAStopWithinItCancelsIt) {
    host.pos = kInA;
    manager->startGeofenceDetecting();
    advance(2);
    manager->stopGeofenceDetecting(false);
    advance(30);
    EXPECT_EQ(take(), J{});

    manager->startGeofenceDetecting();
    // The start delay is 3 s and the period 1 s, so ticks fall at 4, 5, 6 and 7 s, one short of an
    // enter.
    advance(3 + 4);  // first tick at 4 s
    EXPECT_EQ(take(), J{});
    advance(1);
    EXPECT_EQ(take(), (J{"host enter 12", "map enter 12"}));

    host.pos.reset();  // ticks without a position are skipped
    advance(10);
    EXPECT_EQ(take(), J{});
    host.pos = kInA;
    // Passing true makes the stop report the leave of the fence still occupied.
    manager->stopGeofenceDetecting(true);
    EXPECT_EQ(take(), (J{"host leave 12", "map leave 12"}));
}

// The in/out check stops and restarts the heartbeat from the filtering queue: the timer made
// there still ticks on main, a period after the restart.
TEST_F(GeofencingTest, HeartbeatStoppedAndRestartedOffMainTicksOnMain) {
    host.pos = kInA;
    manager->startGeofenceDetecting();
    advance(3);  // started, first tick due at 4 s
    // Joining at once ensures the timer is gone before the clock moves.
    std::thread([this] { manager->killGeofenceDetectHeartBeatTimer(); }).join();
    advance(10);
    EXPECT_EQ(take(), J{});
    std::thread([this] { manager->startGeofenceDetectHeartBeatTimer(); }).join();
    // A direct restart has no 3 s delay: four ticks by now, the fifth a second later.
    advance(4);
    EXPECT_EQ(take(), J{});
    advance(1);
    EXPECT_EQ(take(), (J{"host enter 12", "map enter 12"}));
    EXPECT_FALSE(host.askedOffMain);
    manager->stopGeofenceDetecting(false);
}

TEST_F(GeofencingTest, AZeroHeartbeatPeriodIsRaised) {
    PresenceConfig::setGEFOENCE_START_HEARTBEAT_PEROID(0);
    host.pos = kInA;
    manager->startGeofenceDetecting();
    // Ticks run from 3.1 to 3.5 s; the extra 0.05 s keeps the end of the wait off a tick boundary.
    advance(3.55);  // five ticks at 0.1 s
    EXPECT_EQ(take(), (J{"host enter 12", "map enter 12"}));
    manager->stopGeofenceDetecting(false);
}

TEST_F(GeofencingTest, BroadcastOffFreezesDetection) {
    manager->setGeofenceBroadcastOn(false);
    // Had any of these ten been counted, the four after switching back on would complete an enter.
    beats(kInA, 10);
    manager->setGeofenceBroadcastOn(true);
    beats(kInA, 4);
    EXPECT_EQ(take(), J{});
}

}  // namespace
}  // namespace tavro
