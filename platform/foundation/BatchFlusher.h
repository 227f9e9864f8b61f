#pragma once

#include <pthread.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <new>
#include <thread>
#include <utility>

namespace platform {

// One thread for the process, per kind of batch, that puts written data on the disk so that a
// write does not wait for it. Requests made within a short window after the first share one
// round (a registration writes three records, a launch several settings), so that a burst of
// writes neither wakes the thread nor waits for the disk once per write. Under a steady stream
// of requests, rounds start no more often than kSpacing apart: a flush costs the machine
// hundreds of microseconds (on a virtual disk most of them on a core of its own), far more than
// the writes it follows, and a stream that kept requesting would otherwise pay one every few
// milliseconds. A lone request after a quiet spell still waits only kWindow. synchronize() asks
// for the round at once and waits for everything requested before it.
//
// Batch is default-constructible and has `bool flush()`, run without the lock; it says
// whether everything it held reached the disk.
template <class Batch>
class BatchFlusher {
public:
    static constexpr std::chrono::milliseconds kWindow{2};
    static constexpr std::chrono::milliseconds kSpacing{20};

    static BatchFlusher& shared() {
        // Never destroyed: a write at exit may still ask for a flush.
        static BatchFlusher* flusher = new BatchFlusher();
        return *flusher;
    }

    // `add` puts the request into the pending batch under the lock.
    template <class Add>
    void request(Add&& add) {
        std::lock_guard<std::mutex> lock(mutex_);
        add(batch_);
        ++requested_;
        ensureThread();
        // A thread inside its window takes this request too without being woken.
        if (idle_) wake_.notify_one();
    }

    bool synchronize() {
        std::unique_lock<std::mutex> lock(mutex_);
        const uint64_t target = requested_;
        if (completed_ >= target) return !failed_;
        ensureThread();
        ++urgent_;
        wake_.notify_one();
        done_.wait(lock, [&] { return completed_ >= target; });
        --urgent_;
        const bool ok = !failed_;
        failed_ = false;
        return ok;
    }

private:
    BatchFlusher() {
        // A forked child keeps a copy of this state but not the thread, and the parent's
        // batch is the parent's to flush. The lock is taken around fork so that the child
        // never inherits it held.
        pthread_atfork([] { shared().mutex_.lock(); }, [] { shared().mutex_.unlock(); },
                       [] {
                           BatchFlusher& f = shared();
                           f.running_ = false;
                           f.idle_ = false;
                           f.urgent_ = 0;
                           f.completed_ = f.requested_;
                           f.batch_ = Batch{};
                           f.mutex_.unlock();
                           // The parent's waiting thread is still counted in the condition
                           // variables, and a signal would wait for it forever: start afresh.
                           new (&f.wake_) std::condition_variable();
                           new (&f.done_) std::condition_variable();
                       });
    }

    // Call with the lock held. The fork handler clears running_ in a child, so no process
    // id needs asking for at each request.
    void ensureThread() {
        if (running_) return;
        running_ = true;
        const pid_t owner = ::getpid();
        std::thread([this, owner] { run(owner); }).detach();
    }

    void run(pid_t owner) {
        std::unique_lock<std::mutex> lock(mutex_);
        for (;;) {
            idle_ = true;
            wake_.wait(lock, [&] { return requested_ > completed_; });
            idle_ = false;
            if (::getpid() != owner) return;
            const auto start = std::max(std::chrono::steady_clock::now() + kWindow, lastRound_ + kSpacing);
            wake_.wait_until(lock, start, [&] { return urgent_ > 0; });
            lastRound_ = std::chrono::steady_clock::now();
            const uint64_t target = requested_;
            Batch batch = std::exchange(batch_, Batch{});
            lock.unlock();
            const bool ok = batch.flush();
            lock.lock();
            if (!ok) failed_ = true;
            completed_ = std::max(completed_, target);
            done_.notify_all();
        }
    }

    std::mutex mutex_;
    std::condition_variable wake_;
    std::condition_variable done_;
    Batch batch_;
    uint64_t requested_ = 0;
    uint64_t completed_ = 0;
    bool failed_ = false;
    bool running_ = false;  // this process has its thread
    bool idle_ = false;     // the thread waits for a request
    int urgent_ = 0;        // callers of synchronize() waiting
    std::chrono::steady_clock::time_point lastRound_{};  // when the last round began
};

}  // namespace platform
