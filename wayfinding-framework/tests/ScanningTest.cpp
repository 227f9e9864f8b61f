/*
 * Drives the wayfinding facade and the beacon scanner beneath it with recorded feeds and a test
 * clock, then checks what the delegate hears. Most facade tests store a spot list, load it through
 * a version check, start scanning and let 0.1 s pass before playing beacons. From there a feed
 * entry reaches the scanner, comes out in its one-second cycle, is matched against the spots and
 * ends as a beaconDidDetect event. The last two tests attach a recorder directly to the scanner
 * and leave the facade out. Clock steps are part of each expectation, so changing one advance
 * shifts the cycles after it.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "platform/foundation/UserDefaults.h"
#include "platform/replay/FeedReplay.h"
#include "wayfinding-framework/tests/WayvellTestSupport.h"

namespace wayvell::testing {
namespace {

using platform::Json;
using platform::ScannedBeacon;

// Expected first in the ranged list even when no server answer has supplied a UUID.
const std::string kNone = Wayvell::kNoneUuid;
// Ranged only after a server answer lists it, and then behind kNone.
const std::string kSite = "E2C56DB5-DFFB-48D2-B060-D0F5A71096E0";

// Shared steps for the tests below; the server, the recording delegate and the facade factory come
// from the base fixture.
class ScanningTest : public WayvellTest {
protected:
    // A facade whose spot list is the stored one of version 7.
    std::shared_ptr<Wayvell> facadeWithSpots(const std::string& answer = R"({"result":0})") {
        // The stored version has to agree with the number in map_7.json, and both must be in place
        // before the facade is made and checks its version.
        platform::UserDefaults::standard().set(Wayvell::kCurrentVersionKey, 7);
        // A, B and C hold major and minor as strings. N holds them as numbers and has no
        // target_code, which makes it the entry that must stay unmatched.
        writeDoc("map_7.json", R"({"spot_data":[
            {"id":"A","major":"100","minor":"7","target_code":"T1"},
            {"id":"B","major":"100","minor":"8","target_code":"T2"},
            {"id":"C","major":"200","minor":"1","target_code":"T3"},
            {"id":"N","major":100,"minor":9}]})");
        server.answer(answer);
        auto facade = makeFacade();
        facade->checkVersion(50);
        // EXPECT rather than ASSERT, because a fatal assertion can't be used in a function that
        // returns a value.
        EXPECT_TRUE(waitFor([&] { return !delegate->named("wayvellDidLoad").empty(); }));
        // Drops the loading events, so that a test's event list starts with what scanning causes.
        delegate->clear();
        return facade;
    }
    // Feed times count from this call. A failed ASSERT here leaves only this helper, and the
    // calling test carries on.
    void play(const std::string& feed) {
        std::string problem;
        ASSERT_TRUE(platform::replay::schedule(feed, &problem)) << problem;
    }
    // Wraps a list of readings into one feed step at time 0. Each reading begins with UUID, major,
    // minor and RSSI.
    static std::string beacons(const std::string& list) { return R"({"t":0,"beacons":)" + list + "}"; }
    // Names of the spots in the given report, in reported order. An index past the last report
    // gives an empty list, so a comparison fails instead of reading out of bounds.
    std::vector<std::string> reportedNames(size_t index) {
        auto reports = delegate->named("beaconDidDetect");
        std::vector<std::string> names;
        if (index >= reports.size()) return names;
        for (const auto& spot : reports[index].value) names.push_back(spot["name"]);
        return names;
    }
    // Fetched anew on each call, since resetForTesting may run in the middle of a test.
    std::shared_ptr<platform::BeaconScanner> scanner() { return platform::BeaconScanner::shared(); }
};

TEST_F(ScanningTest, ScanningStartsShortlyAfterStartScanWhenBluetoothIsOn) {
    auto facade = facadeWithSpots(R"({"result":0,"uuid_list":[{"uuid":")" + kSite + R"("}]})");
    facade->startScan();
    EXPECT_FALSE(scanner()->isScanning());
    advance(0.1);
    EXPECT_TRUE(scanner()->isScanning());
    EXPECT_EQ(scanner()->rangedUUIDs(), (std::vector<std::string>{kNone, kSite}));
    // Adds both kinds of permission request, so the check holds whichever kind was made.
    EXPECT_EQ(platform::LocationDevice::shared().whenInUseRequests() + platform::LocationDevice::shared().alwaysRequests(), 2);
}

TEST_F(ScanningTest, WithBluetoothNotUsableNothingStartsUntilItIsPoweredOn) {
    for (auto state : {platform::CBManagerState::Unauthorized, platform::CBManagerState::PoweredOff,
                       platform::CBManagerState::Resetting, platform::CBManagerState::Unknown}) {
        SCOPED_TRACE(int(state));
        // Each round needs a scanner that isn't running, as the previous round ended with scanning
        // on.
        platform::BeaconScanner::resetForTesting();
        platform::BluetoothDevice::shared().setState(state);
        auto facade = makeFacade();
        facade->startScan();
        advance(1.0);
        EXPECT_FALSE(scanner()->isScanning());
        // The recorded feed switches Bluetooth on; scanning follows 0.1 s after the report.
        play(R"({"t":0.5,"bluetooth":5})");
        // The report comes at 0.5 s and the start is due at 0.6 s: at 0.55 s nothing runs yet, at
        // 0.65 s it does.
        advance(0.55);
        EXPECT_FALSE(scanner()->isScanning());
        advance(0.1);
        EXPECT_TRUE(scanner()->isScanning());
        EXPECT_EQ(scanner()->rangedUUIDs(), std::vector<std::string>{kNone});
    }
}

TEST_F(ScanningTest, UuidsAppendedLaterAreRangedFromTheNextStart) {
    auto facade = makeFacade();
    facade->startScan();
    advance(0.1);
    ASSERT_EQ(scanner()->rangedUUIDs(), std::vector<std::string>{kNone});
    server.answer(R"({"result":0,"uuid_list":[{"uuid":")" + kSite + R"("}]})");
    facade->checkVersion(50);
    ASSERT_TRUE(waitFor([&] { return facade->uuidList().size() == 2; }));
    // The running scan keeps the UUIDs it started with, although the list it shares with the
    // facade has already grown to two.
    EXPECT_EQ(scanner()->rangedUUIDs(), std::vector<std::string>{kNone});
    EXPECT_EQ(*scanner()->uuidList(), facade->uuidList());  // the list object itself
    // Switching Bluetooth off and on forces a new start. The pump in between lets the off state be
    // delivered before the on state replaces it.
    platform::BluetoothDevice::shared().setState(platform::CBManagerState::PoweredOff);
    pump();
    platform::BluetoothDevice::shared().setState(platform::CBManagerState::PoweredOn);
    pump();
    advance(0.1);
    EXPECT_EQ(scanner()->rangedUUIDs(), (std::vector<std::string>{kNone, kSite}));
}

TEST_F(ScanningTest, MatchedSpotsAreReportedStrongestFirstWithTheirRssi) {
    auto facade = facadeWithSpots();
    facade->startScan();
    advance(0.1);
    // Five readings: A at -70, B at -65, C at 0, one with N's numbers and one that fits no spot.
    play(beacons(R"([[")" + kNone + R"(",100,7,-70,2,1.5],[")" + kNone + R"(",100,8,-65,2,1.0],[")" + kNone +
                 R"(",200,1,0,0,-1],[")" + kNone + R"(",100,9,-50,1,0.5],[")" + kNone + R"(",999,9,-40,1,0.5]])"));
    advance(1.0);
    auto reports = delegate->named("beaconDidDetect");
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_TRUE(reports[0].onMain);
    // 0 (an unmeasured signal) comes before every negative value; a numeric minor never matches.
    EXPECT_EQ(reportedNames(0), (std::vector<std::string>{"C00001", "B00008", "A00007"}));
    // Index 2 is A, the weakest match. The report is sorted, while beaconList below keeps the
    // stored order, where A is at index 0.
    EXPECT_EQ(reports[0].value[2]["rssi"], "-70");
    auto spots = facade->beaconList();
    EXPECT_EQ(spots[0]["rssi"], "-70");
    EXPECT_EQ(spots[1]["rssi"], "-65");
    EXPECT_FALSE(spots[3].contains("rssi"));
    // Counts every beacon heard, including the two that matched no spot.
    EXPECT_EQ(facade->scannedDevice().size(), 5u);
    EXPECT_TRUE(facade->isThereBeaconWithCode("T2"));
    EXPECT_FALSE(facade->isThereBeaconWithCode("T9"));
}

TEST_F(ScanningTest, SecondsSinceTheLastReportAndTheFiveSecondWindow) {
    auto facade = facadeWithSpots();
    EXPECT_FALSE(facade->isThereBeacon());
    facade->startScan();
    advance(0.1);
    play(beacons(R"([[")" + kNone + R"(",100,7,-67,2,1.0]])"));
    advance(1.0);
    auto reports = delegate->named("beaconDidDetect");
    ASSERT_EQ(reports.size(), 1u);
    const double sinceReference = clock->referenceSeconds();
    // With no earlier report to measure from, the first one carries the seconds since the 2001
    // reference date, rounded to the nearest whole number.
    EXPECT_EQ(reports[0].seconds, int(std::trunc(sinceReference + 0.5)));
    EXPECT_GT(reports[0].seconds, 788000000);  // seconds since 2001 in 2026
    EXPECT_EQ(facade->beaconList()[0]["rssi"], "-67");
    advance(1.0);
    reports = delegate->named("beaconDidDetect");
    ASSERT_EQ(reports.size(), 2u);
    // The beacon was heard once, yet the next cycle reports it again, one second after the first
    // report.
    EXPECT_EQ(reports[1].seconds, 1);

    // No more matches from here on.
    facade->stopScan();
    EXPECT_FALSE(scanner()->isScanning());
    EXPECT_TRUE(facade->scannedDevice().empty());
    EXPECT_FALSE(facade->isThereBeaconWithCode("T1"));
    // The window runs from the last report and includes its end: 4.9 s and 5.0 s still count, 5.1
    // s doesn't. Stopping the scan doesn't cut it short.
    advance(4.9);
    EXPECT_TRUE(facade->isThereBeacon());
    advance(0.1);
    EXPECT_TRUE(facade->isThereBeacon());
    advance(0.1);
    EXPECT_FALSE(facade->isThereBeacon());
    EXPECT_EQ(delegate->named("beaconDidDetect").size(), 2u);
}

TEST_F(ScanningTest, UnmatchedCycleIsNotReported) {
    auto facade = facadeWithSpots();
    facade->startScan();
    advance(0.1);
    play(beacons(R"([[")" + kNone + R"(",999,9,-40,1,0.5]])"));
    advance(3.0);
    EXPECT_TRUE(delegate->named("beaconDidDetect").empty());
    // The beacon is known as a device, but only a matched spot leads to a report or opens the
    // five-second window.
    EXPECT_EQ(facade->scannedDevice().size(), 1u);
    EXPECT_FALSE(facade->isThereBeacon());
}

// The scanning package on its own.
struct ScannerRecorder : platform::BeaconScannerDelegate {
    std::vector<std::vector<std::shared_ptr<const ScannedBeacon>>> reports;
    std::vector<int> states;
    void beaconScannerDidRangeBeacons(platform::BeaconScanner&,
                                      const std::vector<std::shared_ptr<const ScannedBeacon>>& beacons) override {
        reports.push_back(beacons);
    }
    void beaconScannerDidUpdateState(platform::BeaconScanner&, int state) override { states.push_back(state); }
};

TEST_F(ScanningTest, ScannerReportsKnownBeaconsAndForgetsSilentOnes) {
    auto recorder = std::make_shared<ScannerRecorder>();
    scanner()->setDelegate(recorder);
    // The malformed entry is skipped without stopping the valid one from being ranged.
    scanner()->startScanning(std::make_shared<std::vector<std::string>>(std::vector<std::string>{kNone, "bad"}), false);
    EXPECT_EQ(scanner()->rangedUUIDs(), std::vector<std::string>{kNone});
    advance(3.0);
    EXPECT_TRUE(recorder->reports.empty());  // nothing known, nothing reported

    play(beacons(R"([[")" + kNone + R"(",100,7,-67,2,1.25]])"));
    advance(1.0);  // heard at 3.0 + feed, reported at 4.0
    ASSERT_EQ(recorder->reports.size(), 1u);
    const auto& b = *recorder->reports[0][0];
    EXPECT_EQ(b.value(ScannedBeacon::Major), 100);
    EXPECT_EQ(b.value(ScannedBeacon::Minor), 7);
    EXPECT_EQ(b.value(ScannedBeacon::Rssi), -67);
    // Battery and transmit power aren't among the numbers in the feed entry, yet both read as
    // non-zero values.
    EXPECT_EQ(b.value(ScannedBeacon::Battery), 100);
    EXPECT_EQ(b.value(ScannedBeacon::TxPower), -59);
    EXPECT_EQ(b.value(ScannedBeacon::InRange), 1);
    // An unknown key reads as 0.
    EXPECT_EQ(b.value(99), 0);

    advance(1.0);
    ASSERT_EQ(recorder->reports.size(), 2u);
    // Nothing was heard since the previous tick, so the beacon is still listed but marked out of
    // range.
    EXPECT_EQ(recorder->reports[1][0]->value(ScannedBeacon::InRange), 0);

    // In the background nothing is reported.
    platform::Application::shared().enterBackground();
    // Ticks 6 and 7 pass here and leave the count at 2.
    advance(2.0);
    EXPECT_EQ(recorder->reports.size(), 2u);
    platform::Application::shared().enterForeground();

    // Heard before tick 4: ticks 8..19 still carry it (the clean-up at tick 10 finds it 7 s
    // silent); the clean-up at tick 20 drops it, and an empty list is not reported.
    advance(13.0);
    // Two reports from ticks 4 and 5 plus twelve from ticks 8 to 19 make 14.
    EXPECT_EQ(recorder->reports.size(), 14u);
    advance(5.0);
    EXPECT_EQ(recorder->reports.size(), 14u);
    EXPECT_TRUE(scanner()->knownBeacons().empty());

    scanner()->stopScanning();
    EXPECT_TRUE(scanner()->rangedUUIDs().empty());
}

TEST_F(ScanningTest, ScannerReportsEachBluetoothStateChangeOnce) {
    auto recorder = std::make_shared<ScannerRecorder>();
    scanner()->setDelegate(recorder);
    pump();
    auto& radio = platform::BluetoothDevice::shared();
    radio.setState(platform::CBManagerState::PoweredOff);
    pump();
    // Repeats the state already reported, which must not add a second 2 to the list.
    radio.setState(platform::CBManagerState::PoweredOff);
    radio.setState(platform::CBManagerState::Unauthorized);
    pump();
    radio.setState(platform::CBManagerState::PoweredOn);
    pump();
    // Powered off, unauthorized and powered on arrive as 2, 0 and 1. The state at the time of
    // attaching isn't recorded.
    EXPECT_EQ(recorder->states, (std::vector<int>{2, 0, 1}));
}

}  // namespace
}  // namespace wayvell::testing
