// The authentication request a server sent, read again after the server answered 211503 to
// build the silent local deregistration. Whatever it holds, what comes out is one
// deregistration (never the request's own operation) naming only aaids and key ids that the
// request's accepted policy carried.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <set>
#include <string>

#include "auth-service-client/manager/PembloManager.h"

namespace {

// Every text of the accepted policies' "aaid" and "keyIDs" lists in the request.
void policyTexts(const std::string& text, std::set<std::string>& aaids, std::set<std::string>& keyIds) {
    // Input of the wrong shape ends or skips the walk without failing, since the fuzzed text need
    // not be a proper request. A text missed here only makes the caller's check stricter, because
    // names are looked up in these sets.
    const auto outer = platform::json::parseObject(text);
    if (!outer || !outer->contains("uafProtocolMessage") || !(*outer)["uafProtocolMessage"].is_string()) return;
    // The operations are JSON text held inside a JSON string, so they need a second parse.
    const auto operations = platform::json::parse((*outer)["uafProtocolMessage"].get<std::string>());
    if (!operations || !operations->is_array()) return;
    for (const auto& operation : *operations) {
        if (!operation.is_object() || !operation.contains("policy") || !operation["policy"].is_object()) continue;
        // Without an "accepted" member this gives null, which the array check below skips.
        const auto& accepted = operation["policy"].value("accepted", platform::Json());
        if (!accepted.is_array()) continue;
        // Policies nest two deep: groups, then criteria. From [[{"aaid": ["A"], "keyIDs": ["k1",
        // 7]}]] the sets gain "A" and "k1"; the number is passed over.
        for (const auto& group : accepted) {
            if (!group.is_array()) continue;
            for (const auto& criteria : group) {
                if (!criteria.is_object()) continue;
                for (const auto& [key, into] : {std::pair<const char*, std::set<std::string>*>{"aaid", &aaids},
                                                {"keyIDs", &keyIds}}) {
                    const auto list = criteria.find(key);
                    if (list == criteria.end() || !list->is_array()) continue;
                    for (const auto& value : *list)
                        if (value.is_string()) into->insert(value.get<std::string>());
                }
            }
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    const auto message = pemblo::PembloManager::localDeregistrationFor(text);
    if (!message) return 0;
    const auto outer = platform::json::parseObject(*message);
    if (!outer || !outer->contains("uafProtocolMessage") || !(*outer)["uafProtocolMessage"].is_string()) std::abort();
    const auto operations = platform::json::parse((*outer)["uafProtocolMessage"].get<std::string>());
    if (!operations || !operations->is_array() || operations->size() != 1) std::abort();
    const platform::Json& operation = (*operations)[0];
    if (!operation["header"].is_object() || operation["header"].value("op", "") != "Dereg") std::abort();
    const platform::Json& authenticators = operation["authenticators"];
    // An empty list fails too: when there is no key to name, the expected result is no message at
    // all, which returned above.
    if (!authenticators.is_array() || authenticators.empty()) std::abort();
    std::set<std::string> aaids, keyIds;
    // Collected from the input itself and not from the message, so the check does not lean on the
    // manager's own reading of the policy.
    policyTexts(text, aaids, keyIds);
    for (const auto& entry : authenticators) {
        if (!entry.is_object() || !entry["aaid"].is_string() || !entry["keyID"].is_string()) std::abort();
        // Each text is looked up in its own set, so an aaid from one criteria beside a key id from
        // another passes; the pairing is not checked.
        if (!aaids.count(entry["aaid"].get<std::string>()) || !keyIds.count(entry["keyID"].get<std::string>())) {
            std::abort();
        }
    }
    return 0;
}
