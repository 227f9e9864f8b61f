/*
 * Turns UAF message text into the client's request data and finished responses back into text.
 * jsonParsing unwraps a request, picks its version 1.0 operation and places the fields in the
 * process-wide request item; asmJsonParsing later adds the authenticator's assertion to that item.
 * The encoding methods build a registration or authentication response and keep its text until
 * getserJSON collects it. The item locks its own fields, while the remembered item and the last
 * response text share slotMutex. Both slots are empty until a request has been stored or a
 * response written.
 */
#include "fido-client/UafJson.h"

#include <cmath>

#include "fido-client/Base64Url.h"
#include "fido-client/ClientState.h"
#include "fido-client/FidoStatus.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/Url.h"

namespace fidoclient {

namespace {

constexpr size_t kMaxUsernameUnits = 128;

// Walks the whole tree, object keys included, and refuses what JSON text cannot carry: invalid
// UTF-8, NaN, infinity, binary and discarded values. One bad value at any depth fails the whole
// document.
bool isValidJsonValue(const Json& value) {
    switch (value.type()) {
        case Json::value_t::object:
            for (auto it = value.begin(); it != value.end(); ++it) {
                if (!platform::isValidUtf8(it.key()) || !isValidJsonValue(it.value())) return false;
            }
            return true;
        case Json::value_t::array:
            for (const Json& element : value) {
                if (!isValidJsonValue(element)) return false;
            }
            return true;
        case Json::value_t::string: return platform::isValidUtf8(value.get_ref<const std::string&>());
        // JSON has no notation for NaN or infinity; nlohmann's writer would silently turn them
        // into null.
        case Json::value_t::number_float: return std::isfinite(value.get<double>());
        case Json::value_t::binary:
        case Json::value_t::discarded: return false;
        // Null, booleans and integers can always be written.
        default: return true;
    }
}

// Keeps the log entry and the code sent to the client's answer together, so build and parsing
// report a failure in the same way.
void reportJsonFailure() {
    logOccurredError(kStatusJsonInvalid);
    ZOR_FIDO_ClientAnswer::sendErrorCode(kUafUnknown, kStatusJsonInvalid);
}

// The pointer leads into the given object and is good only while that object lives unchanged. A
// key that is absent, or a value that is no object, gives nullptr; a key holding null gives a
// pointer to that null, which callers test separately.
const Json* member(const Json& object, const char* key) {
    if (!object.is_object()) return nullptr;
    auto it = object.find(key);
    return it == object.end() ? nullptr : &*it;
}

// A text field of the request: absent and null give none; another kind fails the read.
bool readText(const Json& object, const char* key, std::optional<std::string>& out) {
    const Json* value = member(object, key);
    // Cleared first, so an absent field or a failed read cannot leave an older value behind.
    out.reset();
    if (!value || value->is_null()) return true;
    if (!value->is_string()) return false;
    out = value->get<std::string>();
    return true;
}

// A list field kept as read: absent and null give none; another kind fails the read.
bool readListAsRead(const Json& object, const char* key, std::optional<Json>& out) {
    const Json* value = member(object, key);
    out.reset();
    if (!value || value->is_null()) return true;
    if (!value->is_array()) return false;
    out = *value;
    return true;
}

// Reads JSON that travels as a string inside JSON. {"message": "{...}"} is unwrapped, whereas an
// object nested directly, {"message": {...}}, gives none. With wantObject false the inner text has
// to be an array.
std::optional<Json> parseText(const Json* value, bool wantObject) {
    if (!value || !value->is_string()) return std::nullopt;
    auto parsed = platform::json::parse(value->get_ref<const std::string&>(), false);
    if (!parsed) return std::nullopt;
    if (wantObject ? !parsed->is_object() : !parsed->is_array()) return std::nullopt;
    return parsed;
}

// Guards rememberedItem and lastResponseText. Both hand out references, so the lock must be held
// for as long as the reference is used.
std::mutex& slotMutex() {
    static std::mutex mutex;
    return mutex;
}

std::shared_ptr<ZOR_FIDO_UafRequestDataItem>& rememberedItem() {
    static std::shared_ptr<ZOR_FIDO_UafRequestDataItem> item;
    return item;
}

std::optional<std::string>& lastResponseText() {
    static std::optional<std::string> text;
    return text;
}

}  // namespace

// --- Builder and readers --------------------------------------------------------------

std::optional<std::string> ZOR_FIDO_JsonBuilder::build(const Json& value) {
    // Checked before writing, so that compact is not handed a string or number it cannot express.
    // A bare string, number or null at the top is refused as well.
    if (!(value.is_object() || value.is_array()) || !isValidJsonValue(value)) {
        reportJsonFailure();
        return std::nullopt;
    }
    return platform::json::compact(value);
}

std::optional<Json> ZOR_FIDO_JsonParsing::parsing(const std::optional<std::string>& text) {
    // No text and malformed text take the same path: one report, then none.
    std::optional<Json> value = text ? platform::json::parse(*text, false) : std::nullopt;
    if (!value) {
        reportJsonFailure();
        return std::nullopt;
    }
    return value;
}

int64_t ZOR_FIDO_AsmJsonDataParsing::asmJsonParsing(const std::optional<std::string>& text) {
    std::optional<Json> response = text ? platform::json::parse(*text, false) : std::nullopt;
    if (!response) {
        logOccurredError(kStatusAsmResponseUnreadable);
        ZOR_FIDO_ClientAnswer::sendErrorCode(kUafUnknown, kStatusAsmResponseUnreadable);
        // Going on with an empty object makes the lookups below find nothing, so setAssertion
        // clears what an earlier answer left in the item.
        response = Json::object();
    }
    const Json* data = member(*response, "responseData");
    // Copies the value out, because the parsed response ends with this call. An absent key gives
    // none, but a key holding null is passed on as a JSON null.
    auto valueOf = [&](const char* key) -> std::optional<Json> {
        const Json* value = data ? member(*data, key) : nullptr;
        if (!value) return std::nullopt;
        return *value;
    };
    ZOR_FIDO_UafRequestDataItem::getInstance()->setAssertion(valueOf("assertion"), valueOf("assertionScheme"));
    const Json* status = member(*response, "statusCode");
    if (!status || !status->is_number()) return 0;
    return status->is_number_float() ? static_cast<int64_t>(status->get<double>()) : status->get<int64_t>();
}

// --- Request item ---------------------------------------------------------------------

std::shared_ptr<ZOR_FIDO_UafRequestDataItem> ZOR_FIDO_UafRequestDataItem::getInstance() {
    // One instance serves the whole process and is overwritten by the next request. A held pointer
    // therefore shows the newest request, not the one it was obtained for.
    static std::shared_ptr<ZOR_FIDO_UafRequestDataItem> instance = std::make_shared<ZOR_FIDO_UafRequestDataItem>();
    return instance;
}

// Each getter returns a copy made under the lock, so the caller can keep it. Two getters in a row
// may still see different requests if another thread overwrites the item in between.
#define FIDO_ITEM_GETTER(Type, name, field)                 \
    Type ZOR_FIDO_UafRequestDataItem::name() const {        \
        std::lock_guard<std::mutex> lock(mutex_);           \
        return fields_.field;                               \
    }

FIDO_ITEM_GETTER(int64_t, getMajor, major)
FIDO_ITEM_GETTER(int64_t, getMinor, minor)
FIDO_ITEM_GETTER(std::optional<std::string>, getOp, op)
FIDO_ITEM_GETTER(std::optional<std::string>, getAppID, appID)
FIDO_ITEM_GETTER(std::optional<std::string>, getServerData, serverData)
FIDO_ITEM_GETTER(std::optional<std::string>, getChallenge, challenge)
FIDO_ITEM_GETTER(std::optional<std::string>, getUsername, username)
FIDO_ITEM_GETTER(std::optional<Json>, getkeyIDs, keyIDs)
FIDO_ITEM_GETTER(std::optional<Json>, getDeregikeyID, DeregikeyID)
FIDO_ITEM_GETTER(std::optional<Json>, getTransation, transaction)
FIDO_ITEM_GETTER(std::optional<Json>, getExtensions, exts)
FIDO_ITEM_GETTER(CriteriaGroups, getAccepted, accepted)
FIDO_ITEM_GETTER(CriteriaList, getDisallowed, disallowed)
FIDO_ITEM_GETTER(std::optional<Json>, getAddtionalData, additionData)

#undef FIDO_ITEM_GETTER

void ZOR_FIDO_UafRequestDataItem::setAppID(std::optional<std::string> appID) {
    // Replaces the AppID alone; the other fields stay as read until the next overwrite.
    std::lock_guard<std::mutex> lock(mutex_);
    fields_.appID = std::move(appID);
}

std::optional<Json> ZOR_FIDO_UafRequestDataItem::getAssertion() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return assertion_;
}

