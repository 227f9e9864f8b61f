// Push payloads come from the push service, written by whoever can send to the device. Each
// input is one push, delivered to the running application in the foreground or tapped; the
// application answers the system exactly once either way, and every page it opens is a URL.
#include <string>

#include "fuzz/app/AppFuzzSupport.h"
#include "platform/foundation/Url.h"

using fuzzing::require;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const auto payload = platform::json::parseObject(fuzzing::textOf(data + 1, size - 1));
    if (!payload) return 0;
    const bool tap = data[0] % 2 == 0;

    auto& app = fuzzing::RunningApp::shared();
    require(app.play((tap ? "push-tap " : "push-foreground ") + platform::json::compact(*payload)),
            "the push is played");
    bool answered = false;
    for (const auto& line : app.journal) {
        if (line.rfind(tap ? "notification-response " : "notification-presentation ", 0) == 0)
            answered = line.find("unanswered") == std::string::npos;
        if (line.rfind("load ", 0) == 0) {
            const auto space = line.find(' ', 5);  // after the method
            std::string url = line.substr(space == std::string::npos ? 5 : space + 1);
            url = url.substr(0, url.find(" body="));
            if (!platform::Url::parse(url)) {
                std::fprintf(stderr, "load: %s\n", line.c_str());
                require(false, "a page opened for a push is a URL");
            }
        }
    }
    require(answered, "the system is answered");
    // Whatever the push opened, the next one finds a settled page.
    app.play("page-finish");
    return 0;
}
