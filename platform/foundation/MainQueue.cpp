/*
 * Runs blocks and timers on whichever thread is bound as main. Other threads may post until the
 * queue is closed to them; blocks land in ready_, timers in timers_, both guarded by mutex_, and
 * runUntilIdle drains them, blocks before timers. run() repeats runOnce, which drains, flushes the
 * log and then waits on cv_ or inside the external loop. Handlers are taken out under the lock but
 * called without it, so they may post, schedule or pump again.
 */
#include "platform/foundation/MainQueue.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>
#include <stdexcept>

#include "platform/foundation/Cause.h"
#include "platform/foundation/Clock.h"
#include "platform/foundation/Log.h"

namespace platform {

namespace {
double now() { return Clock::current().monotonicSeconds(); }
}  // namespace

// Only clears the flag: a handler already running goes on, and an entry in timers_ stays there
// until takeDueTimer next sweeps it out.
void Timer::invalidate() { valid_.store(false); }

void Timer::fire() {
    if (!valid_.load()) return;
    if (!repeats_) valid_.store(false);
    // The handler may drop the last outside reference to this timer, and handler_ must outlive its
    // own call.
    auto keep = shared_from_this();
    if (handler_) handler_(*this);
}

MainQueue::MainQueue() : mainThread_(std::this_thread::get_id()) {}

MainQueue& MainQueue::shared() {
    static MainQueue* instance = new MainQueue();  // never destroyed: workers may post late
    return *instance;
}

void MainQueue::resetForTesting() {
    MainQueue& q = shared();
    q.clear();
    q.bindToCurrentThread();
    q.stopped_.store(false);
    {
        std::lock_guard<std::mutex> lock(q.mutex_);
        q.closedToOthers_ = false;
    }
    q.setExternalLoop(nullptr);
}

void MainQueue::clear() {
    // Swapped out under the lock but destroyed after it, as destroying a block's captures can run
    // code that calls back into this queue.
    std::deque<std::function<void()>> dropped;
    std::vector<std::shared_ptr<Timer>> droppedTimers;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        dropped.swap(ready_);
        droppedTimers.swap(timers_);
    }
    for (auto& t : droppedTimers) t->invalidate();
}

bool MainQueue::isMainThread() const { return std::this_thread::get_id() == mainThread_.load(); }

void MainQueue::bindToCurrentThread() { mainThread_.store(std::this_thread::get_id()); }

void MainQueue::async(std::function<void()> block) {
    if (!block) return;
    std::shared_ptr<ExternalLoop> loop;
    block = carried(std::move(block));
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Checked under the same mutex that closeToOtherThreads takes, so no other thread's block
        // enters once that call has returned.
        if (closedToOthers_ && !isMainThread()) return;
        ready_.push_back(std::move(block));
        loop = externalLoop_;
    }
    cv_.notify_all();
    if (loop) loop->wake();
}

void MainQueue::asyncAfter(double seconds, std::function<void()> block) {
    if (!block) return;
    // Even with a delay of 0 this is a timer, so blocks already in ready_ run first. The handle is
    // discarded; a caller who needs to cancel uses scheduleTimer.
    scheduleTimer(std::max(0.0, seconds), false, [b = std::move(block)](Timer&) { b(); });
}

void MainQueue::sync(const std::function<void()>& block) {
    // A plain sync gives up as well once the loop stops: a worker that waits for main then would
    // otherwise wait for good, and the program's end would wait for that worker.
    syncUnlessStopped(block);
}

