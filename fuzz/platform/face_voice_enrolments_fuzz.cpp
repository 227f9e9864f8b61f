// The face-and-voice engine keeps its enrolments in a file of the application's home, where
// anything may have damaged it. Whatever it holds, the engine reads it without crashing: a
// JSON object gives one enrolment per entry of a type's list, anything else is kept aside
// under another name (never dropped) and reads as no enrolment.
#include <string>

#include "fuzz/platform/FuzzSupport.h"
#include "platform/biometrics/FaceVoiceEngine.h"
#include "platform/foundation/ApplicationHome.h"
#include "platform/foundation/FileManager.h"

using fuzzing::require;

namespace {

std::string home() {
    static const std::string path = [] {
        std::string folder = fuzzing::makeTempFolder();
        platform::ApplicationHome::setPath(folder);
        return folder;
    }();
    return path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzzing::quietLogs();
    home();
    const std::string folder = platform::fs::joinPath(platform::ApplicationHome::libraryPath(), "FaceVoiceEngine");
    platform::fs::removeItem(folder);
    require(platform::fs::createDirectory(folder, true), "the folder is made");
    const std::string path = platform::fs::joinPath(folder, "enrolments.json");
    require(platform::fs::writeFile(path, platform::Bytes(data, data + size)), "the file is written");

    const auto text = platform::fs::readTextFile(path);
    const auto parsed = text ? platform::json::parseObject(*text) : std::nullopt;
    auto& engine = platform::biometrics::SimulatedEngine::shared();
    for (const char* type : {"face", "voice", "faceandvoice"}) {
        const auto enrolments = engine.enrolments(type);
        if (!parsed) {
            require(enrolments.empty(), "an unreadable file holds no enrolment");
            continue;
        }
        const auto list = parsed->find(type);
        const size_t expected = list != parsed->end() && list->is_array() ? list->size() : 0;
        require(enrolments.size() == expected, "one enrolment per entry of the type's list");
    }
    if (!parsed && !platform::fs::fileExists(path)) {
        bool kept = false;
        for (const auto& name : platform::fs::listDirectory(folder)) kept |= name.rfind("enrolments.json.unreadable-", 0) == 0;
        require(kept, "an unreadable file is kept aside");
    }
    return 0;
}
