/*
 * Runs one TLV-encoded authenticator command at a time and hands a TLV response or an error to the
 * delegate. Register and sign commands first go through a connector that verifies the user, and
 * the outcome comes back through authenticationSucceeded or authenticationFailed; other commands
 * run at once. The command, connector, key id and last error code stay in members between these
 * steps, because verification and the transaction screen finish later. During that wait the
 * manager holds a shared pointer to itself, which it drops before it answers. Signing with several
 * key handles takes two rounds: a list first, then a command with a token for one listed handle.
 */
#include "fido-authenticator/authenticator/AuthenticatorManager.h"
#include "fido-authenticator/authenticator/OccurredError.h"

#include <cstdio>
#include <mutex>

#include "fido-authenticator/connectors/AuthenticatorControlFactory.h"
#include "fido-authenticator/connectors/DeviceAuthenticatorConnector.h"
#include "fido-authenticator/keystore/KeyChainAuthKey.h"
#include "fido-authenticator/keystore/SecureDataManager.h"
#include "fido-authenticator/keystore/UAuthKeyManager.h"
#include "fido-authenticator/tlv/Tags.h"
#include "fido-authenticator/tlv/TlvDecoder.h"
#include "platform/crypto/Crypto.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/MainQueue.h"
#include "platform/foundation/Url.h"
#include "platform/security/Keychain.h"
#include "platform/ui/Application.h"
#include "platform/ui/Window.h"

namespace fidoasm {

namespace {

const char* const kAuthenticatorManagerTag = "AuthenticatorManager";
const char* const kExtFid = "EXT_7E2A_FID";
// Looked for among the extensions of a sign command. Its data gets a signature of its own, which
// goes back under kExtTxSignature.
const char* const kExtTxData = "EXT_7E2A_20010001";
const char* const kExtTxSignature = "EXT_7E2A_01200001";
constexpr size_t kNonceSize = 11;

void logFixed(uint32_t code) { platform::logError(kAuthenticatorManagerTag, occurredError(code)); }

void logCode(uint32_t code) { platform::logError(kAuthenticatorManagerTag, occurredError(code, false)); }

// Low byte first, as the command's tag is read: 0x3401 becomes 01 34.
void put16(Bytes& out, uint16_t v) {
    out.push_back(static_cast<uint8_t>(v & 0xFF));
    out.push_back(static_cast<uint8_t>(v >> 8));
}

// Low byte first: 0x01020304 becomes 04 03 02 01.
void put32(Bytes& out, uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>((v >> (8 * i)) & 0xFF));
}

Bytes u8(uint8_t v) { return Bytes{v}; }
Bytes u16(uint16_t v) {
    Bytes out;
    put16(out, v);
    return out;
}

// Reads the outer tag from the first two bytes, low byte first: 02 34 gives 0x3402. A command
// shorter than two bytes gives 0 instead of reading past its end.
uint16_t commandTag(const Bytes& command) {
    if (command.size() < 2) return 0;
    return static_cast<uint16_t>(command[0] | (command[1] << 8));
}

// The children of the command's outer item.
// A view into the command: valid while the command lives; what is kept is copied out.
TlvView commandValue(const Bytes& command) { return TlvView(command).child(commandTag(command)); }

// Copies the key handles out in command order. Duplicates stay, so one handle sent twice counts as
// two and leads to the list instead of a signature. Callers that need a single handle take the
// first.
std::vector<Bytes> keyHandles(const Bytes& command) {
    std::vector<Bytes> handles;
    const TlvView value = commandValue(command);
    for (ByteView item : value.getTlvList(TagKeyHandle::TAG)) {
        handles.push_back(TlvView::toBytes(*TlvView(item).getValue(TagKeyHandle::TAG)));
    }
    return handles;
}

// Wraps the id item and then the data item in one extension item; the id has to precede the data
// in the value.
Bytes extensionItem(const std::string& id, const Bytes& data) {
    Bytes value = TagExtensionId::newBuilder(platform::bytesOf(id)).getValue();
    appendItem(value, TagExtensionData::newBuilder(data).getValue());
    return TagExtension::newBuilder(value).getValue();
}

// The status takes two bytes, low byte first, so 6 is stored as 06 00.
Bytes statusItem(uint16_t status) { return TagStatusCode::newBuilder(u16(status)).getValue(); }

// The key-handle item of a key id, as the key store files it.
void deleteKeyHandleItem(const Bytes& keyId) {
    // The attributes together narrow the match to the private EC key filed under this key id. The
    // result is not looked at, so the caller learns nothing about an item that was not there.
    platform::SecAttributes query;
    query.secClass = platform::SecClass::Key;
    query.applicationTag = keyId;
    query.keyClass = platform::SecAttrKeyClass::Private;
    query.keyType = platform::SecAttrKeyType::EC;
    platform::SecItemDelete(query);
}

// A function-local static is set up on first use, even with several threads calling, so it does
// not depend on the order in which globals are initialised.
std::mutex& observerLock() {
    static std::mutex lock;
    return lock;
}

// Shared by all managers in the process; read or replace it only while holding observerLock.
std::function<void(const Bytes&)>& commandObserver() {
    static std::function<void(const Bytes&)> observer;
    return observer;
}

}  // namespace

