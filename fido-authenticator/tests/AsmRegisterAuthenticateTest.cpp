/*
 * Runs Register and Authenticate from the JSON request down to the commands sent to the
 * authenticator and back to the answer. An observer records the commands, so a test can check
 * their contents and their number, not just the result. Authenticator 7 signs with one command in
 * these tests, while authenticator 0 first lists the matching users and then signs in a second
 * command. Between the two it shows a selection screen if more than one name is left. Answers can
 * come later and from other threads, so tests wait on the delegate, or keep pumping when a screen
 * is involved.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "fido-authenticator/asm/AsmResponse.h"
#include "fido-authenticator/keystore/SecureDataManager.h"
#include "fido-authenticator/tests/AsmOperationTestSupport.h"
#include "platform/crypto/Crypto.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/Log.h"
#include "platform/ui/Application.h"
#include "platform/ui/Device.h"

namespace fidoasm {
namespace {

using platform::Json;
using testing::cat;
using testing::RecordingAsmDelegate;
using testing::tlv;

// Lists the tags at the top level of a TLV value, without entering nested items. Tag and length
// are two bytes each, low byte first: 04 28 03 00 followed by three bytes gives 0x2804 and moves
// on by 4 + 3 = 7. The loop ends when fewer than four bytes are left, so a length that runs past
// the end also stops it.
std::vector<uint16_t> childTags(const Bytes& value) {
    std::vector<uint16_t> tags;
    for (size_t at = 0; at + 4 <= value.size();) {
        tags.push_back(static_cast<uint16_t>(value[at] | (value[at + 1] << 8)));
        at += 4 + (value[at + 2] | (value[at + 3] << 8));
    }
    return tags;
}

class AsmRegisterAuthenticateTest : public testing::AsmOperationTest {
protected:
    void SetUp() override {
        AsmOperationTest::SetUp();
        // The observer holds this, so TearDown has to remove it before the fixture is destroyed.
        // It locks because commands may be sent from a thread other than the test's.
        ZOR_FIDO_AuthenticatorManager::setCommandObserverForTesting([this](const Bytes& command) {
            std::lock_guard<std::mutex> lock(commandsMutex_);
            commands_.push_back(command);
        });
    }
    void TearDown() override {
        ZOR_FIDO_AuthenticatorManager::setCommandObserverForTesting(nullptr);
        AsmOperationTest::TearDown();
    }
    // Returns a copy, so a test can index it while further commands arrive.
    std::vector<Bytes> commands() {
        std::lock_guard<std::mutex> lock(commandsMutex_);
        return commands_;
    }
    // Registers through the ASM and waits for the answer.
    Json registerThrough(int index, const std::string& appId, const std::string& userName,
                         Json exts = Json()) {
        auto delegate = std::make_shared<RecordingAsmDelegate>();
        auto operation = request(registerRequest(index, appId, userName, exts), delegate);
        // A failure is recorded but does not stop the test here; the caller then gets a null Json
        // instead of an exception from json().
        EXPECT_TRUE(delegate->wait());
        EXPECT_EQ(delegate->responses.size(), 1u);
        return delegate->responses.empty() ? Json() : delegate->json();
    }
    // Calls pump() before each check instead of blocking as the delegate's wait() does, so that
    // work queued for this thread, such as showing the screen, can run. Gives up with false after
    // 90 seconds.
    template <class Pred>
    bool pumpUntil(Pred pred) {
        auto end = std::chrono::steady_clock::now() + std::chrono::seconds(90);
        while (std::chrono::steady_clock::now() < end) {
            pump();
            if (pred()) return true;
            std::this_thread::yield();
        }
        return false;
    }
    // Counts the private EC keys in the key store, to compare before and after a registration that
    // fails.
    size_t keyItems() {
        platform::SecAttributes query;
        query.secClass = platform::SecClass::Key;
        query.keyClass = platform::SecAttrKeyClass::Private;
        query.keyType = platform::SecAttrKeyType::EC;
        return countKeys(query);
    }

private:
    std::mutex commandsMutex_;
    std::vector<Bytes> commands_;
};

// Follows one registration through its three results: the answer to the caller, the command to the
// authenticator and the stored row.
TEST_F(AsmRegisterAuthenticateTest, RegisterAnswersTheAssertionAndStoresTheRow) {
    Json exts = Json::array({{{"id", "ext-1"}, {"data", "d1"}, {"fail_if_unknown", false}}});
    Json answer = registerThrough(7, "https://app.example", "kim", exts);
    EXPECT_EQ(answer["statusCode"], 0);
    EXPECT_EQ(answer["vantrellStatusCode"], 0);
    EXPECT_EQ(answer["responseData"]["assertionScheme"], "UAFV1TLV");
    // Three members and no more: the extension sent with the request does not bring an exts member
    // into a Register answer, unlike an Authenticate answer.
    EXPECT_EQ(answer.size(), 3u);
    auto assertion = platform::base64UrlDecode(answer["responseData"]["assertion"].get<std::string>());
    ASSERT_TRUE(assertion);
    // The bytes 01 3E are the tag 0x3E01, low byte first.
    EXPECT_EQ((*assertion)[0], 0x01);
    EXPECT_EQ((*assertion)[1], 0x3E);

    ASSERT_EQ(commands().size(), 1u);
    const Bytes command = commands()[0];
    const Bytes value = *TlvDecoder::newDecoder(command).getValue(0x3402);
    // The order of the children is checked as well as their presence, because childTags keeps the
    // order in which they were written.
    EXPECT_EQ(childTags(value), (std::vector<uint16_t>{0x280D, 0x2804, 0x2E0A, 0x2806, 0x2807, 0x2805, 0x3E12}));
    const TlvDecoder items = TlvDecoder::newDecoder(value);
    EXPECT_EQ(items.getValue(0x2804), platform::bytesOf("https://app.example"));
    // The app id goes into the command as plain text, but the final challenge only as its SHA-256.
    EXPECT_EQ(items.getValue(0x2E0A), platform::crypto::sha256(platform::bytesOf("challenge-text")));
    EXPECT_EQ(items.getValue(0x2807), Bytes({0x08, 0x3E}));
    EXPECT_EQ(items.getValue(0x2805), accessTokenFor("https://app.example"));
    // The extension becomes one nested item, its id before its data. fail_if_unknown has no child
    // of its own in it.
    EXPECT_EQ(items.getValue(0x3E12), cat({tlv(0x2E13, platform::bytesOf("ext-1")), tlv(0x2E14, platform::bytesOf("d1"))}));

    auto regs = ZOR_FIDO_ASMDBManager::selectGetRegistrationsData(7, "caller");
    ASSERT_EQ(regs->size(), 1u);
    const std::string keyId = (*regs)[0].second.at(0);
    // 32 hash bytes in base64url without padding take 43 characters; the padded form would take
    // 44.
    EXPECT_EQ(keyId.size(), 43u);
    auto handles = ZOR_FIDO_ASMDBManager::selectKeyhandleData(7, "https://app.example", {keyId});
    ASSERT_EQ(handles->size(), 1u);
    // The stored handle must decode to the bytes whose hash is the key id, which ties the two
    // columns of the row together.
    auto keyHandle = platform::base64Decode(handles->at(0));
    ASSERT_TRUE(keyHandle);
    EXPECT_EQ(platform::base64UrlEncode(platform::crypto::sha256(*keyHandle)), keyId);
    // The row carries the time of registration in whole seconds. Authenticate later uses it to
    // pick the newest of several registrations with one name.
    EXPECT_EQ(ZOR_FIDO_ASMDBManager::selectTimeStampData(7, handles->at(0)),
              static_cast<int64_t>(platform::Clock::current().wallSeconds()));
}

TEST_F(AsmRegisterAuthenticateTest, RegisterFailures) {
    auto noArgs = std::make_shared<RecordingAsmDelegate>();
    request({{"requestType", "Register"}, {"authenticatorIndex", 7}}, noArgs);
    EXPECT_EQ(noArgs->failures.at(0), std::make_pair(1, 0x20203u));

    auto unreadable = std::make_shared<RecordingAsmDelegate>();
    // Made without the factory, which gives no operation for text that does not parse. The
    // operation has to cope with such text by itself.
    auto operation = makeAsmOperation("Register");
    operation->setDelegate(unreadable);
    operation->doOperation(platform::bytesOf("{nope"), "caller");
    EXPECT_EQ(unreadable->failures.at(0), std::make_pair(1, 0x20230u));
    // Both requests above were refused before anything reached the authenticator.
    EXPECT_TRUE(commands().empty());

    std::vector<std::string> lines;
    std::mutex linesMutex;
    // The sink locks because Register may log from another thread while the test waits.
    platform::Log::setSink([&](platform::LogLevel, std::string_view, std::string_view m) {
        std::lock_guard<std::mutex> lock(linesMutex);
        lines.emplace_back(m);
    });
    // Counted before the registration, so the check at the end holds whatever keys are already
    // there.
    const size_t keys = keyItems();
    // The key is made before the row is written, so a database that fails at that point would
    // leave a key that no row refers to. The operation has to remove it and report a failure,
    // although the authenticator succeeded.
    ASSERT_TRUE(platform::fs::writeFile(ZOR_FIDO_ASMDBManager::databasePath(), Bytes(4096, 'x')));
    auto refused = std::make_shared<RecordingAsmDelegate>();
    request(registerRequest(7, "app", "kim"), refused);
    ASSERT_TRUE(refused->wait());
    // Removed before lines is searched, so nothing can be added during the search.
    platform::Log::setSink(nullptr);
    EXPECT_EQ(refused->failures.at(0), std::make_pair(2, 20u));
    EXPECT_NE(std::find(lines.begin(), lines.end(), "AsmRegister onSucceeded, db operation error!"), lines.end());
    EXPECT_EQ(keyItems(), keys) << "no key left behind";
}

TEST_F(AsmRegisterAuthenticateTest, AuthenticateSignsWithTheRegisteredKey) {
    Json registered = registerThrough(7, "app", "kim");
    auto regAssertion = *platform::base64UrlDecode(registered["responseData"]["assertion"].get<std::string>());
    // The public key lies three levels down in the registration assertion: 0x3E01, then 0x3E03,
    // then 0x2E0C.
    auto krd = *TlvDecoder::newDecoder(*TlvDecoder::newDecoder(regAssertion).getValue(0x3E01)).getValue(0x3E03);
    const Bytes publicKey = *TlvDecoder::newDecoder(krd).getValue(0x2E0C);

    // No row for this app is a failure given inside doOperation, so the result is read without
    // waiting.
    auto none = std::make_shared<RecordingAsmDelegate>();
    request(authenticateRequest(7, "other-app", Json::array()), none);
    EXPECT_EQ(none->failures.at(0), std::make_pair(2, 0x20102u));

    auto delegate = std::make_shared<RecordingAsmDelegate>();
    request(authenticateRequest(7, "app", Json::array()), delegate);
    ASSERT_TRUE(delegate->wait());
    Json answer = delegate->json();
    EXPECT_EQ(answer["statusCode"], 0);
    // Present and empty when no extension was sent, not left out.
    EXPECT_EQ(answer["exts"], Json::array());
    auto assertion = *platform::base64UrlDecode(answer["responseData"]["assertion"].get<std::string>());
    const Bytes authValue = *TlvDecoder::newDecoder(assertion).getValue(0x3E02);
    // getTlv keeps the tag and length in front of the value, where getValue would strip them. The
    // signature covers the whole item, so the bare value would not verify.
    const Bytes signedItem = *TlvDecoder::newDecoder(authValue).getTlv(0x3E04);
    const Bytes signature = *TlvDecoder::newDecoder(authValue).getValue(0x2E06);
    // The function takes a digest, so the item is hashed first.
    EXPECT_TRUE(platform::crypto::EcKeyPair::verifyDigestDer(publicKey, platform::crypto::sha256(signedItem), signature));
    EXPECT_EQ(TlvDecoder::newDecoder(*TlvDecoder::newDecoder(signedItem).getValue(0x3E04)).getValue(0x2E0A),
              platform::crypto::sha256(platform::bytesOf("auth-challenge")));
}

TEST_F(AsmRegisterAuthenticateTest, TransactionContentAndExtensions) {
    registerThrough(7, "app", "kim");
    // Base64url text without padding in each possible length: 2 characters give 1 byte, 3 give 2
    // and 4 give 3. A decoder that insists on padding would fail the first two.
    struct Case {
        const char* content;
        size_t bytes;
    } cases[] = {{"QQ", 1}, {"QUI", 2}, {"QUJD", 3}};
    for (const Case& c : cases) {
        const std::string txText = platform::base64UrlEncode(std::string_view("pay"));
        // The second entry would decode to 3 bytes, so the sizes 1 and 2 show that the content
        // sent is that of the first entry.
        Json transaction = Json::array({{{"contentType", "text/plain"}, {"content", c.content}},
                                        {{"contentType", "text/plain"}, {"content", "ZZZZ"}}});
        Json exts = Json::array({{{"id", "EXT_7E2A_20010001"}, {"data", txText}, {"fail_if_unknown", false}}});
        auto delegate = std::make_shared<RecordingAsmDelegate>();
        // Earlier commands stay in the list, so the count taken here is the index of this
        // request's first command.
        const size_t before = commands().size();
        request(authenticateRequest(7, "app", Json::array(), transaction, exts), delegate);
        ASSERT_TRUE(delegate->wait());
        const Bytes sign = commands().at(before);
        auto content = TlvDecoder::newDecoder(*TlvDecoder::newDecoder(sign).getValue(0x3403)).getValue(0x2810);
        ASSERT_TRUE(content);
        EXPECT_EQ(content->size(), c.bytes);
        ASSERT_EQ(delegate->responses.size(), 1u);
        Json answer = delegate->json();
        ASSERT_EQ(answer["exts"].size(), 1u);
        // The extension comes back under an id different from the one sent, so a client cannot
        // look it up by the id it used.
        EXPECT_EQ(answer["exts"][0]["id"], "EXT_7E2A_01200001");
        EXPECT_TRUE(answer["exts"][0]["data"].is_string());
    }
}

TEST_F(AsmRegisterAuthenticateTest, UserListKeepsTheNewestEntryPerName) {
    // One user entry as the authenticator lists it: a name and a one-byte handle, which tells the
    // entries apart below.
    auto entry = [](const std::string& name, uint8_t handle) {
        return tlv(0x3802, cat({tlv(0x2806, platform::bytesOf(name)), tlv(0x2801, Bytes{handle})}));
    };
    // Entry and time belong together by position. "kim" occurs at 100 and at 200, so handle 3
    // replaces handle 1 and two names are left.
    auto list = ZOR_FIDO_AsmAuthenticate::makeUserList({entry("kim", 1), entry("lee", 2), entry("kim", 3)}, {100, 50, 200});
    ASSERT_TRUE(list);
    ASSERT_EQ(list->size(), 2u);
    EXPECT_EQ((*list)[0], std::make_pair(std::string("kim"), Bytes{3}));
    EXPECT_EQ((*list)[1], std::make_pair(std::string("lee"), Bytes{2}));
    // With equal times the earlier entry stays, so a replacement needs a time that is strictly
    // newer.
    auto equal = ZOR_FIDO_AsmAuthenticate::makeUserList({entry("kim", 1), entry("kim", 3)}, {100, 100});
    EXPECT_EQ(equal->at(0).second, Bytes{1});
    // Different counts would pair entries with the wrong times, so no list is made. No entries at
    // all give none either, not an empty list.
    EXPECT_FALSE(ZOR_FIDO_AsmAuthenticate::makeUserList({entry("kim", 1)}, {100, 100}));
    EXPECT_FALSE(ZOR_FIDO_AsmAuthenticate::makeUserList({}, {}));
}

// Two registrations under one name shrink to a single choice, so the operation goes on to sign
// without asking.
TEST_F(AsmRegisterAuthenticateTest, OneNameLeftSignsWithoutAScreen) {
    registerThrough(0, "app", "kim");
    // Gives the second row a time 10 seconds later. With equal times the first registration would
    // be kept and the last check would fail.
    clock->advance(10);
    registerThrough(0, "app", "kim");
    auto delegate = std::make_shared<RecordingAsmDelegate>();
    const size_t before = commands().size();
    request(authenticateRequest(0, "app", Json::array()), delegate);
    ASSERT_TRUE(delegate->wait());
    ASSERT_EQ(delegate->responses.size(), 1u) << (delegate->failures.empty() ? 0 : delegate->failures[0].second);
    EXPECT_FALSE(root->presentedViewController());
    // The first command finds the users and the second signs with the chosen handle.
    ASSERT_EQ(commands().size(), before + 2);
    const Bytes second = *TlvDecoder::newDecoder(commands()[before + 1]).getValue(0x3403);
    const Bytes keyHandle = *TlvDecoder::newDecoder(second).getValue(0x2801);
    // The second command carries, under 0x2803, the hash of the name followed by the handle, so it
    // is tied to this user and this key.
    Bytes uvtInput = platform::bytesOf("kim");
    uvtInput.insert(uvtInput.end(), keyHandle.begin(), keyHandle.end());
    EXPECT_EQ(TlvDecoder::newDecoder(second).getValue(0x2803), platform::crypto::sha256(uvtInput));
    // The newest of the two registrations.
    EXPECT_EQ(ZOR_FIDO_ASMDBManager::selectTimeStampData(0, platform::base64Encode(keyHandle)),
              static_cast<int64_t>(platform::Clock::current().wallSeconds()));
}

// A third row repeats the handle of an existing one, so three rows stand for two handles. The
// request must fail instead of signing with a handle picked from an ambiguous set.
TEST_F(AsmRegisterAuthenticateTest, AKeyHandleStoredTwiceCannotMakeAList) {
    Json registered = registerThrough(0, "app", "kim");
    registerThrough(0, "app", "lee");
    auto rows = ZOR_FIDO_ASMDBManager::selectKeyhandleDataWithoutKeyID(0, "app");
    ASSERT_EQ(rows->size(), 2u);
    auto regs = ZOR_FIDO_ASMDBManager::selectGetRegistrationsData(0, "caller");
    ASSERT_TRUE(ZOR_FIDO_ASMDBManager::insertRegisterData(0, "caller", "app", rows->at(0), (*regs)[0].second[0], 5.0));
    auto delegate = std::make_shared<RecordingAsmDelegate>();
    request(authenticateRequest(0, "app", Json::array()), delegate);
    ASSERT_TRUE(delegate->wait());
    EXPECT_EQ(delegate->failures.at(0), std::make_pair(1, 0x20103u));
}

// Two different names are left, so the user has to choose. The first half walks through the screen
// and cancels; the second half accepts a choice.
TEST_F(AsmRegisterAuthenticateTest, TheUserChoosesOnTheScreen) {
    registerThrough(0, "app", "kim");
    registerThrough(0, "app", "lee");
    platform::Device::current().setPreferredLanguages({"ko-KR"});
    auto cancelled = std::make_shared<RecordingAsmDelegate>();
    auto operation = std::dynamic_pointer_cast<ZOR_FIDO_AsmAuthenticate>(
        request(authenticateRequest(0, "app", Json::array()), cancelled));
    ASSERT_TRUE(pumpUntil([&] { return root->presentedViewController() != nullptr; }));
    auto screen = std::dynamic_pointer_cast<ZOR_FIDO_UserSelectorViewController>(root->presentedViewController());
    ASSERT_TRUE(screen);
    EXPECT_EQ(screen->titleLabel->text(), "사용자 선택");
    EXPECT_EQ(screen->userSelectView->numberOfRows(0), 2u);
    // Accept stays disabled until a row is tapped, so there is no default choice to confirm by
    // mistake.
    EXPECT_FALSE(screen->buttonsView->buttonAccept->isEnabled());
    EXPECT_TRUE(screen->userSelectView->tapRow({0, 1}));
    EXPECT_TRUE(screen->buttonsView->buttonAccept->isEnabled());
    EXPECT_EQ(screen->selectedIndex, 1);
    EXPECT_TRUE(screen->userSelectView->tapRow({0, 0}));
    EXPECT_EQ(screen->selectedIndex, 0);
    EXPECT_EQ(screen->userSelectView->cellForRow({0, 0})->contentView()->subviews()[0]->subviews().size(), 1u)
        << "the mark moved to the tapped row";
    // In the background the list and the buttons are hidden while the title stays, which keeps the
    // user names off the screen until the app returns.
    platform::Application::shared().enterBackground();
    EXPECT_TRUE(screen->userSelectView->isHidden());
    EXPECT_TRUE(screen->buttonsView->isHidden());
    EXPECT_FALSE(screen->titleLabel->isHidden());
    platform::Application::shared().enterForeground();
    EXPECT_FALSE(screen->userSelectView->isHidden());
    // The command that lists the users has been sent by now. An unchanged count after the cancel
    // shows that no signing command followed.
    const size_t sent = commands().size();
    screen->buttonsView->buttonCancel->tap();
    ASSERT_TRUE(pumpUntil([&] { return cancelled->answers() == 1; }));
    EXPECT_EQ(cancelled->failures.at(0), std::make_pair(3, 0x20003u));
    EXPECT_EQ(commands().size(), sent) << "no second command";

    // "ko-KR" gave the Korean title, but "ko-CN" gives the English one, so the language part alone
    // does not decide.
    platform::Device::current().setPreferredLanguages({"ko-CN"});
    auto accepted = std::make_shared<RecordingAsmDelegate>();
    request(authenticateRequest(0, "app", Json::array()), accepted);
    ASSERT_TRUE(pumpUntil([&] { return root->presentedViewController() != nullptr; }));
    screen = std::dynamic_pointer_cast<ZOR_FIDO_UserSelectorViewController>(root->presentedViewController());
    EXPECT_EQ(screen->titleLabel->text(), "Select User");
    // Tapping the row comes first, since it is what enables the accept button.
    screen->userSelectView->tapRow({0, 1});
    screen->buttonsView->buttonAccept->tap();
    ASSERT_TRUE(pumpUntil([&] { return accepted->answers() == 1; }));
    EXPECT_EQ(accepted->responses.size(), 1u);
}

// Two names call for a screen, but without a key window there is nowhere to show it. The operation
// has to answer with a failure, or the caller would wait without end.
TEST_F(AsmRegisterAuthenticateTest, NoKeyWindowGivesOneFailure) {
    registerThrough(0, "app", "kim");
    registerThrough(0, "app", "lee");
    platform::Application::shared().setKeyWindow(nullptr);
    auto delegate = std::make_shared<RecordingAsmDelegate>();
    request(authenticateRequest(0, "app", Json::array()), delegate);
    ASSERT_TRUE(pumpUntil([&] { return delegate->answers() == 1; }));
    EXPECT_EQ(delegate->failures.at(0).first, 1);
    // Pumps once more so that work still queued can run; a second answer from it would show in the
    // count.
    pump();
    EXPECT_EQ(delegate->answers(), 1u);
}

}  // namespace
}  // namespace fidoasm
