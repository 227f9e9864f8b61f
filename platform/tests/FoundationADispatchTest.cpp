#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <memory>
#include <string>
#include <mutex>
#include <thread>
#include <vector>

#include <unistd.h>

#include "platform/foundation/Dispatch.h"
#include "platform/foundation/MainQueue.h"
#include "platform/foundation/ProgramEnd.h"
#include "platform/testing/PlatformTest.h"

using platform::DispatchGroup;
using platform::DispatchQueue;
using platform::OperationQueue;
using platform::Semaphore;
using platform::testing::PlatformTest;

class FoundationADispatchTest : public PlatformTest {};

TEST_F(FoundationADispatchTest, SerialQueueRunsBlocksOneAtATimeInOrder) {
    DispatchQueue queue("serial");
    std::vector<int> seen;  // touched only by the queue's worker, so no lock
    std::atomic<int> inside{0};
    std::atomic<bool> overlapped{false};
    for (int i = 0; i < 200; ++i) {
        queue.async([&, i] {
            if (inside.fetch_add(1) != 0) overlapped = true;
            seen.push_back(i);
            inside.fetch_sub(1);
        });
    }
    bool onQueue = false;
    queue.sync([&] { onQueue = queue.isCurrent(); });
    EXPECT_TRUE(onQueue);
    EXPECT_FALSE(queue.isCurrent());
    EXPECT_FALSE(overlapped);
    ASSERT_EQ(seen.size(), 200u);
    for (int i = 0; i < 200; ++i) ASSERT_EQ(seen[i], i);
}

TEST_F(FoundationADispatchTest, SyncFromInsideTheQueueRunsInlineInsteadOfDeadlocking) {
    DispatchQueue queue("reentrant");
    std::vector<std::string> order;
    queue.sync([&] {
        order.push_back("outer");
        queue.sync([&] { order.push_back("inner"); });
    });
    EXPECT_EQ(order, (std::vector<std::string>{"outer", "inner"}));
}

TEST_F(FoundationADispatchTest, DestroyingAQueueFinishesWhatWasQueued) {
    std::atomic<int> ran{0};
    Semaphore gate;  // outlives the queue, whose first block waits on it
    {
        DispatchQueue queue("short-lived");
        queue.async([&] { gate.wait(); });
        for (int i = 0; i < 10; ++i) queue.async([&] { ++ran; });
        gate.signal();
    }
    EXPECT_EQ(ran.load(), 10);
}

TEST_F(FoundationADispatchTest, AQueueReleasedByItsOwnBlockDoesNotJoinItself) {
    auto queue = std::make_shared<DispatchQueue>("self-release");
    Semaphore done;
    auto* raw = queue.get();
    raw->async([q = std::move(queue), &done]() mutable {
        q.reset();
        done.signal();
    });
    EXPECT_TRUE(done.wait(5.0));
}

TEST_F(FoundationADispatchTest, GlobalQueueRunsConcurrentlyAndSyncReturnsAfterTheBlock) {
    DispatchQueue& global = DispatchQueue::global();
    EXPECT_TRUE(global.isConcurrent());
    // Two blocks that wait for each other only finish if they run at the same time.
    Semaphore a, b, both;
    global.async([&] {
        a.signal();
        if (b.wait(5.0)) both.signal();
    });
    global.async([&] {
        b.signal();
        if (a.wait(5.0)) both.signal();
    });
    EXPECT_TRUE(both.wait(5.0));
    EXPECT_TRUE(both.wait(5.0));
    int value = 0;
    global.sync([&] { value = 7; });
    EXPECT_EQ(value, 7);
}

TEST_F(FoundationADispatchTest, SemaphoreCountsAndTimesOut) {
    Semaphore sem(2);
    EXPECT_TRUE(sem.wait(0));
    EXPECT_TRUE(sem.wait(0));
    auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(sem.wait(0.05));
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(45));

    std::thread signaller([&] { sem.signal(); });
    EXPECT_TRUE(sem.wait(5.0));
    signaller.join();
    sem.signal();
    sem.wait();  // no time-out: returns because a signal is banked
}