// Replaces the observer for every manager. An empty function switches observing off.
void ZOR_FIDO_AuthenticatorManager::setCommandObserverForTesting(std::function<void(const Bytes&)> observer) {
    std::lock_guard<std::mutex> lock(observerLock());
    commandObserver() = std::move(observer);
}

// Managers have to be owned by a shared pointer, since the methods below call shared_from_this,
// which throws on an object without such an owner.
std::shared_ptr<ZOR_FIDO_AuthenticatorManager> ZOR_FIDO_AuthenticatorManager::create() {
    return std::shared_ptr<ZOR_FIDO_AuthenticatorManager>(new ZOR_FIDO_AuthenticatorManager());
}

// Ends the hold that executeOperation or showTransactionData took. With no hold in place it does
// nothing, so a second call does no harm.
void ZOR_FIDO_AuthenticatorManager::release() {
    // Drop the self-reference last: the caller's frame may hold the only other one.
    std::shared_ptr<ZOR_FIDO_AuthenticatorManager> self = std::move(keepAlive_);
    // If the local pointer is the last owner, the manager is destroyed on return. Callers that
    // touch members afterwards therefore keep a shared pointer of their own.
    keepAlive_.reset();
}

// Ends the command: the delegate has its answer by the time this returns, so callers must return
// without giving a second one.
void ZOR_FIDO_AuthenticatorManager::fail(int32_t status, uint32_t code) { authenticationFailed(status, code); }

// Undoes a registration that did not finish. The id is copied and cleared before the removal, so a
// repeated failure finds nothing left to remove.
void ZOR_FIDO_AuthenticatorManager::removeRegisteringKey() {
    if (!registeringKeyId_) return;
    const Bytes keyId = *registeringKeyId_;
    registeringKeyId_.reset();
    removeKey(keyId);
}

// Clears both records of a key, the secure data and the key-store item. Errors are not passed on,
// because the caller is already reporting another failure.
void ZOR_FIDO_AuthenticatorManager::removeKey(const Bytes& keyId) {
    int32_t code = 0;
    ZOR_FIDO_SecureDataManager::removeData(keyId, &code);
    deleteKeyHandleItem(keyId);
}

// Entry point for a command. The answer may come before this returns or much later, and goes to
// the delegate in both cases.
void ZOR_FIDO_AuthenticatorManager::executeOperation(const Bytes& command) {
    std::function<void(const Bytes&)> observer;
    {
        std::lock_guard<std::mutex> lock(observerLock());
        // Copied under the lock but called after it is released, so an observer may replace itself
        // without a deadlock.
        observer = commandObserver();
    }
    if (observer) observer(command);
    // Kept because execute and onTransactionCompleted work from this copy once the user has been
    // verified.
    command_ = command;
    const uint16_t tag = commandTag(command);
    // These commands need no user verification, so they go straight to execution.
    if (tag != TagRegisterCmd::TAG && tag != TagSignCmd::TAG) {
        authenticationSucceeded();
        return;
    }
    // Has to run before connector_ is replaced below: a token counts only while the connector of
    // the listing round is still in place, and the assertion is then built with that connector.
    if (tag == TagSignCmd::TAG && checkVerification(command, tag)) return;

    const TlvView value = commandValue(command);
    std::optional<uint8_t> index = TlvView::readUInt8(value.getValue(TagAuthenticatorIndex::TAG));
    // A missing index and an index without a connector end the same way, as a null connector.
    connector_ = index ? ZOR_FIDO_AuthenticatorControlFactory::createAuthenticator(*index) : nullptr;
    if (!connector_) {
        logFixed(kAuthNoConnector);
        fail(kUafStatusAccessDenied, kAuthNoConnector);
        return;
    }
    // The connector reports back to this object, which is why the manager must stay alive until
    // verification ends.
    connector_->setDelegate(this);
    connector_->setOperationType(tag);
    connector_->setAppId(TlvView::toBytes(value.getValue(TagAppId::TAG)));

    if (tag == TagRegisterCmd::TAG) {
        // The key pair is made before the user is verified, so each later failure has to remove it
        // again.
        std::optional<Bytes> keyId = makePreRegistrationData(command);
        connector_->setKeyId(keyId);
        if (!connector_->keyId()) {
            logFixed(kAuthNoKeyId);
            fail(kUafStatusAccessDenied, kAuthNoKeyId);
            return;
        }
        // Recorded before the timeout check, so that the failure just below already deletes the
        // new key.
        registeringKeyId_ = keyId;
        if (vantrellStatusCode_ == kAuthEnclaveTimeout) {
            logCode(kAuthEnclaveTimeout);
            fail(kUafStatusAccessDenied, kAuthEnclaveTimeout);
            return;
        }
    } else {
        // Only the device connector may go on with several key handles; execution then answers
        // with a list instead of a signature.
        const bool touchId = std::dynamic_pointer_cast<ZOR_FIDO_DeviceAuthenticatorConnector>(connector_) != nullptr;
        if (!touchId && isMultipleKeyHandle(command)) {
            logFixed(kAuthSeveralKeyHandles);
            fail(6, kAuthSeveralKeyHandles);
            return;
        }
        std::vector<Bytes> handles = keyHandles(command);
        // A key is filed under the hash of its handle, so the key id is derived from the first
        // handle here. Without a handle there is no key id.
        connector_->setKeyId(handles.empty() ? std::nullopt : ZOR_FIDO_SecureDataManager::hash(handles.front()));
    }
    // The caller may drop its pointer while the user is being verified; this one keeps the manager
    // alive until release.
    keepAlive_ = shared_from_this();
    // The local copy keeps the connector alive through its own call, even if an immediate reply
    // leads to the manager's destruction. No member is touched after the call.
    auto connector = connector_;
    connector->recognizeBiometric();
}

