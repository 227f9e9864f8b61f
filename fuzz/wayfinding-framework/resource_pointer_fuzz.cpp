// The version pointer lies in Documents, where a crash or anything else may have damaged it.
// Whatever it holds, the folder it yields is one plain name of an existing folder under the
// resource root: never a path that leads elsewhere.
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz/platform/FuzzSupport.h"
#include "platform/foundation/ApplicationHome.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/Log.h"
#include "wayfinding-framework/engine/WV_CommonUtil.h"

using fuzzing::require;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool ready = [] {
        platform::Log::setMinimumLevel(platform::LogLevel::Error);
        platform::ApplicationHome::setPath(fuzzing::makeTempFolder());
        const std::string root = wayvell::WV_CommonUtil::resourceRoot();
        platform::fs::createDirectory(platform::fs::joinPath(root, "v-1"), true);
        return true;
    }();
    (void)ready;
    require(platform::fs::writeFile(wayvell::WV_CommonUtil::resourcePointerPath(), platform::Bytes(data, data + size)),
            "the pointer is written");
    auto pointer = wayvell::WV_CommonUtil::readResourcePointer();
    if (!pointer) return 0;
    require(pointer->folder == "v-1", "the pointer names only the existing folder");
    return 0;
}
