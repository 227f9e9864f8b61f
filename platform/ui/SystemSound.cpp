#include "platform/ui/SystemSound.h"

#include <mutex>

namespace platform {

namespace {
std::mutex soundMutex;
std::vector<SystemSoundID>& playedSounds() {
    static std::vector<SystemSoundID> sounds;
    return sounds;
}
}  // namespace

void AudioServicesPlaySystemSound(SystemSoundID sound) {
    std::lock_guard<std::mutex> lock(soundMutex);
    playedSounds().push_back(sound);
}

std::vector<SystemSoundID> SystemSounds::played() {
    std::lock_guard<std::mutex> lock(soundMutex);
    return playedSounds();
}

void SystemSounds::resetForTesting() {
    std::lock_guard<std::mutex> lock(soundMutex);
    playedSounds().clear();
}

}  // namespace platform
