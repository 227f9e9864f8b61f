/*
 * Supplies the push platform's default options, taken from a JSON resource in the main bundle
 * unless a test has replaced them. Nothing read from the bundle is cached, so each call without an
 * override reads the file again.
 */
#include "platform/providers/PushPlatform.h"

#include <mutex>

#include "platform/foundation/Bundle.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/Json.h"
#include "platform/providers/StandInRecorder.h"

namespace platform {
namespace {

std::mutex optionsMutex;
// Kept apart from the value so that a test can script "no options": an override of none is
// returned as none and does not fall back to the bundle.
bool overridden = false;
std::optional<PushPlatformOptions> overrideOptions;

std::optional<PushPlatformOptions> optionsFromBundle() {
    auto path = Bundle::main().pathForResource("GoogleService-Info", "json");
    if (!path) return std::nullopt;
    auto text = fs::readTextFile(*path);
    if (!text) return std::nullopt;
    auto object = json::parseObject(*text);
    if (!object) return std::nullopt;
    PushPlatformOptions options;
    options.clientID = json::textAt(*object, "CLIENT_ID");
    options.googleAppID = json::textAt(*object, "GOOGLE_APP_ID");
    options.gcmSenderID = json::textAt(*object, "GCM_SENDER_ID");
    return options;
}

}  // namespace

std::optional<PushPlatformOptions> PushPlatformApp::defaultAppOptions() {
    std::optional<PushPlatformOptions> options;
    bool fromTest = false;
    {
        std::lock_guard lock(optionsMutex);
        fromTest = overridden;
        if (fromTest) options = overrideOptions;
    }
    // The file is read after the lock is released, so the mutex covers only the override.
    if (!fromTest) options = optionsFromBundle();
    StandInRecorder::shared().record("push.defaultAppOptions");
    return options;
}

void PushPlatformApp::setDefaultAppOptionsForTesting(std::optional<PushPlatformOptions> options) {
    std::lock_guard lock(optionsMutex);
    overridden = true;
    overrideOptions = std::move(options);
}

void PushPlatformApp::resetForTesting() {
    std::lock_guard lock(optionsMutex);
    overridden = false;
    overrideOptions.reset();
}

}  // namespace platform
