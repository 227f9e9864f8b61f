// libjpeg, for JPEG images that pages send (pictures, QR codes).
#include <cstdio>
#include <jpeglib.h>

#include "platform/lazy/LazyLibrary.h"

namespace {
// One handle shared by the wrappers below. It is initialised at compile time, so it costs nothing
// at start and is ready for any caller.
constinit platform::LazyLibrary jpegLibrary{VELMORA_SONAME_JPEG};
}  // namespace

// A decode uses these in order: error manager, create, source, header, start, scanlines, finish,
// destroy. The error manager comes first because creation may already report through it.
// jpeg_CreateDecompress is what the header's jpeg_create_decompress macro calls, adding the
// header's version and structure size for the library to check.
VELMORA_LAZY(jpegLibrary, jpeg_error_mgr*, jpeg_std_error, (jpeg_error_mgr * error), (error))
VELMORA_LAZY(jpegLibrary, void, jpeg_CreateDecompress, (j_decompress_ptr info, int version, size_t size),
             (info, version, size))
VELMORA_LAZY(jpegLibrary, void, jpeg_destroy_decompress, (j_decompress_ptr info), (info))
VELMORA_LAZY(jpegLibrary, void, jpeg_mem_src, (j_decompress_ptr info, const unsigned char* data, unsigned long size),
             (info, data, size))
VELMORA_LAZY(jpegLibrary, int, jpeg_read_header, (j_decompress_ptr info, boolean requireImage), (info, requireImage))
VELMORA_LAZY(jpegLibrary, boolean, jpeg_start_decompress, (j_decompress_ptr info), (info))
VELMORA_LAZY(jpegLibrary, JDIMENSION, jpeg_read_scanlines, (j_decompress_ptr info, JSAMPARRAY rows, JDIMENSION count),
             (info, rows, count))
VELMORA_LAZY(jpegLibrary, boolean, jpeg_finish_decompress, (j_decompress_ptr info), (info))
