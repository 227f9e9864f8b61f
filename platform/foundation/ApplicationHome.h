#pragma once
#include <optional>
#include <string>

#include "platform/PlatformExport.h"

namespace platform {

// The folder that holds everything the application keeps between launches: Documents,
// Library/Preferences (user defaults), Library/Caches and the keychain file. Chosen by the
// VELMORA_HOME environment variable (else $HOME/.velmora) or by a test with setPath().
// The folders are created (private to the user) when the home is chosen.
class PLATFORM_EXPORT ApplicationHome {
public:
    // Makes the chosen home this process's own before anything is written to it: the home
    // must be a folder that can be written, and no other program may hold it (a lock on
    // "<home>/home.lock", kept until the process ends). Nothing is written when the lock
    // is held by another program. None when the home is ready; else a message naming the
    // path for the user.
    static std::optional<std::string> claim();
    // Lets go of what claim() holds (tests).
    static void releaseClaimForTesting();

    static std::string path();
    static std::string documentsPath();
    static std::string libraryPath();
    static std::string cachesPath();
    static std::string preferencesPath();
    static void setPath(const std::string& path);
    // Back to the environment's choice.
    static void resetForTesting();
};

}  // namespace platform