// Called when the user is verified, or directly when no verification is needed. Runs the stored
// command and passes its response on.
void ZOR_FIDO_AuthenticatorManager::authenticationSucceeded() {
    auto self = shared_from_this();
    std::optional<Bytes> response = execute();
    // The self-reference goes before the answer: once answered, the caller may send the next
    // command to this manager from its own thread while this one (a verification's reply) returns.
    if (!screen_) release();
    // No response means that a failure was already reported, or that the transaction path gives
    // the answer itself, so nothing is sent here.
    if (response && delegate_) delegate_->onSucceeded(*response);
}

// Common end of failed commands. Clean-up and release come before the answer, because the delegate
// may start the next command from inside it; the local pointer keeps the members valid until then.
void ZOR_FIDO_AuthenticatorManager::authenticationFailed(int32_t status, uint32_t code) {
    auto self = shared_from_this();
    removeRegisteringKey();
    release();
    if (delegate_) delegate_->onFailed(status, code);
}

// Chooses the work by the stored command's tag. None does not mean an error still to be reported:
// the answer has been or will be given elsewhere.
std::optional<Bytes> ZOR_FIDO_AuthenticatorManager::execute() {
    switch (commandTag(command_)) {
        case TagGetInfoCmd::TAG:
            platform::logInfo(kAuthenticatorManagerTag, "Execute GETINFO Command");
            return makeGetInfoCmdResponse(0);
        case TagRegisterCmd::TAG:
            platform::logInfo(kAuthenticatorManagerTag, "Execute REGISTER Command");
            return executeRegistration(command_);
        case TagSignCmd::TAG:
            platform::logInfo(kAuthenticatorManagerTag, "Execute SIGN Command");
            return executeAuthentication(command_);
        case TagDeregisterCmd::TAG:
            platform::logInfo(kAuthenticatorManagerTag, "Execute DEREGISTER Command");
            return executeDeregistration(command_);
        case TagOpenSettingsCmd::TAG:
            platform::logInfo(kAuthenticatorManagerTag, "Execute OPENSETTINGS Command");
            return TagOpenSettingsCmdResponse::newBuilder(statusItem(6)).getValue();
        default: {
            platform::logInfo(kAuthenticatorManagerTag, "Invalid Command");
            Bytes item;
            // An unknown command is answered under its own tag, so the item is put together by
            // hand: tag, length, status item. Tag 0x1234 with a six-byte status item would start
            // 34 12 06 00. A command too short to have a tag is echoed with 00 00.
            put16(item, commandTag(command_));
            const Bytes status = statusItem(6);
            put16(item, static_cast<uint16_t>(status.size()));
            appendItem(item, status);
            return item;
        }
    }
}