std::optional<Json> ZOR_FIDO_UafRequestDataItem::getAssertionScheme() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return assertionScheme_;
}

void ZOR_FIDO_UafRequestDataItem::overwrite(Fields fields) {
    std::lock_guard<std::mutex> lock(mutex_);
    // The fields change in one step, so no getter sees a half-filled request. The assertion and
    // its scheme lie outside Fields and stay until the next setAssertion.
    fields_ = std::move(fields);
}

void ZOR_FIDO_UafRequestDataItem::setAssertion(std::optional<Json> assertion, std::optional<Json> assertionScheme) {
    // One lock for both values, so a new assertion is never stored beside the previous scheme.
    std::lock_guard<std::mutex> lock(mutex_);
    assertion_ = std::move(assertion);
    assertionScheme_ = std::move(assertionScheme);
}

// --- Reading a request ------------------------------------------------------------------

bool ZOR_FIDO_JsonDataParsing::jsonParsing(const std::optional<std::string>& text) {
    if (!text) {
        logFido("UafRequestDataItem: mUafmessage is nil");
        return false;
    }
    auto transport = platform::json::parse(*text, false);
    // Three layers are unwrapped: the transport object, its "message" string holding an object,
    // and in that the "uafProtocolMessage" string holding the array of operations.
    if (!transport || !transport->is_object() || transport->empty()) return false;
    auto message = parseText(member(*transport, "message"), true);
    if (!message) return false;
    auto operations = parseText(member(*message, "uafProtocolMessage"), false);
    if (!operations) return false;

    int64_t index = checkProtocolVersion(*operations);
    if (index < 0) return false;
    const Json& operation = (*operations)[static_cast<size_t>(index)];
    // The lookup cannot fail, because checkProtocolVersion gives only the index of an operation
    // whose header holds a version. Both references lead into operations, which must outlive them.
    const Json& header = operation.at("header");

    // Filled locally first: a refusal before the overwrite below leaves the item with the previous
    // request intact.
    ZOR_FIDO_UafRequestDataItem::Fields fields;
    // Fixed values, since checkProtocolVersion accepts no version but 1.0.
    fields.major = 1;
    fields.minor = 0;
    bool usernameIsNull = false;
    if (const Json* username = member(operation, "username")) usernameIsNull = username->is_null();

    // Stops at the first field of the wrong kind. Absent fields pass and stay none, as the
    // operations do not all carry the same ones. The "authenticators" list lands in DeregikeyID.
    bool ok = readText(header, "op", fields.op) && readText(header, "appID", fields.appID) &&
              readText(header, "serverData", fields.serverData) && readListAsRead(header, "exts", fields.exts) &&
              readText(operation, "challenge", fields.challenge) && readText(operation, "username", fields.username) &&
              readListAsRead(operation, "authenticators", fields.DeregikeyID);
    if (!ok) return false;

    // The flag is needed because none from getTransaction is not by itself a failure: a list with
    // a null element gives none too, and the request goes on.
    bool transactionOk = true;
    fields.transaction = getTransaction(operation, &transactionOk);
    if (!transactionOk) return false;

    const Json* policy = member(operation, "policy");
    if (policy && !policy->is_null() && !policy->is_object()) return false;
    // A JSON null that stands for a missing list. Both list readers turn it into an empty list, so
    // a request without a policy is not refused here.
    const Json none;
    const Json* acceptedValue = policy && policy->is_object() ? member(*policy, "accepted") : nullptr;
    const Json* disallowedValue = policy && policy->is_object() ? member(*policy, "disallowed") : nullptr;
    auto accepted = getAccpeptedList(acceptedValue ? *acceptedValue : none);
    auto disallowed = getDisallowedList(disallowedValue ? *disallowedValue : none);
    if (!accepted || !disallowed) return false;
    fields.accepted = std::move(*accepted);
    fields.disallowed = std::move(*disallowed);

    // Per accepted group (null groups skipped like the groups themselves), per criteria its
    // "keyIDs" as read, or null where it has none.
    Json keyIDs = Json::array();
    if (acceptedValue && acceptedValue->is_array()) {
        for (const Json& group : *acceptedValue) {
            // Skipped just as getAccpeptedList does, so that keyIDs[i] belongs to accepted[i]. A
            // null group followed by a group of two criteria, the first with "keyIDs" ["k1"] and
            // the second without, gives [[["k1"], null]].
            if (group.is_null()) continue;
            Json groupKeys = Json::array();
            for (const Json& criteria : group) {
                const Json* keys = member(criteria, "keyIDs");
                groupKeys.push_back(keys ? *keys : Json());
            }
            keyIDs.push_back(groupKeys);
        }
    }
    fields.keyIDs = keyIDs;

    // Taken from the message object, beside "uafProtocolMessage", and not from the operation. Its
    // kind is not checked.
    if (const Json* additional = member(*message, "additionalData")) fields.additionData = *additional;

    // Copied now because fields is moved away two lines below and the length is still to be
    // judged.
    std::optional<std::string> username = fields.username;
    auto item = ZOR_FIDO_UafRequestDataItem::getInstance();
    // The item is replaced before the user name's length is judged, so a false from the last line
    // does not mean the previous request is still there.
    item->overwrite(std::move(fields));
    {
        // The item's own lock is already released here; the two mutexes are never held together,
        // so they need no locking order.
        std::lock_guard<std::mutex> lock(slotMutex());
        rememberedItem() = item;
    }

    if (usernameIsNull) return true;
    // The limit is inclusive: 128 units pass, 129 do not. An absent user name counts as empty.
    return utf16Length(username.value_or("")) <= kMaxUsernameUnits;
}