bool MainQueue::syncUnlessStopped(const std::function<void()>& block) {
    if (!block) return true;
    if (isMainThread()) {
        block();
        return true;
    }
    enum class Handover { Waiting, Running, Done, GivenUp };
    // Shared, with block copied into the lambda, because a caller that gives up returns while the
    // queued lambda may still run later.
    auto state = std::make_shared<Handover>(Handover::Waiting);  // under mutex_
    async([this, block, state] {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (*state == Handover::GivenUp) return;
            *state = Handover::Running;
        }
        block();
        {
            std::lock_guard<std::mutex> lock(mutex_);
            *state = Handover::Done;
        }
        cv_.notify_all();
    });
    std::unique_lock<std::mutex> lock(mutex_);
    // A block main has started is waited for: it ends once it has run.
    cv_.wait(lock, [&] {
        // Stop or closing ends the wait only while main has not begun. In Running the caller keeps
        // waiting, since block may refer to the caller's locals.
        return *state == Handover::Done || (*state == Handover::Waiting && (stopped_.load() || closedToOthers_));
    });
    if (*state == Handover::Done) return true;
    *state = Handover::GivenUp;
    return false;
}

std::shared_ptr<Timer> MainQueue::scheduleTimer(double interval, bool repeats,
                                                std::function<void(Timer&)> handler) {
    // A repeating timer with no interval would spin the loop forever.
    if (repeats && interval < 0.0001) interval = 0.0001;
    std::shared_ptr<Timer> timer(new Timer(interval, repeats, carried(std::move(handler))));
    std::shared_ptr<ExternalLoop> loop;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (closedToOthers_ && !isMainThread()) {
            // The caller still gets a timer object, not null, but one that is invalid and was
            // never queued.
            timer->invalidate();
            return timer;
        }
        timer->fireAt_ = now() + std::max(0.0, interval);
        timer->sequence_ = ++sequence_;
        timers_.push_back(timer);
        loop = externalLoop_;
    }
    cv_.notify_all();
    // A wait already under way may have been measured for a later timer.
    if (loop) loop->wake();
    return timer;
}

bool MainQueue::runOneReady() {
    std::function<void()> block;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (ready_.empty()) return false;
        block = std::move(ready_.front());
        ready_.pop_front();
    }
    block();
    return true;
}

std::shared_ptr<Timer> MainQueue::takeDueTimer(double t) {
    std::lock_guard<std::mutex> lock(mutex_);
    timers_.erase(std::remove_if(timers_.begin(), timers_.end(),
                                 [](const std::shared_ptr<Timer>& x) { return !x->isValid(); }),
                  timers_.end());
    std::shared_ptr<Timer> best;
    for (auto& x : timers_) {
        if (x->fireAt_ > t) continue;
        // The earliest fire time wins, and equal times go by sequence number: two timers due at
        // 5.0 with sequences 3 and 4 fire in that order.
        if (!best || x->fireAt_ < best->fireAt_ ||
            (x->fireAt_ == best->fireAt_ && x->sequence_ < best->sequence_))
            best = x;
    }
    if (best && !best->repeats_) timers_.erase(std::find(timers_.begin(), timers_.end(), best));
    return best;
}

void MainQueue::reschedule(const std::shared_ptr<Timer>& timer) {
    std::lock_guard<std::mutex> lock(mutex_);
    double t = now();
    timer->fireAt_ += timer->interval_;
    // Missed periods are skipped, as the platform's timers do, keeping the phase.
    if (timer->fireAt_ <= t) {
        // With interval 1, due at 10 and now 13.5, fireAt_ is 11 after the step above, missed is
        // floor(2.5) + 1 = 3, and the next fire is at 14. The + 1 moves it past now even when now
        // falls exactly on a period, so runUntilIdle does not take the same timer straight back.
        double missed = std::floor((t - timer->fireAt_) / timer->interval_) + 1;
        timer->fireAt_ += missed * timer->interval_;
    }
    timer->sequence_ = ++sequence_;
}

double MainQueue::nextTimerFireAt() {
    std::lock_guard<std::mutex> lock(mutex_);
    double best = std::numeric_limits<double>::infinity();
    for (auto& x : timers_)
        if (x->isValid()) best = std::min(best, x->fireAt_);
    return best;
}

size_t MainQueue::runUntilIdle() {
    size_t count = 0;
    for (;;) {
        if (runOneReady()) {
            ++count;
            continue;
        }
        auto timer = takeDueTimer(now());
        if (!timer) break;
        // Moved on before firing, so a handler that pumps the queue does not meet the same due
        // time again.
        if (timer->repeats_) reschedule(timer);
        timer->fire();
        ++count;
    }
    return count;
}

