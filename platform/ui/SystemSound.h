#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/PlatformExport.h"

namespace platform {

using SystemSoundID = uint32_t;
// The vibration, as the sound services know it.
inline constexpr SystemSoundID kSystemSoundID_Vibrate = 4095;

// Plays a system sound: the latest are recorded (SystemSounds::kPlayedKept), in order, since the
// last reset (nothing is heard).
PLATFORM_EXPORT void AudioServicesPlaySystemSound(SystemSoundID sound);

class PLATFORM_EXPORT SystemSounds {
public:
    static constexpr size_t kPlayedKept = 256;
    // Oldest first.
    static std::vector<SystemSoundID> played();
    static void resetForTesting();
};

}  // namespace platform
