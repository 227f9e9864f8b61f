/*
 * Describes three fixed authenticators as JSON, turns each into an info object through the
 * authenticator side's own builder, and hands out a constant reference to the list. The list is
 * built on the first call and kept, so every input in a run meets the same device.
 */
#pragma once
// The authenticators of a device the client's fuzz targets match policies against: two
// fingerprint keys and one with a transaction display.
#include "fido-authenticator/asm/AsmValues.h"
#include "fido-client/Policy.h"

namespace fuzzing {

inline const fidoclient::AuthenticatorInfoList& fuzzDevice() {
    static const fidoclient::AuthenticatorInfoList infos = [] {
        using platform::Json;
        fidoclient::AuthenticatorInfoList list;
        int index = 0;
        for (const char* aaid : {"7E2A#2300", "7E2A#2350", "0C11#0001"}) {
            // Braced lists are evaluated left to right, so index++ has already run when tcDisplay
            // is worked out: the entries are numbered 0, 1, 2 but compare as 1, 2, 3, and only the
            // last gets the display. Moving authenticatorIndex below tcDisplay would leave none
            // with one.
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
    }();
    return infos;
}

}  // namespace fuzzing
