#pragma once
#include <memory>
#include <optional>
#include <string>

#include "platform/ui/Image.h"

namespace wayvell {

// The framework's own resources (marker images): the folder "WayvellFramework.bundle" beside
// the shared library, else the one named by VELMORA_WAYVELL_RESOURCES, else the source tree's.
class FrameworkResources {
public:
    static std::string folder();
    // Tests point the framework at another folder; empty goes back to the default.
    static void setFolderForTesting(const std::string& folder);
    // A plain file name of the folder; none when missing.
    static std::optional<std::string> path(const std::string& name);
    // A PNG of the folder; none when missing or not a PNG.
    static std::shared_ptr<platform::Image> image(const std::string& name);
};

}  // namespace wayvell
