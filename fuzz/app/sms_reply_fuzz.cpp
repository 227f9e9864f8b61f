// The portal's identity-verification answers: the key answer, "3100" and "3110". Property:
// a decoded answer written back and read again is the same record.
#include <cstddef>
#include <cstdint>
#include <string>

#include "app/SMSVerification/SMSVerification.h"
#include "fuzz/platform/FuzzSupport.h"

namespace {

// Compares the two dictionaries, not the body, so whatever the first reading drops or normalises
// is no failure; only what the record itself writes must survive a second reading. A body that
// does not read as this record ends the check quietly.
template <class Record>
void roundTrip(const platform::Bytes& body) {
    auto first = app::QZClassConverter::toObject<Record>(body);
    if (!first) return;
    const auto written = app::QZClassConverter::toDictionary(*first);
    auto second = app::QZClassConverter::toObject<Record>(written);
    if (!second || app::QZClassConverter::toDictionary(*second) != written) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool quiet = (fuzzing::quietLogs(), true);
    (void)quiet;
    const platform::Bytes body(data, data + size);
    // Each record type tries the same bytes on its own, so a body one refuses still reaches the
    // others.
    roundTrip<app::QZSMSResponse>(body);
    roundTrip<app::QZSMSConfirmResponse>(body);
    roundTrip<app::QZSMSRequest>(body);
    if (auto value = platform::json::parse(std::string_view(reinterpret_cast<const char*>(data), size))) {
        // Built only to run the constructor on a key taken from the input.
        if (auto key = app::publicKeyOfAnswer(*value)) app::RSAManager manager(*key);
    }
    return 0;
}
