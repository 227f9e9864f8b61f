/*
 * Checks how a parking spot is stored in the user defaults, read back after a relaunch and dropped
 * when it is too old. ParkingSpot keeps one instance for the process and reads the defaults when
 * that instance is made, so a test that changes the stored values must call reset before it can
 * see them. Age is measured with the fixture's clock against the stored save time.
 */
#include <gtest/gtest.h>

#include "platform/foundation/UserDefaults.h"
#include "positioning/MapSite/ParkingSpot.h"
#include "positioning/Navigation/Graph.h"
#include "positioning/tests/PositioningTestFixture.h"

namespace tavro {
namespace {

class ParkingSpotTest : public testing::PositioningTest {
protected:
    void TearDown() override {
        // The instance outlives a test, so it is dropped here; otherwise the next test would start
        // with this one's spot.
        ParkingSpot::reset();
        PositioningTest::TearDown();
    }
    platform::UserDefaults& defaults() { return platform::UserDefaults::standard(); }
    double now() { return clock->wallSeconds(); }
};

TEST_F(ParkingSpotTest, ASavedSpotIsWrittenAndReadBackForTwelveHours) {
    auto spot = ParkingSpot::getInstance();
    EXPECT_FALSE(spot->isParkingSpotSaved());
    // Saving no node writes nothing, not even the time.
    spot->save(nullptr);
    EXPECT_FALSE(defaults().has("UD_PARK_SAVE_TIME"));

    // The node's name carries an entrance mark, "__Z" followed by a number. The name is cut before
    // it, so "P3" is stored and shown.
    auto node = std::make_shared<Node>(42, Pos(37.5, 127.0), std::string("P3__Z23_B"), -1, 0, std::nullopt,
                                       std::nullopt);
    spot->save(node);
    EXPECT_TRUE(spot->isParkingSpotSaved());
    EXPECT_EQ(spot->getParkingSpotName(), "P3");
    EXPECT_EQ(defaults().integer("UD_PARK_NODE_ID"), 42);
    EXPECT_EQ(defaults().string("UD_PARK_NODE_NAME"), "P3");
    EXPECT_EQ(defaults().doubleValue("UD_PARK_POS_X"), 37.5);
    EXPECT_EQ(defaults().doubleValue("UD_PARK_POS_Y"), 127.0);
    EXPECT_EQ(defaults().date("UD_PARK_SAVE_TIME"), now());

    // The next launch, by the age of the stored spot.
    const std::vector<std::pair<double, bool>> ages = {{0, true}, {43199, true}, {43200, false}, {90000, false}};
    for (const auto& [age, valid] : ages) {
        SCOPED_TRACE(age);
        // Just the date is rewritten; the other keys are still those of the first save, because
        // expiry leaves them in place.
        defaults().setDate("UD_PARK_SAVE_TIME", now() - age);
        relaunchDefaults();
        // The old instance must go before load, which would otherwise have no reason to read the
        // defaults again.
        ParkingSpot::reset();
        ParkingSpot::load();
        auto read = ParkingSpot::getInstance();
        EXPECT_EQ(read->isParkingSpotSaved(), valid);
        // An expired spot reads like one never saved: node -1, no name and both coordinates 0.
        EXPECT_EQ(read->nodeId, valid ? 42 : -1);
        EXPECT_EQ(read->getParkingSpotName(), valid ? std::optional<std::string>("P3") : std::nullopt);
        EXPECT_EQ(read->posX, valid ? 37.5 : 0);
        EXPECT_EQ(read->posY, valid ? 127.0 : 0);
        // An expired spot's keys stay where they are.
        EXPECT_TRUE(defaults().has("UD_PARK_NODE_ID"));
    }
}

TEST_F(ParkingSpotTest, NoStoredDateOrAValueThatIsNoDateMeansNoSpot) {
    defaults().set("UD_PARK_NODE_ID", 7);
    EXPECT_FALSE(ParkingSpot::getInstance()->isParkingSpotSaved());
    ParkingSpot::reset();
    // The same moment stored as a plain number is not accepted as a date.
    defaults().set("UD_PARK_SAVE_TIME", now());
    EXPECT_FALSE(ParkingSpot::getInstance()->isParkingSpotSaved());
    // Made once: a date stored later is not seen until reset.
    defaults().setDate("UD_PARK_SAVE_TIME", now());
    EXPECT_FALSE(ParkingSpot::getInstance()->isParkingSpotSaved());
    ParkingSpot::reset();
    // A date alone makes the spot count as saved; no name or position was stored here.
    EXPECT_TRUE(ParkingSpot::getInstance()->isParkingSpotSaved());
}

TEST_F(ParkingSpotTest, PositionNamesEndBeforeTheEntranceMark) {
    EXPECT_EQ(ParkingSpot::parsePositionName(std::string("P__Z23x")), "P");
    // A name that begins with the mark becomes an empty string, which is different from the empty
    // optional returned for no name.
    EXPECT_EQ(ParkingSpot::parsePositionName(std::string("__Z23x")), "");
    EXPECT_EQ(ParkingSpot::parsePositionName(std::string("B2 주차장")), "B2 주차장");
    // "__Z" without a digit after it is not a mark, so the name stays whole.
    EXPECT_EQ(ParkingSpot::parsePositionName(std::string("P__Zx")), "P__Zx");
    EXPECT_EQ(ParkingSpot::parsePositionName(std::nullopt), std::nullopt);
}

}  // namespace
}  // namespace tavro
