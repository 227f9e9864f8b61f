// zlib, for the images the platform encodes and decodes, the authenticators' icons and the
// positioning library's archives: none of them is needed before the first page.
#include <zlib.h>

#include "platform/lazy/LazyLibrary.h"

namespace {
constinit platform::LazyLibrary zlibLibrary{VELMORA_SONAME_ZLIB};
}  // namespace

VELMORA_LAZY(zlibLibrary, int, compress2,
             (Bytef * dest, uLongf* destLen, const Bytef* source, uLong sourceLen, int level),
             (dest, destLen, source, sourceLen, level))
VELMORA_LAZY(zlibLibrary, uLong, compressBound, (uLong sourceLen), (sourceLen))
VELMORA_LAZY(zlibLibrary, uLong, crc32, (uLong crc, const Bytef* buf, uInt len), (crc, buf, len))
VELMORA_LAZY(zlibLibrary, int, deflate, (z_streamp strm, int flush), (strm, flush))
VELMORA_LAZY(zlibLibrary, uLong, deflateBound, (z_streamp strm, uLong sourceLen), (strm, sourceLen))
VELMORA_LAZY(zlibLibrary, int, deflateEnd, (z_streamp strm), (strm))
VELMORA_LAZY(zlibLibrary, int, deflateInit2_,
             (z_streamp strm, int level, int method, int windowBits, int memLevel, int strategy, const char* version,
              int stream_size),
             (strm, level, method, windowBits, memLevel, strategy, version, stream_size))
VELMORA_LAZY(zlibLibrary, int, inflate, (z_streamp strm, int flush), (strm, flush))
VELMORA_LAZY(zlibLibrary, int, inflateEnd, (z_streamp strm), (strm))
VELMORA_LAZY(zlibLibrary, int, inflateInit_, (z_streamp strm, const char* version, int stream_size),
             (strm, version, stream_size))
