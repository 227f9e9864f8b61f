// libpng, for PNG images that pages send (QR codes).
#include <png.h>

#include "platform/lazy/LazyLibrary.h"

namespace {
// Constant initialization makes this object ready before static constructors in other files run,
// whatever their order.
constinit platform::LazyLibrary pngLibrary{VELMORA_SONAME_PNG};
}  // namespace

// A read begins with this call and ends in png_image_finish_read; png_image_free releases a read
// abandoned between them.
VELMORA_LAZY(pngLibrary, int, png_image_begin_read_from_memory, (png_imagep image, png_const_voidp data, size_t size),
             (image, data, size))
VELMORA_LAZY(pngLibrary, int, png_image_finish_read,
             (png_imagep image, png_const_colorp background, void* buffer, png_int_32 stride, void* colormap),
             (image, background, buffer, stride, colormap))
VELMORA_LAZY(pngLibrary, void, png_image_free, (png_imagep image), (image))
