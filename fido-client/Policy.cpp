/*
 * Decides which authenticators can serve a request under a policy of disallowed criteria and
 * accepted groups. The engine drives a single matcher, trying criteria against candidates and
 * collecting the matches of each group in one record object. The matcher keeps the pair under test
 * and the outcome of the last match in its members, so results have to be read before the next
 * match. Removal of disallowed authenticators comes first because the ones it finds are remembered
 * and later lower the number of matches a group needs. A criterion that names key ids can make the
 * matcher query the ASM.
 */
#include "fido-client/Policy.h"

#include <algorithm>

#include "fido-authenticator/asm/AsmRequest.h"
#include "fido-client/ClientState.h"
#include "fido-client/FidoStatus.h"
#include "fido-client/OperationBase.h"

namespace fidoclient {

namespace {

// Once either mask carries this bit, overlapping is not enough: userVerificationMatch then accepts
// only equal masks, or a criterion of 0.
constexpr uint64_t kUserVerifyAll = 0x400;

template <class T>
bool contains(const std::vector<T>& list, const T& value) {
    return std::find(list.begin(), list.end(), value) != list.end();
}

template <class T>
bool absentOrEmpty(const std::optional<std::vector<T>>& list) {
    // On the criterion side this means "no constraint" and the test passes. On the authenticator
    // side, as in extsMatch, it means nothing is offered and the test fails.
    return !list || list->empty();
}

// A criterion of 0 constrains nothing. Otherwise one shared bit is enough: 0x6 against 0x4 meets
// in 0x4, while 0x6 against 0x8 has no common bit and fails.
bool masksMeet(uint64_t criterion, uint64_t authenticator) {
    return criterion == 0 || (criterion & authenticator) != 0;
}

}  // namespace

// --- ZOR_FIDO_MatchedAuthenticators ---------------------------------------------------------

ZOR_FIDO_MatchedAuthenticators& ZOR_FIDO_MatchedAuthenticators::record(
    const std::shared_ptr<ZOR_FIDO_AuthenticatorInfo>& info, std::shared_ptr<ZOR_FIDO_MatchedInfo> matched) {
    if (!info) return *this;
    // The list grows with every recorded match while the map holds one entry per AAID, so size()
    // counts matches, not distinct AAIDs. matchAcceptedAuthenticators relies on that count.
    mAuthenticatorInfoList.push_back(info);
    // A description without AAID has nothing to be found by later; it is listed all the same.
    if (info->aaid()) mMatchedAuthenticatorInfo[*info->aaid()] = std::move(matched);
    return *this;
}

ZOR_FIDO_MatchedAuthenticators& ZOR_FIDO_MatchedAuthenticators::add(
    const std::shared_ptr<ZOR_FIDO_AuthenticatorInfo>& info, int16_t attestationType,
    const std::optional<Json>& transactions, const std::shared_ptr<ZOR_FIDO_MatchCriteria>& matchCriteria) {
    auto matched = std::make_shared<ZOR_FIDO_MatchedInfo>();
    matched->setAttestationType(attestationType);
    matched->setTransactions(transactions);
    // The criterion's whole key id list is stored, not just the id that was found registered.
    if (matchCriteria) matched->setKeyIdList(matchCriteria->keyIDs());
    return record(info, std::move(matched));
}

ZOR_FIDO_MatchedAuthenticators& ZOR_FIDO_MatchedAuthenticators::add(
    const std::shared_ptr<ZOR_FIDO_AuthenticatorInfo>& info) {
    return record(info, std::make_shared<ZOR_FIDO_MatchedInfo>());
}

ZOR_FIDO_MatchedAuthenticators& ZOR_FIDO_MatchedAuthenticators::add(
    const std::shared_ptr<ZOR_FIDO_AuthenticatorInfo>& info, const std::optional<Json>& transactions,
    const std::optional<std::vector<std::string>>& keyIdList) {
    auto matched = std::make_shared<ZOR_FIDO_MatchedInfo>();
    matched->setTransactions(transactions);
    matched->setKeyIdList(keyIdList);
    return record(info, std::move(matched));
}

// Common lookup behind the three getters. A null result covers both a description without AAID and
// an AAID that was never recorded, and each getter turns it into its own "nothing" value.
std::shared_ptr<ZOR_FIDO_MatchedInfo> ZOR_FIDO_MatchedAuthenticators::recordFor(
    const ZOR_FIDO_AuthenticatorInfo& info) const {
    if (!info.aaid()) return nullptr;
    auto it = mMatchedAuthenticatorInfo.find(*info.aaid());
    return it == mMatchedAuthenticatorInfo.end() ? nullptr : it->second;
}

std::optional<std::vector<std::string>> ZOR_FIDO_MatchedAuthenticators::getkeIdList(
    const ZOR_FIDO_AuthenticatorInfo& info) const {
    auto matched = recordFor(info);
    return matched ? matched->keyIdList() : std::nullopt;
}

int16_t ZOR_FIDO_MatchedAuthenticators::getAttestationType(const ZOR_FIDO_AuthenticatorInfo& info) const {
    auto matched = recordFor(info);
    return matched ? matched->attestationType() : 0;
}

std::optional<Json> ZOR_FIDO_MatchedAuthenticators::getTransactions(const ZOR_FIDO_AuthenticatorInfo& info) const {
    auto matched = recordFor(info);
    return matched ? matched->transactions() : std::nullopt;
}

// --- ZOR_FIDO_PolicyMatcher -----------------------------------------------------------------

ZOR_FIDO_PolicyMatcher::ZOR_FIDO_PolicyMatcher(std::string appID) { appID_ = std::move(appID); }

// An absent value, a JSON null and an empty container all count as no list, so callers need not
// tell them apart.
bool ZOR_FIDO_PolicyMatcher::isEmpty(const std::optional<Json>& list) {
    return !list || list->is_null() || list->empty();
}

// The criterion is tested first, and the transactions are looked at only when it holds. The subset
// that fits is left in matchedTransactions_ for the engine to record.
bool ZOR_FIDO_PolicyMatcher::match(const std::shared_ptr<ZOR_FIDO_AuthenticatorInfo>& info,
                                   const std::shared_ptr<ZOR_FIDO_MatchCriteria>& criteria,
                                   const std::optional<Json>& transactionList) {
    isTransaction_ = !isEmpty(transactionList);
    if (!match(info, criteria)) return false;
    if (isTransaction_) return info && matchTransaction(*info, *transactionList);
    return true;
}

bool ZOR_FIDO_PolicyMatcher::match(const std::shared_ptr<ZOR_FIDO_AuthenticatorInfo>& info,
                                   const std::shared_ptr<ZOR_FIDO_MatchCriteria>& criteria) {
    // The single tests read these members instead of taking arguments, so both must be set, and be
    // non-null, before any of them runs.
    authenticatorInfo_ = info;
    matchCriteria_ = criteria;
    if (!info || !criteria) return false;
    const bool withAaids = !absentOrEmpty(criteria->aaid());
    if (!validate(withAaids)) return false;
    // A criterion with AAIDs takes this short route, since validate has already refused it if it
    // also carried the members tested below. aaidMatch stands before keyIdMatch so that the ASM is
    // not queried for an authenticator the AAID list excludes.
    if (withAaids) return aaidMatch() && keyIdMatch() && attachmentMatch() && extsMatch();
    // keyIdMatch passes at once here because validate refuses key ids without AAIDs.
    // preferredAttestationTypesMatch comes last as it writes matchedAttestationType_, which should
    // change only when everything else fits.
    return vendorIdMatch() && keyIdMatch() && userVerificationMatch() && keyProtectionMatch() &&
           matcherProtectionMatch() && attachmentMatch() && tcDisplayMatch() && supprotedAuthAlgsMatch() &&
           supportedSchemesMatch() && preferredAttestationTypesMatch();
}

bool ZOR_FIDO_PolicyMatcher::validate(bool withAaids) const {
    if (!matchCriteria_) return false;
    const ZOR_FIDO_MatchCriteria& c = *matchCriteria_;
    if (withAaids) {
        // The lists are tested for presence, not content, so even an empty vendorID list makes a
        // criterion with AAIDs invalid. Key ids, the attachment hint and extensions may accompany
        // AAIDs.
        return !(c.vendorID() || c.userVerification() != 0 || c.keyProtection() != 0 || c.matcherProtection() != 0 ||
                 c.tcDisplay() != 0 || c.attestationTypes() || c.authenticationAlgorithms() || c.assertionSchemes());
    }
    if (c.keyIDs()) return false;
    // Both lists must be present, but an empty one is allowed and then constrains nothing in its
    // own test.
    return c.authenticationAlgorithms() && c.assertionSchemes();
}

bool ZOR_FIDO_PolicyMatcher::aaidMatch() {
    const auto& wanted = matchCriteria_->aaid();
    if (!wanted) return true;
    const auto& aaid = authenticatorInfo_->aaid();
    return aaid && contains(*wanted, *aaid);
}

bool ZOR_FIDO_PolicyMatcher::vendorIdMatch() {
    const auto& vendors = matchCriteria_->vendorID();
    if (absentOrEmpty(vendors)) return true;
    // An AAID is "VVVV#MMMM"; anything shorter names no vendor.
    const auto& aaid = authenticatorInfo_->aaid();
    if (!aaid || aaid->size() < 4) return false;
    // For "ABCD#1234" the text looked up is "ABCD". The comparison is exact, so letter case
    // matters.
    return contains(*vendors, aaid->substr(0, 4));
}

// Asks the ASM for the registrations of this one authenticator index and looks for any of the
// wanted key ids in the answer. No output, a non-zero error code or an unparsable answer all count
// as no match.
bool ZOR_FIDO_PolicyMatcher::keyIdMatch() {
    const auto& keyIds = matchCriteria_->keyIDs();
    if (absentOrEmpty(keyIds)) return true;
    auto request = fidoasm::ZOR_FIDO_AsmRequestBuilder::builder(
        "GetRegistrations", std::make_shared<ZOR_FIDO_AsmVersion>(), authenticatorInfo_->authenticatorIndex(), nullptr,
        std::nullopt, ZOR_FIDO_ClientState::callerId());
    auto collector = ZOR_FIDO_AsmDelegate::runSynchronously(*request, ZOR_FIDO_ClientState::callerId());
    std::optional<Bytes> out = collector->requestOut();
    if (!out || collector->errorCode() != 0) return false;
    std::optional<Json> registrations = platform::json::parseObject(platform::textOf(*out));
    if (!registrations || registrations->empty()) return false;
    return getMatchKeyId(*registrations, *keyIds);
}

bool ZOR_FIDO_PolicyMatcher::getMatchKeyId(const Json& registrations, const std::vector<std::string>& keyIds) const {
    auto data = registrations.find("responseData");
    if (data == registrations.end() || !data->is_object()) return false;
    auto appRegs = data->find("appRegs");
    if (appRegs == data->end() || !appRegs->is_array()) return false;
    // Entries that are malformed or belong to another AppID are passed over. The first entry with
    // this matcher's AppID decides the result: either one of its key ids is wanted or the answer
    // is false, and later entries are not read.
    for (const Json& entry : *appRegs) {
        if (!entry.is_object()) continue;
        auto appID = entry.find("appID");
        if (appID == entry.end() || !appID->is_string() || appID->get<std::string>() != appID_) continue;
        auto registered = entry.find("keyIDs");
        if (registered == entry.end() || !registered->is_array()) return false;
        for (const auto& keyId : keyIds) {
            for (const Json& candidate : *registered) {
                if (candidate.is_string() && candidate.get<std::string>() == keyId) return true;
            }
        }
        return false;
    }
    return false;
}

bool ZOR_FIDO_PolicyMatcher::userVerificationMatch() {
    const uint64_t c = matchCriteria_->userVerification();
    const uint64_t a = authenticatorInfo_->userVerification();
    // With c = 0x2 and a = 0x6 the shared bit 0x2 gives a match. With c = 0x6 and a = 0x406 the
    // masks overlap too, but kUserVerifyAll is set on one side and they differ, so the match
    // fails.
    if (c == 0 || a == c) return true;
    if ((a & kUserVerifyAll) != 0 || (c & kUserVerifyAll) != 0) return false;
    return (a & c) != 0;
}

bool ZOR_FIDO_PolicyMatcher::keyProtectionMatch() {
    // Going through uint16_t keeps the low 16 bits only. A signed value of -32768 becomes 0x8000
    // instead of filling all upper bits when widened to 64 bits, which would create false
    // overlaps.
    return masksMeet(static_cast<uint16_t>(matchCriteria_->keyProtection()), authenticatorInfo_->keyProtection());
}

bool ZOR_FIDO_PolicyMatcher::matcherProtectionMatch() {
    return masksMeet(static_cast<uint16_t>(matchCriteria_->matcherProtection()),
                     authenticatorInfo_->matcherProtection());
}

bool ZOR_FIDO_PolicyMatcher::tcDisplayMatch() {
    return masksMeet(static_cast<uint16_t>(matchCriteria_->tcDisplay()), authenticatorInfo_->tcDisplay());
}

bool ZOR_FIDO_PolicyMatcher::attachmentMatch() {
    return masksMeet(matchCriteria_->attachmentHint(), authenticatorInfo_->attachmentHint());
}

bool ZOR_FIDO_PolicyMatcher::supprotedAuthAlgsMatch() {
    const auto& algorithms = matchCriteria_->authenticationAlgorithms();
    if (absentOrEmpty(algorithms)) return true;
    // contains deduces one type from both arguments, so the value has to be widened to the int64_t
    // of the list's elements.
    return contains(*algorithms, static_cast<int64_t>(authenticatorInfo_->authenticationAlgorithm()));
}

bool ZOR_FIDO_PolicyMatcher::supportedSchemesMatch() {
    const auto& schemes = matchCriteria_->assertionSchemes();
    if (absentOrEmpty(schemes)) return true;
    const auto& scheme = authenticatorInfo_->assertionScheme();
    return scheme && contains(*schemes, *scheme);
}

bool ZOR_FIDO_PolicyMatcher::preferredAttestationTypesMatch() {
    const auto& wanted = matchCriteria_->attestationTypes();
    if (absentOrEmpty(wanted)) return true;
    const auto& offered = authenticatorInfo_->attestationTypes();
    if (absentOrEmpty(offered)) return false;
    // The criterion's order decides, not the authenticator's. Wanted {0x3E08, 0x3E07} against
    // offered {0x3E07, 0x3E08} selects 0x3E08.
    for (int64_t type : *wanted) {
        for (uint16_t candidate : *offered) {
            if (static_cast<int64_t>(candidate) == type) {
                matchedAttestationType_ = static_cast<int16_t>(type);
                return true;
            }
        }
    }
    return false;
}

bool ZOR_FIDO_PolicyMatcher::extsMatch() {
    const auto& exts = matchCriteria_->exts();
    if (isEmpty(exts)) return true;
    const auto& supported = authenticatorInfo_->supportedExtensionIDs();
    if (absentOrEmpty(supported)) return false;
    if (!exts->is_array()) return true;
    for (const Json& extension : *exts) {
        // Only an entry carrying fail_if_unknown can cause a refusal; it needs a string id that
        // the authenticator lists. Other entries are optional and skipped.
        if (!extension.is_object() || !extension.contains("fail_if_unknown")) continue;
        auto id = extension.find("id");
        if (id == extension.end() || !id->is_string() || !contains(*supported, id->get<std::string>())) return false;
    }
    return true;
}

bool ZOR_FIDO_PolicyMatcher::matchTransaction(const ZOR_FIDO_AuthenticatorInfo& info, const Json& transactionList) {
    const auto& contentType = info.tcDisplayContentType();
    if (!contentType || contentType->empty()) return false;
    Json accepted = Json::array();
    if (transactionList.is_array()) {
        for (const Json& entry : transactionList) {
            if (!entry.is_object()) continue;
            auto transaction = fidoasm::ZOR_FIDO_TransactionBuilder::builderFromDictionary(entry);
            if (!transaction || transaction->contentType() != *contentType) continue;
            // An equal content type is enough except for PNG, where the authenticator must also
            // have a display descriptor equal to the transaction's. What is kept is the original
            // dictionary, not the parsed object.
            if (*contentType != "image/png" || checkTcDescriptor(info.tcDisplayPNGCharacteristics(), *transaction)) {
                accepted.push_back(entry);
            }
        }
    }
    if (accepted.empty()) {
        // Clears what an earlier authenticator's match may have left behind.
        matchedTransactions_ = std::nullopt;
        return false;
    }
    matchedTransactions_ = std::move(accepted);
    return true;
}

bool ZOR_FIDO_PolicyMatcher::checkTcDescriptor(const PngList& descriptors,
                                               const fidoasm::ZOR_FIDO_Transaction& transaction) const {
    const auto& wanted = transaction.tcDisplayPNGCharacteristics();
    if (!wanted) return false;
    // Comparing the dictionary forms tests the descriptors by value, since the two sides are
    // separate objects. A descriptor has to agree in its whole dictionary, not just in size.
    const Json wantedForm = wanted->toDictionary();
    for (const auto& descriptor : descriptors) {
        if (descriptor && descriptor->toDictionary() == wantedForm) return true;
    }
    return false;
}

// --- ZOR_FIDO_PolicyEngine -------------------------------------------------------------------

ZOR_FIDO_PolicyEngine::ZOR_FIDO_PolicyEngine(const std::string& appID, std::optional<Json> transactionList)
    : policyMatcher_(appID), transactionList_(std::move(transactionList)) {
    // A criterion with AAIDs never runs the attestation-type test, so a type must be in place
    // before the first match is recorded.
    policyMatcher_.setMatchedAttestationType(kAttestationBasicFull);
}

MatchedAuthenticatorsList ZOR_FIDO_PolicyEngine::getAvailableAuthenticators(
    const AuthenticatorInfoList& infos, const std::shared_ptr<ZOR_FIDO_Policy>& policy) {
    logFido("[ZOR_FIDO_Policy getAvailableAuthenticators]");
    if (!policy) return {};
    AuthenticatorInfoList candidates = infos;
    // This has to run before the accepted groups are matched, because it fills disallowedArray_,
    // which the group count below reads.
    if (!policy->getDisallowedList().empty()) {
        candidates = removeDisallowedAuthenticators(infos, policy->getDisallowedList());
    }
    return matchAcceptedAuthenticators(candidates, policy->getAcceptedGroups());
}

AuthenticatorInfoList ZOR_FIDO_PolicyEngine::removeDisallowedAuthenticators(const AuthenticatorInfoList& infos,
                                                                            const CriteriaList& disallowed) {
    AuthenticatorInfoList remaining = infos;
    for (const auto& criteria : disallowed) {
        // Walks infos while erasing from remaining, so the erase cannot invalidate the loop's
        // iterators. Erasing compares shared pointers, that is, object identity and not AAID.
        for (const auto& info : infos) {
            if (!policyMatcher_.match(info, criteria)) continue;
            remaining.erase(std::remove(remaining.begin(), remaining.end(), info), remaining.end());
            disallowedArray_.push_back(info);
        }
    }
    return remaining;
}

MatchedAuthenticatorsList ZOR_FIDO_PolicyEngine::matchAcceptedAuthenticators(const AuthenticatorInfoList& candidates,
                                                                             const CriteriaGroups& accepted) {
    logFido("[ZOR_FIDO_Policy matchAcceptedAuthenticators]");
    MatchedAuthenticatorsList groups;
    for (const auto& group : accepted) {
        if (group.empty()) continue;
        auto record = std::make_shared<ZOR_FIDO_MatchedAuthenticators>();
        bool matched = false;
        long waived = 0;
        for (const auto& criteria : group) {
            for (const auto& candidate : candidates) {
                if (!policyMatcher_.match(candidate, criteria, transactionList_)) continue;
                // The matcher's results are copied into the record right away, because the next
                // call to match may overwrite them.
                record->add(candidate, policyMatcher_.matchedAttestationType(), policyMatcher_.matchedTransactions(),
                            criteria);
                matched = true;
            }
            for (const auto& entry : disallowedArray_) {
                // Uses the overload without transactions: a disallowed authenticator lowers the
                // required count by the criterion alone, whatever it can display.
                if (policyMatcher_.match(entry, criteria)) ++waived;
            }
        }
        // Two criteria with one candidate each give 2 - 0 == 2. If one of them is met only by a
        // single disallowed entry, 2 - 1 == 1 still holds. The matched flag keeps out a group with
        // nothing left, where 1 - 1 == 0 would equal an empty record. Signed arithmetic lets the
        // difference go below zero instead of wrapping around.
        if (matched && static_cast<long>(group.size()) - waived == static_cast<long>(record->size())) {
            groups.push_back(record);
        }
    }
    return groups;
}

}  // namespace fidoclient
