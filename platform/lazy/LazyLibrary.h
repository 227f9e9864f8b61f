#pragma once
// A system library that serves one feature (the encrypted database, text segmentation, image
// decoding, the network) is loaded when that feature is first used, not by the loader at
// start: the program maps and relocates only what its first page needs.
//
// Each such library has a file here that defines the functions our code calls, with the
// library's own names and signatures (checked against its header): each looks the real one up
// once and calls it. The binaries that call the library link `platform_lazy` instead of the
// library; a call our code makes that has no definition here fails the link, and gets a line.
#include <mutex>

namespace platform {

class LazyLibrary {
public:
    // `soname` is what the loader is asked for (the library's SONAME, found at configure time).
    explicit constexpr LazyLibrary(const char* soname) : soname_(soname) {}
    LazyLibrary(const LazyLibrary&) = delete;
    LazyLibrary& operator=(const LazyLibrary&) = delete;

    // The library's function `name`, loading the library on the first call. A library or a
    // function that is missing ends the program, as the loader would have at start.
    void* symbol(const char* name);

    const char* soname() const { return soname_; }

private:
    void* handle();

    const char* soname_;
    std::once_flag once_;
    void* handle_ = nullptr;
};

}  // namespace platform

#define VELMORA_LAZY_TEXT_(x) #x
#define VELMORA_LAZY_TEXT(x) VELMORA_LAZY_TEXT_(x)

// VELMORA_LAZY(library, return type, name, (parameters), (arguments)): defines `name` to
// call the library's own `name`. The name is macro-expanded first (ICU's names carry its
// version), so the text looked up is the symbol's.
#define VELMORA_LAZY(library, type, name, parameters, arguments)                                  \
    extern "C" type name parameters {                                                             \
        using Function = type(*) parameters;                                                      \
        static const Function real = reinterpret_cast<Function>((library).symbol(VELMORA_LAZY_TEXT(name))); \
        return real arguments;                                                                    \
    }
