/*
 * Drives the delivery of contents mapped to beacons, from a single reading to the delegate that
 * shows them. A reading registers its beacon with the tracker, and contents are shown only when
 * the tracker names that beacon as strongest, the reading reaches the content's threshold and the
 * show interval has passed. The tables come from the shared ContentProvider and the delivery
 * records live in the shared BeaconContentManager, so both are emptied after each test. Most tests
 * set the tracker's answer by hand; the last one runs the same path through the engine's own
 * scanning service.
 */
#include <gtest/gtest.h>

#include "positioning/Engine/BleAdService.h"
#include "positioning/Engine/EngineParts.h"
#include "positioning/Engine/TavroPresenceMonService.h"
#include "positioning/Scanner/ScanFiltering.h"
#include "positioning/tests/FixtureSite.h"
#include "positioning/tests/PositioningTestFixture.h"

namespace tavro {
namespace {

constexpr const char kSite[] = "E2C56DB5-DFFB-48D2-B060-D0F5A71096E0";

// The key has the form the provider's tables use, with the UUID in upper case.
std::string key(int minor) { return Util::getFullId(kSite, 60001, minor); }

// A strongest-beacon tracker whose answer the test sets.
struct SetTracker : StrongestBeaconTracker {
    std::vector<std::string> registered;
    std::optional<std::string> strongest;
    void runStrongestBeacon(const std::string& uuid, const std::string& major, const std::string& minor) override {
        // The parts are joined the way getFullId joins them, so entries can be compared directly
        // with key().
        registered.push_back(uuid + "_" + major + "_" + minor);
    }
    std::optional<std::string> getStrongestBeacon() const override { return strongest; }
};

// Keeps one line per shown content in the order of arrival, so tests can check order and repeats
// as well as the number shown.
struct ContentLog : BeaconContentDetectDelegate {
    std::vector<std::string> shown;  // "conNum name"
    void onBeaconContentDetected(const std::shared_ptr<ContentInfo>& c) override {
        shown.push_back(std::to_string(c->conNum) + " " + c->conName.value_or("-"));
    }
};

class BeaconContentDeliveryTest : public testing::PositioningTest {
protected:
    void SetUp() override {
        PositioningTest::SetUp();
        BleAdService::resetForTesting();
        tracker = std::make_shared<SetTracker>();
        // The delivery shares this tracker object with the test, so setting tracker->strongest
        // counts from the next reading on.
        delivery = std::make_shared<BeaconContentDelivery>(tracker);
        delivery->startBleAdService();
        delivery->setBeaconContentDetectDelegate(log);
    }
    void TearDown() override {
        delivery.reset();
        BleAdService::resetForTesting();
        // The provider and the record manager outlive the fixture. A record left behind could make
        // content 7 look recently shown to the next test that uses that number.
        ContentProvider::sharedInstance()->resetForTesting();
        BeaconContentManager::sharedInstance().clear();
        PositioningTest::TearDown();
    }

    // Beacons 1..3 in the beacon table; mapping minor -> content numbers; contents by number.
    static void site(const std::map<int, std::vector<int64_t>>& mapping,
                     const std::map<int64_t, std::pair<std::string, int64_t>>& contents, std::vector<int> beacons = {1, 2, 3}) {
        // Each call replaces the beacon, mapping and content tables as a whole. A minor can be
        // mapped without being in the beacon list, which by default holds 1 to 3.
        auto provider = ContentProvider::sharedInstance();
        ContentProvider::BeaconTable table;
        for (int minor : beacons) {
            auto b = std::make_shared<BeaconInfo>();
            b->uuid = std::string(kSite);
            b->major = 60001;
            b->minor = minor;
            b->beaconNum = 100 + minor;
            table[key(minor)] = b;
        }
        provider->updateAllBeacons(table);
        ContentProvider::MappingTable map;
        for (const auto& [minor, nums] : mapping)
            for (int64_t n : nums) {
                auto item = std::make_shared<ContentsMappingInfo>(std::string(kSite), 60001, minor);
                item->conNum = n;
                item->evtNum = n * 10;
                map[key(minor)].push_back(item);
            }
        provider->updateAllContentsMap(map);
        ContentProvider::ContentTable list;
        for (const auto& [n, content] : contents) {
            auto c = std::make_shared<ContentInfo>();
            c->conNum = n;
            c->conName = content.first;
            c->conType = std::string("CPN");
            // This is the weakest reading at which the content may be shown, not a measured
            // strength.
            c->rssi = content.second;
            list[n] = c;
        }
        provider->setContentsList(list);
    }

    void read(int minor, int64_t rssi) {
        delivery->handleScanResult(key(minor), kSite, 60001, minor, rssi, rssi, 0);
        // Pumping belongs to the reading, so that a test can look at the log as soon as read()
        // returns.
        pump();
    }