// Describes each authenticator the factory can create. With a status other than 0 the response
// holds the status alone.
Bytes ZOR_FIDO_AuthenticatorManager::makeGetInfoCmdResponse(uint16_t status) {
    Bytes value = statusItem(status);
    if (status == 0) {
        appendItem(value, TagApiVersion::newBuilder(u8(1)).getValue());
        for (int i = 0; i < ZOR_FIDO_AuthenticatorControlFactory::getAuthenticatorCount(); ++i) {
            auto c = ZOR_FIDO_AuthenticatorControlFactory::createAuthenticator(i);
            // An index without a connector is skipped, so there may be fewer entries than the
            // factory's count. Readers should go by the index inside each entry, not by its
            // position.
            if (!c) continue;
            Bytes info = TagAuthenticatorIndex::newBuilder(u8(c->getAuthenticatorIndex())).getValue();
            appendItem(info, TagAaid::newBuilder(platform::bytesOf(c->getAaid().value_or(""))).getValue());
            appendItem(info,
                   TagTcDisplayContentType::newBuilder(platform::bytesOf(c->getTcDisplayContentType().value_or("")))
                       .getValue());
            // A fixed record of 13 bytes without inner tags: two 32-bit numbers, then five single
            // bytes. Order and width are the format. A width of 320 is written 40 01 00 00.
            Bytes png;
            put32(png, c->getTcDisplayWidth());
            put32(png, c->getTcDisplayHeight());
            png.push_back(c->getTcDisplayBitDepth());
            png.push_back(c->getTcDisplayColorType());
            png.push_back(c->getTcDisplayCompression());
            png.push_back(c->getTcDisplayFilter());
            png.push_back(c->getTcDisplayInterlace());
            appendItem(info, TagTcDisplayPngCharacteristics::newBuilder(png).getValue());
            // Also untagged, 15 bytes in all: 2 + 1 + 4 + 2 + 2 + 2 + 2. Inserting or widening a
            // field shifts everything after it.
            Bytes metadata;
            put16(metadata, c->getAuthenticatorType());
            metadata.push_back(c->getMaxKeyHandles());
            put32(metadata, c->getUserVerification());
            put16(metadata, c->getKeyProtection());
            put16(metadata, c->getMatchProtection());
            put16(metadata, c->getTcDisplayType());
            put16(metadata, c->getAuthenticationAlgorithm());
            appendItem(info, TagAuthenticatorMetadata::newBuilder(metadata).getValue());
            appendItem(info, TagAssertionScheme::newBuilder(platform::bytesOf(c->getAssertionScheme().value_or("")))
                             .getValue());
            appendItem(info, TagAttestationType::newBuilder(u16(c->getAttestationType())).getValue());
            appendItem(value, TagAuthenticatorInfo::newBuilder(info).getValue());
        }
    }
    return TagGetInfoCmdResponse::newBuilder(value).getValue();
}

// ---- Register ------------------------------------------------------------------------------

std::optional<Bytes> ZOR_FIDO_AuthenticatorManager::makePreRegistrationData(const Bytes& command) {
    // Creates the key for a registration and needs connector_ to be set. None means that no key
    // was made.
    const TlvView value = commandValue(command);
    std::optional<Bytes> userName = TlvView::toBytes(value.getValue(TagUserName::TAG));
    connector_->setUserName(userName);
    UAuthKeyManager keys;
    int32_t code = 0;
    std::optional<Bytes> keyId = keys.generateKey(TlvView::toBytes(value.getValue(TagKHAccessToken::TAG)), userName, &code);
    if (!keyId) return std::nullopt;
    // A key id can arrive together with a timeout code. The id is still returned, so that the
    // caller can record the key and have it deleted when it fails the command.
    if (code == kKeyChainAuthKeyTimeout) vantrellStatusCode_ = kAuthEnclaveTimeout;
    // Kept for makeRegAssertion, since the key manager that knows the public key is local to this
    // method.
    pubKey_ = keys.publicKey();
    return keyId;
}

Bytes ZOR_FIDO_AuthenticatorManager::signedItemWithExtension(const Bytes& items) {
    // Adds the connector's list of authentication ids, if it has one, as an extension. Callers
    // wrap the result in the outer item before signing, so the signature covers the extension too.
    Bytes value = items;
    if (auto ids = connector_->getAuthenticationIdList()) {
        appendItem(value, extensionItem(kExtFid, TagExtensionMatch::newBuilder(*ids).getValue()));
    }
    return value;
}

