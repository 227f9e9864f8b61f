/*
 * Declares the mutable records that carry a UAF exchange from parsed request to written response.
 * Static factories give out shared records: a header and policy go into a request, and assertions
 * are later gathered into a response. Nested parts offer toDictionary(), which yields a Json
 * value, while whole messages offer toJson(), which yields optional text. State is held through
 * shared pointers, so a setter called on a header, policy or criteria record is seen by every
 * holder of it. The operation header goes further, as one of them is current for the whole
 * process.
 */
#pragma once
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "fido-authenticator/asm/AsmValues.h"
#include "platform/foundation/Json.h"

// The records of the UAF protocol messages that the client reads and writes.
namespace fidoclient {

using platform::Json;
using fidoasm::ZOR_FIDO_AsmVersion;
using fidoasm::ZOR_FIDO_AuthenticatorInfo;
using fidoasm::ZOR_FIDO_DisplayPNGCharacteristicsDescriptor;
using fidoasm::ZOR_FIDO_Extension;

// A field with a getter of its name and a setter "set" + Name.
#define FIDOCLIENT_PROPERTY(Type, name, setter)              \
public:                                                      \
    const Type& name() const { return name##_; }             \
    void setter(Type value) { name##_ = std::move(value); }  \
                                                             \
private:                                                     \
    Type name##_ {}

using PngList = std::vector<std::shared_ptr<ZOR_FIDO_DisplayPNGCharacteristicsDescriptor>>;
using ExtensionList = std::vector<std::shared_ptr<ZOR_FIDO_Extension>>;
using VersionList = std::vector<std::shared_ptr<ZOR_FIDO_AsmVersion>>;
using AuthenticatorInfoList = std::vector<std::shared_ptr<ZOR_FIDO_AuthenticatorInfo>>;

// A message of the protocol. Neither operation is required: a record without a JSON form
// gives no text, and no record checks anything in validate().
class ZOR_FIDO_Message {
public:
    // Virtual because build() hands out records as shared_ptr to this base, and code holding only
    // the base may be what destroys them.
    virtual ~ZOR_FIDO_Message() = default;
    // An empty optional means there is no text form, which differs from an empty string. Records
    // that don't override this, such as the match criteria, the policy and the channel binding,
    // give nullopt even where they have a toDictionary() of their own.
    virtual std::optional<std::string> toJson() const { return std::nullopt; }
    // Returning normally says nothing about the content: a record with every field absent passes
    // too. Code that needs a field must test for it itself.
    virtual void validate() const {}
};

// Something that makes a message from an object holding its fields.
class ZOR_FIDO_Builder {
public:
    // Lets a concrete builder be destroyed properly through a pointer to this interface.
    virtual ~ZOR_FIDO_Builder() = default;
    // The values come from the `fields` argument, and the method is const, so the object it is
    // called on serves as the maker and not as the implied source. A builder that was filled in
    // has to be passed explicitly, even to itself.
    virtual std::shared_ptr<ZOR_FIDO_Message> build(const ZOR_FIDO_Builder& fields) const = 0;
};

// UAF OperationHeader. Building one makes it the current header of the process, which
// every response is given; so a change of the request's AppID shows in the response.
class ZOR_FIDO_OperationHeader : public ZOR_FIDO_Message {
public:
    // The call has an effect beyond its return value: it replaces the current header, so building
    // a second header for any purpose redirects later getOperationHeader() calls. The op, appID
    // and serverData arguments share one type, so a swapped pair still compiles.
    static std::shared_ptr<ZOR_FIDO_OperationHeader> newBuilder(std::shared_ptr<ZOR_FIDO_AsmVersion> upv,
                                                                std::optional<std::string> op,
                                                                std::optional<std::string> appID,
                                                                std::optional<std::string> serverData,
                                                                std::optional<Json> exts);
    // The current header; none before the first is built.
    static std::shared_ptr<ZOR_FIDO_OperationHeader> getOperationHeader();
    // A header (made current) from the first operation of a UAF message text
    // {"uafProtocolMessage": "[...]"}: its "op", "appID" and "serverData", version 1.0.
    static std::shared_ptr<ZOR_FIDO_OperationHeader> fromJson(const std::optional<std::string>& text);

    // A Json value can be nested in a larger message as it is, whereas the text of toJson() would
    // have to be parsed again first. The return type has no absent case, unlike toJson().
    Json toDictionary() const;
    // The result is optional as the base class requires, so callers test it before using the text.
    std::optional<std::string> toJson() const override;

    // The property macro starts each field in no-value state: null for a pointer, nullopt for an
    // optional, 0 for a number, false for a bool and an empty list for a vector. It also ends in a
    // private section, so a member declared after a property needs its own access label.
    FIDOCLIENT_PROPERTY(std::shared_ptr<ZOR_FIDO_AsmVersion>, upv, setUpv);
    // Each getter returns a reference to the stored field, not a copy. The reference must not
    // outlive the record, and a later setter call changes what it shows.
    FIDOCLIENT_PROPERTY(std::optional<std::string>, op, setOp);
    // This is the field whose change carries over to the response. Since the current header is a
    // shared object, calling setAppID on the request's header alters that same object, with no
    // need to build a new one.
    FIDOCLIENT_PROPERTY(std::optional<std::string>, appID, setAppID);
    // Being optional, it keeps a missing value apart from an empty string; testing only for empty
    // text would merge the two.
    FIDOCLIENT_PROPERTY(std::optional<std::string>, serverData, setServerData);
    // Extension dictionaries as read.
    FIDOCLIENT_PROPERTY(std::optional<Json>, exts, setExts);
};

// UAF MatchCriteria.
class ZOR_FIDO_MatchCriteria : public ZOR_FIDO_Message {
public:
    // Takes values already read, where builder() starts from JSON. Several neighbouring arguments
    // have the same type, such as keyProtection and matcherProtection, so their order has to be
    // checked by eye. The lists are optional so that a criterion that was not given stays distinct
    // from a list.
    static std::shared_ptr<ZOR_FIDO_MatchCriteria> newBuilder(
        std::optional<std::vector<std::string>> aaid, std::optional<std::vector<std::string>> vendorID,
        std::optional<std::vector<std::string>> keyIDs, uint64_t userVerification, int16_t keyProtection,
        int16_t matcherProtection, uint64_t attachmentHint, int16_t tcDisplay,
        std::optional<std::vector<int64_t>> authenticationAlgorithms,
        std::optional<std::vector<std::string>> assertionSchemes,
        std::optional<std::vector<int64_t>> attestationTypes, int16_t authenticatorVersion,
        std::optional<Json> exts);
    // One record from one JSON criteria object; listWord ("accept" or "disallow") does not
    // change it. None when the object or one of its values has the wrong kind.
    static std::shared_ptr<ZOR_FIDO_MatchCriteria> builder(const Json& criteria, const std::string& listWord);

    // Class-side readers. Lists: nested lists are flattened one level, nulls dropped, and an
    // empty result is absent. Numbers: absent or null is 0. `ok` turns false on a value of
    // the wrong kind.
    static std::optional<std::vector<std::string>> getAaid(const Json& criteria, bool* ok = nullptr);
    // List example: [["a", "b"], null, "c"] becomes a, b, c, while [null] has nothing left after
    // the null is dropped and so comes back absent. Callers therefore need no separate test for an
    // empty list.
    static std::optional<std::vector<std::string>> getVendorID(const Json& criteria, bool* ok = nullptr);
    // Start the flag at true, because the readers are described only as turning it false. One flag
    // can then be passed through a series of reads and tested once at the end. With the default
    // nullptr the caller gets no report of a wrong kind.
    static std::optional<std::vector<std::string>> getKeyIDs(const Json& criteria, bool* ok = nullptr);
    // Kept at 64 bits without sign, as UAF treats user verification as a set of bit flags; combine
    // and test it with bit operations.
    static uint64_t getUserVerification(const Json& criteria, bool* ok = nullptr);
    // The result type holds -32768 to 32767. A return of 0 has two possible sources, a stored 0
    // and a missing entry, and the flag does not tell them apart because absence is not an error.
    static int16_t getKeyProtection(const Json& criteria, bool* ok = nullptr);
    static int16_t getMatcherProtection(const Json& criteria, bool* ok = nullptr);
    static uint64_t getAttachmentHint(const Json& criteria, bool* ok = nullptr);
    static int16_t getTcDisplay(const Json& criteria, bool* ok = nullptr);
    // Entries are widened to int64_t, so a JSON integer above the 16-bit range can be kept here
    // without being cut down.
    static std::optional<std::vector<int64_t>> getAuthenticationAlgorithms(const Json& criteria, bool* ok = nullptr);
    static std::optional<std::vector<std::string>> getAssertionSchemes(const Json& criteria, bool* ok = nullptr);
    static std::optional<std::vector<int64_t>> getAttestationTypes(const Json& criteria, bool* ok = nullptr);
    static int16_t getAuthenticatorVersion(const Json& criteria, bool* ok = nullptr);
    // Extensions stay as Json instead of becoming ZOR_FIDO_Extension records, so this reader
    // differs from the assertion classes, which hold typed lists.
    static std::optional<Json> getExts(const Json& criteria, bool* ok = nullptr);

    // The UAF dictionary of the fields that are present (used only by the request forms).
    Json toDictionary() const;

    // The instance getter aaid() returns the stored value, while the static getAaid() reads a JSON
    // object and leaves every record untouched. The same pairing holds for the other fields of
    // this class.
    FIDOCLIENT_PROPERTY(std::optional<std::vector<std::string>>, aaid, setAaid);
    FIDOCLIENT_PROPERTY(std::optional<std::vector<std::string>>, vendorID, setVendorID);
    FIDOCLIENT_PROPERTY(std::optional<std::vector<std::string>>, keyIDs, setKeyIDs);
    // The numeric fields have no absent state. Criteria without "keyProtection" and criteria with
    // "keyProtection": 0 both end up holding 0, so code that reads the record must treat 0 as no
    // stated value.
    FIDOCLIENT_PROPERTY(uint64_t, userVerification, setUserVerification);
    FIDOCLIENT_PROPERTY(int16_t, keyProtection, setKeyProtection);
    FIDOCLIENT_PROPERTY(int16_t, matcherProtection, setMatcherProtection);
    FIDOCLIENT_PROPERTY(uint64_t, attachmentHint, setAttachmentHint);
    FIDOCLIENT_PROPERTY(int16_t, tcDisplay, setTcDisplay);
    FIDOCLIENT_PROPERTY(std::optional<std::vector<int64_t>>, authenticationAlgorithms, setAuthenticationAlgorithms);
    FIDOCLIENT_PROPERTY(std::optional<std::vector<std::string>>, assertionSchemes, setAssertionSchemes);
    FIDOCLIENT_PROPERTY(std::optional<std::vector<int64_t>>, attestationTypes, setAttestationTypes);
    FIDOCLIENT_PROPERTY(int16_t, authenticatorVersion, setAuthenticatorVersion);
    FIDOCLIENT_PROPERTY(std::optional<Json>, exts, setExts);
};

using CriteriaList = std::vector<std::shared_ptr<ZOR_FIDO_MatchCriteria>>;
using CriteriaGroups = std::vector<CriteriaList>;

// UAF Policy. A built policy never has an absent list.
class ZOR_FIDO_Policy : public ZOR_FIDO_Message {
public:
    // The arguments may be absent but the fields are plain vectors, so nullopt is stored as an
    // empty list and later loops need no presence test. In UAF the outer accepted list holds
    // alternatives, and the criteria inside one group apply together, so flattening the groups
    // would change the meaning.
    static std::shared_ptr<ZOR_FIDO_Policy> newBuilder(const std::optional<CriteriaGroups>& accepted,
                                                       const std::optional<CriteriaList>& disallowd);
    // Returns the same field as accepted(), by reference. Replacing the list with setAccepted()
    // while iterating over this result invalidates the iteration.
    const CriteriaGroups& getAcceptedGroups() const { return accepted_; }
    const CriteriaList& getDisallowedList() const { return disallowed_; }

    // Not an override, as the base class has no dictionary form. It is reachable only through the
    // concrete type, and toJson() on a policy still gives nullopt.
    Json toDictionary() const;

    // The groups hold shared pointers, so copying this list copies the pointers and not the
    // criteria. Editing a criteria record through the copy also changes this policy.
    FIDOCLIENT_PROPERTY(CriteriaGroups, accepted, setAccepted);
    FIDOCLIENT_PROPERTY(CriteriaList, disallowed, setDisallowed);
};

// Header and policy are separate shared records. They can be replaced whole through the setters or
// edited in place, and an in-place edit is visible to anyone else holding the same record.
class ZOR_FIDO_RegistrationRequest : public ZOR_FIDO_Message {
public:
    // Challenge and username are neighbours of the same type, so exchanging them compiles without
    // complaint.
    static std::shared_ptr<ZOR_FIDO_RegistrationRequest> newBuilder(std::shared_ptr<ZOR_FIDO_OperationHeader> header,
                                                                    std::optional<std::string> challenge,
                                                                    std::optional<std::string> username,
                                                                    std::shared_ptr<ZOR_FIDO_Policy> policy);
    std::optional<std::string> toJson() const override;

    FIDOCLIENT_PROPERTY(std::shared_ptr<ZOR_FIDO_OperationHeader>, header, setHeader);
    FIDOCLIENT_PROPERTY(std::optional<std::string>, challenge, setChallenge);
    FIDOCLIENT_PROPERTY(std::optional<std::string>, username, setUsername);
    FIDOCLIENT_PROPERTY(std::shared_ptr<ZOR_FIDO_Policy>, policy, setPolicy);
};

class ZOR_FIDO_AuthenticationRequest : public ZOR_FIDO_Message {
public:
    // The keyIDs argument mirrors the shape of the policy. With a first group whose criteria have
    // ["k1"] and no key IDs, and a second group with ["k2"], it is [[["k1"], null], [["k2"]]]. The
    // nulls keep positions aligned, so dropping them would pair later lists with the wrong
    // criteria.
    static std::shared_ptr<ZOR_FIDO_AuthenticationRequest> newBuilder(
        std::shared_ptr<ZOR_FIDO_OperationHeader> header, std::optional<std::string> challenge,
        std::optional<Json> transaction, std::shared_ptr<ZOR_FIDO_Policy> policy, std::optional<Json> keyIDs);
    // "keyIDs" is gathered by the client from the policy and never written.
    std::optional<std::string> toJson() const override;

    FIDOCLIENT_PROPERTY(std::shared_ptr<ZOR_FIDO_OperationHeader>, header, setHeader);
    FIDOCLIENT_PROPERTY(std::optional<std::string>, challenge, setChallenge);
    // Transaction dictionaries as read.
    FIDOCLIENT_PROPERTY(std::optional<Json>, transaction, setTransaction);
    // Replacing the policy here does not recompute keyIDs, which is a separate field. Code that
    // changes the accepted groups has to set both to keep them matching.
    FIDOCLIENT_PROPERTY(std::shared_ptr<ZOR_FIDO_Policy>, policy, setPolicy);
    // Per accepted group, per criteria: its "keyIDs" list, or null where it has none.
    FIDOCLIENT_PROPERTY(std::optional<Json>, keyIDs, setKeyIDs);
};

// One key to remove, named by its authenticator and its key ID. It is a record of its own so that
// a request can list several.
class ZOR_FIDO_DeregisterAuthenticator : public ZOR_FIDO_Message {
public:
    static std::shared_ptr<ZOR_FIDO_DeregisterAuthenticator> newBuilder(std::optional<std::string> aaid,
                                                                        std::optional<std::string> keyId);
    // {"aaid", "keyID"}; none unless both are set.
    std::optional<Json> toDictionary() const;
    // A record lacking either part has no dictionary, so callers must be ready for an absent
    // result here as well.
    std::optional<std::string> toJson() const override;

    // Both parts start absent and can be set one at a time; a half-filled record is a legal state
    // that simply has no dictionary yet.
    FIDOCLIENT_PROPERTY(std::optional<std::string>, aaid, setAaid);
    FIDOCLIENT_PROPERTY(std::optional<std::string>, keyID, setKeyID);
};

using DeregisterAuthenticatorList = std::vector<std::shared_ptr<ZOR_FIDO_DeregisterAuthenticator>>;

class ZOR_FIDO_DeregistrationRequest : public ZOR_FIDO_Message {
public:
    // Takes the list by value, so a caller finished with its own list can move it in. The
    // pointed-to entries remain shared either way.
    static std::shared_ptr<ZOR_FIDO_DeregistrationRequest> newBuilder(
        std::shared_ptr<ZOR_FIDO_OperationHeader> header, DeregisterAuthenticatorList deregisterAuthenticators);
    std::optional<std::string> toJson() const override;

    FIDOCLIENT_PROPERTY(std::shared_ptr<ZOR_FIDO_OperationHeader>, header, setHeader);
    // A plain vector, so a request that names no authenticator is an empty list and not an absent
    // one.
    FIDOCLIENT_PROPERTY(DeregisterAuthenticatorList, authenticators, setAuthenticators);
};

class ZOR_FIDO_AuthenticatorRegistrationAssertion : public ZOR_FIDO_Message {
public:
    // Scheme comes before assertion and both are optional strings, so the order is the only thing
    // that separates them. The two lists after them have different element types, and the compiler
    // does catch a swap there.
    static std::shared_ptr<ZOR_FIDO_AuthenticatorRegistrationAssertion> newBuilder(
        std::optional<std::string> assertionScheme, std::optional<std::string> assertion,
        PngList tcDisplayPNGCharacteristics, ExtensionList exts);
    Json toDictionary() const;
    std::optional<std::string> toJson() const override;

    FIDOCLIENT_PROPERTY(std::optional<std::string>, assertionScheme, setAssertionScheme);
    FIDOCLIENT_PROPERTY(std::optional<std::string>, assertion, setAssertion);
    // Found only in the registration form of an assertion; the signing form has no such list.
    FIDOCLIENT_PROPERTY(PngList, tcDisplayPNGCharacteristics, setTcDisplayPNGCharacteristics);
    FIDOCLIENT_PROPERTY(ExtensionList, exts, setExts);
};

// Kept apart from the registration assertion with no common base beyond the message class, so the
// two cannot be mixed in one response list.
class ZOR_FIDO_AuthenticatorSignAssertion : public ZOR_FIDO_Message {
public:
    static std::shared_ptr<ZOR_FIDO_AuthenticatorSignAssertion> newBuilder(std::optional<std::string> assertionScheme,
                                                                           std::optional<std::string> assertion,
                                                                           ExtensionList exts);
    Json toDictionary() const;
    std::optional<std::string> toJson() const override;

    FIDOCLIENT_PROPERTY(std::optional<std::string>, assertionScheme, setAssertionScheme);
    FIDOCLIENT_PROPERTY(std::optional<std::string>, assertion, setAssertion);
    // A null entry stands for an element that is no extension; writers skip it.
    FIDOCLIENT_PROPERTY(ExtensionList, exts, setExts);
};

using RegistrationAssertionList = std::vector<std::shared_ptr<ZOR_FIDO_AuthenticatorRegistrationAssertion>>;
using SignAssertionList = std::vector<std::shared_ptr<ZOR_FIDO_AuthenticatorSignAssertion>>;

// Differs from the authentication response only in the type of its assertions, which keeps signing
// assertions out of a registration reply at compile time.
class ZOR_FIDO_RegistrationResponse : public ZOR_FIDO_Message {
public:
    // The header is an explicit argument and is not fetched by this signature, so the caller
    // supplies the current one from getOperationHeader(). With no header built yet that pointer is
    // null.
    static std::shared_ptr<ZOR_FIDO_RegistrationResponse> newBuilder(std::shared_ptr<ZOR_FIDO_OperationHeader> header,
                                                                      std::optional<std::string> fcparams,
                                                                      RegistrationAssertionList assertions);
    std::optional<std::string> toJson() const override;

    FIDOCLIENT_PROPERTY(std::shared_ptr<ZOR_FIDO_OperationHeader>, header, setHeader);
    // Already encoded text as far as this record is concerned; its type gives no access to the
    // parts of the final challenge inside.
    FIDOCLIENT_PROPERTY(std::optional<std::string>, fcParams, setFcParams);
    FIDOCLIENT_PROPERTY(RegistrationAssertionList, assertions, setAssertions);
};

class ZOR_FIDO_AuthenticationResponse : public ZOR_FIDO_Message {
public:
    static std::shared_ptr<ZOR_FIDO_AuthenticationResponse> newBuilder(
        std::shared_ptr<ZOR_FIDO_OperationHeader> header, std::optional<std::string> fcParams,
        SignAssertionList assertions);
    std::optional<std::string> toJson() const override;

    FIDOCLIENT_PROPERTY(std::shared_ptr<ZOR_FIDO_OperationHeader>, header, setHeader);
    FIDOCLIENT_PROPERTY(std::optional<std::string>, fcParams, setFcParams);
    FIDOCLIENT_PROPERTY(SignAssertionList, assertions, setAssertions);
};

// UAF DiscoveryData as the client writes it: the authenticators travel in the ASM's own
// AuthenticatorInfo form.
class ZOR_FIDO_DiscoveryData_Client : public ZOR_FIDO_Message {
public:
    // Vendor comes before version here, while the fields below are declared in the opposite order.
    // Their types differ, so a swap in a call is rejected by the compiler.
    static std::shared_ptr<ZOR_FIDO_DiscoveryData_Client> newBuilder(VersionList supportedUAFVersions,
                                                                     std::optional<std::string> clientVendor,
                                                                     std::shared_ptr<ZOR_FIDO_AsmVersion> clientVersion,
                                                                     AuthenticatorInfoList availableAuthenticators);
    Json toDictionary() const;
    std::optional<std::string> toJson() const override;

    // A list of version records, in contrast to clientVersion, which is a single one. Both use the
    // ASM version type, not ZOR_FIDO_ClientVersion.
    FIDOCLIENT_PROPERTY(VersionList, supportedUAFVersions, setSupportedUAFVersions);
    FIDOCLIENT_PROPERTY(std::shared_ptr<ZOR_FIDO_AsmVersion>, clientVersion, setClientVersion);
    FIDOCLIENT_PROPERTY(std::optional<std::string>, clientVendor, setClientVendor);
    FIDOCLIENT_PROPERTY(AuthenticatorInfoList, availableAuthenticators, setAvailableAuthenticators);
};

// The UAF client interface's Authenticator dictionary.
class ZOR_FIDO_AuthenticatorProtocol {
public:
    // Stands outside the message hierarchy, so it has no toJson() or validate() and cannot be
    // passed as a ZOR_FIDO_Message. toDictionary() is its one output form.
    static std::shared_ptr<ZOR_FIDO_AuthenticatorProtocol> newbuilder(
        std::optional<std::string> title, std::optional<std::string> aaid, std::optional<std::string> authenticatorDesc,
        VersionList supportedUAFVersions, std::optional<std::string> assertionScheme, uint16_t authenticationAlgorithm,
        std::optional<std::vector<uint16_t>> attestationTypes, uint64_t userVerification, uint16_t keyProtection,
        uint16_t matcherProtection, uint64_t attachmentHint, bool isSecondFactorOnly, uint16_t tcDisplay,
        std::optional<std::string> tcDisplayContentType, PngList tcDisplayPNGCharacteristics,
        std::optional<std::string> icon, std::optional<std::vector<std::string>> supportedExtensionIDs);
    // Takes the ASM record by const reference and returns a separate object, so setters on the
    // result do not write to the source's own fields.
    static std::shared_ptr<ZOR_FIDO_AuthenticatorProtocol> newbuilderFromAuthenticatorInfo(
        const ZOR_FIDO_AuthenticatorInfo& info);
    Json toDictionary() const;

    FIDOCLIENT_PROPERTY(std::optional<std::string>, title, setTitle);
    FIDOCLIENT_PROPERTY(std::optional<std::string>, aaid, setAaid);
    FIDOCLIENT_PROPERTY(std::optional<std::string>, authenticatorDesc, setAuthenticatorDesc);
    FIDOCLIENT_PROPERTY(VersionList, supportedUAFVersions, setSupportedUAFVersions);
    FIDOCLIENT_PROPERTY(std::optional<std::string>, assertionScheme, setAssertionScheme);
    FIDOCLIENT_PROPERTY(uint16_t, authenticationAlgorithm, setAuthenticationAlgorithm);
    // Optional, so an absent list and an empty one are distinct here, whereas supportedUAFVersions
    // can only be empty.
    FIDOCLIENT_PROPERTY(std::optional<std::vector<uint16_t>>, attestationTypes, setAttestationTypes);
    FIDOCLIENT_PROPERTY(uint64_t, userVerification, setUserVerification);
    // Unsigned here but int16_t in the match criteria. The bits 0x8000 read as 32768 in this type
    // and as -32768 in the signed one, so a comparison between the two needs a common type first.
    FIDOCLIENT_PROPERTY(uint16_t, keyProtection, setKeyProtection);
    FIDOCLIENT_PROPERTY(uint16_t, matcherProtection, setMatcherProtection);
    FIDOCLIENT_PROPERTY(uint64_t, attachmentHint, setAttachmentHint);
    FIDOCLIENT_PROPERTY(bool, isSecondFactorOnly, setIsSecondFactorOnly);
    FIDOCLIENT_PROPERTY(uint16_t, tcDisplay, setTcDisplay);
    FIDOCLIENT_PROPERTY(std::optional<std::string>, tcDisplayContentType, setTcDisplayContentType);
    FIDOCLIENT_PROPERTY(PngList, tcDisplayPNGCharacteristics, setTcDisplayPNGCharacteristics);
    FIDOCLIENT_PROPERTY(std::optional<std::string>, icon, setIcon);
    FIDOCLIENT_PROPERTY(std::optional<std::vector<std::string>>, supportedExtensionIDs, setSupportedExtensionIDs);
};

// A separate pair of numbers with its own text form, not interchangeable with the ASM version
// record that discovery data uses.
class ZOR_FIDO_ClientVersion : public ZOR_FIDO_Message {
public:
    static std::shared_ptr<ZOR_FIDO_ClientVersion> newBuilder(uint16_t major, uint16_t minor);
    std::optional<std::string> toJson() const override;

    FIDOCLIENT_PROPERTY(uint16_t, major, setMajor);
    FIDOCLIENT_PROPERTY(uint16_t, minor, setMinor);
};

// Declared ahead because the binding's newBuilder() returns a pointer to the builder, whose full
// definition comes later.
class ZOR_FIDO_ChannelBindingBuilder;

// UAF ChannelBinding. The final challenge carries an empty dictionary instead.
class ZOR_FIDO_ChannelBinding : public ZOR_FIDO_Message {
public:
    // Unlike the other newBuilder() functions, this one returns a real builder and not a finished
    // record. Set its fields, then call build() with that builder as the argument to obtain the
    // binding.
    static std::shared_ptr<ZOR_FIDO_ChannelBindingBuilder> newBuilder();

    // All four fields are optional and independent, so a binding may carry any subset of them.
    FIDOCLIENT_PROPERTY(std::optional<std::string>, serverEndPoint, setServerEndPoint);
    FIDOCLIENT_PROPERTY(std::optional<std::string>, tlsServerCertificate, setTlsServerCertificate);
    FIDOCLIENT_PROPERTY(std::optional<std::string>, tlsUnique, setTlsUnique);
    FIDOCLIENT_PROPERTY(std::optional<std::string>, cidPubKey, setCidPubKey);
};

class ZOR_FIDO_ChannelBindingBuilder : public ZOR_FIDO_Builder {
public:
    // Copies the four fields of `fields` (a channel-binding builder) into a new binding.
    std::shared_ptr<ZOR_FIDO_Message> build(const ZOR_FIDO_Builder& fields) const override;

    // Field names and types match those of the binding one for one. A field added to either class
    // has to be added to the other and to the copy in build(), or its value is lost. The built
    // result is typed as ZOR_FIDO_Message, so reading these values back from it needs a cast to
    // the binding type.
    FIDOCLIENT_PROPERTY(std::optional<std::string>, serverEndPoint, setServerEndPoint);
    FIDOCLIENT_PROPERTY(std::optional<std::string>, tlsServerCertificate, setTlsServerCertificate);
    FIDOCLIENT_PROPERTY(std::optional<std::string>, tlsUnique, setTlsUnique);
    FIDOCLIENT_PROPERTY(std::optional<std::string>, cidPubKey, setCidPubKey);
};

}  // namespace fidoclient
