/*
 * Runs the welcome, in, out and goodbye decisions against a host that only records events and
 * reports how many presences are in range. Control reaches the check in two ways: a test reading
 * calls it directly, and the old-signal timer calls it through the host, so an OUT can happen when
 * only time passes. State is stored per site in the user defaults, which lets a second machine
 * continue from what the first one left. Events are read after pumping the main queue.
 */
#include <gtest/gtest.h>

#include "platform/foundation/UserDefaults.h"
#include "positioning/Engine/ContentProvider.h"
#include "positioning/Engine/InOutMachine.h"
#include "positioning/tests/PositioningTestFixture.h"

namespace tavro {
namespace {

struct Host : InOutHost {
    std::optional<std::string> uuid = std::string("e2c56db5-site");
    size_t count = 0;
    // Has to be set before time advances, because the timer's callback goes through this pointer.
    InOutMachine* machine = nullptr;
    std::vector<std::string> events;
    std::vector<std::string> contentTypes;
    int floorClears = 0;
    std::optional<std::string> getPresenceUUID() const override { return uuid; }
    int32_t getCurrentFloor() const override { return 1; }
    size_t presenceCount() const override { return count; }
    void removeOldSignals() override { machine->checkInOut(); }
    void ClearAllFloor() override { ++floorClears; }
    void clearAreaInfo() override {}
    void sendInOutEvent(const std::string& type, const std::shared_ptr<ContentInfo>& content) override {
        events.push_back(type);
        // Tells a missing content, "null", from a content without a type, which is recorded as an
        // empty string.
        contentTypes.push_back(content ? content->conType.value_or("") : "null");
    }
};

using J = std::vector<std::string>;

class InOutMachineTest : public testing::PositioningTest {
protected:
    void SetUp() override {
        PositioningTest::SetUp();
        make();
    }
    // Called a second time within a test, it acts as a new run of the app: the new machine gets
    // the same host and finds what the defaults still hold.
    void make() {
        machine = std::make_shared<InOutMachine>(host);
        host.machine = machine.get();
        machine->resetWelByeInOut();
        machine->resumeWelByeInOut();
    }
    // A presence reading: the check runs before it is ranked.
    void reading() {
        // The order matters: at the first reading the check still sees a count of 0, and the count
        // becomes 1 only afterwards.
        machine->checkInOut();
        host.count = 1;
    }
    J take() {
        pump();
        auto e = host.events;
        host.events.clear();
        return e;
    }

    Host host;
    std::shared_ptr<InOutMachine> machine;
};

TEST_F(InOutMachineTest, WelcomeThenInAfterTheCalmAndOutAfterTheOutTermWithoutGoodbyeForAShortVisit) {
    machine->setLastInOut(Util::now());  // the floor switch
    reading();                           // the table was still empty
    EXPECT_EQ(take(), J{});
    advance(5);
    reading();  // exactly 5000 ms: not more
    EXPECT_EQ(take(), J{});
    // The calm has to last longer than 5000 ms; at 6 s the check passes and both events come from
    // one reading.
    advance(1);
    reading();
    EXPECT_EQ(take(), (J{"WELCOME", "IN"}));
    EXPECT_EQ(host.contentTypes, (J{"WEL", ""}));
    reading();
    advance(10);
    reading();
    EXPECT_EQ(take(), J{});  // no second IN

    // The last reading leaves the table; OUT needs more than 60 s after that.
    host.count = 0;
    machine->setLastInOut(Util::now());
    // Exactly 60 s is not enough. No reading follows, so the OUT at 65 s comes from the timer
    // alone.
    advance(60);
    EXPECT_EQ(take(), J{});
    advance(5);  // a timer tick
    EXPECT_EQ(take(), J{"OUT"});
    EXPECT_EQ(machine->inOutState(), PresenceConfig::OUT());
    EXPECT_EQ(host.floorClears, 1);
    EXPECT_TRUE(machine->oldSignalTimerRunning());  // no goodbye: the timer keeps ticking

    // Back within 12 h: IN without WELCOME.
    reading();
    advance(6);
    reading();
    EXPECT_EQ(take(), J{"IN"});
}

TEST_F(InOutMachineTest, LeavingAfterTheStayTermGivesGoodbyeAndStopsTheTimer) {
    auto bye = std::make_shared<ContentInfo>();
    bye->conNum = 4;
    bye->conType = "bye";
    // The goodbye content is found in the shared provider's list, so it must be there before the
    // visit ends.
    ContentProvider::sharedInstance()->setContentsList({{4, bye}});
    reading();
    advance(6);
    reading();
    take();
    // Three hours inside are enough for a goodbye, unlike the short visit in the test above.
    advance(3 * 3600);
    reading();
    host.count = 0;
    machine->setLastInOut(Util::now());
    advance(70);
    EXPECT_EQ(take(), (J{"OUT", "GOODBYE"}));
    EXPECT_EQ(host.contentTypes.back(), "bye");
    EXPECT_FALSE(machine->oldSignalTimerRunning());
}

TEST_F(InOutMachineTest, StateIsKeptPerSiteAndASecondRunWithinTwelveHoursGivesNoWelcome) {
    reading();
    advance(6);
    reading();
    take();
    auto& defaults = platform::UserDefaults::standard();
    EXPECT_EQ(defaults.integer("com.tavro.sdk.LAST_INOUT_STATUS_e2c56db5-site"), PresenceConfig::IN());
    EXPECT_EQ(defaults.string("com.tavro.sdk.LAST_LOCATION_e2c56db5-site"), "e2c56db5-site");
    // Both stops keep the first machine from acting while the clock is moved on.
    machine->suspendWelByeInOut();
    machine->stopOldSignalRemover();
    advance(2 * 3600);  // the stored IN is forgotten after an hour, the welcome time is not

    make();
    // The first machine stored IN, so this shows that the new one dropped it as too old. The
    // missing WELCOME below shows that the welcome time was still read.
    EXPECT_EQ(machine->inOutState(), PresenceConfig::NO_INOUT());
    host.count = 0;
    reading();
    advance(6);
    reading();
    EXPECT_EQ(take(), J{"IN"});
}

TEST_F(InOutMachineTest, WithoutASiteUuidNothingIsStoredButTheDecisionRuns) {
    // SetUp has already run a machine with a site id, so its stored keys are wiped before the one
    // without an id is made.
    platform::UserDefaults::resetForTesting();
    host.uuid.reset();
    make();
    reading();
    advance(6);
    reading();
    EXPECT_EQ(take(), (J{"WELCOME", "IN"}));
    machine->suspendWelByeInOut();
    for (const char* key : {"LAST_INOUT_STATUS", "LAST_INOUT", "LAST_WELCOME", "LAST_LOCATION"}) {
        EXPECT_FALSE(platform::UserDefaults::standard().has(std::string("com.tavro.sdk.") + key)) << key;
        // The trailing underscore is the key that would result from treating a missing id as an
        // empty suffix.
        EXPECT_FALSE(platform::UserDefaults::standard().has(std::string("com.tavro.sdk.") + key + "_")) << key;
    }
}

TEST_F(InOutMachineTest, OldSignalTimerPeriodIsWholeSecondsAndNeverZero) {
    struct Case {
        int sigRemoveMs;
        double period;
    } cases[] = {{10000, 5}, {3999, 1}, {1000, 1}, {0, 1}};
    for (const auto& c : cases) {
        PresenceConfig::setSIG_REMOVE_TIME(c.sigRemoveMs);
        EXPECT_EQ(InOutMachine::oldSignalPeriod(), c.period) << c.sigRemoveMs;
    }
}

}  // namespace
}  // namespace tavro
