/*
 * Turns text into a SHA-256 hex digest, and types into readable names without their outer
 * namespaces.
 */
#include "platform/maker/MakerUtil.h"

#include <cxxabi.h>

#include <cstdlib>
#include <memory>

#include "platform/crypto/Crypto.h"
#include "platform/foundation/Base64.h"
#include "platform/ui/ViewController.h"

namespace platform {

std::string sha256Convert(const std::string& text) { return hexEncode(crypto::sha256(bytesOf(text))); }

std::string className(const std::type_info& type) {
    int status = 0;
    // The demangler allocates its result with malloc, so std::free has to release it.
    std::unique_ptr<char, void (*)(void*)> demangled(abi::__cxa_demangle(type.name(), nullptr, nullptr, &status),
                                                     std::free);
    std::string name = (status == 0 && demangled) ? demangled.get() : type.name();
    // Drop the namespaces of the outer name only ("app::VelmoraViewController").
    auto templateStart = name.find('<');
    // In "app::Box<ns::Item>" the search is bounded by the "<" at 8, so the "::" at 3 is the one
    // found and "Box<ns::Item>" remains.
    auto searchEnd = templateStart == std::string::npos ? name.size() : templateStart;
    auto lastScope = name.rfind("::", searchEnd);
    if (lastScope != std::string::npos && lastScope < searchEnd) name = name.substr(lastScope + 2);
    return name;
}

std::string className(const ViewController& controller) { return controller.className(); }

}  // namespace platform
