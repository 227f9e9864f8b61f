#pragma once
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "fido-client/UafMessages.h"
#include "platform/foundation/Json.h"

// The client's JSON layer: reading the request handed to the client, writing the UAF
// response texts, and a text builder and reader that report their own failures.
namespace fidoclient {

using platform::Json;

class ZOR_FIDO_JsonBuilder {
public:
    // Compact UTF-8 text of a dictionary or list. Anything that is not a valid JSON value
    // (a scalar at the top, text that is not UTF-8, a number that is not finite) is logged
    // as 0x30239, answered with the failure answer 255 / 0x30239, and gives nothing.
    static std::optional<std::string> build(const Json& value);
};

class ZOR_FIDO_JsonParsing {
public:
    // The dictionary or list in the text; otherwise the same report as the builder's.
    static std::optional<Json> parsing(const std::optional<std::string>& text);
};

class ZOR_FIDO_AsmJsonDataParsing {
public:
    // The ASM response's "statusCode"; stores its "assertion" and "assertionScheme" in the
    // request item. Text that is not JSON is answered 255 / 0x30231 and reads as nothing.
    static int64_t asmJsonParsing(const std::optional<std::string>& text);
};

// The request in progress, as read from its UAF message. One per process. JSON null is kept
// as a JSON null value, distinct from an absent field.
class ZOR_FIDO_UafRequestDataItem {
public:
    static std::shared_ptr<ZOR_FIDO_UafRequestDataItem> getInstance();

    int64_t getMajor() const;
    int64_t getMinor() const;
    std::optional<std::string> getOp() const;
    std::optional<std::string> getAppID() const;
    void setAppID(std::optional<std::string> appID);
    std::optional<std::string> getServerData() const;
    std::optional<std::string> getChallenge() const;
    std::optional<std::string> getUsername() const;
    std::optional<Json> getkeyIDs() const;
    std::optional<Json> getDeregikeyID() const;
    std::optional<Json> getTransation() const;
    std::optional<Json> getExtensions() const;
    CriteriaGroups getAccepted() const;
    CriteriaList getDisallowed() const;
    std::optional<Json> getAddtionalData() const;
    std::optional<Json> getAssertion() const;
    std::optional<Json> getAssertionScheme() const;

    // The fields a read of one request writes (all but the assertion pair).
    struct Fields {
        int64_t major = 0;
        int64_t minor = 0;
        std::optional<std::string> op;
        std::optional<std::string> appID;
        std::optional<std::string> serverData;
        std::optional<std::string> challenge;
        std::optional<std::string> username;
        std::optional<Json> keyIDs;
        std::optional<Json> DeregikeyID;
        std::optional<Json> transaction;
        std::optional<Json> exts;
        CriteriaGroups accepted;
        CriteriaList disallowed;
        std::optional<Json> additionData;
    };
    void overwrite(Fields fields);
    void setAssertion(std::optional<Json> assertion, std::optional<Json> assertionScheme);

private:
    mutable std::mutex mutex_;
    Fields fields_;
    std::optional<Json> assertion_;
    std::optional<Json> assertionScheme_;
};

// Reads the text handed to the client: transport object -> "message" (UAF message) ->
// "uafProtocolMessage" (operation list), and keeps the 1.0 operation in the request item.
class ZOR_FIDO_JsonDataParsing {
public:
    // True when an operation was chosen and stored and its username passes (at most 128
    // UTF-16 units, or JSON null).
    bool jsonParsing(const std::optional<std::string>& text);
    // The item of the last read that got past the version choice; none before.
    static std::shared_ptr<ZOR_FIDO_UafRequestDataItem> getUafdataItem();

    // Index of the first operation whose header "upv" is 1.0, or -1.
    static int64_t checkProtocolVersion(const Json& operations);
    // The operation's "transaction": absent gives an empty list; a list with any null gives
    // none. `ok` turns false when the value is no list.
    static std::optional<Json> getTransaction(const Json& operation, bool* ok = nullptr);
    // Groups of criteria (null groups skipped, empty groups kept); none on a wrong kind.
    static std::optional<CriteriaGroups> getAccpeptedList(const Json& accepted);
    static std::optional<CriteriaList> getDisallowedList(const Json& disallowed);
};

// Writes the UAF response texts of the two operations that answer with one.
class ZOR_FIDO_JsonDataEncoding {
public:
    static bool jsonRegiEncodings(const std::shared_ptr<ZOR_FIDO_RegistrationResponse>& response);
    static bool jsonAuthEncodings(const std::shared_ptr<ZOR_FIDO_AuthenticationResponse>& response);
    // The last response text written.
    static std::optional<std::string> getserJSON();
};

}  // namespace fidoclient
