#pragma once
#include <optional>
#include <string>

#include "platform/PlatformExport.h"

namespace platform {

// The push platform's application options, as its configuration file gives them.
struct PushPlatformOptions {
    std::optional<std::string> clientID;
    std::optional<std::string> googleAppID;
    std::optional<std::string> gcmSenderID;
};

// The push platform's default application. Its options come from the bundle resource
// "GoogleService-Info.json" ({"CLIENT_ID": ..., "GOOGLE_APP_ID": ..., "GCM_SENDER_ID": ...});
// without that file there is no default application.
class PLATFORM_EXPORT PushPlatformApp {
public:
    static std::optional<PushPlatformOptions> defaultAppOptions();
    // A test decides what the platform answers; resetForTesting goes back to the file.
    static void setDefaultAppOptionsForTesting(std::optional<PushPlatformOptions> options);
    static void resetForTesting();
};

}  // namespace platform
