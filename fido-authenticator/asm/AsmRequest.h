#pragma once
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "fido-authenticator/asm/AsmProperty.h"
#include "fido-authenticator/asm/AsmValues.h"

namespace fidoasm {

// The argument object of a request ("args"). The base has no fields and no dictionary.
class ZOR_FIDO_AsmRequestIn {
public:
    virtual ~ZOR_FIDO_AsmRequestIn() = default;
    virtual std::optional<Json> toDictionary() const { return std::nullopt; }
};

class ZOR_FIDO_RegisterIn : public ZOR_FIDO_AsmRequestIn {
public:
    std::optional<Json> toDictionary() const override;

    FIDOASM_PROPERTY(std::optional<std::string>, appID, setAppID);
    FIDOASM_PROPERTY(std::optional<std::string>, username, setUsername);
    FIDOASM_PROPERTY(std::optional<std::string>, finalChallenge, setFinalChallenge);
    FIDOASM_PROPERTY(uint16_t, attestationType, setAttestationType);
};

class ZOR_FIDO_RegisterInBuilder {
public:
    static std::shared_ptr<ZOR_FIDO_RegisterIn> builder(std::optional<std::string> appID,
                                                        std::optional<std::string> username,
                                                        std::optional<std::string> finalChallenge,
                                                        uint16_t attestationType);
    static std::shared_ptr<ZOR_FIDO_RegisterIn> builderFromDictionary(const Json& dictionary);
};

class ZOR_FIDO_AuthenticateIn : public ZOR_FIDO_AsmRequestIn {
public:
    // "keyIDs" whenever set, also empty; "transaction" only with at least one entry.
    std::optional<Json> toDictionary() const override;

    FIDOASM_PROPERTY(std::optional<std::string>, appID, setAppID);
    // base64url key identifiers.
    FIDOASM_PROPERTY(std::optional<std::vector<std::string>>, keyIDs, setKeyIDs);
    FIDOASM_PROPERTY(std::optional<std::string>, finalChallenge, setFinalChallenge);
    FIDOASM_PROPERTY(std::vector<std::shared_ptr<ZOR_FIDO_Transaction>>, transaction, setTransaction);
};

class ZOR_FIDO_AuthenticateInBuilder {
public:
    // No key id list or transaction list gives an empty one.
    static std::shared_ptr<ZOR_FIDO_AuthenticateIn> builder(
        std::optional<std::string> appID, std::optional<std::vector<std::string>> keyIDs,
        std::optional<std::string> finalChallenge,
        std::optional<std::vector<std::shared_ptr<ZOR_FIDO_Transaction>>> transaction);
    static std::shared_ptr<ZOR_FIDO_AuthenticateIn> builderFromDictionary(const Json& dictionary);
};

class ZOR_FIDO_DeregisterIn : public ZOR_FIDO_AsmRequestIn {
public:
    std::optional<Json> toDictionary() const override;

    FIDOASM_PROPERTY(std::optional<std::string>, appID, setAppID);
    // base64url key identifier.
    FIDOASM_PROPERTY(std::optional<std::string>, keyID, setKeyID);
};

class ZOR_FIDO_DeregisterInBuilder {
public:
    static std::shared_ptr<ZOR_FIDO_DeregisterIn> builder(std::optional<std::string> appID,
                                                          std::optional<std::string> keyID);
    static std::shared_ptr<ZOR_FIDO_DeregisterIn> builderFromDictionary(const Json& dictionary);
};

// The request envelope. requestType is one of "GetInfo", "Register", "Authenticate",
// "Deregister", "GetRegistrations", "OpenSettings".
class ZOR_FIDO_AsmRequest {
public:
    // The JSON object, or none without a requestType.
    std::optional<Json> toDictionary() const;
    // Compact JSON bytes, or none (logged).
    std::optional<Bytes> toJson() const;
    // Fills this request from JSON bytes. A version in the JSON is not read: the request
    // always carries 1.0 afterwards.
    bool fromJson(const std::optional<Bytes>& jsonData);
    // The argument object for the type: only "Register", "Authenticate" and "Deregister" have one.
    std::shared_ptr<ZOR_FIDO_AsmRequestIn> getAsmRequestIn(const std::string& requestType, const Json& args) const;

    FIDOASM_PROPERTY(std::optional<std::string>, requestType, setRequestType);
    FIDOASM_PROPERTY(std::shared_ptr<ZOR_FIDO_AsmVersion>, asmVersion, setAsmVersion);
    // Not written for "GetInfo".
    FIDOASM_PROPERTY(uint8_t, authenticatorIndex, setAuthenticatorIndex);
    FIDOASM_PROPERTY(std::shared_ptr<ZOR_FIDO_AsmRequestIn>, args, setArgs);
    FIDOASM_PROPERTY(std::optional<std::vector<std::shared_ptr<ZOR_FIDO_Extension>>>, exts, setExts);
    // Travels beside the JSON, never inside it.
    FIDOASM_PROPERTY(std::optional<std::string>, callerID, setCallerID);
};

class ZOR_FIDO_AsmRequestBuilder {
public:
    // Checks nothing; the extension list is copied.
    static std::shared_ptr<ZOR_FIDO_AsmRequest> builder(
        std::optional<std::string> requestType, std::shared_ptr<ZOR_FIDO_AsmVersion> asmVersion,
        uint8_t authenticatorIndex, std::shared_ptr<ZOR_FIDO_AsmRequestIn> args,
        std::optional<std::vector<std::shared_ptr<ZOR_FIDO_Extension>>> exts, std::optional<std::string> callerID);
};

}  // namespace fidoasm