// Builds the key registration data, signs it with the new key and puts the signature behind it. On
// failure the reason is left in vantrellStatusCode_, from which the caller reports it.
std::optional<Bytes> ZOR_FIDO_AuthenticatorManager::makeRegAssertion(const Bytes& command) {
    const std::optional<Bytes> keyId = connector_ ? connector_->keyId() : std::nullopt;
    if (!keyId) {
        vantrellStatusCode_ = kAuthNoKeyId;
        logFixed(kAuthNoKeyId);
        return std::nullopt;
    }
    const TlvView value = commandValue(command);
    Bytes krd = TagAaid::newBuilder(platform::bytesOf(connector_->getAaid().value_or(""))).getValue();
    appendItem(krd, TagAssertionInfo::newBuilder(connector_->getAuthenticationVersion(), 1,
                                             connector_->getAuthenticationAlgorithm(),
                                             connector_->getPublicKeyAlgorithmAndEncoding())
                    .getValue());
    appendItem(krd, TagFinalChallenge::newBuilder(TlvView::toBytes(value.getValue(TagFinalChallenge::TAG)).value_or(Bytes{})).getValue());
    appendItem(krd, TagKeyId::newBuilder(*keyId).getValue());
    appendItem(krd, TagCounters::newBuilder(1, 1).getValue());
    appendItem(krd, TagPubKey::newBuilder(pubKey_.value_or(Bytes{})).getValue());
    const Bytes krdItem = TagKRD::newBuilder(signedItemWithExtension(krd)).getValue();

    int32_t code = 0;
    // The signature covers the whole item, tag and length included. The same bytes go into the
    // assertion, so a change made between the two would break verification.
    std::optional<Bytes> signature = UAuthKeyManager().signData(keyId, krdItem, &code);
    if (!signature) {
        // A timeout keeps its own code; other signing errors share one.
        vantrellStatusCode_ = code == kKeyChainAuthKeyTimeout ? kAuthEnclaveTimeout : kAuthSigningFailed;
        logCode(vantrellStatusCode_);
        return std::nullopt;
    }
    Bytes assertion = krdItem;
    appendItem(assertion,
           TagAttestationBasicSurrogate::newBuilder(TagSignature::newBuilder(*signature).getValue()).getValue());
    return TagRegAssertion::newBuilder(assertion).getValue();
}

std::optional<Bytes> ZOR_FIDO_AuthenticatorManager::executeRegistration(const Bytes& command) {
    std::optional<Bytes> assertion = makeRegAssertion(command);
    if (!assertion) {
        // This also deletes the key made for the registration.
        fail(kUafStatusAccessDenied, vantrellStatusCode_);
        return std::nullopt;
    }
    Bytes response = makeRegisterCmdResponse(0, *assertion);
    // Cleared once the response is built: from here on the key belongs to a finished registration,
    // and a later failure must not delete it.
    registeringKeyId_.reset();
    return response;
}

Bytes ZOR_FIDO_AuthenticatorManager::makeRegisterCmdResponse(uint16_t status, const Bytes& assertion) {
    // For status 0 the assertion is followed by the key handle, which the client needs for later
    // sign commands.
    Bytes value = statusItem(status);
    if (status == 0) {
        appendItem(value, TagAuthenticatorAssertion::newBuilder(assertion).getValue());
        // The key id inside the assertion: RegAssertion -> KRD -> KeyID.
        std::optional<Bytes> keyId =
            TlvView::toBytes(TlvView(assertion).child(TagRegAssertion::TAG).child(TagKRD::TAG).getValue(TagKeyId::TAG));
        // The handle is looked up by key id in the secure data; if none is found, an empty handle
        // item is sent.
        std::optional<Bytes> keyHandle = ZOR_FIDO_SecureDataManager::getData(keyId);
        appendItem(value, TagKeyHandle::newBuilder(keyHandle.value_or(Bytes{})).getValue());
    }
    return TagRegisterCmdResponse::newBuilder(value).getValue();
}

// ---- Sign ----------------------------------------------------------------------------------

bool ZOR_FIDO_AuthenticatorManager::checkVerification(const Bytes& command, uint16_t /*operation*/) {
    // Returns true when the command carried a token, valid or not, because it has then been
    // answered or passed on. False asks the caller to verify the user in the usual way.
    const TlvView value = commandValue(command);
    std::optional<ByteView> token = value.getValue(TagUserVerifyToken::TAG);
    if (!token) return false;
    std::vector<Bytes> handles = keyHandles(command);
    bool valid = false;
    // A token stands only for a key handle this manager listed after verifying the user.
    if (!handles.empty() && connector_ && listedKeyHandles_.count(handles.front())) {
        // The expected token is the SHA-256 of the stored user name followed directly by the
        // handle: a 3-byte name and a 32-byte handle give 35 bytes to hash. A missing name counts
        // as empty.
        Bytes expected = ZOR_FIDO_SecureDataManager::getUserName(handles.front()).value_or(Bytes{});
        appendItem(expected, handles.front());
        // Compared in constant time, so the duration does not tell how much of a wrong token
        // matched.
        valid = platform::crypto::constantTimeEquals(platform::crypto::sha256(expected), TlvView::toBytes(*token));
    }
    if (valid) {
        authenticationSucceeded();
    } else {
        // An unlisted handle and a wrong token are reported with the same code.
        logFixed(kAuthTokenMismatch);
        fail(kUafStatusAccessDenied, kAuthTokenMismatch);
    }
    return true;
}

