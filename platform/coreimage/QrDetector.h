#pragma once
#include <optional>
#include <string>
#include <vector>

#include "platform/PlatformExport.h"
#include "platform/foundation/Base64.h"

namespace platform {

// The platform's QR-code detector over an image file's bytes (PNG or JPEG, at most
// kMaxPixels pixels). Answers none when the bytes are no readable image, else the message
// of every QR code found, in the detector's order. A message whose bytes are UTF-8 is
// given as it is; any other is read as ISO 8859-1 (the QR default), one character a byte.
class PLATFORM_EXPORT QrDetector {
public:
    static constexpr size_t kMaxPixels = 16u * 1024u * 1024u;
    static std::optional<std::vector<std::string>> detect(const Bytes& imageData);
};

// 8-bit grey pixels of a PNG or JPEG file; none for anything else or a larger image.
struct GreyImage {
    unsigned width = 0;
    unsigned height = 0;
    Bytes pixels;
};
PLATFORM_EXPORT
std::optional<GreyImage> decodeGreyImage(const Bytes& imageData, size_t maxPixels = QrDetector::kMaxPixels);

}  // namespace platform
