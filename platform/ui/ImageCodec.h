#pragma once
#include <cstdint>
#include <optional>
#include <vector>

#include "platform/PlatformExport.h"
#include "platform/foundation/Base64.h"

namespace platform {

// Decoded pixels: 8-bit RGB, rows top to bottom, no padding.
struct RgbPixels {
    uint32_t width = 0;
    uint32_t height = 0;
    std::vector<uint8_t> rgb;
};

// Largest picture the decoder accepts (each side, and in total): a header announcing more
// is refused before any pixel memory is taken.
constexpr uint32_t kMaxDecodedSide = 16384;
constexpr uint64_t kMaxDecodedPixels = 64ull * 1024 * 1024;

// True when the bytes start like a JPEG stream (SOI marker).
bool looksLikeJpeg(const Bytes& data);
// Decodes a baseline or progressive JPEG (grey or colour) to RGB; none for anything
// malformed or too large. A damaged stream ends the decode, never the process.
PLATFORM_EXPORT std::optional<RgbPixels> decodeJpeg(const Bytes& data);
// A well-formed PNG (8-bit RGB, no interlace) of the pixels; none when the pixel buffer does
// not match the size.
PLATFORM_EXPORT std::optional<Bytes> encodePng(const RgbPixels& pixels);

}  // namespace platform