// False for no handle as well as for one.
bool ZOR_FIDO_AuthenticatorManager::isMultipleKeyHandle(const Bytes& command) { return keyHandles(command).size() >= 2; }

// Pairs each handle with its stored user name so that the caller can let the user choose. The list
// runs backwards: handles 1, 2, 3 come out as 3, 2, 1. A handle without a stored name keeps its
// entry, with an empty name.
Bytes ZOR_FIDO_AuthenticatorManager::makeKeyHandleList(const Bytes& command) {
    Bytes list;
    std::vector<Bytes> handles = keyHandles(command);
    for (auto it = handles.rbegin(); it != handles.rend(); ++it) {
        Bytes entry = TagUserName::newBuilder(ZOR_FIDO_SecureDataManager::getUserName(*it).value_or(Bytes{})).getValue();
        appendItem(entry, TagKeyHandle::newBuilder(*it).getValue());
        appendItem(list, TagUserNameAndKeyHandle::newBuilder(entry).getValue());
    }
    return list;
}

std::optional<Bytes> ZOR_FIDO_AuthenticatorManager::executeAuthentication(const Bytes& command) {
    // First round: nothing is signed, the accounts are only listed. The user's choice comes back
    // as a new command with one handle and a token.
    if (isMultipleKeyHandle(command)) {
        Bytes list = makeKeyHandleList(command);
        if (list.empty()) {
            logFixed(kAuthNoKeyHandleList);
            fail(kUafStatusAccessDenied, kAuthNoKeyHandleList);
            return std::nullopt;
        }
        // Remembered so that checkVerification accepts a token for these handles; without this
        // entry the second round would be refused.
        for (const Bytes& handle : keyHandles(command)) listedKeyHandles_.insert(handle);
        return makeSignCmdResponse(0, list, false);
    }
    const TlvView value = commandValue(command);
    for (ByteView ext : value.getTlvList(TagExtension::TAG)) {
        const TlvView parts = TlvView(ext).child(TagExtension::TAG);
        std::optional<ByteView> id = parts.getValue(TagExtensionId::TAG);
        // If several extensions carry this id, the last one wins. One without data is stored as
        // empty bytes, which still counts as present.
        if (id && std::string_view(reinterpret_cast<const char*>(id->data()), id->size()) == kExtTxData) {
            exTxData_ = TlvView::toBytes(parts.getValue(TagExtensionData::TAG)).value_or(Bytes{});
        }
    }
    if (std::optional<Bytes> content = TlvView::toBytes(value.getValue(TagTransactionContent::TAG))) {
        if (exTxData_) {
            onTransactionCompleted(true);
        } else {
            showTransactionData(*content);
        }
        // None, because a transaction is answered from onTransactionCompleted or from fail, not
        // from the return value.
        return std::nullopt;
    }
    std::optional<Bytes> assertion = makeAuthAssertion(command);
    if (!assertion) {
        fail(kUafStatusAccessDenied, vantrellStatusCode_);
        return std::nullopt;
    }
    std::optional<Bytes> response = makeSignCmdResponse(0, *assertion, true);
    // The assertion can succeed and this still fail, since the response may need a second
    // signature.
    if (!response) fail(kUafStatusAccessDenied, vantrellStatusCode_);
    return response;
}

