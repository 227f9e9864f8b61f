// Whatever a page sends reaches the log and the journal, which write every text as one line:
// nothing but valid UTF-8 comes out, with no control character (C0, DEL, C1) a terminal would
// act on, no longer than the bound and its length mark, and a text that is plain and fits comes
// out as it is. The first byte picks the bound.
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
    bool plain = platform::isValidUtf8(text);
    for (size_t i = 0; i < line.size(); ++i) {
        const auto c = static_cast<unsigned char>(line[i]);
        require(c >= 0x20 && c != 0x7F, "no C0 control or DEL");
        require(!(c == 0xC2 && i + 1 < line.size() && static_cast<unsigned char>(line[i + 1]) < 0xA0),
                "no C1 control");
    }
    for (size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c < 0x20 || c == 0x7F || (c == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) < 0xA0))
            plain = false;
    }
    const std::string mark = "... (" + std::to_string(text.size()) + " bytes)";
    require(line.size() <= maxBytes + mark.size(), "no longer than the bound and its mark");
    if (plain && text.size() <= maxBytes) require(line == text, "a plain text that fits is written as it is");
    if (line.size() > maxBytes) require(line.ends_with(mark), "a cut line says how long its text was");
    return 0;
}
