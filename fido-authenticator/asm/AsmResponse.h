#pragma once
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "fido-authenticator/asm/AsmProperty.h"
#include "fido-authenticator/asm/AsmValues.h"

namespace fidoasm {

// The output object of a response ("responseData"). The base has no fields and no dictionary.
class ZOR_FIDO_AsmResponseOut {
public:
    virtual ~ZOR_FIDO_AsmResponseOut() = default;
    virtual std::optional<Json> toDictionary() const { return std::nullopt; }
};

class ZOR_FIDO_GetInfoOut : public ZOR_FIDO_AsmResponseOut {
public:
    std::optional<Json> toDictionary() const override;
    std::optional<Bytes> toJson() const;

    FIDOASM_PROPERTY(std::optional<std::vector<std::shared_ptr<ZOR_FIDO_AuthenticatorInfo>>>, Authenticators,
                     setAuthenticators);
};

class ZOR_FIDO_GetInfoOutBuilder {
public:
    static std::shared_ptr<ZOR_FIDO_GetInfoOut> builder(
        std::optional<std::vector<std::shared_ptr<ZOR_FIDO_AuthenticatorInfo>>> Authenticators);
    static std::shared_ptr<ZOR_FIDO_GetInfoOut> builderFromDictionary(const Json& dictionary);
};

class ZOR_FIDO_RegisterOut : public ZOR_FIDO_AsmResponseOut {
public:
    std::optional<Json> toDictionary() const override;

    // base64url of the assertion item.
    FIDOASM_PROPERTY(std::optional<std::string>, assertion, setAssertion);
    FIDOASM_PROPERTY(std::optional<std::string>, assertionScheme, setAssertionScheme);
};

class ZOR_FIDO_RegisterOutBuilder {
public:
    static std::shared_ptr<ZOR_FIDO_RegisterOut> builder(std::optional<std::string> assertion,
                                                         std::optional<std::string> assertionScheme);
    static std::shared_ptr<ZOR_FIDO_RegisterOut> builderFromDictionary(const Json& dictionary);
};

class ZOR_FIDO_AuthenticateOut : public ZOR_FIDO_AsmResponseOut {
public:
    std::optional<Json> toDictionary() const override;

    // base64url of the assertion item.
    FIDOASM_PROPERTY(std::optional<std::string>, assertion, setAssertion);
    FIDOASM_PROPERTY(std::optional<std::string>, assertionScheme, setAssertionScheme);
};

class ZOR_FIDO_AuthenticateOutBuilder {
public:
    static std::shared_ptr<ZOR_FIDO_AuthenticateOut> builder(std::optional<std::string> assertion,
                                                             std::optional<std::string> assertionScheme);
    static std::shared_ptr<ZOR_FIDO_AuthenticateOut> builderFromDictionary(const Json& dictionary);
};

class ZOR_FIDO_GetRegistrationsOut : public ZOR_FIDO_AsmResponseOut {
public:
    std::optional<Json> toDictionary() const override;
    std::optional<Bytes> toJson() const;

    FIDOASM_PROPERTY(std::optional<std::vector<std::shared_ptr<ZOR_FIDO_AppRegistration>>>, appRegs, setAppRegs);
};

class ZOR_FIDO_GetRegistrationsOutBuilder {
public:
    static std::shared_ptr<ZOR_FIDO_GetRegistrationsOut> builder(
        std::optional<std::vector<std::shared_ptr<ZOR_FIDO_AppRegistration>>> appRegs);
    // No "appRegs" gives an empty list; an entry without "appID" or "keyIDs" is left out.
    static std::shared_ptr<ZOR_FIDO_GetRegistrationsOut> builderFromDictionary(const Json& dictionary);
};

// The response envelope. The response type is not part of the JSON: the reader is given
// it ("GetInfo", "Register", "Authenticate" or "GetReigstrations") and it picks the output class.
class ZOR_FIDO_AsmResponse {
public:
    // "statusCode", "responseData" (when set), "exts" (when set), "vantrellStatusCode".
    Json toDictionary() const;
    std::optional<Bytes> toJson() const;
    bool fromJson(const std::optional<Bytes>& jsonData, const std::optional<std::string>& responseType);
    std::shared_ptr<ZOR_FIDO_AsmResponseOut> getAsmResponseOut(const Json& responseData) const;

    // ASM status: 0 success, 1 error, 2 access denied, 3 user cancelled.
    FIDOASM_PROPERTY(int16_t, statusCode, setStatusCode);
    FIDOASM_PROPERTY(std::shared_ptr<ZOR_FIDO_AsmResponseOut>, responseData, setResponseData);
    // Written as {"id", "data"} objects, the form the ASM answers with.
    FIDOASM_PROPERTY(std::optional<std::vector<std::shared_ptr<ZOR_FIDO_Extension>>>, exts, setExts);
    FIDOASM_PROPERTY(std::optional<std::string>, responseType, setResponseType);
    FIDOASM_PROPERTY(uint32_t, vantrellStatusCode, setVantrellStatusCode);
};

class ZOR_FIDO_AsmResponseBuilder {
public:
    // Checks nothing.
    static std::shared_ptr<ZOR_FIDO_AsmResponse> builder(
        int16_t statusCode, std::shared_ptr<ZOR_FIDO_AsmResponseOut> responseData,
        std::optional<std::vector<std::shared_ptr<ZOR_FIDO_Extension>>> exts, std::optional<std::string> responseType,
        uint32_t vantrellStatusCode);
};

}  // namespace fidoasm
