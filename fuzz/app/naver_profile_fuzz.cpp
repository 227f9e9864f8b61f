// A reply of the Naver profile service. Properties: a profile has three non-blank fields,
// and the same fields written back as a reply read as the same profile.
#include <cstddef>
#include <cstdint>
#include <string>

#include "app/SNSOAuth/SNSOauthManager.h"
#include "app/VelmoraUtil.h"
#include "fuzz/platform/FuzzSupport.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool quiet = (fuzzing::quietLogs(), true);
    (void)quiet;
    const std::string_view body(reinterpret_cast<const char*>(data), size);
    const auto reply = app::readNaverProfile(200, body);
    if (reply.kind != app::NaverProfileReply::Kind::Profile) return 0;
    for (const auto* field : {&reply.id, &reply.name, &reply.email})
        if (app::VelmoraUtil::isBlank(*field)) __builtin_trap();
    const platform::Json again = {{"resultcode", "00"},
                                  {"response", {{"id", reply.id}, {"name", reply.name}, {"email", reply.email}}}};
    const auto second = app::readNaverProfile(200, again.dump());
    if (second.kind != reply.kind || second.id != reply.id || second.name != reply.name || second.email != reply.email)
        __builtin_trap();
    return 0;
}
