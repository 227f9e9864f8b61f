#pragma once

// g++ 12 at -O2 and above reports a false -Wrestrict inside the standard library's string
// insert when a literal is put before a temporary string ("N" + std::to_string(id)): the copy
// it inlines cannot overlap (GCC bug 105651, fixed in later releases). These two bracket such
// a statement and silence that one warning there alone; other compilers see nothing.
#if defined(__GNUC__) && !defined(__clang__)
#define VELMORA_FALSE_RESTRICT_BEGIN _Pragma("GCC diagnostic push") _Pragma("GCC diagnostic ignored \"-Wrestrict\"")
#define VELMORA_FALSE_RESTRICT_END _Pragma("GCC diagnostic pop")
#else
#define VELMORA_FALSE_RESTRICT_BEGIN
#define VELMORA_FALSE_RESTRICT_END
#endif
