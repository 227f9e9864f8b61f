/*
 * Checks that a BeaconRangingManager passes a replayed feed on to its delegate. A recorder keeps
 * what each callback brought, and the one test compares those records after every stage:
 * authorisation, ranging, Bluetooth off and on, and the end of discovery. The stages build on each
 * other, since the counts expected later include the earlier callbacks.
 */
#include <gtest/gtest.h>

#include "platform/bluetooth/Bluetooth.h"
#include "platform/location/BeaconRanging.h"
#include "platform/replay/FeedReplay.h"
#include "platform/testing/PlatformTest.h"

namespace platform {
namespace {

constexpr const char kRangingSite[] = "E2C56DB5-DFFB-48D2-B060-D0F5A71096E0";

// Adds one entry for each callback, so a vector's size is the number of calls. It copies the
// arguments, which the test reads long after the call has returned.
class RangingPackageRecorder : public BeaconRangingDelegate {
public:
    std::vector<std::vector<CLBeacon>> batches;
    std::vector<std::vector<DiscoveredDevice>> discoveries;
    std::vector<CLAuthorizationStatus> authorizations;
    void didRangeBeacons(BeaconRangingManager&, const std::vector<CLBeacon>& beacons, const CLBeaconRegion&) override {
        batches.push_back(beacons);
    }
    void didDiscoverDevices(BeaconRangingManager&, const std::vector<DiscoveredDevice>& devices) override {
        discoveries.push_back(devices);
    }
    void didChangeAuthorizationStatus(BeaconRangingManager&, CLAuthorizationStatus status) override {
        authorizations.push_back(status);
    }
};

class BeaconRangingTest : public testing::PlatformTest {
protected:
    // LocationDevice is shared by the whole process, so it is reset on both sides of a test. Its
    // resets sit inside the base class's set-up and tear-down.
    void SetUp() override {
        PlatformTest::SetUp();
        LocationDevice::resetForTesting();
    }
    void TearDown() override {
        LocationDevice::resetForTesting();
        PlatformTest::TearDown();
    }
};

// A replayed feed reaches the package: the authorisation answer, ranged beacons with their
// distance and power, and advertising devices until the discovery stops.
TEST_F(BeaconRangingTest, ReplayedFeedRangesWithPowerAndDiscoversUntilStopped) {
    auto recorder = std::make_shared<RangingPackageRecorder>();
    auto manager = BeaconRangingManager::make(recorder);
    // Discovery is on from make(), without a call to start it.
    EXPECT_TRUE(manager->isDiscovering());
    manager->requestWhenInUseAuthorization();
    pump();
    ASSERT_EQ(recorder->authorizations, std::vector<CLAuthorizationStatus>{CLAuthorizationStatus::AuthorizedWhenInUse});
    manager->startRangingBeaconsInRegion(CLBeaconRegion::make(kRangingSite, "ZV_site"));

    std::string problem;
    // The first beacon's row carries -61, 1.5 and -59, read back below as rssi, accuracy and
    // power. The second row ends at -70 and so leaves its power at 0.
    ASSERT_TRUE(replay::schedule(
        "{\"t\":0,\"beacons\":[[\"" + std::string(kRangingSite) + "\",1,2,-61,2,1.5,-59],[\"" + kRangingSite + "\",1,3,-70]]}\n"
        "{\"t\":0,\"advertisement\":{\"id\":\"dev-1\",\"name\":\"ZV\",\"rssi\":-50}}\n"
        "{\"t\":1,\"bluetooth\":4}\n{\"t\":2,\"bluetooth\":5}\n"
        "{\"t\":2,\"advertisement\":{\"id\":\"dev-2\",\"rssi\":-80}}\n",
        &problem))
        << problem;
    pump();
    // Two beacons on one feed line arrive as one batch.
    ASSERT_EQ(recorder->batches.size(), 1u);
    const auto& first = recorder->batches[0];
    ASSERT_EQ(first.size(), 2u);
    EXPECT_EQ(first[0].rssi, -61);
    EXPECT_EQ(first[0].accuracy, 1.5);
    EXPECT_EQ(first[0].power, -59);
    EXPECT_EQ(first[1].power, 0);  // a beacon that does not tell its power
    ASSERT_EQ(recorder->discoveries.size(), 1u);
    EXPECT_EQ(recorder->discoveries[0], (std::vector<DiscoveredDevice>{{"dev-1", "ZV", -50}}));

    // Bluetooth off ends the scan; back on, the discovery scans again and lists both.
    advance(2);
    // Seconds 1 and 2 add a single list: losing Bluetooth reports none of its own, and dev-1 is
    // listed again beside dev-2 without a new advertisement in the feed.
    ASSERT_EQ(recorder->discoveries.size(), 2u);
    EXPECT_EQ(recorder->discoveries[1].size(), 2u);

    manager->stopDiscovery();
    EXPECT_FALSE(manager->isDiscovering());
    // Both a device and a beacon are sent after the stop. Only the batches grow, from 1 to 2,
    // which shows that the pump delivered and that the discovery alone has ended.
    BluetoothDevice::shared().advertise({"dev-3", std::nullopt}, {}, -40);
    LocationDevice::shared().deliverBeacons({CLBeacon{kRangingSite, 1, 2, -60}});
    pump();
    EXPECT_EQ(recorder->discoveries.size(), 2u);
    EXPECT_EQ(recorder->batches.size(), 2u);  // ranging goes on
}

}  // namespace
}  // namespace platform
