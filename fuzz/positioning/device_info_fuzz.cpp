// The device-information record comes in Bluetooth advertisements from any device nearby:
// whatever the bytes, reading must stay inside them, and what is stored is one address of 17
// characters under "major_minor" of a listed major.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "positioning/Scanner/TavroBleService.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static auto service = [] {
        auto s = tavro::TavroBleService::make(nullptr);
        s->addAttendanceMajor(60003);
        s->addAttendanceMajor(1);
        return s;
    }();
    service->parseDeviceInfo(std::vector<uint8_t>(data, data + size));
    for (const auto& [key, mac] : service->getDeviceInfoList())
        if (mac.size() != 17 || (key.rfind("60003_", 0) != 0 && key.rfind("1_", 0) != 0)) std::abort();
    return 0;
}