    std::shared_ptr<SetTracker> tracker;
    std::shared_ptr<BeaconContentDelivery> delivery;
    std::shared_ptr<ContentLog> log = std::make_shared<ContentLog>();
};

TEST_F(BeaconContentDeliveryTest, OnlyTheStrongestAuthorisedBeaconDeliversAndEachBeaconIsRegisteredOnce) {
    // Beacon 4 has a mapping but is missing from the beacon table. The thresholds of -90 let every
    // reading here pass, so strength cannot be what holds a content back.
    site({{1, {7}}, {2, {8}}, {4, {9}}}, {{7, {"seven", -90}}, {8, {"eight", -90}}, {9, {"nine", -90}}});
    // No strongest beacon yet: registered, nothing shown, no history made.
    read(2, -50);
    EXPECT_TRUE(log->shown.empty());
    EXPECT_EQ(delivery->current()->beaconManager()->historyCount(), 0u);

    tracker->strongest = key(1);
    // Beacon 2 is read at up to -40 and beacon 1 at only -70, yet only beacon 1 delivers: the
    // tracker's answer decides, not the strength of the reading. The repeated readings of beacon 2
    // do not register it again.
    read(2, -50);
    read(2, -40);
    read(1, -70);
    EXPECT_EQ(log->shown, (std::vector<std::string>{"7 seven"}));
    EXPECT_EQ(tracker->registered, (std::vector<std::string>{key(2), key(1)}));

    // A strongest beacon missing from the beacon table never delivers, however strong.
    tracker->strongest = key(4);
    for (int i = 0; i < 3; ++i) read(4, -30);
    EXPECT_EQ(log->shown.size(), 1u);
    // The tracker's key is compared ignoring case.
    tracker->strongest = Util::getFullId(kSite, 60001, 2);
    std::transform(tracker->strongest->begin(), tracker->strongest->end(), tracker->strongest->begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    read(2, -40);
    EXPECT_EQ(log->shown, (std::vector<std::string>{"7 seven", "8 eight"}));
}

TEST_F(BeaconContentDeliveryTest, TheContentThresholdDecidesAndZeroMeansMinusSixty) {
    // A reading equal to the threshold is enough and one unit weaker is not. Each case uses a new
    // content number, so the show interval cannot hide a result.
    struct Case {
        int64_t threshold;
        int64_t reading;
        bool shown;
    } cases[] = {{0, -60, true}, {0, -61, false}, {-75, -75, true}, {-75, -76, false}, {-50, -49, true}};
    int64_t conNum = 1;
    for (const auto& c : cases) {
        BeaconContentManager::sharedInstance().clear();
        site({{1, {conNum}}}, {{conNum, {"c", c.threshold}}});
        delivery->startBleAdService();  // fresh histories for the new table
        tracker->strongest = key(1);
        log->shown.clear();
        read(1, c.reading);
        EXPECT_EQ(log->shown.size(), c.shown ? 1u : 0u) << c.threshold << " at " << c.reading;
        // The record exists even when the reading was too weak to show anything, and it holds the
        // threshold in force: -60 where the table said 0.
        auto record = BeaconContentManager::sharedInstance().getContent(conNum);
        ASSERT_TRUE(record);
        EXPECT_EQ(record->rssi, c.threshold == 0 ? -60 : c.threshold);
        ++conNum;
    }
}

TEST_F(BeaconContentDeliveryTest, AContentIsShownAgainOnlyAfterMoreThanTheShowInterval) {
    // The interval is in milliseconds while advance() takes seconds: 4,320,000 ms is 4320 s, or 72
    // minutes.
    EXPECT_EQ(BeaconContent::COUPON_SHOW_DELAY(), 4320000.0);
    site({{1, {7, 8}}}, {{7, {"seven", 0}}, {8, {"eight", 0}}});
    tracker->strongest = key(1);
    // The first reading shows every mapped content at once.
    read(1, -55);
    EXPECT_EQ(log->shown, (std::vector<std::string>{"7 seven", "8 eight"}));
    // The default interval: 72 minutes exactly is too early, one millisecond more is not.
    advance(4320);
    read(1, -55);
    EXPECT_EQ(log->shown.size(), 2u);
    advance(0.001);
    read(1, -55);
    EXPECT_EQ(log->shown.size(), 4u);

    // The new interval applies at once to records that already exist, with no restart of the
    // service. The limit stays strict: exactly 5 s is still too early.
    delivery->setCouponNotiTerm(5000);
    EXPECT_EQ(BeaconContent::COUPON_SHOW_DELAY(), 5000.0);
    advance(5);
    read(1, -55);
    EXPECT_EQ(log->shown.size(), 4u);
    advance(0.001);
    read(1, -55);
    EXPECT_EQ(log->shown.size(), 6u);
    // A reading too weak does not count as a show.
    advance(6);
    // At -61 the reading misses the default -60. Had it counted as a show, the reading half a
    // second later would fall inside the 5 s interval and the count would stay at 6.
    read(1, -61);
    advance(0.5);
    read(1, -55);
    EXPECT_EQ(log->shown.size(), 8u);
}

TEST_F(BeaconContentDeliveryTest, BeaconsSharingAContentShareOneRecord) {
    delivery->setCouponNotiTerm(5000);
    site({{1, {7}}, {2, {7}}}, {{7, {"seven", 0}}});
    tracker->strongest = key(1);
    read(1, -50);
    tracker->strongest = key(2);
    advance(3);
    read(2, -50);
    // Content 7 was shown through beacon 1 three seconds earlier, so beacon 2 must wait for the
    // rest of the interval. At 5.001 s in total it may show the content again.
    EXPECT_EQ(log->shown, (std::vector<std::string>{"7 seven"}));
    EXPECT_EQ(BeaconContentManager::sharedInstance().siteContents().size(), 1u);
    advance(2.001);
    read(2, -50);
    EXPECT_EQ(log->shown.size(), 2u);
}

TEST_F(BeaconContentDeliveryTest, WithoutADelegateContentsStillCountAsShown) {
    delivery->setCouponNotiTerm(5000);
    delivery->setBeaconContentDetectDelegate(nullptr);
    site({{1, {7}}}, {{7, {"seven", 0}}});
    tracker->strongest = key(1);
    // With no delegate set, this reading still starts the interval. That is why nothing is shown
    // one second later, and the content appears only at 5.5 s.
    read(1, -50);
    delivery->setBeaconContentDetectDelegate(log);
    advance(1);
    read(1, -50);
    EXPECT_TRUE(log->shown.empty());
    advance(4.5);
    read(1, -50);
    EXPECT_EQ(log->shown, (std::vector<std::string>{"7 seven"}));
}

TEST_F(BeaconContentDeliveryTest, AContentsUpdateReloadsHistoriesAndKeepsDeliveredRecords) {
    delivery->setCouponNotiTerm(5000);
    site({{1, {7}}}, {{7, {"seven", 0}}});
    tracker->strongest = key(1);
    read(1, -50);
    // New texts for 7 and a new content 9 under the same beacon, announced by the parsers.
    site({{1, {7, 9}}}, {{7, {"SEVEN", -40}}, {9, {"nine", 0}}});
    // Histories are rebuilt from the new tables at this call, which is how content 9 comes to be
    // delivered by beacon 1.
    BleAdService::sharedBeaconUpdateDelegate()->onContentDBUpdateCompleted(kSite);
    advance(6);
    read(1, -50);
    // Content 7 keeps its old record, so it appears as "seven" and not "SEVEN". The old threshold
    // stays with it: the new one of -40 would have refused a reading of -50.
    EXPECT_EQ(log->shown, (std::vector<std::string>{"7 seven", "7 seven", "9 nine"}));
    // The service made last is the parsers' listener; a new start replaces it.
    auto before = BleAdService::sharedBeaconUpdateDelegate();
    delivery->startBleAdService();
    EXPECT_NE(BleAdService::sharedBeaconUpdateDelegate(), before);
    EXPECT_EQ(delivery->sharedBeaconUpdateDelegate(), BleAdService::sharedBeaconUpdateDelegate());
}

// The engine's installed parts: the content service reaches the scanning service's tracker,
// so a beacon it registers becomes the strongest after its next batch and delivers.
TEST_F(BeaconContentDeliveryTest, TheEngineDeliversThroughItsScanningService) {
    TavroPresenceMonService::resetProcessValues();
    auto engine = TavroPresenceMonService::make(EngineParts::installed());
    engine->setEnableAdService(true);
    engine->startPresenceServiceNoServer(kSite);
    // The ad service is enabled and the presence service is running before this call, and its
    // result tells whether it started.
    ASSERT_TRUE(engine->startBleAdService());
    engine->setBeaconContentDetectDelegate(log);
    site({{1, {7}}}, {{7, {"seven", 0}}});
    platform::CLBeacon b;
    b.proximityUUID = kSite;
    b.major = 60001;
    b.minor = 1;
    b.rssi = -55;
    // This first batch only gets the beacon registered. With no strongest beacon known yet,
    // nothing can be delivered, so a second batch is needed after the clock has moved on.
    engine->scanFilter().filterBatch({b});
    pump();
    EXPECT_TRUE(log->shown.empty());  // the window was made by this reading, after its sample
    EXPECT_EQ(engine->bleService().getStrongestBeacon(), std::nullopt);
    advance(1);
    engine->scanFilter().filterBatch({b});
    pump();
    EXPECT_EQ(engine->bleService().getStrongestBeacon(), key(1));
    EXPECT_EQ(log->shown, (std::vector<std::string>{"7 seven"}));
    // The log is detached and the service stopped before the engine is released. The last pump
    // lets work still queued run before the fixture is torn down.
    engine->setBeaconContentDetectDelegate(nullptr);
    engine->stopPresenceService();
    engine.reset();
    pump();
}

}  // namespace
}  // namespace tavro
