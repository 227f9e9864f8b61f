/*
 * Keeps an account's offline data in CSSecureStorage and builds the signed offline assertion.
 * Entry names are made from tenant, app, client and user, so writers, readers and removers meet
 * only when they pass the same four values. At storing, a biometric template takes over the hash
 * left at registration, so that hash must already be in the store. An assertion draws on the
 * account's sign counter, seed and key from PembloOfflineKeyManager, and a successful signature
 * also adds an entry to the account's log. No state is held in memory between calls.
 */
#include "auth-service-client/offline/PembloOfflineLocalDataManager.h"

#include "fido-authenticator/securestore/CSSecureStorage.h"
#include "auth-service-client/offline/PembloOfflineChecker.h"
#include "auth-service-client/offline/PembloOfflineKeyManager.h"
#include "auth-service-client/parameters/PembloConstants.h"
#include "auth-service-client/util/JsonText.h"
#include "platform/foundation/Clock.h"
#include "platform/foundation/KeyedArchive.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/TextEncoding.h"

namespace pemblo {

using fidoasm::CSSecureStorage;

namespace {

constexpr char kPembloOfflineLocalDataManagerTag[] = "PembloOfflineLocalDataManager";
// Used for archiving in saveLog and for unarchiving in readLogList, so both sides must keep the
// same text.
constexpr char kLogListType[] = "NSMutableArray<PembloOfflineLoggerData>";
// Must match the ending used by whoever writes the registration hash; otherwise no hash is found
// and biometric templates are skipped.
constexpr char kHashSuffix[] = "offline-biometrics-hash";

struct Account {
    std::string tenant, app, clientId, userId;
};

// The user id is read from "username", not "userId". A missing value becomes "" and the entry
// names are still built from what is left.
Account accountOf(const Json& params) {
    using M = PembloOfflineLocalDataManager;
    return {M::text(params, param::kTenant), M::text(params, param::kApp), M::text(params, param::kClientId),
            M::text(params, param::kUsername)};
}

// Only the first element counts. The empty check has to stand before the [0] access, and every
// unusable shape ends as "".
std::string firstTarget(const Json& params) {
    if (!params.is_object()) return "";
    auto it = params.find(param::kTargetAuthenticators);
    if (it == params.end() || !it->is_array() || it->empty() || !(*it)[0].is_string()) return "";
    return (*it)[0].get<std::string>();
}

// The two types that need a registration hash before they can be stored; records of other types
// are stored without one.
bool isBiometricType(const std::string& type) { return type == kOfflineFingerprint || type == kOfflineFaceId; }

// Swaps the two characters that differ in the URL alphabet and leaves any "=" in place. The bytes
// FB FF encode as "+/8=" and come out as "-_8=".
std::string paddedBase64Url(const Bytes& data) {
    std::string text = platform::base64Encode(data);
    for (char& c : text) {
        if (c == '/') c = '_';
        else if (c == '+') c = '-';
    }
    return text;
}

// The type of a record; a missing AppID becomes the bundle identifier.
std::string prepare(PembloOfflineTemplateInfo& info) {
    // Changes the caller's record, so the stored JSON carries the filled-in id too. It must run
    // before registrationHashNames, which begins each name with this id.
    if (!info.uafAppId()) info.setUafAppId(PembloOfflineChecker::getBundleId());
    return PembloOfflineChecker::convertUserVerificationTypeToOfflineAuthenticatorType(info.uafUsrVrfCd().value_or(""),
                                                                                       info.uafAaid());
}

// A missing entry, an unreadable archive and a value that is no array all give none. saveLog then
// begins a new list, while getLogDataListJson reports none.
std::optional<Json> readLogList(const std::string& name) {
    auto stored = CSSecureStorage::getData(name);
    if (!stored) return std::nullopt;
    auto list = platform::KeyedArchiver::unarchive(*stored, kLogListType);
    if (!list || !list->is_array()) return std::nullopt;
    return list;
}

}  // namespace

std::string PembloOfflineLocalDataManager::text(const Json& params, const char* key) {
    if (!params.is_object()) return "";
    auto it = params.find(key);
    return it != params.end() && it->is_string() ? it->get<std::string>() : std::string();
}

std::string PembloOfflineLocalDataManager::timeText() {
    const int64_t ms = platform::Clock::current().wallMs();
    int64_t seconds = ms / 1000;
    // Division truncates toward zero, so negative times need a step down to round to the earlier
    // second: -1500 gives -1, then -2, and the text "-2000". A time of 1700000001234 gives
    // "1700000001000".
    if (ms < 0 && ms % 1000 != 0) --seconds;
    return std::to_string(seconds * 1000);
}

// The one place that forms this name for storing, reading and removing; a changed order or suffix
// would leave existing entries out of reach. With "t", "a", "c", "u" and "offline-face" it is
// "tacuoffline-facetemplateInfoName".
std::string PembloOfflineLocalDataManager::templateInfoName(const std::string& tenant, const std::string& app,
                                                            const std::string& clientId, const std::string& userId,
                                                            const std::string& type) {
    return tenant + app + clientId + userId + type + "templateInfoName";
}

std::string PembloOfflineLocalDataManager::logName(const std::string& tenant, const std::string& app,
                                                   const std::string& clientId, const std::string& userId) {
    return tenant + app + clientId + userId + "LogName";
}

// All or nothing: one element that is no template info rejects the whole list. An empty array is
// valid and gives an empty vector, not none.
std::optional<std::vector<std::shared_ptr<PembloOfflineTemplateInfo>>>
PembloOfflineLocalDataManager::parseTemplateList(const std::string& list) {
    auto parsed = parseOutsideJson(list);
    if (!parsed || !parsed->is_array()) return std::nullopt;
    std::vector<std::shared_ptr<PembloOfflineTemplateInfo>> records;
    for (const auto& element : *parsed) {
        auto record = PembloOfflineTemplateInfo::fromDictionary(element);
        if (!record) return std::nullopt;
        records.push_back(record);
    }
    return records;
}

// Gives one or two names, in the order in which they are tried. Key id "-_8" yields a name with
// "-_8=" and then one with "-_8"; "AAAA" needs no padding, so both forms agree and one name
// remains. A key id that does not decode is used only as given.
std::vector<std::string> PembloOfflineLocalDataManager::registrationHashNames(const PembloOfflineTemplateInfo& info) {
    const std::string appId = info.uafAppId().value_or("");
    const std::string keyId = info.uafKeyId().value_or("");
    std::vector<std::string> names;
    // The authenticator names the entry by the padded form of the key id; the server sends
    // it unpadded.
    if (auto raw = platform::base64UrlDecode(keyId)) names.push_back(appId + paddedBase64Url(*raw) + kHashSuffix);
    const std::string asGiven = appId + keyId + kHashSuffix;
    if (names.empty() || names.front() != asGiven) names.push_back(asGiven);
    return names;
}

// Reads the whole list, appends one record and writes the list back. The time is taken here anew,
// so it can be later than the one in the assertion being logged.
bool PembloOfflineLocalDataManager::saveLog(const Json& params) {
    const Account a = accountOf(params);
    PembloOfflineLoggerData record;
    record.setUserId(a.userId);
    record.setTimeStamp(timeText());
    record.setTenant(a.tenant);
    record.setApp(a.app);
    record.setServiceId(text(params, param::kServiceId));
    record.setTargetAuthenticator(firstTarget(params));
    record.setClientId(a.clientId);
    // The server reads the transaction data here, not the transaction hash.
    record.setTransactionIdHash(text(params, param::kTxData));
    const std::string name = logName(a.tenant, a.app, a.clientId, a.userId);
    Json list = readLogList(name).value_or(Json::array());
    list.push_back(record.toDictionary());
    return CSSecureStorage::storeData(name, platform::KeyedArchiver::archivedData(kLogListType, list));
}

// Reading leaves the log in the store; it goes away through removeLogDataList or
// removeOfflineAllInfo.
std::optional<std::string> PembloOfflineLocalDataManager::getLogDataListJson(const Json& params) {
    const Account a = accountOf(params);
    auto list = readLogList(logName(a.tenant, a.app, a.clientId, a.userId));
    if (!list) return std::nullopt;
    return platform::json::compact(*list);
}

bool PembloOfflineLocalDataManager::removeLogDataList(const Json& params) {
    const Account a = accountOf(params);
    return CSSecureStorage::removeData(logName(a.tenant, a.app, a.clientId, a.userId));
}

// The type comes from the argument, not from "targetAuthenticators". An entry that no longer
// parses as a template info counts as absent.
bool PembloOfflineLocalDataManager::isExistTemplateInfo(const Json& params, const std::string& offlinePolicyName) {
    const Account a = accountOf(params);
    auto stored = CSSecureStorage::getData(templateInfoName(a.tenant, a.app, a.clientId, a.userId, offlinePolicyName));
    if (!stored) return false;
    auto parsed = parseOutsideJson(platform::textOf(*stored));
    return parsed && PembloOfflineTemplateInfo::fromDictionary(*parsed) != nullptr;
}

// A missing entry and an unreadable one both give nullptr. Without a usable target, the type part
// of the entry name is empty.
std::shared_ptr<PembloOfflineTemplateInfo> PembloOfflineLocalDataManager::getTemplateInfo(const Json& params) {
    const Account a = accountOf(params);
    auto stored = CSSecureStorage::getData(templateInfoName(a.tenant, a.app, a.clientId, a.userId, firstTarget(params)));
    if (!stored) return nullptr;
    auto parsed = parseOutsideJson(platform::textOf(*stored));
    return parsed ? PembloOfflineTemplateInfo::fromDictionary(*parsed) : nullptr;
}

// Each record is handled by itself once the list has parsed: a biometric one without a hash is
// passed over and the rest are still stored. Entries are named by type, so of two records with the
// same type the later one stays.
void PembloOfflineLocalDataManager::storeOfflineTemplateInfoList(const std::string& list, const std::string& tenant,
                                                                 const std::string& app, const std::string& clientId,
                                                                 const std::string& userId) {
    auto records = parseTemplateList(list);
    if (!records) {
        platform::logWarning(kPembloOfflineLocalDataManagerTag, "The offline template list does not parse; nothing stored");
        return;
    }
    for (const auto& record : *records) {
        const std::string type = prepare(*record);
        if (isBiometricType(type)) {
            std::optional<Bytes> digest;
            std::string found;
            for (const auto& name : registrationHashNames(*record)) {
                digest = CSSecureStorage::getData(name);
                // An empty value counts as no hash, and the search goes on to the next name.
                if (digest && !digest->empty()) {
                    found = name;
                    break;
                }
            }
            // Tests the name and not the digest, because after a failed search the digest may
            // still hold an empty value from the last try.
            if (found.empty()) {
                platform::logWarning(kPembloOfflineLocalDataManagerTag, "No registration hash for an offline " + type + " template; skipped");
                continue;
            }
            // Has to happen before toDictionary below, or the stored JSON would lack the hash.
            record->setTemplateHash(platform::base64UrlEncode(*digest));
            // The hash moves into the record. Passing the same list again finds no hash, so the
            // record is skipped and the entry stored earlier stays as it was.
            CSSecureStorage::removeData(found);
        }
        CSSecureStorage::storeData(templateInfoName(tenant, app, clientId, userId, type),
                                   platform::bytesOf(platform::json::compact(record->toDictionary())));
    }
}

// Takes the same kind of list as storeOfflineTemplateInfoList and derives the same types and names
// from it. The result is true in every case, even for a list that does not parse, so it does not
// confirm a removal.
bool PembloOfflineLocalDataManager::removeTemplateInfo(const std::string& tenant, const std::string& app,
                                                       const std::string& clientId, const std::string& userId,
                                                       const std::string& removeInfo) {
    auto records = parseTemplateList(removeInfo);
    if (!records) return true;
    for (const auto& record : *records) {
        const std::string type = prepare(*record);
        if (isBiometricType(type)) {
            // A hash is still there if its template was never stored, and either form of the name
            // may have been used, so both are removed.
            for (const auto& name : registrationHashNames(*record)) CSSecureStorage::removeData(name);
        }
        CSSecureStorage::removeData(templateInfoName(tenant, app, clientId, userId, type));
    }
    return true;
}

bool PembloOfflineLocalDataManager::removeOfflineKeyInfo(const std::string& tenant, const std::string& app,
                                                         const std::string& clientId, const std::string& userId) {
    // Both removals run before the results are joined; calling them inside the && would leave the
    // seed in place whenever the key removal fails.
    const bool key = PembloOfflineKeyManager::removeOfflineKey(tenant, app, clientId, userId);
    const bool seed = PembloOfflineKeyManager::removeOfflineSeed(tenant, app, clientId, userId);
    return key && seed;
}

bool PembloOfflineLocalDataManager::removeOfflineAllInfo(const std::string& tenant, const std::string& app,
                                                         const std::string& clientId, const std::string& userId) {
    removeOfflineKeyInfo(tenant, app, clientId, userId);
    CSSecureStorage::removeData(logName(tenant, app, clientId, userId));
    // Has to list every offline type, since entries are removed by exact name; a new type left out
    // here would keep its template info. The results of the removals do not count.
    for (const char* type : {kOfflineFaceId, kOfflineFace, kOfflineVoice, kOfflineFaceVoice, kOfflineFingerprint,
                             kOfflinePasscode}) {
        CSSecureStorage::removeData(templateInfoName(tenant, app, clientId, userId, type));
    }
    return true;
}

// Signs the HMAC of time and transaction id hash, keyed with the seed, followed by the user id and
// the counter in decimal. For user "u1" and counter 7 the signed bytes are the HMAC bytes, then
// "u1", then "7". The order is part of what a verifier must rebuild.
std::optional<std::string> PembloOfflineLocalDataManager::makeOfflineAssertionWithRuvAvizadidud(
    const Json& params, const std::string& targetOfflineAuthenticators) {
    const Account a = accountOf(params);
    const std::string key = PembloOfflineKeyManager::keyText(a.tenant, a.app, a.clientId, a.userId);
    // Taken once, because the same text goes into the HMAC and into the record's timeStamp.
    const std::string time = timeText();
    // Used up even when no assertion follows, so that a value is never signed twice.
    const int32_t counter = PembloOfflineKeyManager::getSignCounter(key);
    auto seedBytes = PembloOfflineKeyManager::getOfflineSeed(a.tenant, a.app, a.clientId, a.userId);
    // The seed is handed to hmacSha as text, so bytes that are not valid UTF-8 are refused like a
    // missing seed.
    if (!seedBytes || seedBytes->empty() || !platform::decodeText(*seedBytes, platform::TextEncoding::Utf8)) {
        platform::logWarning(kPembloOfflineLocalDataManagerTag, "No offline seed; no assertion");
        return std::nullopt;
    }
    const std::string transactionIdHash = text(params, param::kTransactionIdHash);
    Bytes signedBytes = PembloOfflineKeyManager::hmacSha(time + transactionIdHash, platform::textOf(*seedBytes));
    const Bytes user = platform::bytesOf(a.userId);
    const Bytes count = platform::bytesOf(std::to_string(counter));
    signedBytes.insert(signedBytes.end(), user.begin(), user.end());
    signedBytes.insert(signedBytes.end(), count.begin(), count.end());
    auto signature = PembloOfflineKeyManager::signData(key, signedBytes);
    if (!signature) {
        platform::logWarning(kPembloOfflineLocalDataManagerTag, "The offline key did not sign; no assertion");
        return std::nullopt;
    }
    // Logged only once a signature exists. The result is ignored, so a failed log write does not
    // hold back the assertion.
    saveLog(params);
    PembloOfflineAssertion assertion;
    assertion.setTimeStamp(time);
    assertion.setUserId(a.userId);
    assertion.setSignCount(counter);
    assertion.setTransactionIdHash(transactionIdHash);
    assertion.setDeviceId(text(params, param::kDeviceId));
    assertion.setSignature(paddedBase64Url(*signature));
    assertion.setTargetAuthenticator(targetOfflineAuthenticators);
    assertion.setKeyProtection(std::string("1"));
    // The signature is already base64url text inside the JSON, so a reader decodes twice: first
    // the record, then the signature.
    return paddedBase64Url(platform::bytesOf(platform::json::compact(assertion.toDictionary())));
}

}  // namespace pemblo
