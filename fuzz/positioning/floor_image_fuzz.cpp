// A floor image answer may be PNG, JPEG or anything else (an error page). Whatever the bytes,
// reading the announced size and decoding stay inside them, and an accepted picture is kept as a well-formed PNG of the
// same size.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "platform/ui/Image.h"
#include "positioning/ServerSync/ServerConnectionWorker.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const platform::Bytes bytes(data, data + size);
    // The size check before decoding reads only the header, and never a size the picture lacks.
    const auto announced = tavro::encodedPixelCount(bytes);
    auto image = platform::Image::fromData(bytes);
    if (!image) return 0;
    if (announced && *announced != static_cast<uint64_t>(image->size().width) * static_cast<uint64_t>(image->size().height))
        std::abort();
    auto png = image->pngData();
    if (!png) std::abort();
    auto pixels = platform::Image::pngPixelSize(*png);
    if (!pixels || pixels->width != image->size().width || pixels->height != image->size().height) std::abort();
    return 0;
}