std::shared_ptr<ZOR_FIDO_UafRequestDataItem> ZOR_FIDO_JsonDataParsing::getUafdataItem() {
    std::lock_guard<std::mutex> lock(slotMutex());
    return rememberedItem();
}

int64_t ZOR_FIDO_JsonDataParsing::checkProtocolVersion(const Json& operations) {
    if (!operations.is_array()) return -1;
    // The first operation with version 1.0 wins: versions 1.1, 1.0 give index 1. Entries without a
    // numeric major and minor are passed over and do not fail the message; -1 means that none
    // fits.
    for (size_t i = 0; i < operations.size(); ++i) {
        const Json* header = member(operations[i], "header");
        const Json* upv = header ? member(*header, "upv") : nullptr;
        const Json* major = upv ? member(*upv, "major") : nullptr;
        const Json* minor = upv ? member(*upv, "minor") : nullptr;
        if (!major || !minor || !major->is_number() || !minor->is_number()) continue;
        auto asInteger = [](const Json& n) {
            // A float is cut to its whole part, so a version written as 1.0 and 0.0 counts as 1
            // and 0.
            return n.is_number_float() ? static_cast<int64_t>(n.get<double>()) : n.get<int64_t>();
        };
        if (asInteger(*major) == 1 && asInteger(*minor) == 0) return static_cast<int64_t>(i);
    }
    return -1;
}

