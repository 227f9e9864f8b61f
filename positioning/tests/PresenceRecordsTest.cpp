/*
 * Checks three small pieces around the presence code: how area text becomes an id and a name, how
 * a beacon record keeps its key and times, and what the default engine parts return. The area
 * cases run through one table, and a failed row prints its text. The beacon test moves the
 * fixture's clock itself, so the time difference is exact and does not depend on how fast the test
 * runs.
 */
#include <gtest/gtest.h>

#include "positioning/SdkCommon/PresenceRecords.h"
#include "positioning/tests/EngineDoubles.h"
#include "positioning/tests/PositioningTestFixture.h"

namespace tavro {
namespace {

class PresenceRecordsTest : public testing::PositioningTest {};

// An empty id and a missing id are different results: ":Hall" has its one colon and gives "",
// while "Lobby" has none and gives nullopt.
TEST_F(PresenceRecordsTest, AreaTextSplitsIntoIdAndNameOnlyWithExactlyOneColon) {
    struct Case {
        std::string text;
        std::optional<std::string> id;
        std::string name;
    } cases[] = {
        {"12:Lobby", "12", "Lobby"},
        {"Lobby", std::nullopt, "Lobby"},
        {"12:Lobby:East", std::nullopt, "12:Lobby:East"},
        {"7:\xEC\x9B\x90\xEB\xAC\xB4\xEA\xB3\xBC", "7", "\xEC\x9B\x90\xEB\xAC\xB4\xEA\xB3\xBC"},
        {":Hall", "", "Hall"},
    };
    for (const auto& c : cases) {
        AreaInfo area = AreaInfo::fromNodeText(c.text);
        EXPECT_EQ(area.areaId, c.id) << c.text;
        EXPECT_EQ(area.areaName, c.name) << c.text;
    }
}

TEST_F(PresenceRecordsTest, PresenceBeaconKeepsItsKeyUpperCasedAndStampsEveryReading) {
    PresenceBeacon beacon("e2c56db5-dffb_60001_1", 37.5, 127.0);
    EXPECT_EQ(beacon.id, "E2C56DB5-DFFB_60001_1");
    EXPECT_EQ(beacon.rssi, -200);
    double created = beacon.time;
    // The clock moves 2.5 s and the stamp must move by 2500, so the record's time is in
    // milliseconds.
    advance(2.5);
    beacon.setRSSI(-71);
    EXPECT_EQ(beacon.rssi, -71);
    EXPECT_DOUBLE_EQ(beacon.time - created, 2500.0);
}

TEST_F(PresenceRecordsTest, InertPartsAnswerNothing) {
    // The engine runs with the inert parts until the real ones are installed.
    EngineParts parts = EngineParts::installed();
    struct Sink : InOutHost {
        std::optional<std::string> getPresenceUUID() const override { return std::nullopt; }
        int32_t getCurrentFloor() const override { return 0; }
        size_t presenceCount() const override { return 0; }
        void removeOldSignals() override {}
        void ClearAllFloor() override {}
        void clearAreaInfo() override {}
        void sendInOutEvent(const std::string&, const std::shared_ptr<ContentInfo>&) override {}
    } host;
    // The host is declared before the in/out object made from it, and so is destroyed after it.
    auto inOut = parts.makeInOut(host);
    EXPECT_EQ(inOut->inOutState(), PresenceConfig::NO_INOUT());
    EXPECT_EQ(parts.contentProvider()->getContent(1), nullptr);
}

}  // namespace
}  // namespace tavro
