// A floor image answer may be PNG, JPEG or anything else (an error page). Whatever the bytes,
// decoding stays inside them, and an accepted picture is kept as a well-formed PNG of the
// same size.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "platform/ui/Image.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    auto image = platform::Image::fromData(platform::Bytes(data, data + size));
    if (!image) return 0;
    auto png = image->pngData();
    if (!png) std::abort();
    auto pixels = platform::Image::pngPixelSize(*png);
    if (!pixels || pixels->width != image->size().width || pixels->height != image->size().height) std::abort();
    return 0;
}