std::optional<Json> ZOR_FIDO_JsonDataParsing::getTransaction(const Json& operation, bool* ok) {
    const Json* value = member(operation, "transaction");
    // An absent list gives an empty array, unlike the none below for a list holding a null.
    if (!value) return Json::array();
    if (!value->is_array()) {
        // The flag is written only on failure, so the caller has to start it as true. A
        // "transaction" of null is refused too, being no array.
        if (ok) *ok = false;
        return std::nullopt;
    }
    for (const Json& element : *value) {
        if (element.is_null()) return std::nullopt;
    }
    return *value;
}

std::optional<CriteriaGroups> ZOR_FIDO_JsonDataParsing::getAccpeptedList(const Json& accepted) {
    CriteriaGroups groups;
    // An empty result means nothing was listed; none means the request has to be refused.
    if (accepted.is_null()) return groups;
    if (!accepted.is_array()) return std::nullopt;
    for (const Json& group : accepted) {
        if (group.is_null()) continue;
        if (!group.is_array()) return std::nullopt;
        CriteriaList members;
        // A null criteria is not skipped here but goes to the builder. Dropping it would shift the
        // positions against keyIDs, where jsonParsing writes one entry per criteria.
        for (const Json& criteria : group) {
            auto record = ZOR_FIDO_MatchCriteria::builder(criteria, "accept");
            // One refused criteria refuses the whole list, and with it the request.
            if (!record) return std::nullopt;
            members.push_back(record);
        }
        groups.push_back(std::move(members));
    }
    return groups;
}

std::optional<CriteriaList> ZOR_FIDO_JsonDataParsing::getDisallowedList(const Json& disallowed) {
    CriteriaList list;
    if (disallowed.is_null()) return list;
    if (!disallowed.is_array()) return std::nullopt;
    for (const Json& criteria : disallowed) {
        // Nulls can be dropped here, since no other list is matched to this one by position.
        if (criteria.is_null()) continue;
        auto record = ZOR_FIDO_MatchCriteria::builder(criteria, "disallow");
        if (!record) return std::nullopt;
        list.push_back(record);
    }
    return list;
}

// --- Writing responses ------------------------------------------------------------------

