/*
 * Builds PNG and JPEG images in memory, so tests get encoded bytes without image files. The PNG
 * goes through the platform's encoder, the JPEG straight through libjpeg.
 */
#pragma once
#include <jpeglib.h>

#include <cstdlib>
#include <vector>

#include "platform/ui/ImageCodec.h"

namespace tavro::testing {

inline platform::Bytes rgbPng(uint32_t width, uint32_t height) {
    platform::RgbPixels pixels{width, height, std::vector<uint8_t>(size_t(width) * height * 3)};
    // Values wrap at 256, so the pixels vary: index 36 gives 252, index 37 gives 3.
    for (size_t i = 0; i < pixels.rgb.size(); ++i) pixels.rgb[i] = static_cast<uint8_t>(i * 7);
    return *platform::encodePng(pixels);
}

// A JPEG of one colour, as a server would send a floor picture.
inline platform::Bytes rgbJpeg(uint32_t width, uint32_t height) {
    jpeg_compress_struct info;
    jpeg_error_mgr error;
    info.err = jpeg_std_error(&error);
    jpeg_create_compress(&info);
    unsigned char* out = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&info, &out, &size);
    info.image_width = width;
    info.image_height = height;
    info.input_components = 3;
    info.in_color_space = JCS_RGB;
    // The defaults depend on in_color_space, so it is set first.
    jpeg_set_defaults(&info);
    jpeg_start_compress(&info, TRUE);
    std::vector<uint8_t> row(size_t(width) * 3, 0x40);
    while (info.next_scanline < height) {
        JSAMPROW rows[1] = {row.data()};
        jpeg_write_scanlines(&info, rows, 1);
    }
    // Flushes the remaining data and settles out and size, so the copy comes after it.
    jpeg_finish_compress(&info);
    platform::Bytes bytes(out, out + size);
    jpeg_destroy_compress(&info);
    // libjpeg allocated this buffer with malloc, and destroying the compressor does not release
    // it.
    std::free(out);
    return bytes;
}

}  // namespace tavro::testing
