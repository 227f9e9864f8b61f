#pragma once
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "fido-client/UafMessages.h"
#include "platform/foundation/Json.h"

// Which of the ASM's authenticators may serve a request: the disallowed ones are removed,
// then every accepted group the rest satisfy becomes one matched group.
namespace fidoclient {

// Basic full attestation: the type recorded until an attestation-type test picks another.
inline constexpr int16_t kAttestationBasicFull = 0x3E07;

// What a match recorded for one AAID.
class ZOR_FIDO_MatchedInfo {
public:
    FIDOCLIENT_PROPERTY(int16_t, attestationType, setAttestationType);
    // Transaction dictionaries the match accepted, or none.
    FIDOCLIENT_PROPERTY(std::optional<Json>, transactions, setTransactions);
    FIDOCLIENT_PROPERTY(std::optional<std::vector<std::string>>, keyIdList, setKeyIdList);
};

// One accepted group the device satisfies.
class ZOR_FIDO_MatchedAuthenticators {
public:
    // Appends the description and records the match under its AAID (a later match of the
    // same AAID replaces the record). Nothing happens without a description.
    ZOR_FIDO_MatchedAuthenticators& add(const std::shared_ptr<ZOR_FIDO_AuthenticatorInfo>& info,
                                        int16_t attestationType, const std::optional<Json>& transactions,
                                        const std::shared_ptr<ZOR_FIDO_MatchCriteria>& matchCriteria);
    // Records an empty match.
    ZOR_FIDO_MatchedAuthenticators& add(const std::shared_ptr<ZOR_FIDO_AuthenticatorInfo>& info);
    ZOR_FIDO_MatchedAuthenticators& add(const std::shared_ptr<ZOR_FIDO_AuthenticatorInfo>& info,
                                        const std::optional<Json>& transactions,
                                        const std::optional<std::vector<std::string>>& keyIdList);

    size_t size() const { return mAuthenticatorInfoList.size(); }
    AuthenticatorInfoList getAuthenticatorInfoSet() const { return mAuthenticatorInfoList; }
    // What was recorded for the description's AAID: key ids or none, the type or 0,
    // transactions or none.
    std::optional<std::vector<std::string>> getkeIdList(const ZOR_FIDO_AuthenticatorInfo& info) const;
    int16_t getAttestationType(const ZOR_FIDO_AuthenticatorInfo& info) const;
    std::optional<Json> getTransactions(const ZOR_FIDO_AuthenticatorInfo& info) const;

    AuthenticatorInfoList mAuthenticatorInfoList;
    std::map<std::string, std::shared_ptr<ZOR_FIDO_MatchedInfo>> mMatchedAuthenticatorInfo;

private:
    ZOR_FIDO_MatchedAuthenticators& record(const std::shared_ptr<ZOR_FIDO_AuthenticatorInfo>& info,
                                           std::shared_ptr<ZOR_FIDO_MatchedInfo> matched);
    std::shared_ptr<ZOR_FIDO_MatchedInfo> recordFor(const ZOR_FIDO_AuthenticatorInfo& info) const;
};

using MatchedAuthenticatorsList = std::vector<std::shared_ptr<ZOR_FIDO_MatchedAuthenticators>>;

// Evaluates one criterion against one description.
class ZOR_FIDO_PolicyMatcher {
public:
    explicit ZOR_FIDO_PolicyMatcher(std::string appID = "");

    // The criterion and, when transactions are given, the transaction test.
    bool match(const std::shared_ptr<ZOR_FIDO_AuthenticatorInfo>& info,
               const std::shared_ptr<ZOR_FIDO_MatchCriteria>& criteria, const std::optional<Json>& transactionList);
    bool match(const std::shared_ptr<ZOR_FIDO_AuthenticatorInfo>& info,
               const std::shared_ptr<ZOR_FIDO_MatchCriteria>& criteria);
    // Whether the criterion's members are a permitted combination.
    bool validate(bool withAaids) const;

    bool aaidMatch();
    bool keyIdMatch();
    bool attachmentMatch();
    bool extsMatch();
    bool vendorIdMatch();
    bool userVerificationMatch();
    bool keyProtectionMatch();
    bool matcherProtectionMatch();
    bool tcDisplayMatch();
    bool supprotedAuthAlgsMatch();
    bool supportedSchemesMatch();
    bool preferredAttestationTypesMatch();

    // True when at least one transaction fits the description's display.
    bool matchTransaction(const ZOR_FIDO_AuthenticatorInfo& info, const Json& transactionList);
    bool checkTcDescriptor(const PngList& descriptors, const fidoasm::ZOR_FIDO_Transaction& transaction) const;
    // True when one of the key ids is registered for this matcher's AppID in the ASM's
    // GetRegistrations answer.
    bool getMatchKeyId(const Json& registrations, const std::vector<std::string>& keyIds) const;
    static bool isEmpty(const std::optional<Json>& list);

    FIDOCLIENT_PROPERTY(std::string, appID, setAppID);
    FIDOCLIENT_PROPERTY(bool, isTransaction, setIsTransaction);
    FIDOCLIENT_PROPERTY(int16_t, matchedAttestationType, setMatchedAttestationType);
    FIDOCLIENT_PROPERTY(std::optional<Json>, matchedTransactions, setMatchedTransactions);
    FIDOCLIENT_PROPERTY(std::shared_ptr<ZOR_FIDO_AuthenticatorInfo>, authenticatorInfo, setAuthenticatorInfo);
    FIDOCLIENT_PROPERTY(std::shared_ptr<ZOR_FIDO_MatchCriteria>, matchCriteria, setMatchCriteria);
};

// Made for one filtering: one AppID and the request's transactions.
class ZOR_FIDO_PolicyEngine {
public:
    ZOR_FIDO_PolicyEngine(const std::string& appID, std::optional<Json> transactionList);

    MatchedAuthenticatorsList getAvailableAuthenticators(const AuthenticatorInfoList& infos,
                                                         const std::shared_ptr<ZOR_FIDO_Policy>& policy);
    AuthenticatorInfoList removeDisallowedAuthenticators(const AuthenticatorInfoList& infos,
                                                         const CriteriaList& disallowed);
    MatchedAuthenticatorsList matchAcceptedAuthenticators(const AuthenticatorInfoList& candidates,
                                                          const CriteriaGroups& accepted);

    ZOR_FIDO_PolicyMatcher& policyMatcher() { return policyMatcher_; }
    const std::optional<Json>& transactionList() const { return transactionList_; }
    const AuthenticatorInfoList& disallowedArray() const { return disallowedArray_; }

private:
    ZOR_FIDO_PolicyMatcher policyMatcher_;
    std::optional<Json> transactionList_;
    AuthenticatorInfoList disallowedArray_;
};

}  // namespace fidoclient
