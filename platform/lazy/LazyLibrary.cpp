#include "platform/lazy/LazyLibrary.h"

#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>

namespace platform {

void* LazyLibrary::handle() {
    std::call_once(once_, [this] {
        // Local: the library's names stay out of the global scope, where another library
        // (the real web engine's SQLite or ICU) would otherwise find them first.
        handle_ = ::dlopen(soname_, RTLD_NOW | RTLD_LOCAL);
        if (!handle_) {
            const char* why = ::dlerror();
            std::fprintf(stderr, "velmora: cannot load %s: %s\n", soname_, why ? why : "unknown error");
            std::abort();
        }
    });
    return handle_;
}

void* LazyLibrary::symbol(const char* name) {
    void* library = handle();
    void* found = ::dlsym(library, name);
    if (!found) {
        std::fprintf(stderr, "velmora: %s has no %s\n", soname_, name);
        std::abort();
    }
    return found;
}

}  // namespace platform
