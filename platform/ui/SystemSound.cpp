/*
 * Keeps the identifiers of recently played system sounds in one process-wide store, with every
 * play, read and reset serialised by the same mutex.
 */
#include "platform/ui/SystemSound.h"

#include <mutex>

#include "platform/foundation/KeptEntries.h"

namespace platform {

namespace {
std::mutex soundMutex;
KeptEntries<SystemSoundID>& playedSounds() {
    // 256 identifiers of 4 bytes make the second argument 1024, in step with the sizeof(sound)
    // given to each push.
    static KeptEntries<SystemSoundID> sounds(SystemSounds::kPlayedKept, SystemSounds::kPlayedKept * sizeof(SystemSoundID));
    return sounds;
}
}  // namespace

void AudioServicesPlaySystemSound(SystemSoundID sound) {
    std::lock_guard<std::mutex> lock(soundMutex);
    playedSounds().push(sound, sizeof(sound));
}

std::vector<SystemSoundID> SystemSounds::played() {
    std::lock_guard<std::mutex> lock(soundMutex);
    // The copy is made under the lock, so later plays cannot change the caller's list.
    return {playedSounds().entries().begin(), playedSounds().entries().end()};
}

void SystemSounds::resetForTesting() {
    std::lock_guard<std::mutex> lock(soundMutex);
    playedSounds().clear();
}

}  // namespace platform
