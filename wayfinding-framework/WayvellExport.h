#pragma once

// The framework's shared library is built with hidden visibility: only what carries this mark
// (the facade and its delegate protocols) is seen by the programs that link it.
#if defined(WAYVELL_BUILDING_FRAMEWORK)
#define WAYVELL_EXPORT __attribute__((visibility("default")))
#else
#define WAYVELL_EXPORT
#endif
