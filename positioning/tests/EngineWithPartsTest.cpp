/*
 * Takes the engine, with the parts EngineParts installs, through one visit. Ten scan results for a
 * floor 1 beacon, with advance(1) after each, must lead to WELCOME and IN, and advance(90) with no
 * further results to OUT. InOutLog keeps the event types in order of arrival for the comparisons.
 */
#include <gtest/gtest.h>

#include "platform/ui/Device.h"
#include "positioning/Engine/EngineParts.h"
#include "positioning/Engine/TavroPresenceMonService.h"
#include "positioning/tests/FixtureSite.h"
#include "positioning/tests/PositioningTestFixture.h"

namespace tavro {
namespace {

struct InOutLog : InOutDelegate {
    using InOutDelegate::onInOutDetected;
    std::vector<std::string> events;
    void onInOutDetected(const std::string& type, const std::shared_ptr<ContentInfo>&) override { events.push_back(type); }
};

class EngineWithPartsTest : public testing::PositioningTest {
protected:
    // The engine is released before the pump, so that work still queued runs before the
    // process-wide values are reset for the next test.
    void TearDown() override {
        engine.reset();
        pump();
        TavroPresenceMonService::resetProcessValues();
        PositioningTest::TearDown();
    }
    std::shared_ptr<TavroPresenceMonService> engine;
};

// The engine with the parts it installs: readings on floor 1 bring it in, silence takes it out.
TEST_F(EngineWithPartsTest, ReadingsBringTheEngineInAndSilenceTakesItOut) {
    TavroPresenceMonService::resetProcessValues();
    engine = TavroPresenceMonService::make(EngineParts::installed());
    auto log = std::make_shared<InOutLog>();
    engine->setInOutDelegate(log);
    engine->changePresenceBranch(testing::FixtureSite::kUuid);
    testing::FixtureSite::loadBeacons(*engine);
    testing::FixtureSite::loadGraphs(*engine);
    engine->setCurrentFloor(1);
    pump();
    for (int i = 0; i < 10; ++i) {
        engine->handleScanResult(testing::FixtureSite::key(1, 2), -60, -60, 0);
        advance(1);
    }
    EXPECT_EQ(log->events, (std::vector<std::string>{"WELCOME", "IN"}));
    advance(90);
    // The whole list is compared, so a second WELCOME or IN during the silence would fail too.
    EXPECT_EQ(log->events, (std::vector<std::string>{"WELCOME", "IN", "OUT"}));
    engine->stopPresenceService();
    pump();
}

}  // namespace
}  // namespace tavro
