// Prescription images come from the page as data URLs: PNG or JPEG bytes read by the QR
// detector. Whatever the bytes, decoding stays within the pixel bound and every message
// comes back as UTF-8 text.
#include "fuzz/platform/FuzzSupport.h"
#include "platform/coreimage/QrDetector.h"
#include "platform/foundation/Url.h"

using fuzzing::require;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const platform::Bytes bytes(data, data + size);
    // A small bound keeps each run short; the detector's own bound is tested the same way.
    if (auto grey = platform::decodeGreyImage(bytes, 512 * 512)) {
        require(static_cast<size_t>(grey->width) * grey->height <= 512 * 512, "pixel bound");
        require(grey->pixels.size() == static_cast<size_t>(grey->width) * grey->height, "one byte a pixel");
        if (auto messages = platform::QrDetector::detect(bytes))
            for (const auto& message : *messages) require(platform::isValidUtf8(message), "messages are UTF-8");
    }
    return 0;
}
