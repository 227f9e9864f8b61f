// zbar, the QR detector. Its header declares the C interface inside namespace zbar when read
// as C++; the definitions go there too (C linkage: the same functions).
#include <zbar.h>

#include "platform/lazy/LazyLibrary.h"

namespace {
// Constant initialization keeps this usable during other files' static construction, and all the
// zbar functions below go through this one object.
constinit platform::LazyLibrary zbarLibrary{VELMORA_SONAME_ZBAR};
}  // namespace

namespace zbar {
// Functions without parameters still need both lists, so the second pair of brackets stays, though
// empty. A scan takes a scanner and an image: format, size and data are set on the image before
// zbar_scan_image, then zbar_image_first_symbol and zbar_symbol_next walk the results until null.
// The symbols belong to the image, so their text must be copied out before zbar_image_destroy.
VELMORA_LAZY(zbarLibrary, zbar_image_scanner_t*, zbar_image_scanner_create, (), ())
VELMORA_LAZY(zbarLibrary, void, zbar_image_scanner_destroy, (zbar_image_scanner_t * scanner), (scanner))
VELMORA_LAZY(zbarLibrary, int, zbar_image_scanner_set_config,
             (zbar_image_scanner_t * scanner, zbar_symbol_type_t symbology, zbar_config_t config, int value),
             (scanner, symbology, config, value))
VELMORA_LAZY(zbarLibrary, int, zbar_scan_image, (zbar_image_scanner_t * scanner, zbar_image_t* image),
             (scanner, image))
VELMORA_LAZY(zbarLibrary, zbar_image_t*, zbar_image_create, (), ())
VELMORA_LAZY(zbarLibrary, void, zbar_image_destroy, (zbar_image_t * image), (image))
VELMORA_LAZY(zbarLibrary, void, zbar_image_set_format, (zbar_image_t * image, unsigned long format), (image, format))
VELMORA_LAZY(zbarLibrary, void, zbar_image_set_size, (zbar_image_t * image, unsigned width, unsigned height),
             (image, width, height))
VELMORA_LAZY(zbarLibrary, void, zbar_image_set_data,
             (zbar_image_t * image, const void* data, unsigned long size, zbar_image_cleanup_handler_t* cleanup),
             (image, data, size, cleanup))
VELMORA_LAZY(zbarLibrary, const zbar_symbol_t*, zbar_image_first_symbol, (const zbar_image_t* image), (image))
VELMORA_LAZY(zbarLibrary, const zbar_symbol_t*, zbar_symbol_next, (const zbar_symbol_t* symbol), (symbol))
VELMORA_LAZY(zbarLibrary, const char*, zbar_symbol_get_data, (const zbar_symbol_t* symbol), (symbol))
VELMORA_LAZY(zbarLibrary, unsigned int, zbar_symbol_get_data_length, (const zbar_symbol_t* symbol), (symbol))
}  // namespace zbar
