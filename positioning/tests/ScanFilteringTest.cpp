/*
 * Checks how ranged beacon readings are smoothed, ranked and handed on. Some tests feed the
 * smoothing and ranking classes directly; others push whole batches through a ScanFilter, whose
 * results come back through the engine double and the recording journal. The filter and the
 * service are given the same engine pointer, so one double serves both. Where age matters, a test
 * moves the fixture's clock by hand.
 */
#include <gtest/gtest.h>

#include "positioning/Scanner/ScanFiltering.h"
#include "positioning/Scanner/TavroBleService.h"
#include "positioning/tests/EngineDoubles.h"
#include "positioning/tests/PositioningTestFixture.h"

namespace tavro {
namespace {

constexpr const char kFilterSite[] = "E2C56DB5-DFFB-48D2-B060-D0F5A71096E0";
constexpr const char kOther[] = "5A4BCFCE-174E-4BAC-A814-092E77F6B7E5";

// avr is the smoothed value with its fraction cut off, rssi the raw one, so a test can tell the
// two apart.
struct Reading {
    std::string key;
    int64_t avr;
    int64_t rssi;
};

// Keeps readings in arrival order and counts broadcasts separately, because a batch may yield
// readings without causing a broadcast.
class ReadingEngine : public PresenceEngine {
public:
    std::optional<std::string> uuid = std::string(kFilterSite);
    std::vector<Reading> readings;
    int broadcasts = 0;
    std::optional<std::string> getPresenceUUID() const override { return uuid; }
    void handleScanResult(const std::string& key, int64_t avr, int64_t rssi, double) override {
        readings.push_back({key, avr, rssi});
    }
    void processBroadcastAndSend() override { ++broadcasts; }
};

class ScanFilteringTest : public testing::PositioningTest {
protected:
    // The service has to exist before the filter, which takes it as a constructor argument.
    void SetUp() override {
        PositioningTest::SetUp();
        service = TavroBleService::make(&engine);
        filter = std::make_shared<ScanFilter>(&engine, service, content);
    }
    // Releases in the reverse order of SetUp, while the engine both objects point to is still
    // alive.
    void TearDown() override {
        filter.reset();
        service.reset();
        PositioningTest::TearDown();
    }
    static platform::CLBeacon beacon(const std::string& uuid, uint16_t major, uint16_t minor, int rssi) {
        platform::CLBeacon b;
        b.proximityUUID = uuid;
        b.major = major;
        b.minor = minor;
        b.rssi = rssi;
        return b;
    }
    static std::string key(uint16_t major, uint16_t minor) {
        // Has to match the filter's key format character for character, since entries are looked
        // up and journal lines compared with it.
        return std::string(kFilterSite) + "_" + std::to_string(major) + "_" + std::to_string(minor);
    }

