/*
 * Draws integers from one process-wide Mersenne Twister seeded from random_device, or from an
 * installed test source, with one mutex guarding both.
 */
#include "platform/ui/RandomInteger.h"

#include <algorithm>
#include <mutex>
#include <random>

namespace platform {
namespace {

struct RandomState {
    std::mutex mutex;
    std::mt19937_64 engine{std::random_device{}()};
    RandomIntegerSource source;
};

RandomState& randomState() {
    static RandomState* state = new RandomState;  // outlives every static user
    return *state;
}

}  // namespace

int64_t randomInteger(int64_t lowest, int64_t highest) {
    if (lowest > highest) std::swap(lowest, highest);
    auto& state = randomState();
    RandomIntegerSource source;
    {
        std::lock_guard lock(state.mutex);
        source = state.source;
        if (!source) return std::uniform_int_distribution<int64_t>(lowest, highest)(state.engine);
    }
    // Called on a copy with the lock released, so a source may itself call randomInteger without
    // deadlock. For [1, 6], an answer of 9 becomes 6.
    return std::clamp(source(lowest, highest), lowest, highest);
}

void setRandomIntegerSourceForTesting(RandomIntegerSource source) {
    auto& state = randomState();
    std::lock_guard lock(state.mutex);
    state.source = std::move(source);
}

}  // namespace platform