std::optional<Bytes> ZOR_FIDO_AuthenticatorManager::makeAuthAssertion(const Bytes& command) {
    const TlvView value = commandValue(command);
    std::vector<Bytes> handles = keyHandles(command);
    const std::optional<Bytes> keyHandle = handles.empty() ? std::nullopt : std::optional<Bytes>(handles.front());
    // The access token has to match the key handle before any data is put together or signed.
    if (!ZOR_FIDO_SecureDataManager::isValidKHAccessToken(TlvView::toBytes(value.getValue(TagKHAccessToken::TAG)), keyHandle)) {
        vantrellStatusCode_ = kAuthAccessTokenMismatch;
        logFixed(kAuthAccessTokenMismatch);
        return std::nullopt;
    }
    // Also read by makeSignCmdResponse for its second signature, so this method has to run first.
    keyId_ = ZOR_FIDO_SecureDataManager::hash(keyHandle);
    // One above the stored value: 7 in the store gives 8 in the assertion.
    const uint32_t counter = ZOR_FIDO_SecureDataManager::getSignCounter(keyId_) + 1;
    std::optional<Bytes> content = TlvView::toBytes(value.getValue(TagTransactionContent::TAG));

    Bytes data = TagAaid::newBuilder(platform::bytesOf(connector_->getAaid().value_or(""))).getValue();
    // The second argument tells whether a transaction is being confirmed: 2 with content, 1
    // without.
    appendItem(data, TagAssertionInfo::newBuilder(connector_->getAuthenticationVersion(), content ? 2 : 1,
                                              connector_->getAuthenticationAlgorithm(), 0)
                     .getValue());
    // A fresh nonce per assertion, so that two assertions never share one.
    appendItem(data, TagAuthenticatorNonce::newBuilder(platform::crypto::randomBytes(kNonceSize)).getValue());
    appendItem(data, TagFinalChallenge::newBuilder(TlvView::toBytes(value.getValue(TagFinalChallenge::TAG)).value_or(Bytes{})).getValue());
    // The item is present in both cases; without transaction content its value is empty, not the
    // hash of nothing.
    appendItem(data, TagTcHash::newBuilder(content ? platform::crypto::sha256(*content) : Bytes{}).getValue());
    appendItem(data, TagKeyId::newBuilder(*keyId_).getValue());
    appendItem(data, TagCounters::newBuilder(counter, 0).getValue());
    const Bytes signedItem = TagSignedData::newBuilder(signedItemWithExtension(data)).getValue();

    int32_t code = 0;
    // Signed as in registration: the whole item with its header, which then goes into the
    // assertion unchanged.
    std::optional<Bytes> signature = UAuthKeyManager().signData(keyId_, signedItem, &code);
    if (!signature) {
        vantrellStatusCode_ = code == kKeyChainAuthKeyTimeout ? kAuthEnclaveTimeout : kAuthSigningFailed;
        logCode(vantrellStatusCode_);
        return std::nullopt;
    }
    Bytes assertion = signedItem;
    appendItem(assertion, TagSignature::newBuilder(*signature).getValue());
    return TagAuthAssertion::newBuilder(assertion).getValue();
}

// Serves both rounds of signing. With isAssertion false, the bytes are a ready-made list of items
// and are appended as they stand; otherwise they are wrapped as an assertion.
std::optional<Bytes> ZOR_FIDO_AuthenticatorManager::makeSignCmdResponse(uint16_t status, const Bytes& assertion,
                                                                         bool isAssertion) {
    Bytes value = statusItem(status);
    if (status == 0) {
        if (!isAssertion) {
            appendItem(value, assertion);
        } else {
            appendItem(value, TagAuthenticatorAssertion::newBuilder(assertion).getValue());
            if (exTxData_) {
                // The extension's data is base64url text. What gets signed is the decoded content,
                // not the encoded form.
                std::optional<Bytes> decoded = platform::base64UrlDecodeLenient(platform::textOf(*exTxData_));
                std::optional<Bytes> signature;
                int32_t code = 0;
                // Only text can be confirmed as text; other bytes count as a signing failure.
                if (decoded && platform::isValidUtf8(platform::textOf(*decoded))) {
                    // Uses the key of the assertion just made, through keyId_.
                    signature = UAuthKeyManager().signData(keyId_, *decoded, &code);
                }
                if (!signature) {
                    vantrellStatusCode_ = code == kKeyChainAuthKeyTimeout ? kAuthEnclaveTimeout : kAuthSigningFailed;
                    logCode(vantrellStatusCode_);
                    return std::nullopt;
                }
                // The signature returns as base64url text, in the same form as the data it
                // answers.
                appendItem(value, extensionItem(kExtTxSignature, platform::bytesOf(platform::base64UrlEncode(*signature))));
            }
        }
    }
    return TagSignCmdResponse::newBuilder(value).getValue();
}

