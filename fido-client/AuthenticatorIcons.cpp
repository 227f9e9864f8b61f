#include <zlib.h>

#include <array>
#include <mutex>

#include "fido-client/AuthenticatorSelector.h"

// The built-in icons of the selection screen. They are drawn once, on first use, as 8-bit
// RGBA PNG images (a coloured disc on a clear ground, one colour per kind) and kept as
// base64 text, the form the screen takes icons in.
namespace fidoclient {

namespace {

struct IconSpec {
    uint32_t width;
    uint32_t height;
    uint8_t red, green, blue;
};

constexpr std::array<IconSpec, 5> kIcons = {{
    {325, 272, 0x14, 0x64, 0xBF},  // fingerprint
    {325, 272, 0x1E, 0x88, 0x5C},  // face
    {244, 204, 0xE0, 0x7A, 0x1F},  // voice
    {244, 204, 0x8E, 0x3B, 0xB8},  // face and voice
    {244, 204, 0x4A, 0x55, 0x68},  // PIN
}};

void putBigEndian(platform::Bytes& out, uint32_t value) {
    out.push_back(static_cast<uint8_t>(value >> 24));
    out.push_back(static_cast<uint8_t>(value >> 16));
    out.push_back(static_cast<uint8_t>(value >> 8));
    out.push_back(static_cast<uint8_t>(value));
}

void putChunk(platform::Bytes& out, const char* type, const platform::Bytes& data) {
    putBigEndian(out, static_cast<uint32_t>(data.size()));
    const size_t start = out.size();
    out.insert(out.end(), type, type + 4);
    out.insert(out.end(), data.begin(), data.end());
    const uLong crc = crc32(0L, out.data() + start, static_cast<uInt>(out.size() - start));
    putBigEndian(out, static_cast<uint32_t>(crc));
}

std::optional<platform::Bytes> encodeIcon(const IconSpec& spec) {
    // Rows of filter byte 0 followed by RGBA pixels.
    const size_t rowBytes = static_cast<size_t>(spec.width) * 4 + 1;
    platform::Bytes raw(rowBytes * spec.height, 0);
    const double cx = spec.width / 2.0;
    const double cy = spec.height / 2.0;
    const double radius = (spec.height < spec.width ? spec.height : spec.width) * 0.45;
    for (uint32_t y = 0; y < spec.height; ++y) {
        uint8_t* row = raw.data() + static_cast<size_t>(y) * rowBytes;
        for (uint32_t x = 0; x < spec.width; ++x) {
            const double dx = x + 0.5 - cx;
            const double dy = y + 0.5 - cy;
            if (dx * dx + dy * dy > radius * radius) continue;
            uint8_t* pixel = row + 1 + static_cast<size_t>(x) * 4;
            pixel[0] = spec.red;
            pixel[1] = spec.green;
            pixel[2] = spec.blue;
            pixel[3] = 0xFF;
        }
    }
    uLongf compressedSize = compressBound(static_cast<uLong>(raw.size()));
    platform::Bytes compressed(compressedSize);
    if (compress2(compressed.data(), &compressedSize, raw.data(), static_cast<uLong>(raw.size()), Z_BEST_COMPRESSION) !=
        Z_OK)
        return std::nullopt;
    compressed.resize(compressedSize);

    platform::Bytes png = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
    platform::Bytes header;
    putBigEndian(header, spec.width);
    putBigEndian(header, spec.height);
    header.insert(header.end(), {8, 6, 0, 0, 0});  // 8-bit RGBA, deflate, no filter, no interlace
    putChunk(png, "IHDR", header);
    putChunk(png, "IDAT", compressed);
    putChunk(png, "IEND", {});
    return png;
}

}  // namespace

std::optional<std::string> AuthenticatorIconProvider::builtInIcon(int kind) {
    if (kind < 0 || kind >= static_cast<int>(kIcons.size())) return std::nullopt;
    static std::once_flag once;
    static std::array<std::optional<std::string>, kIcons.size()> texts;
    std::call_once(once, [] {
        for (size_t k = 0; k < kIcons.size(); ++k) {
            if (auto png = encodeIcon(kIcons[k])) texts[k] = platform::base64Encode(*png);
        }
    });
    return texts[static_cast<size_t>(kind)];
}

}  // namespace fidoclient
