#pragma once
#include <string>
#include <type_traits>
#include <typeinfo>

#include "platform/PlatformExport.h"

namespace platform {

class ViewController;

// The SHA-256 of the text's UTF-8 bytes as 64 lower-case hexadecimal digits.
PLATFORM_EXPORT std::string sha256Convert(const std::string& text);

// The plain class name of a type: no namespaces, no template arguments' namespaces touched.
PLATFORM_EXPORT std::string className(const std::type_info& type);

// A controller's plain class name, as it declares it.
PLATFORM_EXPORT std::string className(const ViewController& controller);

// The plain class name of an object's dynamic type.
template <class T>
    requires(!std::is_base_of_v<ViewController, T>)
std::string className(const T& object) {
    return className(typeid(object));
}

}  // namespace platform
