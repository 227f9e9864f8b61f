// Policies (accepted groups and disallowed criteria) come inside the relying party's
// request. Any JSON the readers take runs through the policy engine without a fault, and
// every matched authenticator is one of the device's and none that a disallowed
// criterion removed.
#include <algorithm>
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

// The input is {"accepted": ..., "disallowed": ..., "transaction": ...}, each part optional.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzzing::quietLogs();
    const AuthenticatorInfoList& infos = fuzzing::fuzzDevice();
    const auto input = platform::json::parseObject(fuzzing::textOf(data, size));
    if (!input) return 0;

    const auto acceptedJson = input->find("accepted");
    const auto disallowedJson = input->find("disallowed");
    const auto transactionJson = input->find("transaction");
    std::optional<CriteriaGroups> accepted;
    if (acceptedJson != input->end()) accepted = ZOR_FIDO_JsonDataParsing::getAccpeptedList(*acceptedJson);
    std::optional<CriteriaList> disallowed;
    if (disallowedJson != input->end()) disallowed = ZOR_FIDO_JsonDataParsing::getDisallowedList(*disallowedJson);
    std::optional<Json> transactions;
    if (transactionJson != input->end()) transactions = *transactionJson;

    const auto policy = ZOR_FIDO_Policy::newBuilder(accepted, disallowed);
    policy->toDictionary();
    ZOR_FIDO_PolicyEngine engine("https://rp.example/app", transactions);
    const auto groups = engine.getAvailableAuthenticators(infos, policy);
    const auto& banned = engine.disallowedArray();
    for (const auto& group : groups) {
        for (const auto& info : group->getAuthenticatorInfoSet()) {
            require(std::find(infos.begin(), infos.end(), info) != infos.end(), "matched entries are the device's");
            require(std::find(banned.begin(), banned.end(), info) == banned.end(),
                    "a disallowed authenticator is never matched");
        }
    }
    return 0;
}
