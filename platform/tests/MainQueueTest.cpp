/*
 * Runs main-queue blocks and timers on a clock that the tests move by hand, so due times can be
 * checked exactly. A test queues work through main(), lets it run with pump() or advance(), then
 * looks at what ran and in what order. Work handed over from a worker thread has to run on the
 * main thread as well.
 */
#include <atomic>
#include <thread>
#include <vector>

#include "platform/testing/PlatformTest.h"

using platform::testing::PlatformTest;

class MainQueueTest : public PlatformTest {};

TEST_F(MainQueueTest, RunsBlocksInOrder) {
    std::vector<int> seen;
    for (int i = 0; i < 5; ++i) main().async([&seen, i] { seen.push_back(i); });
    pump();
    EXPECT_EQ(seen, (std::vector<int>{0, 1, 2, 3, 4}));
}

TEST_F(MainQueueTest, AsyncAfterWaitsForTheClock) {
    bool ran = false;
    main().asyncAfter(2.0, [&] { ran = true; });
    advance(1.999);
    EXPECT_FALSE(ran);
    advance(0.001);
    EXPECT_TRUE(ran);
}

TEST_F(MainQueueTest, RepeatingTimerFiresOncePerPeriodAndStopsWhenInvalidated) {
    int fired = 0;
    auto timer = main().scheduleTimer(1.0, true, [&](platform::Timer&) { ++fired; });
    // Firings are due at 1, 2 and 3 s; the one at 4 s is not reached.
    advance(3.5);
    EXPECT_EQ(fired, 3);
    timer->invalidate();
    advance(5);
    EXPECT_EQ(fired, 3);
    EXPECT_EQ(main().activeTimerCount(), 0u);
}

// Parts of the positioning library start and stop timers from their worker queues.
TEST_F(MainQueueTest, ATimerScheduledAndInvalidatedOffMainFiresOnMainAtItsTimes) {
    // Atomic because a callback that broke the rule would run on another thread. The timer pointer
    // can be plain: join() orders its write before the reads below.
    std::atomic<int> fired{0};
    std::atomic<bool> offMain{false};
    std::shared_ptr<platform::Timer> timer;
    std::thread([&] {
        timer = main().scheduleTimer(1.0, true, [&](platform::Timer&) {
            ++fired;
            if (!main().isMainThread()) offMain = true;
        });
    }).join();
    advance(0.999);
    EXPECT_EQ(fired, 0);
    // 0.999 + 2.001 reaches 3 s, and a firing due at that very moment counts.
    advance(2.001);
    EXPECT_EQ(fired, 3);
    std::thread([&] { timer->invalidate(); }).join();
    advance(5);
    EXPECT_EQ(fired, 3);
    EXPECT_FALSE(offMain);
}

TEST_F(MainQueueTest, TimersFireInTimeOrderAcrossOneAdvance) {
    std::vector<std::string> order;
    main().asyncAfter(3.0, [&] { order.push_back("c"); });
    main().asyncAfter(1.0, [&] { order.push_back("a"); });
    main().scheduleTimer(2.0, false, [&](platform::Timer&) { order.push_back("b"); });
    advance(10);
    EXPECT_EQ(order, (std::vector<std::string>{"a", "b", "c"}));
}

TEST_F(MainQueueTest, SyncFromBackgroundCompletesWhileTheTestPumps) {
    std::atomic<bool> done{false};
    bool ranOnMain = false;
    std::thread worker([&] {
        main().sync([&] { ranOnMain = main().isMainThread(); });
        done = true;
    });
    // The worker is blocked in sync() until this thread runs its block; calling join() first would
    // leave the two waiting for each other.
    EXPECT_TRUE(main().runUntil([&] { return done.load(); }, 60));
    worker.join();
    EXPECT_TRUE(ranOnMain);
}

TEST_F(MainQueueTest, SyncOnMainRunsInline) {
    bool ran = false;
    // No pump() follows, so the block must have run by the time sync() returns.
    main().sync([&] { ran = true; });
    EXPECT_TRUE(ran);
}
