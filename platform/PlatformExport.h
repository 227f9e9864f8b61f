#pragma once

// The platform library is built with hidden visibility: only what carries this mark is seen by
// the binaries that link it (the program, the framework, the modules, tests, benchmarks and
// fuzz programs). A class that another binary uses is marked whole (its members, vtable and
// type information go with it); a free function is marked on its declaration. Everything else
// stays inside the library, which keeps the loader's work at start small.
#define PLATFORM_EXPORT __attribute__((visibility("default")))