void MainQueue::advance(double seconds) {
    auto* manual = dynamic_cast<ManualClock*>(&Clock::current());
    if (!manual) throw std::logic_error("MainQueue::advance needs a ManualClock");
    runUntilIdle();
    const double target = manual->monotonicSeconds() + std::max(0.0, seconds);
    for (;;) {
        // The clock stops at each fire time instead of jumping to the target, so a handler reads
        // its own due time. From 0 with timers at 1 and 2, advance(2.5) visits 1, 2 and 2.5. With
        // no timer left, infinity ends the loop.
        double next = nextTimerFireAt();
        if (next > target) break;
        double step = next - manual->monotonicSeconds();
        if (step > 0) manual->advance(step);
        runUntilIdle();
    }
    double rest = target - manual->monotonicSeconds();
    if (rest > 0) manual->advance(rest);
    runUntilIdle();
}

bool MainQueue::runUntil(const std::function<bool()>& done, double realTimeoutSeconds) {
    // Measured on the real clock, so the limit also holds under a ManualClock that nobody
    // advances.
    auto deadline = std::chrono::steady_clock::now() +
                    std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                        std::chrono::duration<double>(realTimeoutSeconds));
    for (;;) {
        runUntilIdle();
        if (done()) return true;
        if (std::chrono::steady_clock::now() >= deadline) return done();
        wait(0.01, false);
    }
}

void MainQueue::wait(double seconds, bool untilStopped) {
    if (auto loop = externalLoop()) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            // Work already queued must not sit through the other loop's wait, yet iterate(0) still
            // lets that loop dispatch.
            if (!ready_.empty() || (untilStopped && stopped_.load())) seconds = 0;
        }
        // What the other loop dispatches (an engine's calls) is the program's until it says whose.
        Cause::Scope program({});
        loop->iterate(std::max(0.0, seconds));
        return;
    }
    if (seconds <= 0) return;
    std::unique_lock<std::mutex> lock(mutex_);
    cv_.wait_for(lock, std::chrono::duration<double>(seconds),
                 [this, untilStopped] { return !ready_.empty() || (untilStopped && stopped_.load()); });
}

void MainQueue::setExternalLoop(std::shared_ptr<ExternalLoop> loop) {
    std::lock_guard<std::mutex> lock(mutex_);
    externalLoop_ = std::move(loop);
}

std::shared_ptr<ExternalLoop> MainQueue::externalLoop() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return externalLoop_;
}

void MainQueue::runOnce(double maxWaitSeconds) {
    runUntilIdle();
    // What this turn logged goes out before the loop waits.
    Log::flush();
    double wait = maxWaitSeconds;
    double next = nextTimerFireAt();
    if (next != std::numeric_limits<double>::infinity()) wait = std::min(wait, next - now());
    // The external loop turns even when the queue is busy, so that its events keep flowing.
    this->wait(wait, true);
}

void MainQueue::run() {
    bindToCurrentThread();
    while (!stopped_.load()) runOnce(0.1);
}

void MainQueue::stop() {
    {
        // Set under the lock, so that a waiter between its check and its wait still hears it.
        std::lock_guard<std::mutex> lock(mutex_);
        stopped_.store(true);
    }
    cv_.notify_all();
    // Outside the lock, since externalLoop() locks mutex_ itself.
    if (auto loop = externalLoop()) loop->wake();
}

void MainQueue::closeToOtherThreads() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        closedToOthers_ = true;
    }
    // Wakes threads waiting in syncUnlessStopped so they see the flag and give up; blocks queued
    // earlier stay in ready_ for main.
    cv_.notify_all();
}

size_t MainQueue::pendingCount() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return ready_.size();
}

size_t MainQueue::activeTimerCount() const {
    std::lock_guard<std::mutex> lock(mutex_);
    size_t n = 0;
    // Invalidated timers linger until the next sweep, so the vector's size could count too many.
    for (auto& t : timers_)
        if (t->isValid()) ++n;
    return n;
}

}  // namespace platform
