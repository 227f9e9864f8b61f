/*
 * Supplies what a connector does when it overrides nothing: each operation logs one line and
 * returns an empty value, which is -1, false, nullopt or 0. It also holds the metadata rows the
 * concrete connectors are built from, and the shared path by which a connector reports a failure
 * to its delegate.
 */
#include "fido-authenticator/connectors/AuthenticatorInterface.h"
#include "fido-authenticator/authenticator/OccurredError.h"

#include <array>
#include <cstdio>

#include "platform/foundation/Log.h"

namespace fidoasm {

namespace {

const char* const kAuthenticatorInterfaceTag = "AuthenticatorInterface";

void interfaceOnly() { platform::logError(kAuthenticatorInterfaceTag, "This class is interface."); }

// Rows must stay in index order, since the lookup goes by position and not by the index field. The
// user-verification value of row 3, 0x0418, contains the bits of row 1 (0x0010) and row 2 (0x0008)
// plus 0x0400.
const std::array<ConnectorMetadata, 8> kTable = {{
    {0, "7E2A#2300", 0x004C, 0x0002, true},
    {1, "7E2A#2322", 0x004C, 0x0010, true},
    {2, "7E2A#2331", 0x004C, 0x0008, true},
    {3, "7E2A#2341", 0x004C, 0x0418, true},
    {4, "7E2A#2350", 0x004C, 0x0004, true},
    {5, "7E2A#2320", 0x004C, 0x0010, true},
    {6, "7E2A#2323", 0x004C, 0x0010, true},
    {7, "7E2A#2360", 0x0044, 0x0200, false},
}};

}  // namespace

// Throws std::out_of_range for a bad index; a negative one turns into a huge size_t and throws
// too. The returned row lives as long as the program.
const ConnectorMetadata& connectorMetadata(int index) { return kTable.at(static_cast<size_t>(index)); }

// Logs before calling out, so the code is on record even with no delegate set, in which case
// nobody else hears of the failure.
void ZOR_FIDO_AuthenticatorInterface::reportFailure(int32_t status, uint32_t code) {
    platform::logError(kAuthenticatorInterfaceTag, occurredError(code, false));
    if (ZOR_FIDO_AuthenticatorConnectorDelegate* target = delegate()) target->authenticationFailed(status, code);
}

// Does not call the delegate: the -1 is the only sign that no verification was started.
int32_t ZOR_FIDO_AuthenticatorInterface::recognizeBiometric() {
    interfaceOnly();
    return -1;
}
bool ZOR_FIDO_AuthenticatorInterface::deleteTemplate() {
    interfaceOnly();
    return false;
}
std::optional<std::vector<std::string>> ZOR_FIDO_AuthenticatorInterface::getAuthenticationIdList() {
    interfaceOnly();
    return std::nullopt;
}
std::optional<std::string> ZOR_FIDO_AuthenticatorInterface::getAaid() {
    interfaceOnly();
    return std::nullopt;
}
std::optional<std::string> ZOR_FIDO_AuthenticatorInterface::getTcDisplayContentType() {
    interfaceOnly();
    return std::nullopt;
}
std::optional<std::string> ZOR_FIDO_AuthenticatorInterface::getAssertionScheme() {
    interfaceOnly();
    return std::nullopt;
}

// One body for all the numeric getters, as they differ only in return type and name. A getter
// added to the class with a zero default needs a line in this list.
#define FIDOASM_INTERFACE_ZERO(type, name) \
    type ZOR_FIDO_AuthenticatorInterface::name() { \
        interfaceOnly(); \
        return 0; \
    }
FIDOASM_INTERFACE_ZERO(uint8_t, getAuthenticatorIndex)
FIDOASM_INTERFACE_ZERO(uint16_t, getAuthenticatorType)
FIDOASM_INTERFACE_ZERO(uint16_t, getAttestationType)
FIDOASM_INTERFACE_ZERO(uint16_t, getAuthenticationAlgorithm)
FIDOASM_INTERFACE_ZERO(uint16_t, getPublicKeyAlgorithmAndEncoding)
FIDOASM_INTERFACE_ZERO(uint16_t, getAuthenticationVersion)
FIDOASM_INTERFACE_ZERO(uint16_t, getTcDisplayType)
FIDOASM_INTERFACE_ZERO(uint32_t, getTcDisplayWidth)
FIDOASM_INTERFACE_ZERO(uint32_t, getTcDisplayHeight)
FIDOASM_INTERFACE_ZERO(uint8_t, getTcDisplayBitDepth)
FIDOASM_INTERFACE_ZERO(uint8_t, getTcDisplayColorType)
FIDOASM_INTERFACE_ZERO(uint8_t, getTcDisplayFilter)
FIDOASM_INTERFACE_ZERO(uint8_t, getTcDisplayInterlace)
FIDOASM_INTERFACE_ZERO(uint8_t, getTcDisplayCompression)
FIDOASM_INTERFACE_ZERO(uint32_t, getUserVerification)
FIDOASM_INTERFACE_ZERO(uint16_t, getMatchProtection)
FIDOASM_INTERFACE_ZERO(uint16_t, getKeyProtection)
FIDOASM_INTERFACE_ZERO(uint8_t, getMaxKeyHandles)
#undef FIDOASM_INTERFACE_ZERO

}  // namespace fidoasm
