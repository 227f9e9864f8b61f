#pragma once
#include <functional>
#include <memory>

namespace platform {

class DispatchQueue;
class OperationQueue;

// Where a framework delivers its callbacks: the main queue, an operation queue or a dispatch
// queue, as the caller chose when it started the service.
class CallbackQueue {
public:
    // The main queue (the default).
    CallbackQueue() = default;
    static CallbackQueue main() { return CallbackQueue(); }
    explicit CallbackQueue(std::shared_ptr<OperationQueue> queue) : operations_(std::move(queue)) {}
    explicit CallbackQueue(std::shared_ptr<DispatchQueue> queue) : dispatch_(std::move(queue)) {}

    bool isMain() const { return !operations_ && !dispatch_; }
    // Queues the block; it runs after whatever the queue is running now.
    void post(std::function<void()> block) const;

private:
    std::shared_ptr<OperationQueue> operations_;
    std::shared_ptr<DispatchQueue> dispatch_;
};

}  // namespace platform
