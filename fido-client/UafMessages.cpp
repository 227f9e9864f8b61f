/*
 * Builds the UAF protocol's records (operation header, match criteria, policy, requests,
 * assertions, responses, discovery data, channel binding) and turns them into JSON. A static
 * builder fills a fresh record through its setters; toDictionary then makes a JSON value out of
 * the record and the records nested in it, and toJson hands that value to
 * ZOR_FIDO_JsonBuilder::build, whose failure answer therefore applies to the toJson methods too.
 * In the other direction, match criteria and the operation header can be read from JSON by helpers
 * that treat a JSON null like a missing key and report a wrong kind through an `ok` flag or an
 * empty result. The one piece of shared state is the most recently built operation header, kept
 * for the whole process behind a mutex.
 */
#include "fido-client/UafMessages.h"

#include <cmath>
#include <mutex>

#include "fido-client/UafJson.h"
#include "platform/foundation/Log.h"

namespace fidoclient {

namespace {

// A function-local static is created on first use, and C++ makes that creation thread-safe, so the
// mutex exists even when a header is built during static initialisation elsewhere.
std::mutex& headerMutex() {
    static std::mutex mutex;
    return mutex;
}

// Returns the slot itself, not a copy, so a caller must hold headerMutex() for as long as it reads
// or assigns through the reference. The slot is null until the first header is built.
std::shared_ptr<ZOR_FIDO_OperationHeader>& currentHeader() {
    static std::shared_ptr<ZOR_FIDO_OperationHeader> header;
    return header;
}

// The flag is only ever lowered, so one flag can be passed through many reads and still be false
// at the end if a single one of them failed. Callers with no interest in failures pass null.
void markFailed(bool* ok) {
    if (ok) *ok = false;
}

// Folds three cases into null: the value is not an object, the key is missing, or the member is
// JSON null. The pointer refers into `object`, so it must not outlive that object or be used after
// the object is changed.
const Json* presentMember(const Json& object, const char* key) {
    if (!object.is_object()) return nullptr;
    auto it = object.find(key);
    if (it == object.end() || it->is_null()) return nullptr;
    return &*it;
}

// A JSON number (or flag) narrowed to T as a platform number object gives it: integers wrap
// to the width, fractions are cut towards zero.
template <class T>
std::optional<T> narrowNumber(const Json& value) {
    // Flags count as numbers here: true reads as 1 and false as 0, so a boolean does not make a
    // numeric field fail.
    if (value.is_boolean()) return static_cast<T>(value.get<bool>() ? 1 : 0);
    // Unsigned values are taken at their full 64-bit range before the cast to T. With T = int16_t,
    // 65537 keeps its low 16 bits and gives 1; with T = uint64_t nothing is lost.
    if (value.is_number_unsigned()) return static_cast<T>(value.get<uint64_t>());
    if (value.is_number_integer()) return static_cast<T>(value.get<int64_t>());
    // Converting a double that does not fit the target integer type is undefined behaviour in C++,
    // so each range is tested before its cast. The limits 9.2e18 and 1.8e19 lie a little inside
    // the real ends of int64_t (about 9.22e18) and uint64_t (about 1.84e19); values beyond them
    // give 0.
    if (value.is_number_float()) {
        double d = value.get<double>();
        if (!std::isfinite(d)) return static_cast<T>(0);
        // The detour through int64_t first cuts the fraction and then wraps to T: -1.9 becomes -1,
        // which is 18446744073709551615 when T is uint64_t.
        if (d > -9.2e18 && d < 9.2e18) return static_cast<T>(static_cast<int64_t>(d));
        // This range is too large for int64_t but fits uint64_t. For example, 1e19 stays
        // 10000000000000000000 as uint64_t and wraps to -8446744073709551616 as int64_t.
        if (d >= 9.2e18 && d < 1.8e19) return static_cast<T>(static_cast<uint64_t>(d));
        return static_cast<T>(0);
    }
    // Texts, lists, objects and null are not numbers. The empty result is what separates a wrong
    // kind from a genuine 0, and readNumber turns it into a failure.
    return std::nullopt;
}

// A missing or null member gives 0 and leaves `ok` alone, while a member of the wrong kind, such
// as the text "5", also gives 0 but lowers the flag. Without the flag a caller cannot tell these
// apart from a stored 0.
template <class T>
T readNumber(const Json& criteria, const char* key, bool* ok) {
    const Json* value = presentMember(criteria, key);
    if (!value) return 0;
    auto number = narrowNumber<T>(*value);
    if (!number) {
        markFailed(ok);
        return 0;
    }
    return *number;
}

// The list under the key with nested lists flattened one level and nulls dropped; an empty
// result is absent.
template <class T, class Accept, class Convert>
std::optional<std::vector<T>> readList(const Json& criteria, const char* key, bool* ok, Accept accept,
                                       Convert convert) {
    const Json* value = presentMember(criteria, key);
    if (!value) return std::nullopt;
    // A single bare value is not promoted to a one-element list: "aaid": "X" is a failure, "aaid":
    // ["X"] is not.
    if (!value->is_array()) {
        markFailed(ok);
        return std::nullopt;
    }
    std::vector<T> out;
    // Returns false only for an element that `accept` refuses. A null counts as taken although
    // nothing is added, so nulls never fail a list. `convert` runs only after `accept` has agreed,
    // and the converters rely on that.
    auto take = [&](const Json& element) {
        if (element.is_null()) return true;
        if (!accept(element)) return false;
        out.push_back(convert(element));
        return true;
    };
    for (const Json& element : *value) {
        bool taken = true;
        // With texts, ["A", ["B", null], "C"] gives A, B, C. A list nested two levels deep reaches
        // `take` as a list, which neither the text nor the number test accepts, so the whole read
        // fails.
        if (element.is_array()) {
            // The && keeps an earlier refusal: once `taken` is false, `take` is no longer called
            // and later elements cannot set it back to true.
            for (const Json& inner : element) taken = taken && take(inner);
        } else {
            taken = take(element);
        }
        // One bad element discards the whole list, including the elements already gathered, so
        // callers never see a partly read list.
        if (!taken) {
            markFailed(ok);
            return std::nullopt;
        }
    }
    // [], [null] and [[]] all end up here and read the same as a missing key, without lowering
    // `ok`.
    if (out.empty()) return std::nullopt;
    return out;
}

std::optional<std::vector<std::string>> readTexts(const Json& criteria, const char* key, bool* ok) {
    return readList<std::string>(
        criteria, key, ok, [](const Json& e) { return e.is_string(); },
        [](const Json& e) { return e.get<std::string>(); });
}

// `accept` runs the same narrowing as `convert`, so the dereference in `convert` always has a
// value. The price is that each element is narrowed twice.
std::optional<std::vector<int64_t>> readNumbers(const Json& criteria, const char* key, bool* ok) {
    return readList<int64_t>(
        criteria, key, ok, [](const Json& e) { return narrowNumber<int64_t>(e).has_value(); },
        [](const Json& e) { return *narrowNumber<int64_t>(e); });
}

// An absent value leaves the key out instead of writing null. An empty text is still a value and
// is written as "".
void putText(Json& object, const char* key, const std::optional<std::string>& value) {
    if (value) object[key] = *value;
}

// Only an absent list is left out; a list that is present but empty is written as []. Lists from
// readList never arrive empty, but lists given straight to a setter can.
template <class T>
void putList(Json& object, const char* key, const std::optional<std::vector<T>>& value) {
    if (value) object[key] = *value;
}

// Null pointers are dropped, so the result can be shorter than the input. With nothing to write it
// is an empty list, never JSON null, and the same holds for the two list writers after it.
Json versionsDictionary(const VersionList& versions) {
    Json list = Json::array();
    for (const auto& version : versions) {
        if (version) list.push_back(version->toDictionary());
    }
    return list;
}

Json pngDictionary(const PngList& descriptors) {
    Json list = Json::array();
    for (const auto& descriptor : descriptors) {
        if (descriptor) list.push_back(descriptor->toDictionary());
    }
    return list;
}

Json extensionsDictionary(const ExtensionList& extensions) {
    Json list = Json::array();
    for (const auto& extension : extensions) {
        if (extension) list.push_back(extension->toDictionary());
    }
    return list;
}

}  // namespace

// --- Operation header ---------------------------------------------------------------

std::shared_ptr<ZOR_FIDO_OperationHeader> ZOR_FIDO_OperationHeader::newBuilder(std::shared_ptr<ZOR_FIDO_AsmVersion> upv,
                                                                               std::optional<std::string> op,
                                                                               std::optional<std::string> appID,
                                                                               std::optional<std::string> serverData,
                                                                               std::optional<Json> exts) {
    // The header is filled completely before it is put in the shared slot, so another thread that
    // fetches it there does not find it half set up.
    auto header = std::make_shared<ZOR_FIDO_OperationHeader>();
    header->setUpv(std::move(upv));
    header->setOp(std::move(op));
    header->setAppID(std::move(appID));
    header->setServerData(std::move(serverData));
    header->setExts(std::move(exts));
    // The lock covers the slot, not the header's fields. The slot and the caller share one object,
    // so a setter called later on the returned header also shows through getOperationHeader, and
    // such changes are not guarded by this mutex.
    std::lock_guard<std::mutex> lock(headerMutex());
    currentHeader() = header;
    return header;
}

// Hands out the header from the latest newBuilder call, which includes calls made by fromJson, or
// null when there has been none. The returned pointer keeps that header alive even after a newer
// one takes over the slot.
std::shared_ptr<ZOR_FIDO_OperationHeader> ZOR_FIDO_OperationHeader::getOperationHeader() {
    std::lock_guard<std::mutex> lock(headerMutex());
    return currentHeader();
}

// Expects the object that holds "uafProtocolMessage" at its top level, whose value is itself JSON
// text and so needs a second parse. On an early null return the current header stays as it was; on
// success it is replaced, because the result is made through newBuilder. For
// {"uafProtocolMessage": "[{\"header\": {\"op\": \"Reg\"}}]"} the result has op "Reg" and no appID
// or serverData.
std::shared_ptr<ZOR_FIDO_OperationHeader> ZOR_FIDO_OperationHeader::fromJson(const std::optional<std::string>& text) {
    if (!text) return nullptr;
    auto message = ZOR_FIDO_JsonParsing::parsing(text);
    if (!message || !message->is_object()) return nullptr;
    auto inner = message->find("uafProtocolMessage");
    if (inner == message->end() || !inner->is_string()) return nullptr;
    auto operations = platform::json::parse(inner->get<std::string>(), false);
    if (!operations) return nullptr;

    // Stands in when there is no usable header object, so the lookups below find nothing and a
    // header without texts is still built and made current. It is a named local because `header`
    // points at it until the end of the method.
    const Json none = Json::object();
    const Json* header = &none;
    // Only the first operation is looked at, whatever its version; front() on an empty list is not
    // allowed, hence the emptiness test.
    if (operations->is_array() && !operations->empty()) {
        const Json* first = presentMember(operations->front(), "header");
        if (first && first->is_object()) header = first;
    }
    // A member that is not a text reads as absent instead of failing the whole header.
    auto textOf = [&](const char* key) -> std::optional<std::string> {
        const Json* value = presentMember(*header, key);
        if (value && value->is_string()) return value->get<std::string>();
        return std::nullopt;
    };
    // The version is a default-constructed one and the extensions are absent; neither is taken
    // from the message.
    return newBuilder(std::make_shared<ZOR_FIDO_AsmVersion>(), textOf("op"), textOf("appID"), textOf("serverData"),
                      std::nullopt);
}

// Each field is written only when set, so a header with nothing in it gives {} and not null.
Json ZOR_FIDO_OperationHeader::toDictionary() const {
    Json header = Json::object();
    if (upv_) header["upv"] = upv_->toDictionary();
    putText(header, "op", op_);
    putText(header, "appID", appID_);
    putText(header, "serverData", serverData_);
    if (exts_) header["exts"] = *exts_;
    return header;
}

// Gives nothing when a field cannot be written as JSON, for example a text that is not UTF-8, and
// the builder then also sends its failure answer.
std::optional<std::string> ZOR_FIDO_OperationHeader::toJson() const { return ZOR_FIDO_JsonBuilder::build(toDictionary()); }

// --- Match criteria and policy ----------------------------------------------------

std::shared_ptr<ZOR_FIDO_MatchCriteria> ZOR_FIDO_MatchCriteria::newBuilder(
    std::optional<std::vector<std::string>> aaid, std::optional<std::vector<std::string>> vendorID,
    std::optional<std::vector<std::string>> keyIDs, uint64_t userVerification, int16_t keyProtection,
    int16_t matcherProtection, uint64_t attachmentHint, int16_t tcDisplay,
    std::optional<std::vector<int64_t>> authenticationAlgorithms, std::optional<std::vector<std::string>> assertionSchemes,
    std::optional<std::vector<int64_t>> attestationTypes, int16_t authenticatorVersion, std::optional<Json> exts) {
    // Several neighbouring parameters have the same type, so two swapped arguments would still
    // compile. Keep the order here, in the declaration and in builder() the same.
    auto criteria = std::make_shared<ZOR_FIDO_MatchCriteria>();
    criteria->setAaid(std::move(aaid));
    criteria->setVendorID(std::move(vendorID));
    criteria->setKeyIDs(std::move(keyIDs));
    criteria->setUserVerification(userVerification);
    criteria->setKeyProtection(keyProtection);
    criteria->setMatcherProtection(matcherProtection);
    criteria->setAttachmentHint(attachmentHint);
    criteria->setTcDisplay(tcDisplay);
    criteria->setAuthenticationAlgorithms(std::move(authenticationAlgorithms));
    criteria->setAssertionSchemes(std::move(assertionSchemes));
    criteria->setAttestationTypes(std::move(attestationTypes));
    criteria->setAuthenticatorVersion(authenticatorVersion);
    criteria->setExts(std::move(exts));
    return criteria;
}

// Reads every field with one shared flag and gives the record only if none failed, so a single
// field of the wrong kind rejects the whole criteria object. C++ does not fix the order in which
// these arguments are evaluated; that does no harm because the getters only read `c` and can only
// lower the flag. An empty object is accepted and gives a record with no lists and with zeros for
// the numbers.
std::shared_ptr<ZOR_FIDO_MatchCriteria> ZOR_FIDO_MatchCriteria::builder(const Json& criteria, const std::string&) {
    if (!criteria.is_object()) return nullptr;
    bool ok = true;
    auto record = newBuilder(getAaid(criteria, &ok), getVendorID(criteria, &ok), getKeyIDs(criteria, &ok),
                             getUserVerification(criteria, &ok), getKeyProtection(criteria, &ok),
                             getMatcherProtection(criteria, &ok), getAttachmentHint(criteria, &ok),
                             getTcDisplay(criteria, &ok), getAuthenticationAlgorithms(criteria, &ok),
                             getAssertionSchemes(criteria, &ok), getAttestationTypes(criteria, &ok),
                             getAuthenticatorVersion(criteria, &ok), getExts(criteria, &ok));
    return ok ? record : nullptr;
}

std::optional<std::vector<std::string>> ZOR_FIDO_MatchCriteria::getAaid(const Json& c, bool* ok) {
    return readTexts(c, "aaid", ok);
}
std::optional<std::vector<std::string>> ZOR_FIDO_MatchCriteria::getVendorID(const Json& c, bool* ok) {
    return readTexts(c, "vendorID", ok);
}
std::optional<std::vector<std::string>> ZOR_FIDO_MatchCriteria::getKeyIDs(const Json& c, bool* ok) {
    return readTexts(c, "keyIDs", ok);
}
uint64_t ZOR_FIDO_MatchCriteria::getUserVerification(const Json& c, bool* ok) {
    return readNumber<uint64_t>(c, "userVerification", ok);
}
int16_t ZOR_FIDO_MatchCriteria::getKeyProtection(const Json& c, bool* ok) {
    return readNumber<int16_t>(c, "keyProtection", ok);
}
int16_t ZOR_FIDO_MatchCriteria::getMatcherProtection(const Json& c, bool* ok) {
    return readNumber<int16_t>(c, "matcherProtection", ok);
}
uint64_t ZOR_FIDO_MatchCriteria::getAttachmentHint(const Json& c, bool* ok) {
    return readNumber<uint64_t>(c, "attachmentHint", ok);
}
int16_t ZOR_FIDO_MatchCriteria::getTcDisplay(const Json& c, bool* ok) { return readNumber<int16_t>(c, "tcDisplay", ok); }
std::optional<std::vector<int64_t>> ZOR_FIDO_MatchCriteria::getAuthenticationAlgorithms(const Json& c, bool* ok) {
    return readNumbers(c, "authenticationAlgorithms", ok);
}
std::optional<std::vector<std::string>> ZOR_FIDO_MatchCriteria::getAssertionSchemes(const Json& c, bool* ok) {
    return readTexts(c, "assertionSchemes", ok);
}
std::optional<std::vector<int64_t>> ZOR_FIDO_MatchCriteria::getAttestationTypes(const Json& c, bool* ok) {
    return readNumbers(c, "attestationTypes", ok);
}
int16_t ZOR_FIDO_MatchCriteria::getAuthenticatorVersion(const Json& c, bool* ok) {
    return readNumber<int16_t>(c, "authenticatorVersion", ok);
}
// Differs from the other list fields: the list is kept exactly as received, with no flattening, no
// dropping of nulls and no check of its elements, and an empty list stays present.
std::optional<Json> ZOR_FIDO_MatchCriteria::getExts(const Json& c, bool* ok) {
    const Json* value = presentMember(c, "exts");
    if (!value) return std::nullopt;
    if (!value->is_array()) {
        markFailed(ok);
        return std::nullopt;
    }
    return *value;
}

// A zero number is left out, which matches reading, where a missing number becomes 0. An explicit
// 0 in the input therefore does not come back: {"tcDisplay": 0, "keyProtection": 2} is written as
// {"keyProtection": 2}.
Json ZOR_FIDO_MatchCriteria::toDictionary() const {
    Json criteria = Json::object();
    putList(criteria, "aaid", aaid_);
    putList(criteria, "vendorID", vendorID_);
    putList(criteria, "keyIDs", keyIDs_);
    if (userVerification_) criteria["userVerification"] = userVerification_;
    if (keyProtection_) criteria["keyProtection"] = keyProtection_;
    if (matcherProtection_) criteria["matcherProtection"] = matcherProtection_;
    if (attachmentHint_) criteria["attachmentHint"] = attachmentHint_;
    if (tcDisplay_) criteria["tcDisplay"] = tcDisplay_;
    putList(criteria, "authenticationAlgorithms", authenticationAlgorithms_);
    putList(criteria, "assertionSchemes", assertionSchemes_);
    putList(criteria, "attestationTypes", attestationTypes_);
    if (authenticatorVersion_) criteria["authenticatorVersion"] = authenticatorVersion_;
    if (exts_) criteria["exts"] = *exts_;
    return criteria;
}

// An absent list becomes an empty one, so the policy itself does not record whether the caller
// passed nothing or an empty list.
std::shared_ptr<ZOR_FIDO_Policy> ZOR_FIDO_Policy::newBuilder(const std::optional<CriteriaGroups>& accepted,
                                                             const std::optional<CriteriaList>& disallowd) {
    auto policy = std::make_shared<ZOR_FIDO_Policy>();
    policy->setAccepted(accepted.value_or(CriteriaGroups{}));
    policy->setDisallowed(disallowd.value_or(CriteriaList{}));
    return policy;
}

// Both keys are always written, even when their lists are empty.
Json ZOR_FIDO_Policy::toDictionary() const {
    Json accepted = Json::array();
    for (const auto& group : accepted_) {
        Json members = Json::array();
        for (const auto& criteria : group) {
            if (criteria) members.push_back(criteria->toDictionary());
        }
        // The group is added even when all its members were null, so the number and order of
        // groups is kept: a null-only group followed by a group with one criteria gives [[],
        // [{...}]].
        accepted.push_back(members);
    }
    Json disallowed = Json::array();
    for (const auto& criteria : disallowed_) {
        if (criteria) disallowed.push_back(criteria->toDictionary());
    }
    return Json{{"accepted", accepted}, {"disallowed", disallowed}};
}

// --- Requests ---------------------------------------------------------------------

namespace {
// Stores the header as JSON text inside the request, so its quotes are escaped again in the final
// text: "header": "{\"op\":\"Reg\"}". Responses embed the header as an object instead. If the
// header text cannot be built, the key is left out and the request is still written.
void putHeaderText(Json& object, const std::shared_ptr<ZOR_FIDO_OperationHeader>& header) {
    if (!header) return;
    if (auto text = header->toJson()) object["header"] = *text;
}
}  // namespace

std::shared_ptr<ZOR_FIDO_RegistrationRequest> ZOR_FIDO_RegistrationRequest::newBuilder(
    std::shared_ptr<ZOR_FIDO_OperationHeader> header, std::optional<std::string> challenge,
    std::optional<std::string> username, std::shared_ptr<ZOR_FIDO_Policy> policy) {
    auto request = std::make_shared<ZOR_FIDO_RegistrationRequest>();
    request->setHeader(std::move(header));
    request->setChallenge(std::move(challenge));
    request->setUsername(std::move(username));
    request->setPolicy(std::move(policy));
    return request;
}

// Absent texts and a null policy leave their keys out, so a request with no fields set gives {}.
std::optional<std::string> ZOR_FIDO_RegistrationRequest::toJson() const {
    Json request = Json::object();
    putHeaderText(request, header_);
    putText(request, "challenge", challenge_);
    putText(request, "username", username_);
    if (policy_) request["policy"] = policy_->toDictionary();
    return ZOR_FIDO_JsonBuilder::build(request);
}

std::shared_ptr<ZOR_FIDO_AuthenticationRequest> ZOR_FIDO_AuthenticationRequest::newBuilder(
    std::shared_ptr<ZOR_FIDO_OperationHeader> header, std::optional<std::string> challenge,
    std::optional<Json> transaction, std::shared_ptr<ZOR_FIDO_Policy> policy, std::optional<Json> keyIDs) {
    auto request = std::make_shared<ZOR_FIDO_AuthenticationRequest>();
    request->setHeader(std::move(header));
    request->setChallenge(std::move(challenge));
    request->setTransaction(std::move(transaction));
    request->setPolicy(std::move(policy));
    request->setKeyIDs(std::move(keyIDs));
    return request;
}

// The transaction is copied in as the JSON value it was given as, whereas the policy is rebuilt
// from its records.
std::optional<std::string> ZOR_FIDO_AuthenticationRequest::toJson() const {
    Json request = Json::object();
    putHeaderText(request, header_);
    putText(request, "challenge", challenge_);
    if (transaction_) request["transaction"] = *transaction_;
    if (policy_) request["policy"] = policy_->toDictionary();
    return ZOR_FIDO_JsonBuilder::build(request);
}

std::shared_ptr<ZOR_FIDO_DeregisterAuthenticator> ZOR_FIDO_DeregisterAuthenticator::newBuilder(
    std::optional<std::string> aaid, std::optional<std::string> keyId) {
    auto authenticator = std::make_shared<ZOR_FIDO_DeregisterAuthenticator>();
    authenticator->setAaid(std::move(aaid));
    authenticator->setKeyID(std::move(keyId));
    return authenticator;
}

// Both values are needed to name a key, so the pair is all or nothing. Only absence counts here;
// an empty text still passes and is written.
std::optional<Json> ZOR_FIDO_DeregisterAuthenticator::toDictionary() const {
    if (!aaid_ || !keyID_) return std::nullopt;
    return Json{{"aaid", *aaid_}, {"keyID", *keyID_}};
}

// An incomplete pair returns before the JSON builder is called, so it gives nothing without the
// builder's failure report.
std::optional<std::string> ZOR_FIDO_DeregisterAuthenticator::toJson() const {
    auto dictionary = toDictionary();
    if (!dictionary) return std::nullopt;
    return ZOR_FIDO_JsonBuilder::build(*dictionary);
}

std::shared_ptr<ZOR_FIDO_DeregistrationRequest> ZOR_FIDO_DeregistrationRequest::newBuilder(
    std::shared_ptr<ZOR_FIDO_OperationHeader> header, DeregisterAuthenticatorList deregisterAuthenticators) {
    auto request = std::make_shared<ZOR_FIDO_DeregistrationRequest>();
    request->setHeader(std::move(header));
    request->setAuthenticators(std::move(deregisterAuthenticators));
    return request;
}

// Stricter than the other requests: a missing header, a header that cannot be written, or one bad
// entry gives no text at all.
std::optional<std::string> ZOR_FIDO_DeregistrationRequest::toJson() const {
    if (!header_) return std::nullopt;
    auto headerText = header_->toJson();
    if (!headerText) return std::nullopt;
    Json authenticators = Json::array();
    for (const auto& authenticator : authenticators_) {
        // A null entry and an entry without aaid or keyID are treated alike, and either one
        // cancels the whole request instead of being skipped, so a shortened list is never
        // written. An empty list is allowed and gives "authenticators": [].
        auto dictionary = authenticator ? authenticator->toDictionary() : std::nullopt;
        if (!dictionary) return std::nullopt;
        authenticators.push_back(*dictionary);
    }
    return ZOR_FIDO_JsonBuilder::build(Json{{"header", *headerText}, {"authenticators", authenticators}});
}

// --- Assertions and responses -------------------------------------------------------

std::shared_ptr<ZOR_FIDO_AuthenticatorRegistrationAssertion> ZOR_FIDO_AuthenticatorRegistrationAssertion::newBuilder(
    std::optional<std::string> assertionScheme, std::optional<std::string> assertion, PngList tcDisplayPNGCharacteristics,
    ExtensionList exts) {
    auto record = std::make_shared<ZOR_FIDO_AuthenticatorRegistrationAssertion>();
    record->setAssertionScheme(std::move(assertionScheme));
    record->setAssertion(std::move(assertion));
    record->setTcDisplayPNGCharacteristics(std::move(tcDisplayPNGCharacteristics));
    record->setExts(std::move(exts));
    return record;
}

// The two list keys are always present, as [] when there is nothing to list, while the two texts
// appear only when set.
Json ZOR_FIDO_AuthenticatorRegistrationAssertion::toDictionary() const {
    Json record = Json::object();
    putText(record, "assertionScheme", assertionScheme_);
    putText(record, "assertion", assertion_);
    record["tcDisplayPNGCharacteristics"] = pngDictionary(tcDisplayPNGCharacteristics_);
    record["exts"] = extensionsDictionary(exts_);
    return record;
}

std::optional<std::string> ZOR_FIDO_AuthenticatorRegistrationAssertion::toJson() const {
    return ZOR_FIDO_JsonBuilder::build(toDictionary());
}

std::shared_ptr<ZOR_FIDO_AuthenticatorSignAssertion> ZOR_FIDO_AuthenticatorSignAssertion::newBuilder(
    std::optional<std::string> assertionScheme, std::optional<std::string> assertion, ExtensionList exts) {
    auto record = std::make_shared<ZOR_FIDO_AuthenticatorSignAssertion>();
    record->setAssertionScheme(std::move(assertionScheme));
    record->setAssertion(std::move(assertion));
    record->setExts(std::move(exts));
    return record;
}

// Same shape as the registration assertion but without the PNG characteristics.
Json ZOR_FIDO_AuthenticatorSignAssertion::toDictionary() const {
    Json record = Json::object();
    putText(record, "assertionScheme", assertionScheme_);
    putText(record, "assertion", assertion_);
    record["exts"] = extensionsDictionary(exts_);
    return record;
}

std::optional<std::string> ZOR_FIDO_AuthenticatorSignAssertion::toJson() const {
    return ZOR_FIDO_JsonBuilder::build(toDictionary());
}

namespace {
// Shared by both response kinds, whose assertion lists differ only in element type; each element
// needs just a toDictionary method. Null assertions are skipped and "assertions" is always
// written, so a response without any still carries [].
template <class Assertions>
std::optional<std::string> responseJson(const std::shared_ptr<ZOR_FIDO_OperationHeader>& header,
                                        const std::optional<std::string>& fcParams, const Assertions& assertions) {
    Json response = Json::object();
    // The header goes in as a nested object, not as text the way putHeaderText does it for
    // requests. A reader of the response must not parse it a second time.
    if (header) response["header"] = header->toDictionary();
    putText(response, "fcParams", fcParams);
    Json list = Json::array();
    for (const auto& assertion : assertions) {
        if (assertion) list.push_back(assertion->toDictionary());
    }
    response["assertions"] = list;
    return ZOR_FIDO_JsonBuilder::build(response);
}
}  // namespace

std::shared_ptr<ZOR_FIDO_RegistrationResponse> ZOR_FIDO_RegistrationResponse::newBuilder(
    std::shared_ptr<ZOR_FIDO_OperationHeader> header, std::optional<std::string> fcparams,
    RegistrationAssertionList assertions) {
    auto response = std::make_shared<ZOR_FIDO_RegistrationResponse>();
    response->setHeader(std::move(header));
    response->setFcParams(std::move(fcparams));
    response->setAssertions(std::move(assertions));
    return response;
}

std::optional<std::string> ZOR_FIDO_RegistrationResponse::toJson() const {
    return responseJson(header_, fcParams_, assertions_);
}

std::shared_ptr<ZOR_FIDO_AuthenticationResponse> ZOR_FIDO_AuthenticationResponse::newBuilder(
    std::shared_ptr<ZOR_FIDO_OperationHeader> header, std::optional<std::string> fcParams,
    SignAssertionList assertions) {
    auto response = std::make_shared<ZOR_FIDO_AuthenticationResponse>();
    response->setHeader(std::move(header));
    response->setFcParams(std::move(fcParams));
    response->setAssertions(std::move(assertions));
    return response;
}

std::optional<std::string> ZOR_FIDO_AuthenticationResponse::toJson() const {
    return responseJson(header_, fcParams_, assertions_);
}

// --- Discovery data and the client interface's records ------------------------------

std::shared_ptr<ZOR_FIDO_DiscoveryData_Client> ZOR_FIDO_DiscoveryData_Client::newBuilder(
    VersionList supportedUAFVersions, std::optional<std::string> clientVendor,
    std::shared_ptr<ZOR_FIDO_AsmVersion> clientVersion, AuthenticatorInfoList availableAuthenticators) {
    auto data = std::make_shared<ZOR_FIDO_DiscoveryData_Client>();
    data->setSupportedUAFVersions(std::move(supportedUAFVersions));
    data->setClientVendor(std::move(clientVendor));
    data->setClientVersion(std::move(clientVersion));
    data->setAvailableAuthenticators(std::move(availableAuthenticators));
    return data;
}

// Both list keys are always written and null entries are dropped, so having no authenticators
// shows as [] and not as a missing key; the vendor and the client version appear only when set.
Json ZOR_FIDO_DiscoveryData_Client::toDictionary() const {
    Json data = Json::object();
    data["supportedUAFVersions"] = versionsDictionary(supportedUAFVersions_);
    putText(data, "clientVendor", clientVendor_);
    if (clientVersion_) data["clientVersion"] = clientVersion_->toDictionary();
    Json authenticators = Json::array();
    for (const auto& info : availableAuthenticators_) {
        if (info) authenticators.push_back(info->toDictionary());
    }
    data["availableAuthenticators"] = authenticators;
    return data;
}

std::optional<std::string> ZOR_FIDO_DiscoveryData_Client::toJson() const {
    return ZOR_FIDO_JsonBuilder::build(toDictionary());
}

// Long runs of neighbouring integer parameters convert into each other silently, so a swapped pair
// would compile and put values under the wrong keys. Check the order against
// newbuilderFromAuthenticatorInfo whenever a parameter is added or moved.
std::shared_ptr<ZOR_FIDO_AuthenticatorProtocol> ZOR_FIDO_AuthenticatorProtocol::newbuilder(
    std::optional<std::string> title, std::optional<std::string> aaid, std::optional<std::string> authenticatorDesc,
    VersionList supportedUAFVersions, std::optional<std::string> assertionScheme, uint16_t authenticationAlgorithm,
    std::optional<std::vector<uint16_t>> attestationTypes, uint64_t userVerification, uint16_t keyProtection,
    uint16_t matcherProtection, uint64_t attachmentHint, bool isSecondFactorOnly, uint16_t tcDisplay,
    std::optional<std::string> tcDisplayContentType, PngList tcDisplayPNGCharacteristics, std::optional<std::string> icon,
    std::optional<std::vector<std::string>> supportedExtensionIDs) {
    auto record = std::make_shared<ZOR_FIDO_AuthenticatorProtocol>();
    record->setTitle(std::move(title));
    record->setAaid(std::move(aaid));
    record->setAuthenticatorDesc(std::move(authenticatorDesc));
    record->setSupportedUAFVersions(std::move(supportedUAFVersions));
    record->setAssertionScheme(std::move(assertionScheme));
    record->setAuthenticationAlgorithm(authenticationAlgorithm);
    record->setAttestationTypes(std::move(attestationTypes));
    record->setUserVerification(userVerification);
    record->setKeyProtection(keyProtection);
    record->setMatcherProtection(matcherProtection);
    record->setAttachmentHint(attachmentHint);
    record->setIsSecondFactorOnly(isSecondFactorOnly);
    record->setTcDisplay(tcDisplay);
    record->setTcDisplayContentType(std::move(tcDisplayContentType));
    record->setTcDisplayPNGCharacteristics(std::move(tcDisplayPNGCharacteristics));
    record->setIcon(std::move(icon));
    record->setSupportedExtensionIDs(std::move(supportedExtensionIDs));
    return record;
}

// Maps by position, and two names change on the way: the info's description becomes
// authenticatorDesc and its asmVersions become supportedUAFVersions.
std::shared_ptr<ZOR_FIDO_AuthenticatorProtocol> ZOR_FIDO_AuthenticatorProtocol::newbuilderFromAuthenticatorInfo(
    const ZOR_FIDO_AuthenticatorInfo& info) {
    return newbuilder(info.title(), info.aaid(), info.description(), info.asmVersions(), info.assertionScheme(),
                      info.authenticationAlgorithm(), info.attestationTypes(), info.userVerification(),
                      info.keyProtection(), info.matcherProtection(), info.attachmentHint(), info.isSecondFactorOnly(),
                      info.tcDisplay(), info.tcDisplayContentType(), info.tcDisplayPNGCharacteristics(), info.icon(),
                      info.supportedExtensionIDs());
}

Json ZOR_FIDO_AuthenticatorProtocol::toDictionary() const {
    platform::logDebug("FidoClient", "ZOR_FIDO_AuthenticatorInfo toDictionary");
    Json record = Json::object();
    putText(record, "title", title_);
    putText(record, "aaid", aaid_);
    putText(record, "description", authenticatorDesc_);
    record["supportedUAFVersions"] = versionsDictionary(supportedUAFVersions_);
    putText(record, "assertionScheme", assertionScheme_);
    // Unlike in match criteria, numbers here are written even when they are 0, and the flag even
    // when false, so a reader finds these keys in every record.
    record["authenticationAlgorithm"] = authenticationAlgorithm_;
    putList(record, "attestationTypes", attestationTypes_);
    record["userVerification"] = userVerification_;
    record["keyProtection"] = keyProtection_;
    record["matcherProtection"] = matcherProtection_;
    record["attachmentHint"] = attachmentHint_;
    record["isSecondFactorOnly"] = isSecondFactorOnly_;
    record["tcDisplay"] = tcDisplay_;
    putText(record, "tcDisplayContentType", tcDisplayContentType_);
    // The key is left out for an empty list, unlike in the registration assertion, which writes
    // []. The test looks at the stored list before null entries are dropped, so a list holding
    // only nulls still gives [].
    if (!tcDisplayPNGCharacteristics_.empty()) {
        record["tcDisplayPNGCharacteristics"] = pngDictionary(tcDisplayPNGCharacteristics_);
    }
    putText(record, "icon", icon_);
    putList(record, "supportedExtensionIDs", supportedExtensionIDs_);
    return record;
}

std::shared_ptr<ZOR_FIDO_ClientVersion> ZOR_FIDO_ClientVersion::newBuilder(uint16_t major, uint16_t minor) {
    auto version = std::make_shared<ZOR_FIDO_ClientVersion>();
    version->setMajor(major);
    version->setMinor(minor);
    return version;
}

// Both parts are always written, so version 1.0 gives "major": 1 and "minor": 0.
std::optional<std::string> ZOR_FIDO_ClientVersion::toJson() const {
    return ZOR_FIDO_JsonBuilder::build(Json{{"major", major_}, {"minor", minor_}});
}

// Returns an empty builder rather than a finished record, unlike the other newBuilder methods
// here; the caller fills it and then calls build.
std::shared_ptr<ZOR_FIDO_ChannelBindingBuilder> ZOR_FIDO_ChannelBinding::newBuilder() {
    return std::make_shared<ZOR_FIDO_ChannelBindingBuilder>();
}

// The values come from `fields`, not from the builder the method is called on, so a caller
// normally passes the builder itself.
std::shared_ptr<ZOR_FIDO_Message> ZOR_FIDO_ChannelBindingBuilder::build(const ZOR_FIDO_Builder& fields) const {
    // Casting the pointer rather than the reference makes a builder of another kind come out as
    // null, which is returned to the caller, where a reference cast would throw std::bad_cast.
    const auto* source = dynamic_cast<const ZOR_FIDO_ChannelBindingBuilder*>(&fields);
    if (!source) return nullptr;
    auto binding = std::make_shared<ZOR_FIDO_ChannelBinding>();
    binding->setServerEndPoint(source->serverEndPoint());
    binding->setTlsServerCertificate(source->tlsServerCertificate());
    binding->setTlsUnique(source->tlsUnique());
    binding->setCidPubKey(source->cidPubKey());
    // Must stay after the four setters, since it works on the finished binding and would otherwise
    // run before the fields are in place.
    binding->validate();
    return binding;
}

}  // namespace fidoclient