void ZOR_FIDO_AuthenticatorManager::showTransactionData(const Bytes& content) {
    // Content that cannot be drawn is refused before a screen is made, so the user is not asked to
    // confirm something invisible.
    if (ZOR_FIDO_TCDisplayView::contentKind(content) == ZOR_FIDO_TCDisplayView::ContentKind::Unrenderable) {
        logFixed(kAuthContentNotShown);
        fail(4, kAuthContentNotShown);
        return;
    }
    auto screen = std::make_shared<ZOR_FIDO_TCDisplayViewController>();
    screen->setDelegate(std::static_pointer_cast<ZOR_FIDO_TransactionConfirmationDelegate>(shared_from_this()));
    screen->setTcData(content);
    // Set before the work is queued: authenticationSucceeded sees a pending screen and keeps the
    // manager's hold on itself.
    screen_ = screen;
    // Needed when a token replaced the prompt, since executeOperation then returned before taking
    // this hold.
    keepAlive_ = shared_from_this();
    auto self = shared_from_this();
    // Views belong to the main thread, while this may run on another. The block owns both the
    // manager and the screen, so neither can vanish before it runs.
    platform::MainQueue::shared().async([self, screen]() {
        auto window = platform::Application::shared().keyWindow();
        auto root = window ? window->rootViewController() : nullptr;
        if (root) root->present(screen, true);
        // Checked right after presenting, because a root controller may decline to show the
        // screen. Without the check the command would wait for an answer that cannot come.
        if (!root || !screen->presentingViewController()) {
            // No screen to confirm on: the patient cannot see what would be signed.
            self->screen_.reset();
            logFixed(kAuthContentNotShown);
            self->fail(4, kAuthContentNotShown);
        }
    });
}

void ZOR_FIDO_AuthenticatorManager::onTransactionCompleted(bool accepted) {
    // Keeps the manager alive past release, so that delegate_ can still be read at the end.
    auto self = shared_from_this();
    screen_.reset();
    if (!accepted) {
        vantrellStatusCode_ = kAuthCancelled;
        fail(kUafStatusUserCancelled, kAuthCancelled);
        return;
    }
    // The screen reports only yes or no, so the assertion is built from the stored command.
    std::optional<Bytes> assertion = makeAuthAssertion(command_);
    if (!assertion) {
        fail(kUafStatusAccessDenied, vantrellStatusCode_);
        return;
    }
    std::optional<Bytes> response = makeSignCmdResponse(0, *assertion, true);
    if (!response) {
        fail(kUafStatusAccessDenied, vantrellStatusCode_);
        return;
    }
    // Released before the answer, for the same reason as in authenticationSucceeded.
    release();
    if (delegate_) delegate_->onSucceeded(*response);
}

// ---- Deregister ----------------------------------------------------------------------------

std::optional<Bytes> ZOR_FIDO_AuthenticatorManager::executeDeregistration(const Bytes& command) {
    // Finds the key, checks the access token, removes the secure data and then has the connector
    // drop its template.
    const TlvView value = commandValue(command);
    std::optional<Bytes> keyIdText = TlvView::toBytes(value.getValue(TagKeyId::TAG));
    // The key id arrives as base64url text here, while the store is searched by the raw bytes.
    std::optional<Bytes> keyId =
        keyIdText ? platform::base64UrlDecodeLenient(platform::textOf(*keyIdText)) : std::nullopt;
    // Only the holder of the registration's access token may remove its key.
    std::optional<Bytes> storedHandle =
        keyId && !keyId->empty() ? ZOR_FIDO_SecureDataManager::getData(keyId) : std::nullopt;
    // An undecodable or empty id, an unknown key and a wrong token share one answer, so the caller
    // cannot tell them apart.
    if (!storedHandle ||
        !ZOR_FIDO_SecureDataManager::isValidKHAccessToken(TlvView::toBytes(value.getValue(TagKHAccessToken::TAG)), storedHandle)) {
        vantrellStatusCode_ = kAuthKeyNotRemoved;
        logCode(vantrellStatusCode_);
        fail(kUafStatusAccessDenied, vantrellStatusCode_);
        return std::nullopt;
    }
    int32_t code = 0;
    if (!ZOR_FIDO_SecureDataManager::removeData(keyId, &code)) {
        vantrellStatusCode_ = code == kKeyChainAuthKeyTimeout ? kAuthEnclaveTimeout : kAuthKeyNotRemoved;
        logCode(vantrellStatusCode_);
        fail(kUafStatusAccessDenied, vantrellStatusCode_);
        return std::nullopt;
    }
    std::optional<uint8_t> index = TlvView::readUInt8(value.getValue(TagAuthenticatorIndex::TAG));
    connector_ = index ? ZOR_FIDO_AuthenticatorControlFactory::createAuthenticator(*index) : nullptr;
    // The key is already gone at this point, so an unknown index does not fail the command; the
    // template step is just skipped.
    if (connector_) {
        connector_->setAppId(TlvView::toBytes(value.getValue(TagAppId::TAG)));
        connector_->setKeyId(keyId);
        // The block captures the connector and not the manager, which may be destroyed before the
        // main queue gets to it.
        auto connector = connector_;
        platform::MainQueue::shared().async([connector]() { connector->deleteTemplate(); });
    }
    // Reports success without waiting for the queued template removal.
    return TagDeregisterCmdResponse::newBuilder(statusItem(0)).getValue();
}

}  // namespace fidoasm
