#pragma once
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>

#include "fido-authenticator/connectors/AuthenticatorInterface.h"

namespace fidoasm::testing {

// Records the one result of a connector and lets the test wait for it (results arrive on
// other threads).
class RecordingConnectorDelegate : public ZOR_FIDO_AuthenticatorConnectorDelegate {
public:
    struct Result {
        bool success = false;
        int32_t status = 0;
        uint32_t code = 0;
        std::thread::id thread;
    };

    void authenticationSucceeded() override { record({true, 0, 0, std::this_thread::get_id()}); }
    void authenticationFailed(int32_t status, uint32_t code) override {
        record({false, status, code, std::this_thread::get_id()});
    }

    // The first result, waiting up to a few seconds for it.
    std::optional<Result> wait() {
        std::unique_lock<std::mutex> lock(mutex_);
        cv_.wait_for(lock, std::chrono::seconds(90), [&] { return count_ > 0; });
        return first_;
    }
    std::optional<Result> now() {
        std::lock_guard<std::mutex> lock(mutex_);
        return first_;
    }
    int count() {
        std::lock_guard<std::mutex> lock(mutex_);
        return count_;
    }

private:
    void record(Result result) {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!first_) first_ = result;
        ++count_;
        cv_.notify_all();
    }
    std::mutex mutex_;
    std::condition_variable cv_;
    std::optional<Result> first_;
    int count_ = 0;
};

}  // namespace fidoasm::testing
