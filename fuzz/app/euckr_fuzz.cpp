// QR texts from prescription images are re-read as code page 949. The repair gives valid
// UTF-8 or nothing, and leaves ASCII text as it is.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "app/Operations/PartnerSettings.h"
#include "platform/foundation/Url.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    auto repaired = app::EucKrEncoder::convertEucKrString(text);
    if (repaired && !platform::isValidUtf8(*repaired)) std::abort();
    bool ascii = true;
    for (unsigned char c : text) ascii = ascii && c != 0 && c < 0x80;
    if (ascii && repaired != text) std::abort();
    return 0;
}