TEST_F(FoundationADispatchTest, GroupNotifiesOnMainOnlyAfterEveryLeave) {
    DispatchQueue worker("group-worker");
    DispatchGroup group;
    std::atomic<int> finished{0};
    bool notified = false;
    bool notifiedOnMain = false;
    Semaphore release;
    for (int i = 0; i < 3; ++i) {
        group.enter();
        worker.async([&] {
            release.wait();
            ++finished;
            group.leave();
        });
    }
    group.notify([&] {
        notified = true;
        notifiedOnMain = platform::isMainThread();
    });
    release.signal();
    release.signal();
    EXPECT_FALSE(group.wait(0.02));
    pump();
    EXPECT_FALSE(notified);
    release.signal();
    EXPECT_TRUE(main().runUntil([&] { return notified; }, 60));
    EXPECT_TRUE(notifiedOnMain);
    EXPECT_EQ(finished.load(), 3);
    EXPECT_TRUE(group.wait(0));
}

TEST_F(FoundationADispatchTest, GroupWithNothingOutstandingNotifiesThroughMain) {
    DispatchGroup group;
    bool notified = false;
    group.notify([&] { notified = true; });
    EXPECT_FALSE(notified);  // never inline: the caller finishes its turn first
    pump();
    EXPECT_TRUE(notified);

    int sum = 0;
    DispatchQueue queue("group-async");
    for (int i = 1; i <= 4; ++i) group.async(queue, [&sum, i] { sum += i; });
    EXPECT_TRUE(group.wait(5.0));
    EXPECT_EQ(sum, 10);
}

TEST_F(FoundationADispatchTest, AsyncAfterOnABackgroundQueueFollowsTheManualClock) {
    DispatchQueue queue("delayed");
    std::atomic<bool> ran{false};
    queue.asyncAfter(2.0, [&] { ran = true; });
    advance(1.9);
    queue.sync([] {});
    EXPECT_FALSE(ran.load());
    advance(0.1);
    queue.sync([] {});
    EXPECT_TRUE(ran.load());
}

TEST_F(FoundationADispatchTest, CancelAllSkipsOperationsThatHaveNotStarted) {
    OperationQueue queue("ops");
    Semaphore started, release;
    std::vector<int> ran;
    std::mutex ranMutex;
    auto first = queue.addOperation([&] {
        started.signal();
        release.wait();
        std::lock_guard<std::mutex> lock(ranMutex);
        ran.push_back(1);
    });
    auto second = queue.addOperation([&] {
        std::lock_guard<std::mutex> lock(ranMutex);
        ran.push_back(2);
    });
    ASSERT_TRUE(started.wait(5.0));
    queue.cancelAllOperations();
    EXPECT_TRUE(first->isCancelled());  // running: told, but finishes on its own
    EXPECT_TRUE(second->isCancelled());
    release.signal();
    queue.waitUntilAllOperationsAreFinished();
    EXPECT_EQ(ran, (std::vector<int>{1}));
    EXPECT_TRUE(second->isFinished());
    EXPECT_EQ(queue.operationCount(), 0u);

    queue.addOperation([&] {
        std::lock_guard<std::mutex> lock(ranMutex);
        ran.push_back(3);
    });
    queue.waitUntilAllOperationsAreFinished();
    EXPECT_EQ(ran, (std::vector<int>{1, 3}));
}

TEST_F(FoundationADispatchTest, SerialOperationQueueKeepsOrderAndDestructionDropsPendingWork) {
    std::vector<int> ran;
    auto queue = std::make_unique<OperationQueue>();
    EXPECT_EQ(queue->maxConcurrentOperationCount(), 1);
    for (int i = 0; i < 5; ++i) queue->addOperation([&ran, i] { ran.push_back(i); });
    queue->waitUntilAllOperationsAreFinished();
    EXPECT_EQ(ran, (std::vector<int>{0, 1, 2, 3, 4}));

    Semaphore started, release;
    queue->addOperation([&] {
        started.signal();
        release.wait();
        ran.push_back(5);
    });
    auto pending = queue->addOperation([&ran] { ran.push_back(99); });
    ASSERT_TRUE(started.wait(5.0));
    // The destructor waits for the running operation, so it runs on another thread; once it
    // has cancelled the pending one, the running one may finish.
    std::thread destroyer([&] { queue.reset(); });
    while (!pending->isCancelled()) std::this_thread::yield();
    release.signal();
    destroyer.join();
    EXPECT_EQ(ran, (std::vector<int>{0, 1, 2, 3, 4, 5}));
}

