/*
 * Defines the contract between the code that drives a user verification and the connectors that
 * perform it. The driver sets the operation type, the delegate and the request data on a
 * connector, starts it, and receives the outcome through the delegate rather than as a return
 * value. A second layer answers all the descriptive getters from one table row plus constants,
 * which leaves a concrete connector to add the verification itself.
 */
#pragma once
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/foundation/Base64.h"

namespace fidoasm {

using platform::Bytes;

// Authenticator command statuses the connectors report.
inline constexpr int32_t kUafStatusOk = 0;
inline constexpr int32_t kUafStatusAccessDenied = 2;
inline constexpr int32_t kUafStatusUserCancelled = 5;
inline constexpr int32_t kUafStatusBiometricLockout = 8;

// The single result of one recognizeBiometric.
class ZOR_FIDO_AuthenticatorConnectorDelegate {
public:
    virtual ~ZOR_FIDO_AuthenticatorConnectorDelegate() = default;
    virtual void authenticationSucceeded() = 0;
    // The status is the coarse command status, one of the kUafStatus values; the second argument
    // is the detailed code, the one reportFailure also writes to the log.
    virtual void authenticationFailed(int32_t status, uint32_t vantrellStatusCode) = 0;
};

// One way of verifying the user, per authenticator index. The driver fills the fields, calls
// recognizeBiometric once and keeps the connector (and the delegate) alive until the delegate
// has been called. The base answers every operation with "This class is interface.".
class ZOR_FIDO_AuthenticatorInterface : public std::enable_shared_from_this<ZOR_FIDO_AuthenticatorInterface> {
public:
    virtual ~ZOR_FIDO_AuthenticatorInterface() = default;

    // The returned number is separate from the outcome of the verification, which reaches the
    // delegate. The base returns -1.
    virtual int32_t recognizeBiometric();
    virtual bool deleteTemplate();
    // nullopt, the base's answer, is distinct from a list with no entries.
    virtual std::optional<std::vector<std::string>> getAuthenticationIdList();
    virtual uint8_t getAuthenticatorIndex();
    virtual std::optional<std::string> getAaid();
    virtual uint16_t getAuthenticatorType();
    virtual uint16_t getAttestationType();
    virtual uint16_t getAuthenticationAlgorithm();
    virtual uint16_t getPublicKeyAlgorithmAndEncoding();
    virtual uint16_t getAuthenticationVersion();
    virtual uint16_t getTcDisplayType();
    virtual std::optional<std::string> getTcDisplayContentType();
    virtual uint32_t getTcDisplayWidth();
    virtual uint32_t getTcDisplayHeight();
    virtual uint8_t getTcDisplayBitDepth();
    virtual uint8_t getTcDisplayColorType();
    virtual uint8_t getTcDisplayFilter();
    virtual uint8_t getTcDisplayInterlace();
    virtual uint8_t getTcDisplayCompression();
    virtual uint32_t getUserVerification();
    virtual uint16_t getMatchProtection();
    virtual uint16_t getKeyProtection();
    virtual uint8_t getMaxKeyHandles();
    virtual std::optional<std::string> getAssertionScheme();

    uint16_t operationType() const { return operationType_; }
    void setOperationType(uint16_t type) { operationType_ = type; }
    ZOR_FIDO_AuthenticatorConnectorDelegate* delegate() const { return delegate_; }
    void setDelegate(ZOR_FIDO_AuthenticatorConnectorDelegate* delegate) { delegate_ = delegate; }
    const std::optional<Bytes>& appId() const { return appId_; }
    // Taken by value and moved in, so a caller that gives up its bytes avoids a copy. The same
    // holds for the two setters below.
    void setAppId(std::optional<Bytes> value) { appId_ = std::move(value); }
    const std::optional<Bytes>& keyId() const { return keyId_; }
    void setKeyId(std::optional<Bytes> value) { keyId_ = std::move(value); }
    const std::optional<Bytes>& userName() const { return userName_; }
    void setUserName(std::optional<Bytes> value) { userName_ = std::move(value); }

protected:
    // Reports one failure with the log line the connectors share.
    void reportFailure(int32_t status, uint32_t code);

private:
    uint16_t operationType_ = 0;
    // Not owned, and null until the driver sets it; reportFailure checks for that before calling.
    ZOR_FIDO_AuthenticatorConnectorDelegate* delegate_ = nullptr;
    // These three stay nullopt until set, which a connector can tell apart from a value that was
    // set to zero bytes.
    std::optional<Bytes> appId_;
    std::optional<Bytes> keyId_;
    std::optional<Bytes> userName_;
};

// One row of the connectors' metadata table.
struct ConnectorMetadata {
    uint8_t index = 0;
    // Only the pointer is kept and copied with the row, so it must refer to text that outlives
    // every copy, as the literals in the table do.
    const char* aaid = "";
    uint16_t authenticatorType = 0x004C;
    uint32_t userVerification = 0;
    bool transactionDisplay = true;  // "image/png" 540x960 (A) or none (B)
};

// The values every connector shares plus its own table row.
class ZOR_FIDO_MetadataConnector : public ZOR_FIDO_AuthenticatorInterface {
public:
    // Copies the row, so the connector does not depend on the lifetime of the argument.
    explicit ZOR_FIDO_MetadataConnector(const ConnectorMetadata& row) : row_(row) {}

    uint8_t getAuthenticatorIndex() override { return row_.index; }
    std::optional<std::string> getAaid() override { return std::string(row_.aaid); }
    uint16_t getAuthenticatorType() override { return row_.authenticatorType; }
    // This and the other fixed values apply to every connector derived from this class, and to the
    // plain instances the factory makes for tests. Changing one changes what all of them report.
    uint16_t getAttestationType() override { return 0x3E08; }
    uint16_t getAuthenticationAlgorithm() override { return 0x0002; }
    uint16_t getPublicKeyAlgorithmAndEncoding() override { return 0x0100; }
    uint16_t getAuthenticationVersion() override { return 1; }
    // The display getters switch together on the row's flag. With it they give 0x0003,
    // "image/png", 540 by 960, depth 16 and colour type 2; without it the numbers are 0 and the
    // content type is an empty string, not nullopt.
    uint16_t getTcDisplayType() override { return row_.transactionDisplay ? 0x0003 : 0; }
    std::optional<std::string> getTcDisplayContentType() override {
        return std::string(row_.transactionDisplay ? "image/png" : "");
    }
    uint32_t getTcDisplayWidth() override { return row_.transactionDisplay ? 540 : 0; }
    uint32_t getTcDisplayHeight() override { return row_.transactionDisplay ? 960 : 0; }
    uint8_t getTcDisplayBitDepth() override { return row_.transactionDisplay ? 16 : 0; }
    uint8_t getTcDisplayColorType() override { return row_.transactionDisplay ? 2 : 0; }
    // Zero with or without a display, hence no look at the row here or in the next two.
    uint8_t getTcDisplayFilter() override { return 0; }
    uint8_t getTcDisplayInterlace() override { return 0; }
    uint8_t getTcDisplayCompression() override { return 0; }
    uint32_t getUserVerification() override { return row_.userVerification; }
    uint16_t getMatchProtection() override { return 0x0001; }
    uint16_t getKeyProtection() override { return 0x0001; }
    uint8_t getMaxKeyHandles() override { return 5; }
    std::optional<std::string> getAssertionScheme() override { return std::string("UAFV1TLV"); }

private:
    ConnectorMetadata row_;
};

// The table, by index 0-7.
const ConnectorMetadata& connectorMetadata(int index);

}  // namespace fidoasm