    ReadingEngine engine;
    // Declared before content, whose initializer reads from it; members are initialized in
    // declaration order.
    testing::RecordingParts recording;
    std::shared_ptr<testing::RecordingContentService> content = recording.contentService;
    std::shared_ptr<TavroBleService> service;
    std::shared_ptr<ScanFilter> filter;
};

TEST_F(ScanFilteringTest, SignalFilterClampsStepsToTheBoundAndAveragesTheLastFive) {
    SignalManager sm("k");
    // Each step is limited to 5 dB, so the stored values are -80, -75, -70, -65, -60, -60. The
    // fifth average is -350 / 5 = -70; the sixth drops the -80 and gives -330 / 5 = -66.
    const int64_t samples[] = {-80, -60, -60, -60, -60, -60};
    const double averages[] = {-80, -77.5, -75, -72.5, -70, -66};
    for (size_t i = 0; i < 6; ++i) {
        sm.addData(samples[i], std::nullopt);
        EXPECT_DOUBLE_EQ(sm.getAverageSignal(), averages[i]) << i;
    }
    EXPECT_EQ(sm.signalArray.size(), 5u);
    // RSSI 0 changes nothing.
    sm.addData(0, std::nullopt);
    EXPECT_DOUBLE_EQ(sm.getAverageSignal(), -66);

    // The same samples through a batch hand the truncated averages over.
    filter->insertBeacon(key(60001, 1));
    for (int64_t rssi : samples) filter->filterBatch({beacon(kFilterSite, 60001, 1, static_cast<int>(rssi))});
    std::vector<int64_t> handed;
    for (const auto& r : engine.readings) handed.push_back(r.avr);
    // The fraction is cut toward zero, not rounded down: -77.5 becomes -77 and -72.5 becomes -72.
    // The raw RSSI travels beside it unclamped.
    EXPECT_EQ(handed, (std::vector<int64_t>{-80, -77, -75, -72, -70, -66}));
    EXPECT_EQ(engine.readings.back().rssi, -60);
}

TEST_F(ScanFilteringTest, MovementListsRaiseTheBoundAtOnceAndLowerItAfterStillSamples) {
    SignalManager sm("k");
    auto move = [](double x, double y, double z) { return std::optional<std::vector<double>>({x, y, z}); };
    // The expected t values fit five times the sum of the absolute components: 0.1 gives 0.5 here,
    // and 0.6 gives 3.0 further down.
    sm.addData(-70, move(0.05, -0.03, 0.02));  // t = 0.5, raised to SIG_MIN_VAR
    EXPECT_DOUBLE_EQ(sm.max_var, 5.0);
    EXPECT_EQ(sm.count, 1);
    sm.addData(-70, move(0, 0, 0));
    sm.addData(-70, move(0, 0, 0));
    EXPECT_DOUBLE_EQ(sm.max_var, 5.0);
    // This is the fourth sample in a row below the bound of 5. Three leave it alone, the fourth
    // lowers it to 1.
    sm.addData(-70, move(0, 0, 0));
    EXPECT_DOUBLE_EQ(sm.max_var, 1.0);
    // A value above the bound takes effect with this very sample, with no counting. The next step
    // then goes from -70 to -67 instead of -58.
    sm.addData(-70, move(0.3, 0.2, -0.1));  // t = 3.0
    EXPECT_DOUBLE_EQ(sm.max_var, 3.0);
    // A step of 12 dB is now cut to 3.
    sm.addData(-58, move(0.3, 0.2, -0.1));
    EXPECT_DOUBLE_EQ(sm.prevValue, -67);
}

TEST_F(ScanFilteringTest, StrongestWindowSizeAndWeightsFollowTheMajor) {
    struct Case {
        int major;
        size_t kept;
        int64_t proximity;  // of 60 samples -100 .. -41
    } cases[] = {
        {64999, 5, (-45 * 1 - 44 * 3 - 43 * 5 - 42 * 7 - 41 * 9) / 25},
        {65000, 50, 0},
        {65001, 50, 0},
    };
    for (const auto& c : cases) {
        StrongestBeacon sb(std::string(kFilterSite) + "_" + std::to_string(c.major) + "_1");
        for (int64_t v = -100; v <= -41; ++v) sb.addData(v);
        EXPECT_EQ(sb.rssi_array.size(), c.kept) << c.major;
        // The zeros in the two larger rows are not compared. For 64999 the last five samples weigh
        // 1, 3, 5, 7 and 9, so -1055 / 25 = -42.2 is cut to -42.
        if (c.kept == 5) {
            EXPECT_EQ(sb.getProximity(), c.proximity);
        }
    }
    // The 50-value window at 65000 is weighted (newest values weigh 9), above it plain.
    StrongestBeacon weighted(std::string(kFilterSite) + "_65000_1"), plain(std::string(kFilterSite) + "_65001_1");
    for (int64_t v : {-80, -80, -80, -80, -80, -60}) {
        weighted.addData(v);
        plain.addData(v);
    }
    // The five older values weigh 25 together, so this is -2540 / 34, cut to -74. The plain mean
    // is -460 / 6, cut to -76, so the two rules can't be confused.
    EXPECT_EQ(weighted.getProximity(), (-80 * 25 - 60 * 9) / 34);
    EXPECT_EQ(plain.getProximity(), (-80 * 5 - 60) / 6);

    struct Window {
        std::vector<int64_t> values;
        int64_t proximity;
    } windows[] = {{{-80, -78, -76, -74, -72}, -74}, {{-70, -70, -70, -70, -60}, -66}, {{}, 0}};
    for (const auto& w : windows) {
        StrongestBeacon sb(std::string(kFilterSite) + "_60001_1");
        for (int64_t v : w.values) sb.addData(v);
        EXPECT_EQ(sb.getProximity(), w.proximity);
    }
}

TEST_F(ScanFilteringTest, StrongestChoiceKeepsTheLeaderWithinTheGuardAndSkipsIdleWindows) {
    struct Case {
        int64_t first, second;
        const char* winner;
    } cases[] = {{-70, -69, "A"}, {-70, -68, "B"}, {-69, -70, "A"}};
    for (const auto& c : cases) {
        StrongestBeaconFactory sbf;
        sbf.AddSB("A_60001_1");
        sbf.AddSB("B_60001_2");
        sbf.addData("A_60001_1", c.first);
        sbf.addData("B_60001_2", c.second);
        EXPECT_EQ(sbf.GetStrongestID(), std::optional<std::string>(std::string(c.winner) == "A" ? "A_60001_1" : "B_60001_2"))
            << c.first << " " << c.second;
    }

    StrongestBeaconFactory sbf;
    sbf.AddSB("A_60001_1");
    sbf.AddSB("B_60001_2");
    sbf.AddSB("C_60001_3");  // never fed: skipped
    sbf.addData("A_60001_1", -50);
    clock->advance(0.001);
    sbf.addData("B_60001_2", -75);
    clock->advance(10.0);  // A was fed 10001 ms ago, B 10000 ms ago
    // A's reading is 25 dB stronger, so B can win only because A has been idle too long. An age of
    // exactly 10000 ms still counts.
    EXPECT_EQ(sbf.GetStrongestID(), std::optional<std::string>("B_60001_2"));
    // Choosing the strongest also empties the idle window, but the entry itself stays and can be
    // looked up.
    EXPECT_TRUE(sbf.GetSB("A_60001_1")->rssi_array.empty());
    EXPECT_EQ(sbf.GetSB("B_60001_2")->rssi_array.size(), 1u);
    clock->advance(0.001);
    EXPECT_EQ(sbf.GetStrongestID(), std::nullopt);

    // The result tells whether the key was present, so a second removal gives false. B and C
    // remain for RemoveAllSB to count.
    EXPECT_TRUE(sbf.RemoveSB("A_60001_1"));
    EXPECT_FALSE(sbf.RemoveSB("A_60001_1"));
    EXPECT_EQ(sbf.RemoveAllSB(), 2u);
}

TEST_F(ScanFilteringTest, SkippedBeaconsTouchNothingAndCouponOnlyBatchesAreNotBroadcast) {
    filter->insertBeacon(key(60001, 1));
    filter->insertBeacon(std::string(kOther) + "_60001_1");
    // One beacon has RSSI 0, the other a UUID that differs from the engine's. Being inserted
    // beforehand doesn't get the second one through.
    filter->filterBatch({beacon(kFilterSite, 60001, 1, 0), beacon(kOther, 60001, 1, -60)});
    EXPECT_TRUE(engine.readings.empty());
    EXPECT_EQ(engine.broadcasts, 0);
    EXPECT_TRUE(filter->signals().getSM(key(60001, 1))->signalArray.empty());
    EXPECT_TRUE(filter->strongest().GetSB(key(60001, 1))->rssi_array.empty());
    EXPECT_TRUE(filter->strongest().GetSB(std::string(kOther) + "_60001_1")->rssi_array.empty());
    EXPECT_TRUE(recording.journal->calls().empty());

    // Coupon beacons: minor / 10 is the major (or major - 65000).
    filter->filterBatch({beacon(kFilterSite, 100, 1001, -60), beacon(kFilterSite, 65100, 1005, -61)});
    // 1001 / 10 is 100, and 1005 / 10 equals 65100 - 65000. Both readings are handed over although
    // neither key was inserted.
    EXPECT_EQ(engine.readings.size(), 2u);
    EXPECT_EQ(engine.broadcasts, 0);
    // A single ordinary beacon in the batch is enough for a broadcast, and it causes just one.
    filter->filterBatch({beacon(kFilterSite, 100, 1001, -60), beacon(kFilterSite, 60001, 1, -70)});
    EXPECT_EQ(engine.broadcasts, 1);
    // Both receivers get every accepted reading, keyed with the upper-case UUID.
    EXPECT_EQ(recording.journal->count("ad.handleScanResult " + key(60001, 1) + " -70 -70"), 1u);
    EXPECT_EQ(engine.readings.back().key, key(60001, 1));
}

TEST_F(ScanFilteringTest, BatchUsesTheMovementSinceThePreviousBatchOnlyWhenTheSensorManagerIsOn) {
    // Four still batches bring a movement-following bound down to 1 dB; without the sensor
    // manager the bound stays 5 dB.
    for (bool sensorOn : {true, false}) {
        // Deleting and inserting again gives the second pass a fresh signal history, so the
        // lowered bound of the first pass can't leak into it.
        filter->deleteBeacon(key(60001, 1));
        filter->insertBeacon(key(60001, 1));
        service->onSensorManagerEnable(sensorOn);
        for (int i = 0; i < 4; ++i) filter->filterBatch({beacon(kFilterSite, 60001, 1, -80)});
        service->sensorMgr().onSensorChanged(0.001, 0.0, 0.0);  // movement before the next batch
        filter->filterBatch({beacon(kFilterSite, 60001, 1, -68)});
        EXPECT_EQ(service->sensorMgr().getMovement(), (std::vector<double>{0, 0, 0})) << sensorOn;
        // The raw step is 12 dB, from -80 to -68. A bound of 1 stops it at -79, a bound of 5 at
        // -75.
        EXPECT_DOUBLE_EQ(filter->signals().getSM(key(60001, 1))->prevValue, sensorOn ? -79 : -75) << sensorOn;
    }
}

TEST_F(ScanFilteringTest, KeyPartsNeedExactlyThreeParts) {
    EXPECT_EQ(Versatile::getMajor("U_60001_3"), std::optional<std::string>("60001"));
    EXPECT_EQ(Versatile::getUuid("U_60001"), std::nullopt);
    EXPECT_EQ(Versatile::getMinor("U_60001_3_4"), std::nullopt);
    EXPECT_EQ(Versatile::makeID("U", 60001, 3), "U_60001_3");
    // With these zero inputs the result is the marker -1, not a distance.
    EXPECT_DOUBLE_EQ(Versatile::getDistance(0, -59, 0, 0), -1.0);
}

}  // namespace
}  // namespace tavro
