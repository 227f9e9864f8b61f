// The UAF request text reaches the client from the relying party's page. A request that is
// taken is a 1.0 operation of a known kind with a username within bounds; its policy runs
// through the policy engine against a device's authenticators without a fault.
#include <string>

#include "fido-authenticator/asm/AsmValues.h"
#include "fido-client/Policy.h"
#include "fido-client/UafJson.h"
#include "fido-client/UafMessages.h"
#include "fuzz/fido-client/FuzzDevice.h"
#include "fuzz/platform/FuzzSupport.h"

using namespace fidoclient;
using fuzzing::require;
using platform::Json;

namespace {

size_t utf16Units(const std::string& text) {
    size_t units = 0;
    for (unsigned char c : text) {
        if ((c & 0xC0) != 0x80) ++units;  // one per sequence start
        if (c >= 0xF0) ++units;           // four-byte sequences are surrogate pairs
    }
    return units;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzzing::quietLogs();
    const std::string text(reinterpret_cast<const char*>(data), size);

    ZOR_FIDO_OperationHeader::fromJson(text);
    ZOR_FIDO_AsmJsonDataParsing::asmJsonParsing(text);

    if (!ZOR_FIDO_JsonDataParsing().jsonParsing(text)) return 0;
    const auto item = ZOR_FIDO_JsonDataParsing::getUafdataItem();
    require(item != nullptr, "a taken request has its item");
    require(item->getMajor() == 1 && item->getMinor() == 0, "a taken request is a 1.0 operation");
    const auto op = item->getOp();
    require(op && (*op == "Reg" || *op == "Auth" || *op == "Dereg"), "a taken request is a known operation");
    if (const auto username = item->getUsername()) require(utf16Units(*username) <= 128, "username within bounds");

    const auto policy = ZOR_FIDO_Policy::newBuilder(item->getAccepted(), item->getDisallowed());
    ZOR_FIDO_PolicyEngine engine(item->getAppID().value_or(""), item->getTransation());
    for (const auto& group : engine.getAvailableAuthenticators(fuzzing::fuzzDevice(), policy))
        for (const auto& info : group->getAuthenticatorInfoSet()) require(info != nullptr, "matched entries exist");
    return 0;
}
