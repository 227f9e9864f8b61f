#include "platform/foundation/Dispatch.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <exception>
#include <iterator>
#include <memory>
#include <thread>

#include "platform/foundation/Cause.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/MainQueue.h"

namespace platform {

namespace {

std::chrono::nanoseconds toDuration(double seconds) {
    if (!(seconds > 0)) return std::chrono::nanoseconds(0);
    // Long enough to mean "forever" without overflowing the clock's arithmetic.
    double capped = std::min(seconds, 1.0e7);
    return std::chrono::nanoseconds(static_cast<int64_t>(capped * 1e9));
}

// A block that throws must not take its worker down with it.
void runGuarded(const std::string& where, const std::function<void()>& block) {
    try {
        block();
    } catch (const std::exception& e) {
        logError("Dispatch", where + ": block threw: " + e.what());
    } catch (...) {
        logError("Dispatch", where + ": block threw");
    }
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// DispatchQueue

struct DispatchQueue::State {
    std::string label;
    size_t workerCount = 1;
    std::mutex mutex;
    std::condition_variable cv;
    std::deque<std::function<void()>> blocks;
    std::vector<std::thread> workers;
    size_t idle = 0;
    // A concurrent queue adds a worker when a block would otherwise wait for a free one, up
    // to this many: blocks that wait without a time limit (an operation waiting for the
    // patient) must not starve the short ones they wait for (a key-store step).
    size_t maxWorkers = 1;
    bool stopping = false;
    // Blocks the workers run now; `settled` is told when it falls.
    size_t running = 0;
    std::condition_variable settled;

    bool enqueue(std::function<void()> block) {
        {
            std::lock_guard<std::mutex> lock(mutex);
            if (stopping) return false;
            blocks.push_back(std::move(block));
        }
        cv.notify_one();
        return true;
    }
};

namespace {

// The queues whose blocks the calling thread is running, innermost last.
thread_local std::vector<const DispatchQueue::State*> tlsCurrentQueues;

struct CurrentQueueScope {
    explicit CurrentQueueScope(const DispatchQueue::State* s) { tlsCurrentQueues.push_back(s); }
    ~CurrentQueueScope() { tlsCurrentQueues.pop_back(); }
};

void workerLoop(std::shared_ptr<DispatchQueue::State> state) {
    for (;;) {
        std::function<void()> block;
        {
            std::unique_lock<std::mutex> lock(state->mutex);
            ++state->idle;
            state->cv.wait(lock, [&] { return state->stopping || !state->blocks.empty(); });
            --state->idle;
            if (state->blocks.empty()) return;
            block = std::move(state->blocks.front());
            state->blocks.pop_front();
            ++state->running;
        }
        {
            CurrentQueueScope scope(state.get());
            runGuarded(state->label, block);
            // What the block held goes with it, before the queue counts it as ended.
            block = nullptr;
        }
        {
            std::lock_guard<std::mutex> lock(state->mutex);
            --state->running;
        }
        state->settled.notify_all();
    }
}

// Waits until every thread of THREADS has ended, DEADLINE at most: a thread's end includes the
// teardown of its thread-local state (libcrypto's among it), which returning from its loop does
// not. The calling thread, one of them, is left to end on its own; so is what has not ended by
// the deadline, joined by a joiner left behind.
void joinUntil(std::vector<std::thread> threads, std::chrono::steady_clock::time_point deadline) {
    std::erase_if(threads, [](std::thread& t) {
        if (t.get_id() != std::this_thread::get_id()) return false;
        t.detach();
        return true;
    });
    if (threads.empty()) return;
    struct Ended {
        std::mutex mutex;
        std::condition_variable cv;
        bool all = false;
    };
    auto ended = std::make_shared<Ended>();
    std::thread joiner([threads = std::move(threads), ended]() mutable {
        for (auto& t : threads) t.join();
        std::lock_guard<std::mutex> lock(ended->mutex);
        ended->all = true;
        ended->cv.notify_all();
    });
    std::unique_lock<std::mutex> lock(ended->mutex);
    if (ended->cv.wait_until(lock, deadline, [&ended] { return ended->all; })) {
        lock.unlock();
        joiner.join();
    } else {
        joiner.detach();
    }
}

// Every queue of the process, so that the program's end can close them all (closeQueuesAtProgramEnd).
struct QueueRegistry {
    std::mutex mutex;
    std::vector<std::weak_ptr<DispatchQueue::State>> queues;
    std::vector<std::weak_ptr<OperationQueue::State>> operationQueues;
    bool closed = false;
};

QueueRegistry& queueRegistry() {
    static auto* registry = new QueueRegistry();  // queues may outlive the statics
    return *registry;
}

// Keeps the state in the registry; false once the program's end has closed every queue.
template <typename State>
bool registerQueue(std::vector<std::weak_ptr<State>> QueueRegistry::*list, const std::shared_ptr<State>& state) {
    QueueRegistry& registry = queueRegistry();
    std::lock_guard<std::mutex> lock(registry.mutex);
    auto& queues = registry.*list;
    queues.erase(std::remove_if(queues.begin(), queues.end(), [](const auto& q) { return q.expired(); }),
                 queues.end());
    queues.push_back(state);
    return !registry.closed;
}

}  // namespace

DispatchQueue::DispatchQueue(std::string label) : DispatchQueue(std::move(label), 1) {}

DispatchQueue::DispatchQueue(std::string label, size_t workers) : label_(std::move(label)) {
    state_ = std::make_shared<State>();
    state_->label = label_;
    state_->workerCount = std::max<size_t>(1, workers);
    state_->maxWorkers = state_->workerCount > 1 ? 64 : 1;
    // A queue made once the program ends is closed from the start.
    if (!registerQueue(&QueueRegistry::queues, state_)) {
        state_->stopping = true;
        return;
    }
    for (size_t i = 0; i < state_->workerCount; ++i) state_->workers.emplace_back(workerLoop, state_);
}

DispatchQueue::~DispatchQueue() {
    std::vector<std::thread> workers;
    {
        std::lock_guard<std::mutex> lock(state_->mutex);
        state_->stopping = true;
        // A concurrent queue is only torn down at exit, when pending work has nobody left to
        // serve; a serial queue finishes what it was given.
        if (state_->workerCount > 1) state_->blocks.clear();
        workers.swap(state_->workers);
    }
    state_->cv.notify_all();
    for (auto& t : workers) {
        // A queue dropped by one of its own blocks cannot wait for itself; the worker owns the
        // state and ends once the queue is empty.
        if (t.get_id() == std::this_thread::get_id()) {
            t.detach();
        } else {
            t.join();
        }
    }
}

DispatchQueue& DispatchQueue::global() {
    static DispatchQueue queue("global", std::clamp<size_t>(std::thread::hardware_concurrency(), 2, 4));
    return queue;
}

bool DispatchQueue::isConcurrent() const { return state_->workerCount > 1; }

bool DispatchQueue::isCurrent() const {
    return std::find(tlsCurrentQueues.begin(), tlsCurrentQueues.end(), state_.get()) != tlsCurrentQueues.end();
}

void DispatchQueue::async(std::function<void()> block) {
    if (!block) return;
    // Once queued, the block may own this queue and drop it on a worker before enqueue has
    // even returned: from here on only the shared state is touched, and held.
    std::shared_ptr<State> state = state_;
    if (!state->enqueue(carried(std::move(block)))) {
        logWarning("Dispatch", state->label + ": block dropped, queue is closing");
        return;
    }
    std::lock_guard<std::mutex> lock(state->mutex);
    if (!state->stopping && state->blocks.size() > state->idle && state->workers.size() < state->maxWorkers)
        state->workers.emplace_back(workerLoop, state);
}

void DispatchQueue::sync(const std::function<void()>& block) {
    if (!block) return;
    if (isConcurrent() || isCurrent()) {
        CurrentQueueScope scope(state_.get());
        block();
        return;
    }
    struct Done {
        std::mutex mutex;
        std::condition_variable cv;
        bool finished = false;
        bool dropped = false;
    };
    // Goes with the queued block: a block the program's end drops unrun tells its caller so.
    struct Ticket {
        std::shared_ptr<Done> done;
        std::atomic<bool> ran{false};
        ~Ticket() {
            if (ran) return;
            {
                std::lock_guard<std::mutex> lock(done->mutex);
                done->dropped = true;
            }
            done->cv.notify_all();
        }
    };
    auto done = std::make_shared<Done>();
    auto ticket = std::make_shared<Ticket>();
    ticket->done = done;
    bool queued = state_->enqueue([&block, done, ticket] {
        ticket->ran = true;
        runGuarded("sync", block);
        {
            std::lock_guard<std::mutex> lock(done->mutex);
            done->finished = true;
        }
        done->cv.notify_all();
    });
    ticket.reset();
    bool dropped = !queued;
    if (queued) {
        std::unique_lock<std::mutex> lock(done->mutex);
        done->cv.wait(lock, [&] { return done->finished || done->dropped; });
        dropped = !done->finished;
    }
    if (dropped) {
        // The queue is closing: run here rather than wait for a worker that will not come.
        CurrentQueueScope scope(state_.get());
        block();
    }
}

void DispatchQueue::asyncAfter(double seconds, std::function<void()> block) {
    if (!block) return;
    std::weak_ptr<State> weak = state_;
    MainQueue::shared().asyncAfter(seconds, [weak, b = carried(std::move(block))]() mutable {
        if (auto state = weak.lock()) state->enqueue(std::move(b));
    });
}

// ---------------------------------------------------------------------------------------------
// Semaphore

namespace {

// The waits under way on every semaphore, so that the program's end can end them all.
struct SemaphoreWaits {
    struct Wait {
        std::mutex* mutex;
        std::condition_variable* cv;
    };
    std::mutex mutex;
    std::vector<Wait> waiting;  // once for each wait under way
    std::atomic<bool> ended{false};
};

SemaphoreWaits& semaphoreWaits() {
    static auto* waits = new SemaphoreWaits();  // waits may outlive the statics
    return *waits;
}

}  // namespace

Semaphore::Semaphore(long value) : value_(value) {}

void Semaphore::signal() {
    // Notified under the lock: a waiter that returns may destroy the semaphore at once.
    std::lock_guard<std::mutex> lock(mutex_);
    ++value_;
    cv_.notify_one();
}

bool Semaphore::wait() { return waitAtMost(nullptr); }

bool Semaphore::wait(double timeoutSeconds) { return waitAtMost(&timeoutSeconds); }

bool Semaphore::waitAtMost(const double* timeoutSeconds) {
    SemaphoreWaits& waits = semaphoreWaits();
    {
        // Listed before the first look at the end: an end that comes after that look finds the
        // wait and wakes it.
        std::lock_guard<std::mutex> lock(waits.mutex);
        waits.waiting.push_back({&mutex_, &cv_});
    }
    bool taken;
    {
        std::unique_lock<std::mutex> lock(mutex_);
        const auto ready = [&] { return value_ > 0 || waits.ended.load(); };
        if (timeoutSeconds)
            cv_.wait_for(lock, toDuration(*timeoutSeconds), ready);
        else
            cv_.wait(lock, ready);
        taken = value_ > 0;
        if (taken) --value_;
    }
    // Off the list before the wait returns: the end touches only semaphores that still exist.
    std::lock_guard<std::mutex> lock(waits.mutex);
    waits.waiting.erase(std::find_if(waits.waiting.begin(), waits.waiting.end(),
                                     [this](const SemaphoreWaits::Wait& wait) { return wait.cv == &cv_; }));
    return taken;
}

void endWaitsAtProgramEnd() {
    SemaphoreWaits& waits = semaphoreWaits();
    std::lock_guard<std::mutex> lock(waits.mutex);
    waits.ended.store(true);
    for (const SemaphoreWaits::Wait& wait : waits.waiting) {
        // Under the semaphore's lock: a waiter between its look and its sleep cannot miss it.
        std::lock_guard<std::mutex> waiting(*wait.mutex);
        wait.cv->notify_all();
    }
}

// ---------------------------------------------------------------------------------------------
// DispatchGroup

struct DispatchGroup::State {
    std::mutex mutex;
    std::condition_variable cv;
    long count = 0;
    std::vector<std::function<void()>> notifications;
};

DispatchGroup::DispatchGroup() : state_(std::make_shared<State>()) {}

void DispatchGroup::enter() {
    std::lock_guard<std::mutex> lock(state_->mutex);
    ++state_->count;
}

void DispatchGroup::leave() {
    // A waiter released by this leave may destroy the group object; keep the state.
    std::shared_ptr<State> state = state_;
    std::vector<std::function<void()>> ready;
    {
        std::lock_guard<std::mutex> lock(state->mutex);
        if (state->count == 0) {
            logError("Dispatch", "group left more often than entered");
            return;
        }
        if (--state->count > 0) return;
        ready.swap(state->notifications);
    }
    state->cv.notify_all();
    for (auto& block : ready) MainQueue::shared().async(std::move(block));
}

void DispatchGroup::notify(std::function<void()> onMain) {
    if (!onMain) return;
    {
        std::lock_guard<std::mutex> lock(state_->mutex);
        if (state_->count > 0) {
            state_->notifications.push_back(std::move(onMain));
            return;
        }
    }
    MainQueue::shared().async(std::move(onMain));
}

bool DispatchGroup::wait(double timeoutSeconds) {
    std::unique_lock<std::mutex> lock(state_->mutex);
    return state_->cv.wait_for(lock, toDuration(timeoutSeconds), [&] { return state_->count == 0; });
}

void DispatchGroup::async(DispatchQueue& queue, std::function<void()> block) {
    enter();
    // The group's state outlives the group object if the block finishes after it is gone.
    DispatchGroup self = *this;
    queue.async([self, b = std::move(block)]() mutable {
        if (b) runGuarded("group", b);
        self.leave();
    });
}

// ---------------------------------------------------------------------------------------------
// Operation and OperationQueue

void Operation::start() {
    if (cancelled_.load()) {
        finished_.store(true);
        return;
    }
    executing_.store(true);
    runGuarded("operation", [this] { main(); });
    executing_.store(false);
    finished_.store(true);
}

struct OperationQueue::State {
    std::string name;
    std::mutex mutex;
    std::condition_variable cv;
    std::condition_variable idle;
    std::deque<std::shared_ptr<Operation>> pending;
    std::vector<std::shared_ptr<Operation>> running;
    std::vector<std::thread> workers;
    int maxConcurrent = 1;
    bool stopping = false;

    static void loop(std::shared_ptr<State> state) {
        std::unique_lock<std::mutex> lock(state->mutex);
        for (;;) {
            state->cv.wait(lock, [&] {
                return state->stopping ||
                       (!state->pending.empty() && static_cast<int>(state->running.size()) < state->maxConcurrent);
            });
            if (state->stopping) return;
            auto op = state->pending.front();
            state->pending.pop_front();
            state->running.push_back(op);
            lock.unlock();
            OperationQueue::run(*op);
            lock.lock();
            state->running.erase(std::find(state->running.begin(), state->running.end(), op));
            if (state->pending.empty() && state->running.empty()) state->idle.notify_all();
            state->cv.notify_all();
        }
    }
};

OperationQueue::OperationQueue(std::string name) : name_(std::move(name)), state_(std::make_shared<State>()) {
    state_->name = name_;
    // One made once the program ends runs nothing.
    if (!registerQueue(&QueueRegistry::operationQueues, state_)) state_->stopping = true;
}

OperationQueue::~OperationQueue() {
    std::vector<std::thread> workers;
    {
        std::lock_guard<std::mutex> lock(state_->mutex);
        state_->stopping = true;
        // Operations that have not started would run against an owner that is going away.
        for (auto& op : state_->pending) op->cancel();
        state_->pending.clear();
        workers.swap(state_->workers);
    }
    state_->cv.notify_all();
    state_->idle.notify_all();
    for (auto& t : workers) {
        if (t.get_id() == std::this_thread::get_id()) {
            t.detach();
        } else {
            t.join();
        }
    }
}

std::shared_ptr<Operation> OperationQueue::addOperation(std::function<void()> block) {
    auto op = std::make_shared<Operation>(std::move(block));
    addOperation(op);
    return op;
}

void OperationQueue::addOperation(std::shared_ptr<Operation> operation) {
    if (!operation) return;
    {
        std::lock_guard<std::mutex> lock(state_->mutex);
        if (state_->stopping) return;
        state_->pending.push_back(std::move(operation));
        if (static_cast<int>(state_->workers.size()) < state_->maxConcurrent) {
            state_->workers.emplace_back(State::loop, state_);
        }
    }
    state_->cv.notify_all();
}

void OperationQueue::cancelAllOperations() {
    {
        std::lock_guard<std::mutex> lock(state_->mutex);
        for (auto& op : state_->running) op->cancel();
        for (auto& op : state_->pending) {
            op->cancel();
            run(*op);  // marks it finished without running it
        }
        state_->pending.clear();
        if (state_->running.empty()) state_->idle.notify_all();
    }
}

void OperationQueue::waitUntilAllOperationsAreFinished() {
    std::unique_lock<std::mutex> lock(state_->mutex);
    state_->idle.wait(lock, [&] { return state_->stopping || (state_->pending.empty() && state_->running.empty()); });
}

void OperationQueue::setMaxConcurrentOperationCount(int count) {
    {
        std::lock_guard<std::mutex> lock(state_->mutex);
        state_->maxConcurrent = std::max(1, count);
        while (static_cast<int>(state_->workers.size()) < state_->maxConcurrent && !state_->pending.empty() &&
               !state_->stopping) {
            state_->workers.emplace_back(State::loop, state_);
        }
    }
    state_->cv.notify_all();
}

int OperationQueue::maxConcurrentOperationCount() const {
    std::lock_guard<std::mutex> lock(state_->mutex);
    return state_->maxConcurrent;
}

size_t OperationQueue::operationCount() const {
    std::lock_guard<std::mutex> lock(state_->mutex);
    return state_->pending.size() + state_->running.size();
}

// ---------------------------------------------------------------------------------------------
// The program's end

size_t closeQueuesAtProgramEnd(double seconds) {
    std::vector<std::shared_ptr<DispatchQueue::State>> queues;
    std::vector<std::shared_ptr<OperationQueue::State>> operationQueues;
    {
        QueueRegistry& registry = queueRegistry();
        std::lock_guard<std::mutex> lock(registry.mutex);
        registry.closed = true;
        for (auto& weak : registry.queues)
            if (auto state = weak.lock()) queues.push_back(std::move(state));
        for (auto& weak : registry.operationQueues)
            if (auto state = weak.lock()) operationQueues.push_back(std::move(state));
    }
    // Closed first, all of them, so that a running block hands nothing on to another queue.
    for (auto& state : queues) {
        std::deque<std::function<void()>> dropped;
        {
            std::lock_guard<std::mutex> lock(state->mutex);
            state->stopping = true;
            dropped.swap(state->blocks);
        }
        state->cv.notify_all();
        // Outside the lock: what a block holds may hand work on as it goes.
        dropped.clear();
    }
    for (auto& state : operationQueues) {
        std::deque<std::shared_ptr<Operation>> dropped;
        {
            std::lock_guard<std::mutex> lock(state->mutex);
            state->stopping = true;
            for (auto& op : state->pending) op->cancel();
            dropped.swap(state->pending);
        }
        state->cv.notify_all();
    }
    // The workers of a queue that has nothing left to run are waited for until their threads
    // have ended. One left to end on its own may end only once the process exits, after
    // libcrypto's own exit step (the global queue's teardown at exit joins it then), which
    // takes away the key by which a thread's state of libcrypto is freed: that state would
    // never be.
    const auto deadline = std::chrono::steady_clock::now() + toDuration(seconds);
    size_t stillRunning = 0;
    std::vector<std::thread> ending;
    for (auto& state : queues) {
        std::unique_lock<std::mutex> lock(state->mutex);
        state->settled.wait_until(lock, deadline, [&] { return state->running == 0; });
        stillRunning += state->running;
        if (state->running == 0) {
            std::move(state->workers.begin(), state->workers.end(), std::back_inserter(ending));
            state->workers.clear();
        }
    }
    for (auto& state : operationQueues) {
        std::unique_lock<std::mutex> lock(state->mutex);
        state->idle.wait_until(lock, deadline, [&] { return state->running.empty(); });
        stillRunning += state->running.size();
        if (state->running.empty()) {
            std::move(state->workers.begin(), state->workers.end(), std::back_inserter(ending));
            state->workers.clear();
        }
    }
    joinUntil(std::move(ending), deadline);
    return stillRunning;
}

}  // namespace platform
