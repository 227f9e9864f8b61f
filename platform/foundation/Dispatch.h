#pragma once
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/PlatformExport.h"

namespace platform {

// A queue of blocks run on worker threads. A serial queue has one worker and runs blocks
// one at a time in the order they were added; the global queue is concurrent (a pool that
// adds a worker whenever a block would otherwise wait for one).
// Destroying a queue lets the blocks already queued finish, then joins its workers.
class PLATFORM_EXPORT DispatchQueue {
public:
    explicit DispatchQueue(std::string label);
    ~DispatchQueue();
    DispatchQueue(const DispatchQueue&) = delete;
    DispatchQueue& operator=(const DispatchQueue&) = delete;

    // The process's concurrent background queue.
    static DispatchQueue& global();

    void async(std::function<void()> block);
    // Runs the block on the queue and waits for it. On a concurrent queue, and when the
    // caller is already running on this queue, the block runs inline on the calling thread
    // (waiting for ourselves would never end).
    void sync(const std::function<void()>& block);
    // Queues the block once the injectable clock has moved on by `seconds`; the delay is
    // kept by the main run loop, so tests drive it with advance().
    void asyncAfter(double seconds, std::function<void()> block);

    // True while the calling thread runs a block of this queue.
    bool isCurrent() const;
    const std::string& label() const { return label_; }
    bool isConcurrent() const;

    struct State;

private:
    DispatchQueue(std::string label, size_t workers);
    std::string label_;
    std::shared_ptr<State> state_;
};

// A counting semaphore. What waits on one waits for a peer, the patient or other work, and the
// program's end waits for none of these: once the end has begun (endWaitsAtProgramEnd), a wait,
// under way or to come, answers at once, false when no signal was there to take.
class PLATFORM_EXPORT Semaphore {
public:
    explicit Semaphore(long value = 0);
    void signal();
    // False when the program's end ended the wait before a signal came.
    bool wait();
    // Waits at most timeoutSeconds of real time; false when it ran out or the program's end
    // ended it.
    bool wait(double timeoutSeconds);

private:
    bool waitAtMost(const double* timeoutSeconds);
    std::mutex mutex_;
    std::condition_variable cv_;
    long value_;
};

// Counts outstanding work; notify blocks run on the main queue once the count is back to zero.
class PLATFORM_EXPORT DispatchGroup {
public:
    DispatchGroup();
    void enter();
    void leave();
    // Runs on the main queue when every enter has been matched by a leave (at once, through
    // the main queue, when nothing is outstanding).
    void notify(std::function<void()> onMain);
    // Waits at most timeoutSeconds of real time for the count to reach zero.
    bool wait(double timeoutSeconds);
    // enter(), run the block on the queue, leave().
    void async(DispatchQueue& queue, std::function<void()> block);

private:
    struct State;
    std::shared_ptr<State> state_;
};

// One unit of work for an OperationQueue. A cancelled operation that has not started is
// skipped; a running one sees isCancelled() and finishes on its own.
class Operation {
public:
    explicit Operation(std::function<void()> block = nullptr) : block_(std::move(block)) {}
    virtual ~Operation() = default;
    void cancel() { cancelled_.store(true); }
    bool isCancelled() const { return cancelled_.load(); }
    bool isFinished() const { return finished_.load(); }
    bool isExecuting() const { return executing_.load(); }

protected:
    virtual void main() {
        if (block_) block_();
    }

private:
    friend class OperationQueue;
    void start();
    std::function<void()> block_;
    std::atomic<bool> cancelled_{false};
    std::atomic<bool> executing_{false};
    std::atomic<bool> finished_{false};
};

// Runs operations on its own threads, at most maxConcurrentOperationCount at a time
// (one by default, so serial and in order).
class PLATFORM_EXPORT OperationQueue {
public:
    explicit OperationQueue(std::string name = "");
    ~OperationQueue();
    OperationQueue(const OperationQueue&) = delete;
    OperationQueue& operator=(const OperationQueue&) = delete;

    std::shared_ptr<Operation> addOperation(std::function<void()> block);
    void addOperation(std::shared_ptr<Operation> operation);
    // Marks every queued and running operation cancelled; queued ones will not run.
    void cancelAllOperations();
    void waitUntilAllOperationsAreFinished();

    void setMaxConcurrentOperationCount(int count);
    int maxConcurrentOperationCount() const;
    // Operations queued or running.
    size_t operationCount() const;
    const std::string& name() const { return name_; }

    struct State;

private:
    static void run(Operation& operation) { operation.start(); }
    std::string name_;
    std::shared_ptr<State> state_;
};

// The program ends (ProgramEnd): every dispatch and operation queue, those made later too,
// closes at once and for good. A block or operation not yet started never runs (a sync() caller
// whose block is dropped runs it itself), a new one is refused, and those that run are waited
// for, `seconds` of real time at most; so are the threads of the workers it lets go, until they
// have ended (their thread-local state torn down). Answers how many blocks and operations still
// run then (0: all ended).
PLATFORM_EXPORT size_t closeQueuesAtProgramEnd(double seconds);

// The program's end begins (ProgramEnd::begin): every Semaphore wait, under way or to come, ends
// at once.
PLATFORM_EXPORT void endWaitsAtProgramEnd();

}  // namespace platform