// The program's end closes every queue of the process for good (closeQueuesAtProgramEnd), so
// each case runs in a process of its own (a death test's child), which says what went wrong
// and leaves with status 1, or with 0.
namespace {

[[noreturn]] void endChild(bool ok, const char* what) {
    if (!ok) {
        std::fprintf(stderr, "%s\n", what);
        std::fflush(stderr);
        std::_Exit(1);
    }
    std::exit(0);
}

#define CHILD_CHECK(condition) \
    if (!(condition)) endChild(false, #condition)

}  // namespace

TEST_F(FoundationADispatchTest, TheProgramsEndDropsWhatHasNotStartedAndWaitsForWhatRuns) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const auto ends = [] {
        auto serial = std::make_unique<DispatchQueue>("serial");
        OperationQueue operations("operations");
        Semaphore started, release, syncing, synced;
        std::atomic<int> ran{0};
        std::atomic<bool> syncRan{false};
        serial->async([&] {
            started.signal();
            release.wait();
            ran += 1;
        });
        serial->async([&] { ran += 100; });
        operations.addOperation([&] {
            started.signal();
            release.wait();
            ran += 10;
        });
        auto pending = operations.addOperation([&] { ran += 1000; });
        CHILD_CHECK(started.wait(60) && started.wait(60));
        // A caller that waits in sync() for a block the end drops runs it itself.
        std::thread caller([&] {
            syncing.signal();
            serial->sync([&] { syncRan = true; });
            synced.signal();
        });
        CHILD_CHECK(syncing.wait(60));
        // The running ones end only once the end has dropped what waits (the queued operation
        // is cancelled last): they are waited for.
        std::thread releaser([&] {
            while (!pending->isCancelled()) std::this_thread::yield();
            release.signal();
            release.signal();
        });
        const size_t left = platform::closeQueuesAtProgramEnd(60);
        releaser.join();
        CHILD_CHECK(left == 0);
        CHILD_CHECK(synced.wait(60) && syncRan);
        caller.join();
        // Gone, a serial queue has run all it still held.
        serial.reset();
        CHILD_CHECK(ran == 11);
        // A queue made after the end runs nothing, not even as it goes (a serial queue's
        // teardown finishes what it holds).
        std::atomic<bool> lateRan{false};
        { DispatchQueue("late").async([&] { lateRan = true; }); }
        CHILD_CHECK(!lateRan);
        endChild(true, "");
    };
    EXPECT_EXIT(ends(), ::testing::ExitedWithCode(0), "");

    // A block that never ends holds the end no longer than its bound, and is counted.
    const auto bounded = [] {
        DispatchQueue stuck("stuck");
        Semaphore started, never;
        stuck.async([&] {
            started.signal();
            never.wait();
        });
        CHILD_CHECK(started.wait(60));
        CHILD_CHECK(platform::closeQueuesAtProgramEnd(0.2) == 1);
        never.signal();
        endChild(true, "");
    };
    EXPECT_EXIT(bounded(), ::testing::ExitedWithCode(0), "");
}

// The workers the end lets go have ended their threads by the time it returns, the teardown of
// their thread-local state too (libcrypto keeps its state of a thread there, and frees it only
// while its own exit step has not run): a serial queue's, the concurrent global one's and an
// operation queue's, each of whose threads takes a moment to end.
namespace {
std::atomic<int> endedThreads{0};
struct SlowlyEndingThread {
    ~SlowlyEndingThread() {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        ++endedThreads;
    }
};
void holdUntilTheThreadEnds() {
    thread_local SlowlyEndingThread held;
    (void)&held;
}
}  // namespace

TEST_F(FoundationADispatchTest, TheProgramsEndWaitsUntilTheThreadsItLetsGoHaveEnded) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const auto ends = [] {
        DispatchQueue serial("serial");
        DispatchQueue& concurrent = DispatchQueue::global();
        OperationQueue operations("operations");
        Semaphore ran;
        const auto holds = [&ran] {
            holdUntilTheThreadEnds();
            ran.signal();
        };
        serial.async(holds);
        concurrent.async(holds);
        operations.addOperation(holds);
        CHILD_CHECK(ran.wait(60) && ran.wait(60) && ran.wait(60));
        CHILD_CHECK(platform::closeQueuesAtProgramEnd(60) == 0);
        CHILD_CHECK(endedThreads == 3);
        endChild(true, "");
    };
    EXPECT_EXIT(ends(), ::testing::ExitedWithCode(0), "");
}

