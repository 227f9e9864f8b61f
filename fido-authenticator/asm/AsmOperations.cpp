/*
 * Carries ASM requests to the authenticator as TLV commands and turns its TLV answers into
 * response JSON. An operation makes a new authenticator with itself as delegate, then sends a
 * command. The authenticator calls back onSucceeded or onFailed, and the path ends in answer or
 * fail, which reach the caller's delegate and then drop the reference the operation holds on
 * itself. GetRegistrations is served from the database and sends no command.
 */
#include "fido-authenticator/asm/AsmOperations.h"
#include "fido-authenticator/authenticator/OccurredError.h"

#include <cstdio>

#include "fido-authenticator/asm/AsmDatabase.h"
#include "fido-authenticator/asm/AsmResponse.h"
#include "fido-authenticator/tlv/Tags.h"
#include "fido-authenticator/tlv/TlvDecoder.h"
#include "platform/foundation/Log.h"

namespace fidoasm {

namespace {


std::string asmTextOf(ByteView b) { return std::string(b.begin(), b.end()); }
// Little-endian read without a bounds check, so the caller must know that at + 1 lies inside the
// view. The bytes 0x34 0x12 give 0x1234.
uint16_t le16(ByteView b, size_t at) { return static_cast<uint16_t>(b[at] | (b[at + 1] << 8)); }
// The top byte is made unsigned before its shift, because a byte of 0x80 or more moved up by 24
// does not fit a signed 32-bit int.
uint32_t le32(ByteView b, size_t at) {
    return b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | (static_cast<uint32_t>(b[at + 3]) << 24);
}

}  // namespace

// ---- the frame -----------------------------------------------------------------------------

void ZOR_FIDO_AsmCommandOperation::logCode(uint32_t code) { asmjson::log(occurredError(code)); }

void ZOR_FIDO_AsmCommandOperation::newAuthenticator() {
    authenticator_ = ZOR_FIDO_AuthenticatorManager::create();
    authenticator_->setDelegate(this);
}

void ZOR_FIDO_AsmCommandOperation::send(const Bytes& command) {
    // newAuthenticator registered a bare this as delegate, which owns nothing. The operation
    // therefore holds itself until finish, or a caller dropping its pointer before a late answer
    // would leave the authenticator calling a dead object.
    keepAlive_ = shared_from_this();
    // The local copy keeps the authenticator usable for the whole call, even when an answer
    // arrives inside it and the operation is released.
    auto authenticator = authenticator_;
    authenticator->executeOperation(command);
}

// The self-reference moves into a local, so it is released only on return, after the last write to
// keepAlive_. If nothing was sent, keepAlive_ is already empty and this changes nothing.
void ZOR_FIDO_AsmCommandOperation::finish() {
    std::shared_ptr<ZOR_FIDO_AsmCommandOperation> self = std::move(keepAlive_);
    keepAlive_.reset();
}

// None means that the expected tag or the status code inside it is missing, and callers treat that
// as a failure. For a nonzero status the detailed code is looked up in the whole response, beside
// the answer item rather than inside it, and is 0 when absent.
std::optional<ZOR_FIDO_AsmCommandOperation::Answer> ZOR_FIDO_AsmCommandOperation::readAnswer(const Bytes& response,
                                                                                             uint16_t tag) {
    const TlvView whole(response);
    std::optional<ByteView> value = whole.getValue(tag);
    if (!value) return std::nullopt;
    std::optional<uint16_t> status = TlvView::readUInt16(TlvView(*value).getValue(TagStatusCode::TAG));
    if (!status) return std::nullopt;
    Answer answer{*value, *status, 0};
    if (answer.status != 0) {
        auto code = TlvView::readUInt32(whole.child(TagVantrellErrorCodeResponse::TAG).getValue(TagVantrellErrorCode::TAG));
        answer.code = code.value_or(0);
    }
    return answer;
}

void ZOR_FIDO_AsmCommandOperation::answer(const std::optional<Bytes>& json) {
    // The delegate may drop the last outside reference during its callback, and finish still has
    // to run on a live object. This needs an operation owned by a shared_ptr, as makeAsmOperation
    // provides.
    auto self = shared_from_this();
    if (json) {
        if (auto target = delegate()) target->onSucceeded(*json);
    }
    finish();
}

void ZOR_FIDO_AsmCommandOperation::fail(int16_t asmStatus, uint32_t code) {
    auto self = shared_from_this();
    sendStatusCode(asmStatus, code);
    finish();
}

// The status goes through mapStatus, for which Deregister has its own table, while the detailed
// code is passed on unchanged.
void ZOR_FIDO_AsmCommandOperation::onFailed(int32_t status, uint32_t vantrellStatusCode) {
    fail(mapStatus(status), vantrellStatusCode);
}

// When this returns none it has already logged and answered through fail, so the caller must
// simply return and not answer again.
std::optional<Bytes> ZOR_FIDO_AsmCommandOperation::accessToken(const std::optional<std::string>& appId,
                                                               const std::string& callerId) {
    std::optional<std::string> asmToken = ZOR_FIDO_AsmTokenManager().getAsmToken();
    std::optional<Bytes> token = ZOR_FIDO_KHAccessTokenManager::getKHAccessToken(
        appId, asmToken, ZOR_FIDO_KHAccessTokenManager::personaId(), callerId);
    if (!token) {
        logCode(kAsmNoAccessToken);
        fail(1, kAsmNoAccessToken);
    }
    return token;
}

// ---- GetInfo -------------------------------------------------------------------------------

void ZOR_FIDO_AsmGetInfo::doOperation(const Bytes&, const std::string&) {
    newAuthenticator();
    send(TagGetInfoCmd::newBuilder({}).getValue());
}

std::vector<std::shared_ptr<ZOR_FIDO_AuthenticatorInfo>> ZOR_FIDO_AsmGetInfo::readAuthenticators(
    ByteView answerValue) {
    std::vector<std::shared_ptr<ZOR_FIDO_AuthenticatorInfo>> list;
    for (ByteView item : TlvView(answerValue).getTlvList(TagAuthenticatorInfo::TAG)) {
        // Items from getTlvList still carry their own tag, so child steps inside before the fields
        // are looked up. The extension and PNG items below are unwrapped the same way.
        const TlvView fields = TlvView(item).child(TagAuthenticatorInfo::TAG);
        std::optional<ByteView> index = fields.getValue(TagAuthenticatorIndex::TAG);
        // Fifteen bytes are the minimum because the last fixed field is a two-byte read at offset
        // 13.
        std::optional<ByteView> metadata = fields.getValue(TagAuthenticatorMetadata::TAG);
        // A short item is not read past its end: it is left out.
        if (!index || index->empty() || !metadata || metadata->size() < 15) continue;
        auto info = std::make_shared<ZOR_FIDO_AuthenticatorInfo>();
        info->setAuthenticatorIndex((*index)[0]);
        // The version, the enrolled flag and the attachment hint further down are constants, not
        // values read from the answer.
        info->setAsmVersions({ZOR_FIDO_VersionBuilder::builder(1, 0)});
        info->setIsUserEnrolled(true);
        // The metadata has fixed offsets: type at 0, user verification in four bytes at 3, then
        // two-byte fields at 7, 9, 11 and 13. A type of 0x0012 sets the settings and roaming flags
        // and leaves second-factor-only off.
        const uint16_t type = le16(*metadata, 0);
        info->setHasSettings(type & 0x0010);
        info->setIsSecondFactorOnly(type & 0x0001);
        info->setIsRoamingAuthenticator(type & 0x0002);
        if (auto aaid = fields.getValue(TagAaid::TAG)) info->setAaid(asmTextOf(*aaid));
        if (auto scheme = fields.getValue(TagAssertionScheme::TAG)) info->setAssertionScheme(asmTextOf(*scheme));
        info->setUserVerification(le32(*metadata, 3));
        info->setKeyProtection(le16(*metadata, 7));
        info->setMatcherProtection(le16(*metadata, 9));
        info->setTcDisplay(le16(*metadata, 11));
        info->setAuthenticationAlgorithm(le16(*metadata, 13));
        std::vector<uint16_t> attestation;
        if (auto value = fields.getValue(TagAttestationType::TAG)) {
            // Testing at + 1 drops an odd trailing byte, so five bytes give two entries.
            for (size_t at = 0; at + 1 < value->size(); at += 2) attestation.push_back(le16(*value, at));
        }
        info->setAttestationTypes(attestation);
        info->setAttachmentHint(1);
        std::vector<std::string> extensions;
        for (ByteView ext : fields.getTlvList(kTagSupportedExtensionId)) {
            extensions.push_back(asmTextOf(*TlvView(ext).getValue(kTagSupportedExtensionId)));
        }
        info->setSupportedExtensionIDs(extensions);
        // The content type is taken over only when the display value is nonzero. The PNG list
        // below depends on it, so without a display that list stays empty even if the answer
        // carries PNG items.
        if (info->tcDisplay() != 0) {
            if (auto contentType = fields.getValue(TagTcDisplayContentType::TAG)) {
                info->setTcDisplayContentType(asmTextOf(*contentType));
            }
        }
        std::vector<std::shared_ptr<ZOR_FIDO_DisplayPNGCharacteristicsDescriptor>> pngs;
        if (info->tcDisplayContentType() == std::optional<std::string>("image/png")) {
            for (ByteView pngItem : fields.getTlvList(TagTcDisplayPngCharacteristics::TAG)) {
                ByteView png = *TlvView(pngItem).getValue(TagTcDisplayPngCharacteristics::TAG);
                // Two four-byte numbers and five single bytes make up the 13 fixed bytes. Whatever
                // follows becomes plte: 19 bytes give a plte of 6, exactly 13 leave it absent.
                if (png.size() < 13) continue;
                std::optional<Bytes> plte;
                if (png.size() > 13) plte = Bytes(png.begin() + 13, png.end());
                pngs.push_back(DisplayPNGCharacteristicsDescriptorBuilder::builder(
                    le32(png, 0), le32(png, 4), png[8], png[9], png[10], png[11], png[12], plte));
            }
        }
        info->setTcDisplayPNGCharacteristics(pngs);
        list.push_back(info);
    }
    return list;
}

void ZOR_FIDO_AsmGetInfo::onSucceeded(const Bytes& response) {
    std::optional<Answer> read = readAnswer(response, TagGetInfoCmdResponse::TAG);
    // A delivered answer is not yet a success, since the status inside must also be 0. An
    // unreadable one fails with detailed code 0.
    if (!read || read->status != 0) {
        fail(1, read ? read->code : 0);
        return;
    }
    auto out = ZOR_FIDO_GetInfoOutBuilder::builder(readAuthenticators(read->value));
    auto asmResponse = ZOR_FIDO_AsmResponseBuilder::builder(0, out, std::nullopt, std::string("GetInfo"), 0);
    answer(asmResponse->toJson());
}

// ---- Deregister ----------------------------------------------------------------------------

int16_t ZOR_FIDO_AsmDeregister::mapStatus(int32_t status) const {
    // These are ASM statuses on the way out: 1 and 6 both become a plain error, and 2 stays access
    // denied.
    switch (status) {
        case 1: return 1;
        case 2: return 2;
        case 6: return 1;
        default: return 0;
    }
}

void ZOR_FIDO_AsmDeregister::doOperation(const Bytes& jsonData, const std::string& callerID) {
    newAuthenticator();
    ZOR_FIDO_AsmRequest request;
    if (!request.fromJson(jsonData)) {
        asmjson::log("ZOR_FIDO_AsmRequest json parsing error!");
        return;
    }
    auto args = std::dynamic_pointer_cast<ZOR_FIDO_DeregisterIn>(request.args());
    // Missing arguments or a missing AppID leave this empty, and accessToken then fails the
    // request. The early return after it is what makes the later uses of args and *appId valid.
    const std::optional<std::string> appId = args ? args->appID() : std::nullopt;
    std::optional<Bytes> token = accessToken(appId, callerID);
    if (!token) return;
    const std::string keyId = args->keyID().value_or("");
    // The database row goes first, and a failed delete ends the request as access denied before
    // any command is sent.
    if (!ZOR_FIDO_ASMDBManager::deleteDeregisterData(request.authenticatorIndex(), *appId, keyId)) {
        logCode(kAsmDeleteFailed);
        fail(2, kAsmDeleteFailed);
        return;
    }
    // The command value is a run of finished TLV items, in the order index, AppID, key id and
    // access token, which the command tag then wraps.
    Bytes value = TagAuthenticatorIndex::newBuilder({request.authenticatorIndex()}).getValue();
    appendItem(value, TagAppId::newBuilder(platform::bytesOf(*appId)).getValue());
    appendItem(value, TagKeyId::newBuilder(platform::bytesOf(keyId)).getValue());
    appendItem(value, TagKHAccessToken::newBuilder(*token).getValue());
    send(TagDeregisterCmd::newBuilder(value).getValue());
}

void ZOR_FIDO_AsmDeregister::onSucceeded(const Bytes& response) {
    std::optional<Answer> read = readAnswer(response, TagDeregisterCmdResponse::TAG);
    if (!read || read->status != 0) {
        // An unreadable answer counts as status 1, so it is reported as ASM error 1 with detailed
        // code 0.
        fail(mapStatus(read ? read->status : 1), read ? read->code : 0);
        return;
    }
    auto asmResponse = ZOR_FIDO_AsmResponseBuilder::builder(0, nullptr, std::nullopt, std::string("Deregister"), 0);
    answer(asmResponse->toJson());
}

// ---- GetRegistrations ----------------------------------------------------------------------

void ZOR_FIDO_AsmGetRegistration::doOperation(const Bytes& jsonData, const std::string& callerID) {
    newAuthenticator();
    ZOR_FIDO_AsmRequest request;
    if (!request.fromJson(jsonData)) {
        logCode(kAsmUnreadable);
        fail(1, kAsmUnreadable);
        return;
    }
    auto registrations = ZOR_FIDO_ASMDBManager::selectGetRegistrationsData(request.authenticatorIndex(), callerID);
    // Only an absent result is a failure. A caller without registrations gets a successful answer
    // with an empty list.
    if (!registrations) {
        logCode(kAsmQueryFailed);
        fail(1, kAsmQueryFailed);
        return;
    }
    std::vector<std::shared_ptr<ZOR_FIDO_AppRegistration>> list;
    for (const auto& [appId, keyIds] : *registrations) list.push_back(ZOR_FIDO_AppRegistrationBuilder::builder(appId, keyIds));
    auto out = ZOR_FIDO_GetRegistrationsOutBuilder::builder(list);
    auto asmResponse = ZOR_FIDO_AsmResponseBuilder::builder(0, out, std::nullopt, std::string("GetRegistrations"), 0);
    // Nothing was sent, so keepAlive_ is empty here and the answer goes out before doOperation
    // returns.
    answer(asmResponse->toJson());
}

// ---- OpenSettings --------------------------------------------------------------------------

void ZOR_FIDO_AsmOpenSettings::doOperation(const Bytes& jsonData, const std::string&) {
    newAuthenticator();
    if (jsonData.empty()) asmjson::log("ZOR_FIDO_AsmOpenSettings doOperation, jsondata is nil!");
    ZOR_FIDO_AsmRequest request;
    if (!request.fromJson(jsonData)) {
        asmjson::log("ZOR_FIDO_AsmOpenSettings doOperation, ZOR_FIDO_AsmRequest json parsing failed.");
        return;
    }
    // The authenticator index is the only part of the request that travels in this command.
    send(TagOpenSettingsCmd::newBuilder(TagAuthenticatorIndex::newBuilder({request.authenticatorIndex()}).getValue())
             .getValue());
}

void ZOR_FIDO_AsmOpenSettings::onSucceeded(const Bytes&) {
    logCode(kAsmNoArgs);
    fail(1, kAsmNoArgs);
}

}  // namespace fidoasm

namespace fidoasm {

// A request type must appear both here and in the factory's list of known types, because
// createFactory turns down other names before it calls this maker. The comparison is
// case-sensitive.
std::shared_ptr<ZOR_FIDO_AsmOperation> makeAsmOperation(const std::string& requestType) {
    if (requestType == "GetInfo") return std::make_shared<ZOR_FIDO_AsmGetInfo>();
    if (requestType == "Register") return std::make_shared<ZOR_FIDO_AsmRegister>();
    if (requestType == "Authenticate") return std::make_shared<ZOR_FIDO_AsmAuthenticate>();
    if (requestType == "Deregister") return std::make_shared<ZOR_FIDO_AsmDeregister>();
    if (requestType == "GetRegistrations") return std::make_shared<ZOR_FIDO_AsmGetRegistration>();
    if (requestType == "OpenSettings") return std::make_shared<ZOR_FIDO_AsmOpenSettings>();
    return nullptr;
}

// Must run before the first createFactory call, which returns null even for known types while no
// maker is set. A later setOperationMaker call replaces this one.
void installAsmOperations() { ZOR_FIDO_AsmOperationFactory::setOperationMaker(makeAsmOperation); }

}  // namespace fidoasm
