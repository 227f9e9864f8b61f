/*
 * Makes images from registered names, bundle files, encoded bytes or drawings. File bytes go
 * through fromData, which accepts a PNG after checking its structure without keeping the pixels,
 * and otherwise tries JPEG and re-encodes it as PNG. The named registry is shared and guarded by a
 * mutex. The methods that alter an image return a changed copy, because images are handed out as
 * shared pointers.
 */
#include "platform/ui/Image.h"

#include "platform/ui/ImageCodec.h"

#include <zlib.h>

#include <map>
#include <mutex>

#include "platform/foundation/Bundle.h"
#include "platform/foundation/FileManager.h"

namespace platform {

namespace {

std::mutex registryMutex;
std::map<std::string, std::shared_ptr<Image>>& imageRegistry() {
    // Allocated once and never freed, so code that runs during static destruction still finds a
    // live map.
    static auto* names = new std::map<std::string, std::shared_ptr<Image>>();
    return *names;
}

uint32_t readBigEndian(const Bytes& d, size_t at) {
    return (uint32_t(d[at]) << 24) | (uint32_t(d[at + 1]) << 16) | (uint32_t(d[at + 2]) << 8) | uint32_t(d[at + 3]);
}

// Inflates a zlib stream; none when it is damaged or does not end.
std::optional<size_t> inflatedSize(const Bytes& compressed, size_t limit) {
    z_stream s{};
    if (inflateInit(&s) != Z_OK) return std::nullopt;
    s.next_in = const_cast<Bytef*>(compressed.data());
    s.avail_in = static_cast<uInt>(compressed.size());
    Bytes buffer(64 * 1024);
    size_t total = 0;
    int rc = Z_OK;
    // Every code but Z_OK ends the loop: Z_STREAM_END on success, an error on damage, and
    // Z_BUF_ERROR when a cut-off stream has no more input to give.
    while (rc == Z_OK) {
        s.next_out = buffer.data();
        s.avail_out = static_cast<uInt>(buffer.size());
        rc = inflate(&s, Z_NO_FLUSH);
        // Only the count is kept; each round overwrites the same 64 KB buffer, so memory use does
        // not grow with the picture.
        total += buffer.size() - s.avail_out;
        // Stops a small stream from inflating without bound. Leaving here with rc still Z_OK makes
        // the result none.
        if (total > limit) break;
        if (rc == Z_BUF_ERROR && s.avail_in == 0) break;
    }
    inflateEnd(&s);
    if (rc != Z_STREAM_END) return std::nullopt;
    return total;
}

struct PngHeader {
    uint32_t width = 0;
    uint32_t height = 0;
};

// Walks the chunks once, checking each checksum and joining the IDAT data, then compares the
// inflated length with the one the header implies. Chunks other than IHDR, IDAT and IEND are only
// checksummed and skipped.
std::optional<PngHeader> checkPng(const Bytes& d) {
    static const uint8_t signature[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
    if (d.size() < 8 || !std::equal(signature, signature + 8, d.begin())) return std::nullopt;
    size_t at = 8;
    PngHeader header;
    int bitDepth = 0, colourType = 0, interlace = 0;
    bool first = true, sawEnd = false;
    Bytes idat;
    while (at < d.size()) {
        // A chunk takes at least 12 bytes: 4 each for length, type and checksum. Bytes after IEND
        // are refused as well.
        if (sawEnd || d.size() - at < 12) return std::nullopt;
        uint32_t length = readBigEndian(d, at);
        // Subtracting on the side already known to be at least 12 avoids the overflow that adding
        // 12 to a huge length could cause.
        if (length > d.size() - at - 12) return std::nullopt;
        std::string type(d.begin() + at + 4, d.begin() + at + 8);
        // The checksum covers the type and the data but not the length field, hence the start at 4
        // and the 4 extra bytes.
        uint32_t crc = static_cast<uint32_t>(crc32(0L, d.data() + at + 4, length + 4));
        if (crc != readBigEndian(d, at + 8 + length)) return std::nullopt;
        const size_t data = at + 8;
        if (first) {
            if (type != "IHDR" || length != 13) return std::nullopt;
            header.width = readBigEndian(d, data);
            header.height = readBigEndian(d, data + 4);
            bitDepth = d[data + 8];
            colourType = d[data + 9];
            interlace = d[data + 12];
            // Besides refusing empty pictures, the upper bound keeps the size products below well
            // within 64 bits.
            if (header.width == 0 || header.height == 0 || header.width > 100000 || header.height > 100000)
                return std::nullopt;
            first = false;
        } else if (type == "IDAT") {
            idat.insert(idat.end(), d.begin() + data, d.begin() + data + length);
        } else if (type == "IEND") {
            sawEnd = true;
        }
        at += 12 + length;
    }
    if (first || !sawEnd || idat.empty()) return std::nullopt;
    // Samples per pixel for each colour type; a palette image (3) stores one index per pixel.
    int channels = 0;
    switch (colourType) {
        case 0: channels = 1; break;
        case 2: channels = 3; break;
        case 3: channels = 1; break;
        case 4: channels = 2; break;
        case 6: channels = 4; break;
        default: return std::nullopt;
    }
    // Rows are padded to whole bytes: 10 pixels of one 1-bit channel give (10 + 7) / 8 = 2 bytes.
    const uint64_t rowBytes = (uint64_t(header.width) * channels * bitDepth + 7) / 8;
    // Each row starts with a filter byte, so 4 rows of 2 bytes inflate to 4 * 3 = 12.
    const uint64_t expected = uint64_t(header.height) * (rowBytes + 1);
    auto inflated = inflatedSize(idat, static_cast<size_t>(expected + 1));
    if (!inflated) return std::nullopt;
    // Interlaced images spread rows over seven passes; only a complete stream is required.
    if (interlace == 0 && *inflated != expected) return std::nullopt;
    return header;
}

}  // namespace

std::shared_ptr<Image> Image::named(const std::string& name) {
    {
        // The lock ends with this block, so reading and decoding a file does not hold up other
        // lookups.
        std::lock_guard<std::mutex> lock(registryMutex);
        auto it = imageRegistry().find(name);
        if (it != imageRegistry().end()) return it->second;
    }
    if (name.empty()) return nullptr;
    // A name may carry its ".png" ending ("search_btn_g_n.png") and a bundle folder
    // ("TavroBleMap.bundle/..."), both as the file lies among the resources.
    std::string base = name;
    if (base.size() > 4 && base.compare(base.size() - 4, 4, ".png") == 0) base.resize(base.size() - 4);
    const std::pair<std::string, double> candidates[] = {{base, 1.0}, {base + "@2x", 2.0}, {base + "@3x", 3.0}};
    // The plain file is tried first, then @2x and @3x; the screen's scale plays no part. A missing
    // or unreadable file moves on to the next candidate, but one that does not decode ends the
    // search with none.
    for (const auto& [file, scale] : candidates) {
        auto path = Bundle::main().pathForResource(file, "png");
        if (!path) continue;
        auto bytes = fs::readFile(*path);
        if (!bytes) continue;
        auto image = fromData(*bytes, scale);
        if (!image) return nullptr;
        // Keeps the name as it was asked for, including a ".png" ending. Images loaded from files
        // are not put in the registry, so the next call reads the file again.
        image->name_ = name;
        return image;
    }
    return nullptr;
}

void Image::registerNamed(const std::string& name, std::shared_ptr<Image> image) {
    std::lock_guard<std::mutex> lock(registryMutex);
    if (image) {
        // The copy takes the name, so the caller's image keeps its own and can be registered under
        // several names. Passing null removes the name.
        auto copy = std::make_shared<Image>(*image);
        copy->name_ = name;
        imageRegistry()[name] = copy;
    } else {
        imageRegistry().erase(name);
    }
}

void Image::resetForTesting() {
    std::lock_guard<std::mutex> lock(registryMutex);
    imageRegistry().clear();
}

std::optional<Size> Image::pngPixelSize(const Bytes& data) {
    auto header = checkPng(data);
    if (!header) return std::nullopt;
    return Size{double(header->width), double(header->height)};
}

std::shared_ptr<Image> Image::fromData(const Bytes& data, double scale) {
    if (scale <= 0) return nullptr;
    auto pixels = pngPixelSize(data);
    std::optional<Bytes> png;
    if (pixels) {
        png = data;
    } else if (auto decoded = decodeJpeg(data)) {
        // Kept as PNG, so that pngData() is the same whatever the picture came as.
        png = encodePng(*decoded);
        if (png) pixels = Size{double(decoded->width), double(decoded->height)};
    }
    if (!pixels || !png) return nullptr;
    auto image = std::make_shared<Image>();
    image->scale_ = scale;
    // The size is in points: 200 x 100 pixels at scale 2 measure 100 x 50.
    image->size_ = Size{pixels->width / scale, pixels->height / scale};
    image->png_ = std::move(png);
    return image;
}

std::shared_ptr<Image> Image::drawn(Size pointSize, double scale, std::vector<Drawing> drawings) {
    if (pointSize.width <= 0 || pointSize.height <= 0 || scale <= 0) return nullptr;
    auto image = std::make_shared<Image>();
    image->size_ = pointSize;
    image->scale_ = scale;
    image->drawings_ = std::move(drawings);
    return image;
}

// Unlike drawn, it never returns none: an empty size is kept, and a scale of zero or less becomes
// 1.
std::shared_ptr<Image> Image::blank(Size pointSize, double scale, std::string name) {
    auto image = std::make_shared<Image>();
    image->size_ = pointSize;
    image->scale_ = scale > 0 ? scale : 1;
    image->name_ = std::move(name);
    return image;
}

std::shared_ptr<Image> Image::resizableImageWithCapInsets(EdgeInsets capInsets) const {
    auto copy = std::make_shared<Image>(*this);
    copy->capInsets_ = capInsets;
    copy->resizable_ = true;
    return copy;
}

std::shared_ptr<Image> Image::asText() const {
    auto copy = std::make_shared<Image>(*this);
    copy->text_ = true;
    return copy;
}

std::shared_ptr<Image> Image::withScale(double scale) const {
    if (scale <= 0) return nullptr;
    auto copy = std::make_shared<Image>(*this);
    // The pixel count stays and the point size changes: 100 x 50 points at scale 2 are 200 x 100
    // pixels, so at scale 4 they measure 50 x 25 points.
    const Size pixels = pixelSize();
    copy->scale_ = scale;
    copy->size_ = Size{pixels.width / scale, pixels.height / scale};
    return copy;
}

std::shared_ptr<Image> Image::withRenderingMode(RenderingMode mode) const {
    auto copy = std::make_shared<Image>(*this);
    copy->renderingMode_ = mode;
    return copy;
}

}  // namespace platform
