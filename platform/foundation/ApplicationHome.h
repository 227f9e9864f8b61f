#pragma once
#include <string>

namespace platform {

// The folder that holds everything the application keeps between launches: Documents,
// Library/Preferences (user defaults), Library/Caches and the keychain file. Chosen by the
// VELMORA_HOME environment variable (else $HOME/.velmora) or by a test with setPath().
// The folders are created when the home is chosen.
class ApplicationHome {
public:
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
