// "jscall:" URLs come from whatever page the web view shows. Each input is one navigation
// of the running application's main web view to "jscall://" + input: the bridge decodes it
// and the main controller carries the operation out. Every script the page is sent back is
// one call whose texts stay inside their literals. The script builders keep any text
// inside the literal and hand it over unchanged.
#include "platform/ui/Application.h"
#include <string>

#include "app/PageScripts.h"
#include "fuzz/app/AppFuzzSupport.h"
#include "platform/foundation/Url.h"

using fuzzing::isCallScript;
using fuzzing::require;

namespace {

void checkBuilders(const std::string& text) {
    std::vector<std::string> literals;
    const auto texts = app::textsCallScript("app.cb", {text, "x"});
    require(texts && isCallScript(*texts, &literals), "a texts answer is one call");
    require(literals.size() == 2 && literals[0] == text, "a texts answer hands the text over unchanged");

    literals.clear();
    const auto quoted = app::quotedTextCallScript("cb", text);
    require(quoted && isCallScript(*quoted, &literals), "a quoted answer is one call");
    require(literals.size() == 1 && literals[0] == text, "a quoted answer hands the text over unchanged");

    if (!platform::isValidUtf8(text)) return;  // JSON holds UTF-8 only
    literals.clear();
    const platform::Json dictionary{{"text", text}};
    const auto json = app::jsonStringCallScript("cb", dictionary);
    require(json && isCallScript(*json, &literals), "a JSON-text answer is one call");
    require(literals.size() == 1, "a JSON-text answer is one literal");
    const auto reread = platform::json::parse(literals[0]);
    require(reread && *reread == dictionary, "a JSON-text answer hands the dictionary over unchanged");

    const auto object = app::jsonObjectCallScript("cb", dictionary);
    require(object && isCallScript(*object), "an object answer is one call");

    require(!app::isCallbackName(text) || isCallScript(text + "()"), "a callback name is an identifier path");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string input(reinterpret_cast<const char*>(data), size);
    checkBuilders(input);

    // One line per navigation; the engine takes any text as the URL.
    if (input.find_first_of("\r\n") != std::string::npos) return 0;
    // The page may ask the application to end ("exitVelmora"): the run goes on instead.
    static const bool exitHooked = (platform::setExitHook([](int) {}), true);
    (void)exitHooked;
    auto& app = fuzzing::RunningApp::shared();
    app.play("navigate jscall://" + input);
    for (const auto& line : app.journal) {
        if (line.rfind("eval", 0) != 0) continue;  // "eval" and "eval@<controller>"
        const std::string script = line.substr(line.find(' ') + 1);
        if (!isCallScript(script)) {
            std::fprintf(stderr, "script: %s\n", script.c_str());
            require(false, "every script sent back is one call with its texts in literals");
        }
    }
    return 0;
}
