#include "platform/foundation/ProgramEnd.h"

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include "platform/foundation/Dispatch.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/MainQueue.h"
#include "platform/foundation/NotificationCenter.h"

namespace platform {

namespace {

// The parts of one kind the end calls, each registered for as long as its answer is kept.
template <typename Part>
struct Registry {
    std::mutex mutex;
    std::vector<std::weak_ptr<Part>> registered;
    bool ended = false;

    // Registers the part, or answers false once the end has taken the parts.
    bool add(const std::shared_ptr<Part>& part) {
        std::lock_guard<std::mutex> lock(mutex);
        if (ended) return false;
        std::erase_if(registered, [](const auto& weak) { return weak.expired(); });
        registered.push_back(part);
        return true;
    }
    // The parts still registered; none is registered from now on.
    std::vector<std::shared_ptr<Part>> take() {
        std::lock_guard<std::mutex> lock(mutex);
        ended = true;
        std::vector<std::shared_ptr<Part>> parts;
        for (auto& weak : registered)
            if (auto part = weak.lock()) parts.push_back(std::move(part));
        return parts;
    }
};

template <typename Part>
Registry<Part>& registry() {
    static auto* parts = new Registry<Part>();  // parts may register while the statics go
    return *parts;
}

struct Beginning {
    // Held while the end begins: a second caller returns once it has begun.
    std::mutex mutex;
    std::atomic<bool> begun{false};
};

Beginning& beginning() {
    static auto* state = new Beginning();
    return *state;
}

}  // namespace

std::shared_ptr<void> ProgramEnd::addCloser(Closer close) {
    auto kept = std::make_shared<Closer>(std::move(close));
    if (!registry<Closer>().add(kept)) (*kept)(std::chrono::steady_clock::now());
    return kept;
}

std::shared_ptr<void> ProgramEnd::addCanceller(Canceller cancel) {
    auto kept = std::make_shared<Canceller>(std::move(cancel));
    if (!registry<Canceller>().add(kept)) (*kept)();
    return kept;
}

void ProgramEnd::begin() {
    Beginning& state = beginning();
    std::lock_guard<std::mutex> lock(state.mutex);
    if (state.begun.load()) return;
    // Read by what a woken wait looks at (the FIDO client's operations) before anything wakes.
    state.begun.store(true);
    // Before the work it cancels can answer there: that answer would come after the application
    // heard that it terminates.
    MainQueue::shared().closeToOtherThreads();
    for (auto& part : registry<Canceller>().take()) (*part)();
    endWaitsAtProgramEnd();
}

bool ProgramEnd::begun() { return beginning().begun.load(); }

size_t ProgramEnd::finish(double workSeconds) {
    MainQueue::shared().stop();
    // The views' held lines first: they tell of what came before the end.
    NotificationCenter::defaultCenter().post(kProgramWillEnd);
    begin();
    const auto deadline = std::chrono::steady_clock::now() +
                          std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                              std::chrono::duration<double>(workSeconds > 0 ? workSeconds : 0));
    const std::vector<std::shared_ptr<Closer>> parts = registry<Closer>().take();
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
