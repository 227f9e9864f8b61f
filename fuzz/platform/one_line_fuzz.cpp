// Whatever a page sends reaches the log and the journal, which write every text as one line:
// nothing but valid UTF-8 comes out, with no control character (C0, DEL, C1) a terminal would
// act on and no character that turns a line around or breaks it (the bidirectional controls,
// U+2028, U+2029), no longer than the bound and its length mark, and a text that is plain and
// fits comes out as it is. The first byte picks the bound.
#include "fuzz/platform/FuzzSupport.h"
#include "platform/foundation/OneLine.h"
#include "platform/foundation/Url.h"

using fuzzing::require;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const size_t maxBytes = static_cast<size_t>(data[0]) * 4;
    const std::string text(reinterpret_cast<const char*>(data) + 1, size - 1);
    const std::string line = platform::oneLine(text, maxBytes);

    require(platform::isValidUtf8(line), "the line is valid UTF-8");
    require(fuzzing::keptAsItIs(line), "no control character, bidirectional control or line separator");
    const bool plain = fuzzing::keptAsItIs(text);
    const std::string mark = "... (" + std::to_string(text.size()) + " bytes)";
    require(line.size() <= maxBytes + mark.size(), "no longer than the bound and its mark");
    if (plain && text.size() <= maxBytes) require(line == text, "a plain text that fits is written as it is");
    if (line.size() > maxBytes) require(line.ends_with(mark), "a cut line says how long its text was");
    return 0;
}
