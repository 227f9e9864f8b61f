/*
 * Describes the members of the three offline records as tables of name, kind and whether the
 * member is optional. Each table is a function-local static, built on the first call, so the
 * returned reference stays valid afterwards.
 */
#include "auth-service-client/offline/PembloOfflineRecords.h"

namespace pemblo {

namespace {
using K = PembloProRecord::Kind;
// Named values for the last column of the tables, where a bare true or false would not tell its
// meaning.
constexpr bool kOpt = true;
constexpr bool kReq = false;
}  // namespace

// Only the key id and the verification code are marked required.
const std::vector<PembloProRecord::Field>& PembloOfflineTemplateInfo::fields() {
    static const std::vector<Field> table{{"uafAppId", K::Text, kOpt},
                                          {"uafKeyId", K::Text, kReq},
                                          {"uafUsrVrfCd", K::Text, kReq},
                                          {"uafAaid", K::Text, kOpt},
                                          {"templateHash", K::Text, kOpt}};
    return table;
}

const std::vector<PembloProRecord::Field>& PembloOfflineLoggerData::fields() {
    static const std::vector<Field> table{
        {"userId", K::Text, kOpt},      {"timeStamp", K::Text, kOpt},           {"tenant", K::Text, kOpt},
        {"app", K::Text, kOpt},         {"serviceId", K::Text, kOpt},           {"targetAuthenticator", K::Text, kOpt},
        {"clientId", K::Text, kOpt},    {"transactionIdHash", K::Text, kOpt}};
    return table;
}

// The name "signCount" must equal the one that signCount() and setSignCount() use; it is the only
// integer member.
const std::vector<PembloProRecord::Field>& PembloOfflineAssertion::fields() {
    static const std::vector<Field> table{
        {"timeStamp", K::Text, kOpt}, {"signCount", K::Integer, kReq},         {"signature", K::Text, kOpt},
        {"transactionIdHash", K::Text, kOpt}, {"userId", K::Text, kOpt},       {"deviceId", K::Text, kOpt},
        {"targetAuthenticator", K::Text, kOpt}, {"keyProtection", K::Text, kOpt}};
    return table;
}

}  // namespace pemblo
