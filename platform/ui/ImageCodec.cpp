/*
 * Turns JPEG bytes into packed RGB rows with libjpeg, and such rows into a PNG stream with zlib.
 * decodeJpeg checks the signature and gives decodeInto a pixel buffer that it owns itself; a fatal
 * libjpeg error jumps back into decodeInto and comes out as false. encodePng checks the buffer
 * against the size, puts a filter byte before each row, compresses the result and frames it with
 * putChunk. Both directions report failure as an empty optional.
 */
#include "platform/ui/ImageCodec.h"

#include <zlib.h>

#include <csetjmp>
#include <cstdio>
#include <jpeglib.h>

namespace platform {

namespace {

// The manager has to stay the first member: libjpeg hands back a pointer to it, and jpegFail casts
// that pointer to the whole struct to reach the jump buffer.
struct JpegError {
    jpeg_error_mgr manager;
    std::jmp_buf escape;
};

void jpegFail(j_common_ptr info) {
    // The library's default ends the process; a damaged picture from a server must not.
    std::longjmp(reinterpret_cast<JpegError*>(info->err)->escape, 1);
}

void jpegQuiet(j_common_ptr, int) {}
void jpegNoOutput(j_common_ptr) {}

void putBigEndian(Bytes& out, uint32_t value) {
    out.push_back(static_cast<uint8_t>(value >> 24));
    out.push_back(static_cast<uint8_t>(value >> 16));
    out.push_back(static_cast<uint8_t>(value >> 8));
    out.push_back(static_cast<uint8_t>(value));
}

// The length field counts the payload alone, while the CRC covers type and payload. A 13-byte IHDR
// payload is written with length 13 and a CRC over 17 bytes.
void putChunk(Bytes& out, const char type[4], const Bytes& payload) {
    putBigEndian(out, static_cast<uint32_t>(payload.size()));
    const size_t typeAt = out.size();
    out.insert(out.end(), type, type + 4);
    out.insert(out.end(), payload.begin(), payload.end());
    uLong crc = crc32(0L, Z_NULL, 0);
    crc = crc32(crc, out.data() + typeAt, static_cast<uInt>(4 + payload.size()));
    putBigEndian(out, static_cast<uint32_t>(crc));
}

// The decode proper. Everything with a destructor lives in the caller, so that the error
// escape (a longjmp back into this frame) skips no C++ object.
bool decodeInto(const Bytes& data, RgbPixels& out) {
    jpeg_decompress_struct info;
    JpegError error;
    info.err = jpeg_std_error(&error.manager);
    error.manager.error_exit = jpegFail;
    error.manager.emit_message = jpegQuiet;
    error.manager.output_message = jpegNoOutput;
    // Armed before the first call that can fail. setjmp gives 0 here at first and 1 when jpegFail
    // jumps back, so this branch frees the decoder for any fatal error below.
    if (setjmp(error.escape)) {
        jpeg_destroy_decompress(&info);
        return false;
    }
    jpeg_create_decompress(&info);
    jpeg_mem_src(&info, data.data(), static_cast<unsigned long>(data.size()));
    if (jpeg_read_header(&info, TRUE) != JPEG_HEADER_OK) {
        jpeg_destroy_decompress(&info);
        return false;
    }
    // The product is widened to 64 bits before comparing. 8192 x 8192 is exactly the pixel limit
    // and passes; 16384 x 16384 passes each side check but fails on the total.
    if (info.image_width == 0 || info.image_height == 0 || info.image_width > kMaxDecodedSide ||
        info.image_height > kMaxDecodedSide ||
        uint64_t(info.image_width) * info.image_height > kMaxDecodedPixels) {
        jpeg_destroy_decompress(&info);
        return false;
    }
    // Must come after the header is read, which sets a default colour space, and before
    // decompression starts, which fixes the conversion.
    info.out_color_space = JCS_RGB;
    jpeg_start_decompress(&info);
    if (info.output_components != 3) {
        jpeg_destroy_decompress(&info);
        return false;
    }
    out.width = info.output_width;
    out.height = info.output_height;
    // Sized here, before the scanlines; the vector lives in the caller's frame.
    out.rgb.assign(size_t(out.width) * out.height * 3, 0);
    while (info.output_scanline < info.output_height) {
        JSAMPROW row = out.rgb.data() + size_t(info.output_scanline) * out.width * 3;
        if (jpeg_read_scanlines(&info, &row, 1) != 1) break;
    }
    jpeg_finish_decompress(&info);
    jpeg_destroy_decompress(&info);
    return true;
}

}  // namespace

bool looksLikeJpeg(const Bytes& data) { return data.size() >= 3 && data[0] == 0xFF && data[1] == 0xD8 && data[2] == 0xFF; }

std::optional<RgbPixels> decodeJpeg(const Bytes& data) {
    if (!looksLikeJpeg(data)) return std::nullopt;
    RgbPixels pixels;
    // Pixels half filled by a failed decode are dropped here and never reach the caller.
    if (!decodeInto(data, pixels)) return std::nullopt;
    return pixels;
}

std::optional<Bytes> encodePng(const RgbPixels& pixels) {
    if (pixels.width == 0 || pixels.height == 0 || pixels.width > kMaxDecodedSide || pixels.height > kMaxDecodedSide ||
        pixels.rgb.size() != size_t(pixels.width) * pixels.height * 3) {
        return std::nullopt;
    }
    const size_t stride = size_t(pixels.width) * 3;
    Bytes raw;
    // One extra byte per row for the filter type: a 2 x 2 picture has 12 pixel bytes and 14 raw
    // bytes.
    raw.reserve((stride + 1) * pixels.height);
    for (uint32_t y = 0; y < pixels.height; ++y) {
        raw.push_back(0);  // filter type None
        auto row = pixels.rgb.begin() + static_cast<std::ptrdiff_t>(y * stride);
        raw.insert(raw.end(), row, row + static_cast<std::ptrdiff_t>(stride));
    }
    // packedSize starts as the worst-case capacity and is overwritten by compress2 with the length
    // really used, hence the resize afterwards.
    uLongf packedSize = compressBound(static_cast<uLong>(raw.size()));
    Bytes packed(packedSize);
    if (compress2(packed.data(), &packedSize, raw.data(), static_cast<uLong>(raw.size()), Z_DEFAULT_COMPRESSION) !=
        Z_OK) {
        return std::nullopt;
    }
    packed.resize(packedSize);

    Bytes out = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    Bytes header;
    putBigEndian(header, pixels.width);
    putBigEndian(header, pixels.height);
    header.insert(header.end(), {8, 2, 0, 0, 0});  // depth 8, RGB, deflate, filter 0, no interlace
    putChunk(out, "IHDR", header);
    putChunk(out, "IDAT", packed);
    putChunk(out, "IEND", {});
    return out;
}

}  // namespace platform
