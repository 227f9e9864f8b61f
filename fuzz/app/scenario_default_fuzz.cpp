// A scenario file is outside input, and its set-up line "default KEY JSON" reads a stored
// value in the journal's forms. Properties: the reader either gives a value or says why not;
// a value it gives, written as the journal writes it, reads back as the same value (one that
// holds data is then refused: the journal shows data's size, never its bytes). Played as a
// line of the running application, a refused value stores nothing, and an accepted one is
// stored and journalled as what the reader gave.
#include <string>

#include "fuzz/app/AppFuzzSupport.h"
#include "platform/foundation/KeyedArchive.h"
#include "platform/foundation/UserDefaults.h"

using fuzzing::require;
using platform::Json;

namespace {

bool holdsData(const Json& value) {
    if (value.is_binary()) return !platform::UserDefaults::dateOf(value).has_value();
    if (value.is_object() || value.is_array())
        for (const auto& item : value)
            if (holdsData(item)) return true;
    return false;
}

// What the reader gives for the journal's form of `value`.
void checkJournalledForm(const Json& value) {
    const Json journalled = platform::json::encodeTaggedShowingSizes(value);
    std::string why;
    const auto reread = app::scenario::storedValueOf(journalled, why);
    if (holdsData(value)) {
        require(!reread && !why.empty(), "the journal's size of data is refused");
        return;
    }
    require(reread && *reread == value, "a journalled value reads back as itself");
    // As the journal's text, numbers through the serialiser.
    const auto text = platform::json::parse(platform::json::compact(journalled));
    require(text.has_value(), "the journal writes JSON");
    std::string whyText;
    const auto fromText = app::scenario::storedValueOf(*text, whyText);
    require(fromText && fuzzing::sameAfterWriting(value, *fromText), "a journal line reads back as its value");
}

void checkLine(const std::string& input) {
    auto& app = fuzzing::RunningApp::shared();
    auto& store = platform::UserDefaults::standard();
    store.set("fuzzed", "before");
    const bool played = app.play("default fuzzed " + input);
    const auto stored = store.object("fuzzed");
    if (!played) {
        require(stored == Json("before"), "a refused line stores nothing");
        return;
    }
    std::string shown;
    for (const auto& line : app.journal)
        if (line.rfind("default fuzzed ", 0) == 0) shown = line.substr(15);
    require(!shown.empty(), "a stored value is journalled");
    if (!stored) {
        require(shown == "null", "a removal is journalled as null");
        return;
    }
    // The journal writes a value as one line: as its JSON text where that text is kept as it is
    // and fits (16,384 bytes), else escaped or cut, never with a control byte.
    const std::string text = platform::json::compact(platform::json::encodeTaggedShowingSizes(*stored));
    if (fuzzing::keptAsItIs(text) && text.size() <= 16384)
        require(shown == text, "the journal shows the stored value");
    else
        require(shown != text && fuzzing::keptAsItIs(shown), "the journal escapes what it cannot show as it is");
    if (!holdsData(*stored)) checkJournalledForm(*stored);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzzing::quietLogs();
    const std::string input(reinterpret_cast<const char*>(data), size);
    if (auto written = platform::json::parse(input)) {
        std::string why;
        const auto value = app::scenario::storedValueOf(*written, why);
        require(value.has_value() || !why.empty(), "a refusal says why");
        if (value) checkJournalledForm(*value);
    }
    // One scenario line per input.
    if (input.find_first_of("\r\n") == std::string::npos) checkLine(input);
    return 0;
}
