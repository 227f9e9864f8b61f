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
#include "fuzz/platform/FuzzSupport.h"

using namespace fidoclient;
using fuzzing::require;
using platform::Json;

namespace {

AuthenticatorInfoList device() {
    AuthenticatorInfoList list;
    int index = 0;
    for (const char* aaid : {"7E2A#2300", "7E2A#2350", "0C11#0001"}) {
        Json entry{{"authenticatorIndex", index++},
                   {"asmVersions", Json::array({Json{{"major", 1}, {"minor", 0}}})},
                   {"isUserEnrolled", true},
                   {"aaid", aaid},
                   {"assertionScheme", "UAFV1TLV"},
                   {"authenticationAlgorithm", 1},
                   {"attestationTypes", Json::array({0x3E07})},
                   {"userVerification", 2},
                   {"keyProtection", 2},
                   {"matcherProtection", 2},
                   {"attachmentHint", 1},
                   {"tcDisplay", index == 3 ? 1 : 0},
                   {"tcDisplayContentType", "text/plain"}};
        list.push_back(fidoasm::ZOR_FIDO_AuthenticatorInfoBuilder::builderFromDictionary(entry));
    }
    return list;
}

}  // namespace

// The input is {"accepted": ..., "disallowed": ..., "transaction": ...}, each part optional.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzzing::quietLogs();
    static const AuthenticatorInfoList infos = device();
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
