#pragma once
#include <cstdint>
#include <vector>

#include "platform/PlatformExport.h"

namespace platform {

using SystemSoundID = uint32_t;
// The vibration, as the sound services know it.
inline constexpr SystemSoundID kSystemSoundID_Vibrate = 4095;

// Plays a system sound: recorded, in order, since the last reset (nothing is heard).
PLATFORM_EXPORT void AudioServicesPlaySystemSound(SystemSoundID sound);

class PLATFORM_EXPORT SystemSounds {
public:
    static std::vector<SystemSoundID> played();
    static void resetForTesting();
};

}  // namespace platform
