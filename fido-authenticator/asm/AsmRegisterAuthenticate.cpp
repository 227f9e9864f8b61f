/*
 * Turns JSON Register and Authenticate requests into TLV commands for the authenticator, and its
 * TLV answers into JSON replies. In both operations doOperation reads the request, keeps in
 * members what later steps need, and sends; onSucceeded works from those members, so they have to
 * be filled before send. Registration files the key handle, key id and time in the ASM database,
 * and authentication looks handles up there. Signing can take two rounds: when the answer lists
 * users instead of an assertion, one user is settled on and a second Sign command goes out with
 * that user's handle.
 */
#include <algorithm>

#include "fido-authenticator/asm/AsmDatabase.h"
#include "fido-authenticator/asm/AsmOperations.h"
#include "fido-authenticator/asm/AsmResponse.h"
#include "fido-authenticator/tlv/Tags.h"
#include "fido-authenticator/tlv/TlvDecoder.h"
#include "platform/foundation/Clock.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/MainQueue.h"
#include "platform/ui/Application.h"
#include "platform/ui/Window.h"

namespace fidoasm {

namespace {

// One extension item per request extension: id, then data.
Bytes extensionItems(const std::optional<std::vector<std::shared_ptr<ZOR_FIDO_Extension>>>& exts) {
    // An absent list yields no bytes, so callers can append the result unconditionally. The first
    // incomplete extension ends the loop: with three extensions and no data in the second, the
    // first alone is encoded.
    Bytes items;
    if (!exts) return items;
    for (const auto& ext : *exts) {
        if (!ext || !ext->_id() || !ext->data()) {
            asmjson::log("ZOR_FIDO_Extension is empty");
            break;
        }
        // Id and data are joined first, because the outer item's length has to cover both.
        Bytes value = TagExtensionId::newBuilder(platform::bytesOf(*ext->_id())).getValue();
        appendItem(value, TagExtensionData::newBuilder(platform::bytesOf(*ext->data())).getValue());
        appendItem(items, TagExtension::newBuilder(value).getValue());
    }
    return items;
}

// The assertion item as the UAF messages carry it.
std::string assertionText(ByteView answerValue) {
    return platform::base64UrlEncode(
        TlvView::toBytes(TlvView(answerValue).getValue(TagAuthenticatorAssertion::TAG)).value_or(Bytes{}));
}

// Copies the viewed bytes, so the text outlives the response buffer; an absent item reads as empty
// text.
std::string viewedText(std::optional<ByteView> value) {
    return value ? std::string(value->begin(), value->end()) : std::string();
}

}  // namespace

// ---- Register ------------------------------------------------------------------------------

int16_t ZOR_FIDO_AsmRegister::mapStatus(int32_t status) const {
    // Not interchangeable with the Authenticate table: 7 is listed here alone, 3 and 4 there
    // alone.
    switch (status) {
        case 1: return 1;
        case 2: return 2;
        case 5: return 3;
        case 7: return 1;
        default: return 0;
    }
}

void ZOR_FIDO_AsmRegister::doOperation(const Bytes& jsonData, const std::string& callerID) {
    ZOR_FIDO_AsmRequest request;
    auto args = readArguments<ZOR_FIDO_RegisterIn>(jsonData, request);
    // This return and the one after accessToken send nothing, because both helpers have already
    // answered the failure themselves.
    if (!args) return;
    // onSucceeded needs the same index, caller and app id to file the new key.
    authenticatorIndex_ = request.authenticatorIndex();
    appID_ = args->appID().value_or("");
    callerID_ = callerID;
    std::optional<Bytes> token = accessToken(args->appID(), callerID);
    if (!token) return;

    Bytes value = TagAuthenticatorIndex::newBuilder({authenticatorIndex_}).getValue();
    appendItem(value, TagAppId::newBuilder(platform::bytesOf(appID_)).getValue());
    // The digest goes out instead of the challenge text, so the item holds 32 bytes however long
    // the challenge is.
    appendItem(value, TagFinalChallenge::newBuilder(ZOR_FIDO_Sha256::hash(platform::bytesOf(args->finalChallenge().value_or(""))))
                      .getValue());
    appendItem(value, TagUserName::newBuilder(platform::bytesOf(args->username().value_or(""))).getValue());
    // The 16-bit type is sent low byte first: 0x3E07 becomes the bytes 07 3E.
    const uint16_t attestation = args->attestationType();
    appendItem(value, TagAttestationType::newBuilder({static_cast<uint8_t>(attestation & 0xFF), static_cast<uint8_t>(attestation >> 8)})
                      .getValue());
    appendItem(value, TagKHAccessToken::newBuilder(*token).getValue());
    appendItem(value, extensionItems(request.exts()));
    send(TagRegisterCmd::newBuilder(value).getValue());
}

void ZOR_FIDO_AsmRegister::onSucceeded(const Bytes& response) {
    std::optional<Answer> read = readAnswer(response, TagRegisterCmdResponse::TAG);
    if (!read || read->status != 0) {
        // An unreadable answer is treated as authenticator status 1 with detailed code 0.
        fail(mapStatus(read ? read->status : 1), read ? read->code : 0);
        return;
    }
    const TlvView value(read->value);
    const Bytes keyHandle = TlvView::toBytes(value.getValue(TagKeyHandle::TAG)).value_or(Bytes{});
    // The key id is nested inside the assertion, while the key handle is a direct child of the
    // answer.
    std::optional<Bytes> keyId = TlvView::toBytes(value.child(TagAuthenticatorAssertion::TAG)
                                                      .child(TagRegAssertion::TAG)
                                                      .child(TagKRD::TAG)
                                                      .getValue(TagKeyId::TAG));
    // The tests run left to right, so nothing is inserted unless both id and handle are there.
    // Authenticate decodes stored handles with base64Decode and looks up time stamps by the same
    // base64 text, so another encoding here would break both.
    const bool stored = keyId && !keyHandle.empty() &&
                        ZOR_FIDO_ASMDBManager::insertRegisterData(
                            authenticatorIndex_, callerID_, appID_, platform::base64Encode(keyHandle),
                            platform::base64UrlEncode(*keyId), platform::Clock::current().wallSeconds());
    if (!stored) {
        asmjson::log("AsmRegister onSucceeded, db operation error!");
        // A key nobody can find again is only a liability.
        if (keyId) ZOR_FIDO_AuthenticatorManager::removeKey(*keyId);
        fail(2, kAsmStoreFailed);
        return;
    }
    auto out = ZOR_FIDO_RegisterOutBuilder::builder(assertionText(read->value), std::string("UAFV1TLV"));
    answer(ZOR_FIDO_AsmResponseBuilder::builder(0, out, std::nullopt, std::string("Register"), 0)->toJson());
}

// ---- Authenticate --------------------------------------------------------------------------

int16_t ZOR_FIDO_AsmAuthenticate::mapStatus(int32_t status) const {
    switch (status) {
        case 1: return 1;
        case 2: return 2;
        case 3: return 2;
        case 4: return 1;
        case 5: return 3;
        default: return 0;
    }
}

void ZOR_FIDO_AsmAuthenticate::doOperation(const Bytes& jsonData, const std::string& callerID) {
    ZOR_FIDO_AsmRequest request;
    auto args = readArguments<ZOR_FIDO_AuthenticateIn>(jsonData, request);
    if (!args) return;
    // Kept in members because excuteAuthTlvCmd may run again after the user has chosen, and then
    // builds the app id, challenge and access token items anew.
    appID_ = args->appID().value_or("");
    callerID_ = callerID;
    authenticatorIndex_ = request.authenticatorIndex();
    finalChallenge_ = args->finalChallenge().value_or("");
    // Without key ids the lookup goes by authenticator index and app id alone; otherwise the ids
    // are passed as a further condition.
    const std::vector<std::string> keyIds = args->keyIDs().value_or(std::vector<std::string>{});
    std::optional<std::vector<std::string>> handles =
        keyIds.empty() ? ZOR_FIDO_ASMDBManager::selectKeyhandleDataWithoutKeyID(authenticatorIndex_, appID_)
                       : ZOR_FIDO_ASMDBManager::selectKeyhandleData(authenticatorIndex_, appID_, keyIds);
    if (!handles || handles->empty()) {
        logCode(kAsmNoKeyHandle);
        fail(2, kAsmNoKeyHandle);
        return;
    }
    transaction_ = args->transaction();
    // Stored handles are base64 text, so each is turned back into raw bytes; all candidates travel
    // in a single Sign command.
    Bytes items;
    for (const std::string& text : *handles) {
        appendItem(items, TagKeyHandle::newBuilder(platform::base64Decode(text).value_or(Bytes{})).getValue());
    }
    appendItem(items, extensionItems(request.exts()));
    excuteAuthTlvCmd(std::move(items));
}

// Serves both rounds: items arrives with the candidate handles and extensions in the first, and
// with one handle and the user verify token in the second. The common items are appended behind
// them.
void ZOR_FIDO_AsmAuthenticate::excuteAuthTlvCmd(Bytes items) {
    appendItem(items, TagAuthenticatorIndex::newBuilder({authenticatorIndex_}).getValue());
    appendItem(items, TagAppId::newBuilder(platform::bytesOf(appID_)).getValue());
    appendItem(items, TagFinalChallenge::newBuilder(ZOR_FIDO_Sha256::hash(platform::bytesOf(finalChallenge_))).getValue());
    // Just the front transaction is sent. The list may be empty and an entry may be null, hence
    // both tests.
    if (!transaction_.empty() && transaction_.front()) {
        std::optional<Bytes> content = platform::base64UrlDecodeLenient(transaction_.front()->content().value_or(""));
        appendItem(items, TagTransactionContent::newBuilder(content.value_or(Bytes{})).getValue());
    }
    std::optional<Bytes> token = accessToken(appID_, callerID_);
    if (!token) return;
    appendItem(items, TagKHAccessToken::newBuilder(*token).getValue());
    send(TagSignCmd::newBuilder(items).getValue());
}

std::optional<ZOR_FIDO_AsmAuthenticate::UserList> ZOR_FIDO_AsmAuthenticate::makeUserList(
    const std::vector<Bytes>& items, const std::vector<int64_t>& stamps) {
    // Entry i and stamp i belong together, so lists of different lengths cannot be paired.
    if (items.size() != stamps.size()) return std::nullopt;
    UserList list;
    // Runs parallel to list: recordedAt[k] is the index in items of the handle that list[k] holds
    // now. With user A at time 100, B at 50 and A again at 200, it goes from {0, 1} to {2, 1}; A
    // gets the third handle but keeps first place.
    std::vector<size_t> recordedAt;
    for (size_t i = 0; i < items.size(); ++i) {
        const TlvView entry = TlvView(items[i]).child(TagUserNameAndKeyHandle::TAG);
        const std::string name = viewedText(entry.getValue(TagUserName::TAG));
        const Bytes keyHandle = TlvView::toBytes(entry.getValue(TagKeyHandle::TAG)).value_or(Bytes{});
        auto it = std::find_if(list.begin(), list.end(), [&](const auto& known) { return known.first == name; });
        if (it == list.end()) {
            list.push_back({name, keyHandle});
            recordedAt.push_back(i);
            continue;
        }
        const size_t at = static_cast<size_t>(it - list.begin());
        // The comparison is strict, so on equal stamps the earlier entry stays.
        if (stamps[recordedAt[at]] < stamps[i]) {
            it->second = keyHandle;
            recordedAt[at] = i;
        }
    }
    if (list.empty()) return std::nullopt;
    return list;
}

void ZOR_FIDO_AsmAuthenticate::onSucceeded(const Bytes& response) {
    std::optional<Answer> read = readAnswer(response, TagSignCmdResponse::TAG);
    if (!read || read->status != 0) {
        fail(mapStatus(read ? read->status : 1), read ? read->code : 0);
        return;
    }
    const TlvView value(read->value);
    const std::vector<ByteView> entryViews = value.getTlvList(TagUserNameAndKeyHandle::TAG);
    // User entries ask which account to use and are no final result. This branch ends in a second
    // Sign command, the user list or a failure; the assertion below is read when no entries came.
    if (!entryViews.empty()) {
        std::vector<Bytes> entries;
        std::vector<std::string> handleTexts;
        for (ByteView entry : entryViews) {
            entries.push_back(TlvView::toBytes(entry));
            const TlvView fields = TlvView(entry).child(TagUserNameAndKeyHandle::TAG);
            handleTexts.push_back(platform::base64Encode(TlvView::toBytes(fields.getValue(TagKeyHandle::TAG)).value_or(Bytes{})));
        }
        std::optional<std::vector<int64_t>> stamps = ZOR_FIDO_ASMDBManager::selectTimeStampArray(authenticatorIndex_, handleTexts);
        if (!stamps) {
            logCode(kAsmQueryFailed);
            fail(2, kAsmQueryFailed);
            return;
        }
        std::optional<UserList> users = makeUserList(entries, *stamps);
        if (!users) {
            logCode(kAsmNoUserList);
            fail(1, kAsmNoUserList);
            return;
        }
        // makeUserList returns none rather than an empty list, so front() exists. Several entries
        // sharing one name also end up here, and the answer to the second command comes back to
        // this method.
        if (users->size() == 1) {
            sendChoice(users->front().first, users->front().second);
        } else {
            showUserList(std::move(*users));
        }
        return;
    }
    std::vector<std::shared_ptr<ZOR_FIDO_Extension>> exts;
    for (ByteView item : value.getTlvList(TagExtension::TAG)) {
        const TlvView fields = TlvView(item).child(TagExtension::TAG);
        exts.push_back(ZOR_FIDO_ExtensionBuilder::builder(viewedText(fields.getValue(TagExtensionId::TAG)),
                                                          viewedText(fields.getValue(TagExtensionData::TAG)), false));
    }
    auto out = ZOR_FIDO_AuthenticateOutBuilder::builder(assertionText(read->value), std::string("UAFV1TLV"));
    answer(ZOR_FIDO_AsmResponseBuilder::builder(0, out, exts, std::string("Authenticate"), 0)->toJson());
}

void ZOR_FIDO_AsmAuthenticate::sendChoice(const std::string& userName, const Bytes& keyHandle) {
    // The token is the SHA-256 of the user name followed by the key handle, so both must be passed
    // on exactly as the list held them.
    Bytes uvtInput = platform::bytesOf(userName);
    appendItem(uvtInput, keyHandle);
    Bytes items = TagKeyHandle::newBuilder(keyHandle).getValue();
    appendItem(items, TagUserVerifyToken::newBuilder(ZOR_FIDO_Sha256::hash(uvtInput)).getValue());
    excuteAuthTlvCmd(std::move(items));
}

void ZOR_FIDO_AsmAuthenticate::showUserList(UserList list) {
    // shared_from_this requires that a shared_ptr already owns the operation, and it yields the
    // base class, hence the cast.
    auto self = std::dynamic_pointer_cast<ZOR_FIDO_AsmAuthenticate>(shared_from_this());
    viewController_ = std::make_shared<ZOR_FIDO_UserSelectorViewController>();
    viewController_->setDelegate(std::static_pointer_cast<ZOR_FIDO_UserSelectorDelegate>(self));
    viewController_->setUserList(std::move(list));
    // The operation refers to itself while the list is open, so it survives until the user answers
    // even if its creator lets go.
    keepAlive_ = self;
    auto screen = viewController_;
    // View work belongs on the main thread. The closure holds its own references, so operation and
    // screen still exist when it runs.
    platform::MainQueue::shared().async([self, screen]() {
        auto window = platform::Application::shared().keyWindow();
        auto top = platform::topMostViewController(window ? window->rootViewController() : nullptr);
        if (top) top->present(screen, true);
        // The presenting controller, read right after the call, tells whether the screen was
        // really put up.
        if (!top || !screen->presentingViewController()) {
            // Nobody could ever choose: answer instead of waiting forever.
            logCode(kAsmNoScreen);
            self->fail(1, kAsmNoScreen);
        }
    });
}

void ZOR_FIDO_AsmAuthenticate::onUserSelectCompleted(const std::optional<std::string>& userName,
                                                     const std::optional<Bytes>& keyHandle) {
    // The missing key handle, not the name, marks a cancelled choice. Status 3 is also what
    // mapStatus gives for authenticator status 5.
    if (!keyHandle) {
        logCode(kAsmUserCancelled);
        fail(3, kAsmUserCancelled);
        return;
    }
    sendChoice(userName.value_or(""), *keyHandle);
}

}  // namespace fidoasm
