/*
 * Turns the bytes of a PNG or JPEG into 8-bit grey pixels and has zbar look for QR codes in them.
 * The file's leading bytes choose the decoder, and both decoders compare the size in the header
 * with the pixel limit before they allocate the pixel buffer. The messages found come back as
 * UTF-8 text.
 */
#include "platform/coreimage/QrDetector.h"

#include <png.h>
#include <zbar.h>

#include <csetjmp>
#include <cstdio>
#include <memory>

#include <jpeglib.h>

#include "platform/foundation/Url.h"

namespace platform {
namespace {

// zbar.h declares its C interface inside namespace zbar when read as C++.
using namespace zbar;

std::optional<GreyImage> decodePng(const Bytes& data, size_t maxPixels) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_memory(&image, data.data(), data.size())) return std::nullopt;
    // Widening to size_t first keeps the product from wrapping at 32 bits where size_t is wider.
    // 4096 x 4096 is exactly the default limit of 16777216 and passes; one more column fails.
    if (static_cast<size_t>(image.width) * image.height > maxPixels || image.width == 0 || image.height == 0) {
        png_image_free(&image);
        return std::nullopt;
    }
    // Has to be set before PNG_IMAGE_SIZE, which works out the buffer size from the format: one
    // byte a pixel here.
    image.format = PNG_FORMAT_GRAY;
    GreyImage grey{image.width, image.height, Bytes(PNG_IMAGE_SIZE(image))};
    // Transparent pixels are read over white, as a detector sees a page.
    png_color white{255, 255, 255};
    if (!png_image_finish_read(&image, &white, grey.pixels.data(), 0, nullptr)) {
        png_image_free(&image);
        return std::nullopt;
    }
    return grey;
}

// The manager comes first so that jpegFail can cast libjpeg's pointer to it back to the whole
// struct.
struct JpegError {
    jpeg_error_mgr manager;
    std::jmp_buf jump;
};

// libjpeg expects error_exit not to return, and its default ends the process; the jump goes back
// into decodeJpegInto instead.
void jpegFail(j_common_ptr info) {
    auto* error = reinterpret_cast<JpegError*>(info->err);
    std::longjmp(error->jump, 1);
}

void jpegQuiet(j_common_ptr, int) {}

// libjpeg reports faults by longjmp: nothing with a destructor lives in this frame
// between setjmp and the end of decoding.
bool decodeJpegInto(const Bytes& data, size_t maxPixels, GreyImage& out) {
    jpeg_decompress_struct info{};
    JpegError error{};
    info.err = jpeg_std_error(&error.manager);
    error.manager.error_exit = jpegFail;
    error.manager.emit_message = jpegQuiet;
    // Zero on the first pass; a later fault lands here with 1, and the decoder's memory is
    // released.
    if (setjmp(error.jump)) {
        jpeg_destroy_decompress(&info);
        return false;
    }
    jpeg_create_decompress(&info);
    jpeg_mem_src(&info, data.data(), static_cast<unsigned long>(data.size()));
    if (jpeg_read_header(&info, TRUE) != JPEG_HEADER_OK ||
        static_cast<size_t>(info.image_width) * info.image_height > maxPixels) {
        jpeg_destroy_decompress(&info);
        return false;
    }
    // Has to stand between reading the header, which sets a default, and starting decompression,
    // which uses it.
    info.out_color_space = JCS_GRAYSCALE;
    jpeg_start_decompress(&info);
    out.width = info.output_width;
    out.height = info.output_height;
    out.pixels.resize(static_cast<size_t>(out.width) * out.height);
    while (info.output_scanline < info.output_height) {
        JSAMPROW row = out.pixels.data() + static_cast<size_t>(info.output_scanline) * out.width;
        jpeg_read_scanlines(&info, &row, 1);
    }
    jpeg_finish_decompress(&info);
    jpeg_destroy_decompress(&info);
    return true;
}

// Each byte is its own code point, so 0x80 and above take two bytes: 0xE9 gives 0xC3 (0xC0 | 3)
// and 0xA9 (0x80 | 0x29).
std::string latin1ToUtf8(const std::string& bytes) {
    std::string out;
    for (unsigned char c : bytes) {
        if (c < 0x80) {
            out += static_cast<char>(c);
        } else {
            out += static_cast<char>(0xC0 | (c >> 6));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return out;
}

}  // namespace

std::optional<GreyImage> decodeGreyImage(const Bytes& data, size_t maxPixels) {
    static const unsigned char pngSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    if (data.size() >= 8 && std::equal(data.begin(), data.begin() + 8, pngSignature)) return decodePng(data, maxPixels);
    if (data.size() >= 3 && data[0] == 0xFF && data[1] == 0xD8 && data[2] == 0xFF) {
        GreyImage grey;
        if (decodeJpegInto(data, maxPixels, grey) && grey.width && grey.height) return grey;
    }
    return std::nullopt;
}

std::optional<std::vector<std::string>> QrDetector::detect(const Bytes& imageData) {
    auto grey = decodeGreyImage(imageData);
    if (!grey) return std::nullopt;
    std::unique_ptr<zbar_image_scanner_t, void (*)(zbar_image_scanner_t*)> scanner(zbar_image_scanner_create(),
                                                                                    zbar_image_scanner_destroy);
    // Order matters: every symbology off, then QR on; the other way round would switch QR off as
    // well.
    zbar_image_scanner_set_config(scanner.get(), ZBAR_NONE, ZBAR_CFG_ENABLE, 0);
    zbar_image_scanner_set_config(scanner.get(), ZBAR_QRCODE, ZBAR_CFG_ENABLE, 1);
    // The message's own bytes: the detector must not guess a text encoding.
    zbar_image_scanner_set_config(scanner.get(), ZBAR_QRCODE, ZBAR_CFG_BINARY, 1);
    std::unique_ptr<zbar_image_t, void (*)(zbar_image_t*)> image(zbar_image_create(), zbar_image_destroy);
    zbar_image_set_format(image.get(), zbar_fourcc('Y', '8', '0', '0'));
    zbar_image_set_size(image.get(), grey->width, grey->height);
    // The null handler leaves the pixels with grey, which is declared earlier and so outlives the
    // image.
    zbar_image_set_data(image.get(), grey->pixels.data(), grey->pixels.size(), nullptr);
    std::vector<std::string> messages;
    // No codes and a failed scan both end in an empty list, unlike the none given for an
    // unreadable image.
    if (zbar_scan_image(scanner.get(), image.get()) > 0) {
        for (const zbar_symbol_t* symbol = zbar_image_first_symbol(image.get()); symbol;
             symbol = zbar_symbol_next(symbol)) {
            std::string bytes(zbar_symbol_get_data(symbol), zbar_symbol_get_data_length(symbol));
            messages.push_back(isValidUtf8(bytes) ? bytes : latin1ToUtf8(bytes));
        }
    }
    return messages;
}

}  // namespace platform