// A thread that hands work to the main thread while the program ends gives up at once: nothing
// pumps the main queue any more, and the end does not wait its whole bound for that thread.
TEST_F(FoundationADispatchTest, TheProgramsEndReleasesThreadsThatHandWorkToMain) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const auto ends = [] {
        DispatchQueue worker("worker");
        DispatchQueue plain("plain");
        Semaphore handing;
        std::atomic<bool> ranOnMain{false};
        std::atomic<bool> given{false};
        std::atomic<bool> plainReturned{false};
        worker.async([&] {
            handing.signal();
            given = !platform::MainQueue::shared().syncUnlessStopped([&] { ranOnMain = true; });
        });
        // A plain sync too (the FIDO client's workers hand their screens to main so).
        plain.async([&] {
            handing.signal();
            platform::MainQueue::shared().sync([&] { ranOnMain = true; });
            plainReturned = true;
        });
        CHILD_CHECK(handing.wait(60) && handing.wait(60));
        CHILD_CHECK(platform::ProgramEnd::finish(60) == 0);
        CHILD_CHECK(given && plainReturned && !ranOnMain);
        endChild(true, "");
    };
    EXPECT_EXIT(ends(), ::testing::ExitedWithCode(0), "");
}

// The program's end begins (a stop begins it on a thread of its own) while threads wait on
// semaphores, for a peer or the patient: every wait, with a bound or without, answers false at
// once, and so does one begun later; a signal already there is still taken.
TEST_F(FoundationADispatchTest, TheProgramsEndLetsEveryWaitOnASemaphoreGo) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const auto ends = [] {
        alarm(120);
        Semaphore forever, bounded, signalled(1), waiting;
        std::future<bool> unbound = std::async(std::launch::async, [&] {
            waiting.signal();
            return forever.wait();
        });
        std::future<bool> tenMinutes = std::async(std::launch::async, [&] {
            waiting.signal();
            return bounded.wait(600);
        });
        CHILD_CHECK(waiting.wait(60) && waiting.wait(60));
        std::thread([] { platform::ProgramEnd::begin(); }).join();
        const auto answeredFalse = [](std::future<bool>& wait) {
            return wait.wait_for(std::chrono::seconds(5)) == std::future_status::ready && !wait.get();
        };
        CHILD_CHECK(answeredFalse(unbound));
        CHILD_CHECK(answeredFalse(tenMinutes));
        CHILD_CHECK(signalled.wait());
        std::future<bool> later = std::async(std::launch::async, [&] { return forever.wait(600); });
        CHILD_CHECK(answeredFalse(later));
        endChild(true, "");
    };
    EXPECT_EXIT(ends(), ::testing::ExitedWithCode(0), "");
}

// Once the program's end has begun the main queue takes work from the main thread alone: a block
// or a timer another thread hands it is dropped, and a sync from another thread gives up, one
// that waited for main before too; the main thread's own blocks still run.
TEST_F(FoundationADispatchTest, TheProgramsEndClosesTheMainQueueToOtherThreads) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const auto ends = [] {
        alarm(120);
        auto& main = platform::MainQueue::shared();
        std::atomic<int> ran{0};
        std::future<bool> before = std::async(std::launch::async, [&] {
            return main.syncUnlessStopped([&] { ran += 1; });
        });
        // The instant it waits: its block handed to main, which does not take it.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (main.pendingCount() == 0 && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
        CHILD_CHECK(main.pendingCount() == 1);
        platform::ProgramEnd::begin();
        CHILD_CHECK(!before.get());
        std::thread([&] {
            main.async([&] { ran += 10; });
            main.asyncAfter(0, [&] { ran += 100; });
            if (main.syncUnlessStopped([&] { ran += 1000; })) ran += 10000;
        }).join();
        main.async([&] { ran += 100000; });
        main.runUntilIdle();
        CHILD_CHECK(ran == 100000);
        endChild(true, "");
    };
    EXPECT_EXIT(ends(), ::testing::ExitedWithCode(0), "");
}

#undef CHILD_CHECK
