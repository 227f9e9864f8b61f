#include "platform/foundation/ProgramEnd.h"

#include <mutex>
#include <string>
#include <vector>

#include "platform/foundation/Dispatch.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/MainQueue.h"
#include "platform/foundation/NotificationCenter.h"

namespace platform {

namespace {

struct Closers {
    std::mutex mutex;
    std::vector<std::weak_ptr<ProgramEnd::Closer>> registered;
    bool ended = false;
};

Closers& closers() {
    static auto* registry = new Closers();  // parts may register while the statics go
    return *registry;
}

}  // namespace

std::shared_ptr<void> ProgramEnd::addCloser(Closer close) {
    auto kept = std::make_shared<Closer>(std::move(close));
    Closers& registry = closers();
    {
        std::lock_guard<std::mutex> lock(registry.mutex);
        if (!registry.ended) {
            std::erase_if(registry.registered, [](const auto& weak) { return weak.expired(); });
            registry.registered.push_back(kept);
            return kept;
        }
    }
    (*kept)(std::chrono::steady_clock::now());
    return kept;
}

size_t ProgramEnd::finish(double workSeconds) {
    MainQueue::shared().stop();
    // The views' held lines first: they tell of what came before the end.
    NotificationCenter::defaultCenter().post(kProgramWillEnd);
    const auto deadline = std::chrono::steady_clock::now() +
                          std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                              std::chrono::duration<double>(workSeconds > 0 ? workSeconds : 0));
    std::vector<std::shared_ptr<Closer>> parts;
    {
        Closers& registry = closers();
        std::lock_guard<std::mutex> lock(registry.mutex);
        registry.ended = true;
        for (auto& weak : registry.registered)
            if (auto part = weak.lock()) parts.push_back(std::move(part));
    }
    // The parts' threads first: what they hand on goes to queues that are still open, and is
    // dropped with what waits there.
    size_t running = 0;
    for (auto& part : parts)
        if (!(*part)(deadline)) ++running;
    const double left =
        std::chrono::duration<double>(deadline - std::chrono::steady_clock::now()).count();
    running += closeQueuesAtProgramEnd(left > 0 ? left : 0);
    if (running > 0)
        logWarning("ProgramEnd", std::to_string(running) + " blocks still run " +
                                     std::to_string(static_cast<int>(workSeconds)) + " s after the program's end");
    Log::flush();
    return running;
}

}  // namespace platform
