#pragma once
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/PlatformExport.h"

namespace platform {

class MainQueue;

// A timer on the main run loop. Fires on the main thread; a repeating timer keeps its
// phase (fire times are start + k * interval).
class PLATFORM_EXPORT Timer : public std::enable_shared_from_this<Timer> {
public:
    void invalidate();
    bool isValid() const { return valid_.load(); }
    double interval() const { return interval_; }
    bool repeats() const { return repeats_; }
    // Runs the handler now, as the platform's fire() does; a one-shot timer is then invalid.
    void fire();

private:
    friend class MainQueue;
    Timer(double interval, bool repeats, std::function<void(Timer&)> handler)
        : interval_(interval), repeats_(repeats), handler_(std::move(handler)) {}
    double interval_;
    bool repeats_;
    std::function<void(Timer&)> handler_;
    std::atomic<bool> valid_{true};
    double fireAt_ = 0;
    uint64_t sequence_ = 0;
};

// Another event loop that has to turn on the main thread too (a toolkit's). While one is
// set, the main queue does its waiting inside it, so that neither starves the other, and
// work posted from any thread ends its wait. The main queue stays the owner of the loop:
// its clock still decides when timers are due.
class ExternalLoop {
public:
    virtual ~ExternalLoop() = default;
    // On the main thread: dispatches what is ready in the other loop, waiting at most
    // maxWaitSeconds (none when 0) for something to happen there or for wake().
    virtual void iterate(double maxWaitSeconds) = 0;
    // From any thread: ends a wait in iterate() early, or the next one if none is running.
    virtual void wake() = 0;
};

// The main thread's queue and run loop. Everything that touches the interface, the web
// view or the page runs here. Tests pump it by hand (runUntilIdle, advance, runUntil);
// the program runs it with run() until stop().
class PLATFORM_EXPORT MainQueue {
public:
    static MainQueue& shared();
    // Drops all pending work and timers and makes the calling thread the main thread.
    static void resetForTesting();

    bool isMainThread() const;
    void bindToCurrentThread();

    void async(std::function<void()> block);
    void asyncAfter(double seconds, std::function<void()> block);
    // Runs the block on the main thread and waits for it; inline when already on main. Gives up
    // when the loop stops before main has taken the block (the block then never runs): a thread
    // that hands work to main cannot outlive the program's loop. A block main has started is
    // waited for.
    void sync(const std::function<void()>& block);
    // The same, saying whether the block ran.
    bool syncUnlessStopped(const std::function<void()>& block);
    std::shared_ptr<Timer> scheduleTimer(double interval, bool repeats,
                                         std::function<void(Timer&)> handler);

    // Runs queued blocks and due timers until nothing is ready. Returns how many ran.
    size_t runUntilIdle();
    // Moves the manual clock forward, firing timers in time order; needs a ManualClock.
    void advance(double seconds);
    // Pumps, waiting for work posted from other threads, until done() or the real-time
    // limit passes. Returns done().
    bool runUntil(const std::function<bool()>& done, double realTimeoutSeconds = 5.0);
    // One turn of the loop: run what is ready, then wait up to maxWaitSeconds for more.
    void runOnce(double maxWaitSeconds);

    // The loop to wait in from now on; none waits on the queue alone. Reset removes it.
    void setExternalLoop(std::shared_ptr<ExternalLoop> loop);
    std::shared_ptr<ExternalLoop> externalLoop() const;

    // The program's loop.
    void run();
    void stop();
    bool stopped() const { return stopped_.load(); }
    // The program's end has begun (ProgramEnd::begin): from now on the queue takes work from the
    // main thread alone, which still runs what the end step needs there. What another thread
    // hands it (a block, a timer, a sync) is dropped, and a sync waiting for main gives up unless
    // main has started its block: an answer of work the end cancelled would otherwise come after
    // the application heard that it terminates.
    void closeToOtherThreads();

    size_t pendingCount() const;
    size_t activeTimerCount() const;

private:
    MainQueue();
    bool runOneReady();
    std::shared_ptr<Timer> takeDueTimer(double now);
    double nextTimerFireAt();
    void reschedule(const std::shared_ptr<Timer>& timer);
    void clear();
    // Waits on the condition or in the external loop; ends early when work is posted (or,
    // untilStopped, when the loop is stopped).
    void wait(double seconds, bool untilStopped);

    mutable std::mutex mutex_;
    std::condition_variable cv_;
    std::deque<std::function<void()>> ready_;
    std::vector<std::shared_ptr<Timer>> timers_;
    uint64_t sequence_ = 0;
    std::atomic<std::thread::id> mainThread_;
    std::atomic<bool> stopped_{false};
    // Set and read under mutex_.
    bool closedToOthers_ = false;
    std::shared_ptr<ExternalLoop> externalLoop_;
};

// Shorthands.
inline void dispatchMain(std::function<void()> block) { MainQueue::shared().async(std::move(block)); }
inline bool isMainThread() { return MainQueue::shared().isMainThread(); }

}  // namespace platform