namespace {

Json responseHeader(const std::shared_ptr<ZOR_FIDO_OperationHeader>& header) {
    Json object = Json::object();
    if (header) {
        // Fields that are not set are left out, not written as null.
        if (header->appID()) object["appID"] = *header->appID();
        if (header->op()) object["op"] = *header->op();
        if (header->serverData()) object["serverData"] = *header->serverData();
    }
    // The same version that checkProtocolVersion demands of a request. It is written even when
    // there is no header record.
    object["upv"] = Json{{"major", 1}, {"minor", 0}};
    return object;
}

Json pngObject(const PngList& descriptors) {
    uint64_t width = 0, height = 0;
    uint8_t bitDepth = 0, colorType = 0, compression = 0, filter = 0, interlace = 0;
    // Only the first descriptor is written. With an empty list or a null first entry, all seven
    // numbers stay 0 and the object is still complete.
    if (!descriptors.empty() && descriptors.front()) {
        const auto& first = *descriptors.front();
        width = first.width();
        height = first.height();
        bitDepth = first.bitDepth();
        colorType = first.colorType();
        compression = first.compression();
        filter = first.filter();
        interlace = first.interlace();
    }
    return Json{{"bitDepth", bitDepth}, {"colorType", colorType}, {"compression", compression}, {"filter", filter},
                {"height", height},     {"interlace", interlace}, {"width", width}};
}

bool writeResponse(const std::shared_ptr<ZOR_FIDO_OperationHeader>& header, const std::optional<std::string>& fcParams,
                   Json assertions) {
    Json response = Json::object();
    response["assertions"] = std::move(assertions);
    if (fcParams) response["fcParams"] = *fcParams;
    response["header"] = responseHeader(header);
    // The list becomes text first and is then a string value in the outer object, the same nesting
    // that jsonParsing unwraps: {"uafProtocolMessage": "[{...}]"}.
    auto listText = ZOR_FIDO_JsonBuilder::build(Json::array({response}));
    if (!listText) return false;
    auto messageText = ZOR_FIDO_JsonBuilder::build(Json{{"uafProtocolMessage", *listText}});
    if (!messageText) return false;
    std::lock_guard<std::mutex> lock(slotMutex());
    // Reached only when both texts were built. A failed encoding leaves the previous response in
    // the slot, so call getserJSON only after the encoding returned true.
    lastResponseText() = *messageText;
    return true;
}

}  // namespace

namespace {
// "assertion" and "assertionScheme", each only when set: the part both responses share.
template <typename Assertion>
Json assertionHead(const Assertion& assertion) {
    Json object = Json::object();
    if (assertion.assertion()) object["assertion"] = *assertion.assertion();
    if (assertion.assertionScheme()) object["assertionScheme"] = *assertion.assertionScheme();
    return object;
}
}  // namespace

bool ZOR_FIDO_JsonDataEncoding::jsonRegiEncodings(const std::shared_ptr<ZOR_FIDO_RegistrationResponse>& response) {
    if (!response) return false;
    Json assertions = Json::array();
    for (const auto& assertion : response->assertions()) {
        // Null assertions are dropped. If none is left, the response is still written, with an
        // empty "assertions" list.
        if (!assertion) continue;
        Json object = assertionHead(*assertion);
        // An array of exactly one object, present even without descriptors, when its numbers are
        // zeros.
        object["tcDisplayPNGCharacteristics"] = Json::array({pngObject(assertion->tcDisplayPNGCharacteristics())});
        assertions.push_back(std::move(object));
    }
    return writeResponse(response->header(), response->fcParams(), std::move(assertions));
}

bool ZOR_FIDO_JsonDataEncoding::jsonAuthEncodings(const std::shared_ptr<ZOR_FIDO_AuthenticationResponse>& response) {
    if (!response) return false;
    Json assertions = Json::array();
    for (const auto& assertion : response->assertions()) {
        if (!assertion) continue;
        Json object = assertionHead(*assertion);
        // Without extensions the key "exts" is absent, not an empty list.
        if (!assertion->exts().empty()) {
            Json exts = Json::array();
            for (const auto& extension : assertion->exts()) {
                if (!extension) continue;
                Json ext = Json::object();
                if (extension->_id()) ext["id"] = *extension->_id();
                if (extension->data()) ext["data"] = *extension->data();
                ext["fail_if_unknown"] = extension->fail_if_unknown() ? "true" : "false";
                exts.push_back(std::move(ext));
            }
            object["exts"] = std::move(exts);
        }
        assertions.push_back(std::move(object));
    }
    return writeResponse(response->header(), response->fcParams(), std::move(assertions));
}

std::optional<std::string> ZOR_FIDO_JsonDataEncoding::getserJSON() {
    std::lock_guard<std::mutex> lock(slotMutex());
    // Gives a copy and leaves the slot filled, so a repeated call returns the same text until the
    // next successful encoding of either kind.
    return lastResponseText();
}

}  // namespace fidoclient
