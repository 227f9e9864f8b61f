#pragma once
#include <cstdint>
#include <vector>

namespace platform {

using SystemSoundID = uint32_t;
// The vibration, as the sound services know it.
inline constexpr SystemSoundID kSystemSoundID_Vibrate = 4095;

// Plays a system sound: recorded, in order, since the last reset (nothing is heard).
void AudioServicesPlaySystemSound(SystemSoundID sound);

class SystemSounds {
public:
    static std::vector<SystemSoundID> played();
    static void resetForTesting();
};

}  // namespace platform
