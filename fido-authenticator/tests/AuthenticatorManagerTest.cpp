/*
 * Drives the authenticator manager from the outside with binary commands and checks the answers,
 * the keychain, the sign counters and the screens it puts up. Commands and answers are nested
 * items, each a two-byte tag and a two-byte length, low byte first, followed by the value. A
 * command goes to the connector whose index it carries, and the result reaches a recording
 * delegate as a response or as a pair of failure codes. Some answers come before executeOperation
 * returns; others need a button press or work from other threads, for which the main queue must be
 * turned. Key handles from a registration feed the later commands of the same test.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "fido-authenticator/keystore/SecureDataManager.h"
#include "fido-authenticator/tests/AuthenticatorTestSupport.h"
#include "fido-authenticator/tests/PinTestSupport.h"
#include "fido-authenticator/ui/TCDisplayViewController.h"
#include "platform/crypto/Crypto.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/ui/Image.h"

namespace fidoasm {
namespace {

using testing::cat;
using testing::child;
using testing::hex;
using testing::RecordingResultDelegate;
using testing::tlv;

// Hex text, to be passed through hexDecode before use. It serves as transaction content that the
// confirmation screen shows as an image and not as text.
const char* kPng6x4 =
    "89504e470d0a1a0a0000000d4948445200000006000000040806000000ad044e430000000f49444154789c63a8c70118a82701004e2b2fa1c174a2"
    "600000000049454e44ae426082";

// The value reached by following the tags down from an item.
Bytes path(const Bytes& item, std::initializer_list<uint16_t> tags) {
    // The item still has its own header, so the first tag given must be that of the item itself;
    // each further tag is looked up in the value found before. If the last tag is absent the
    // result is empty, which a comparison reports as a mismatch.
    std::optional<Bytes> data = item;
    for (uint16_t tag : tags) data = TlvDecoder::newDecoder(data).getValue(tag);
    return data.value_or(Bytes{});
}

// Reads four bytes, low byte first: 04 00 00 00 gives 4. The input must have at least four. The
// last byte is cast before its shift because, as a plain int, a value of 0x80 or more would be
// moved into the sign bit.
uint32_t le32(const Bytes& b) { return b[0] | (b[1] << 8) | (b[2] << 16) | (static_cast<uint32_t>(b[3]) << 24); }

class AuthenticatorManagerTest : public testing::AuthenticatorTest {
protected:
    // Turns the main queue until the condition holds (answers come from other threads).
    template <class Pred>
    bool pumpUntil(Pred pred) {
        // The steady clock keeps the limit independent of changes to the system time. The 90
        // seconds are a ceiling for slow machines, not a delay: the loop ends at the first turn
        // after which the condition holds.
        auto end = std::chrono::steady_clock::now() + std::chrono::seconds(90);
        while (std::chrono::steady_clock::now() < end) {
            pump();
            if (pred()) return true;
            std::this_thread::yield();
        }
        // Running out of time is reported and not asserted here, so callers have to wrap the call
        // in an ASSERT or EXPECT.
        return false;
    }
    std::shared_ptr<ZOR_FIDO_TCDisplayViewController> screen() {
        // Null both when nothing is presented and when another kind of controller is up, which
        // lets tests poll it until the confirmation screen appears.
        return std::dynamic_pointer_cast<ZOR_FIDO_TCDisplayViewController>(root->presentedViewController());
    }
    // The signed-data item of a Sign answer.
    static Bytes signedData(const Bytes& response) {
        // getTlv returns the item with its four header bytes, getValue would return the contents
        // alone. Callers therefore open 0x3E04 once more before they reach the fields.
        return *TlvDecoder::newDecoder(path(response, {0x3603, 0x280F, 0x3E02})).getTlv(0x3E04);
    }
    // Takes the public key out of the first answer to a Register command. Without an answer, at(0)
    // throws and the test fails there. Signatures made later with the same key are verified
    // against this value.
    static Bytes publicKeyOf(const RecordingResultDelegate& registered) {
        return *TlvDecoder::newDecoder(path(registered.responses.at(0), {0x3602, 0x280F, 0x3E01, 0x3E03}))
                    .getValue(0x2E0C);
    }
    // The counter as the answer reports it. The stored one is read through getSignCounter and may
    // already have moved on.
    static uint32_t signCounter(const Bytes& response) {
        return le32(path(signedData(response), {0x3E04, 0x2E0D}));
    }
};

TEST_F(AuthenticatorManagerTest, GetInfoListsAvailableConnectorsInIndexOrder) {
    RecordingResultDelegate delegate;
    auto manager = ZOR_FIDO_AuthenticatorManager::create();
    manager->setDelegate(&delegate);
    manager->executeOperation(tlv(0x3401, {}));
    ASSERT_EQ(delegate.responses.size(), 1u) << "answered before executeOperation returns";
    auto value = TlvDecoder::newDecoder(TlvDecoder::newDecoder(delegate.responses[0]).getValue(0x3601));
    EXPECT_EQ(value.getValue(0x2808), Bytes({0, 0}));
    EXPECT_EQ(value.getValue(0x280E), Bytes({1}));
    auto infos = value.getTlvList(0x3811);
    // Touch ID, the three engine connectors, PIN and OTP on this device.
    std::vector<Bytes> indices;
    // An entry without an index becomes an empty element, so it shows up in the comparison instead
    // of being skipped.
    for (const Bytes& info : infos) indices.push_back(child(info, 0x3811, 0x280D).value_or(Bytes{}));
    EXPECT_EQ(indices, (std::vector<Bytes>{{0}, {1}, {2}, {3}, {4}, {7}}));
    ASSERT_FALSE(infos.empty());
    // The whole last entry, byte for byte. Its length 4C 00 is 76, the sum of the seven items
    // inside with their headers: 5 + 13 + 4 + 17 + 19 + 12 + 6. A change to any of them must
    // change this length too.
    EXPECT_EQ(infos.back(), cat({hex("11 38 4C 00 0D 28 01 00 07 0B 2E 09 00 37 45 32 41 23 32 33 36 30 0C 28 00 00 0B 28 0D 00"),
                             Bytes(13, 0),
                             hex("09 28 0F 00 44 00 05 00 02 00 00 01 00 01 00 00 00 02 00 0A 28 08 00 55 41 46 56 31 54 "
                                 "4C 56 07 28 02 00 08 3E")}));

    // From here on the factory makes all the connectors whatever the device offers, so 5 and 6,
    // absent above, are listed as well.
    ZOR_FIDO_AuthenticatorControlFactory::setMakeAllForTesting(true);
    RecordingResultDelegate all;
    run(tlv(0x3401, {}), all);
    auto eight = TlvDecoder::newDecoder(TlvDecoder::newDecoder(all.responses[0]).getValue(0x3601)).getTlvList(0x3811);
    ASSERT_EQ(eight.size(), 8u);
    for (uint8_t i = 0; i < 8; ++i) {
        auto items = TlvDecoder::newDecoder(*TlvDecoder::newDecoder(eight[i]).getValue(0x3811));
        EXPECT_EQ(items.getValue(0x280D), Bytes({i}));
        // Metadata follows the PNG characteristics.
        const Bytes& raw = items.data();
        const Bytes png{0x0B, 0x28};
        const Bytes metadata{0x09, 0x28};
        // Compares the first place where each tag's bytes occur. If the PNG item were missing, its
        // search would return the end and the comparison would fail.
        EXPECT_LT(std::search(raw.begin(), raw.end(), png.begin(), png.end()),
                  std::search(raw.begin(), raw.end(), metadata.begin(), metadata.end()));
    }
}

TEST_F(AuthenticatorManagerTest, OpenSettingsUnknownCommandsAndMissingConnector) {
    RecordingResultDelegate delegate;
    run(tlv(0x3406, {}), delegate);
    run(tlv(0x3405, {}), delegate);
    ASSERT_EQ(delegate.responses.size(), 2u);
    // Reads as tag 0x3606, length 6, holding tag 0x2808, length 2, value 06 00. The second command
    // has no answer tag of its own: its reply comes back under 0x3405, the tag it was sent with,
    // and with the same status.
    EXPECT_EQ(delegate.responses[0], hex("06 36 06 00 08 28 02 00 06 00"));
    EXPECT_EQ(delegate.responses[1], hex("05 34 06 00 08 28 02 00 06 00"));

    // Counted before the command, so that the check at the end shows that a refused registration
    // stored nothing.
    const size_t keys = platform::Keychain::itemCountForTesting();
    RecordingResultDelegate none;
    // The connectors have the indices 0 to 7, so 8 is the first one that none can match. The
    // refusal arrives as a failure pair and not as a response.
    run(registerCommand(8, "kim"), none);
    ASSERT_EQ(none.failures.size(), 1u);
    EXPECT_EQ(none.failures[0], std::make_pair(2, 0x10120u));
    EXPECT_EQ(platform::Keychain::itemCountForTesting(), keys);
}

TEST_F(AuthenticatorManagerTest, RegisterThroughOtpSignsItsOwnKrd) {
    RecordingResultDelegate delegate;
    run(registerCommand(7, "kim"), delegate);
    ASSERT_EQ(delegate.responses.size(), 1u);
    const Bytes& response = delegate.responses[0];
    EXPECT_EQ(child(response, 0x3602, 0x2808), Bytes({0, 0}));
    const Bytes regAssertion = path(response, {0x3602, 0x280F, 0x3E01});
    ASSERT_FALSE(child(response, 0x3602, 0x2801)->empty());
    // Kept with its header, because the signature checked below covers the complete item and not
    // just its value. The decoder on the next line opens a copy of the contents for the field
    // checks.
    auto krdItem = *TlvDecoder::newDecoder(regAssertion).getTlv(0x3E03);
    auto krd = TlvDecoder::newDecoder(*TlvDecoder::newDecoder(krdItem).getValue(0x3E03));
    EXPECT_EQ(krd.getValue(0x2E0B), platform::bytesOf("7E2A#2360"));
    EXPECT_EQ(krd.getValue(0x2E0E), hex("01 00 01 02 00 00 01"));
    EXPECT_EQ(krd.getValue(0x2E0A), Bytes(32, 0xC1));
    // Two 32-bit numbers, low byte first, both 1. In a Sign answer the same tag has a single
    // number of four bytes.
    EXPECT_EQ(krd.getValue(0x2E0D), hex("01 00 00 00 01 00 00 00"));
    auto publicKey = *krd.getValue(0x2E0C);
    // 65 bytes is the size of an uncompressed point on a 256-bit curve: one leading byte and two
    // coordinates of 32 bytes.
    EXPECT_EQ(publicKey.size(), 65u);
    EXPECT_FALSE(krd.getTlv(0x3E12)) << "no enrolled-set extension for OTP";
    // Child order: 2E0B 2E0E 2E0A 2E09 2E0D 2E0C.
    std::vector<uint16_t> order;
    // Walks the items by hand, since looking them up by tag would not reveal their order. Each
    // step skips the four header bytes and the length: the first item, with nine bytes of value,
    // moves the position from 0 to 13. The condition stops before a header that would reach past
    // the end.
    for (size_t at = 0; at + 4 <= krd.data().size();) {
        order.push_back(static_cast<uint16_t>(krd.data()[at] | (krd.data()[at + 1] << 8)));
        at += 4 + (krd.data()[at + 2] | (krd.data()[at + 3] << 8));
    }
    EXPECT_EQ(order, (std::vector<uint16_t>{0x2E0B, 0x2E0E, 0x2E0A, 0x2E09, 0x2E0D, 0x2E0C}));

    const Bytes signature = path(regAssertion, {0x3E08, 0x2E06});
    // The verifier takes a digest, so the hash is computed here.
    EXPECT_TRUE(platform::crypto::EcKeyPair::verifyDigestDer(publicKey, platform::crypto::sha256(krdItem), signature));
    // Created with 1, one fetch to sign, one for the answer's key handle.
    EXPECT_EQ(ZOR_FIDO_SecureDataManager::getSignCounter(*krd.getValue(0x2E09)), 3u);
}

TEST_F(AuthenticatorManagerTest, SignCarriesCounterNonceAndKeyId) {
    const Bytes keyHandle = registerKey(7, "kim");
    RecordingResultDelegate delegate;
    // The same key handle is used twice in order to see what changes between two signatures: the
    // counter and the value under 0x2E0F.
    run(signCommand(7, {keyHandle}), delegate);
    run(signCommand(7, {keyHandle}), delegate);
    ASSERT_EQ(delegate.responses.size(), 2u);
    auto data = TlvDecoder::newDecoder(*TlvDecoder::newDecoder(signedData(delegate.responses[0])).getValue(0x3E04));
    EXPECT_EQ(data.getValue(0x2E0B), platform::bytesOf("7E2A#2360"));
    // The third byte is 1 for a plain Sign. With transaction content it is 2, as the transaction
    // test below shows.
    EXPECT_EQ(data.getValue(0x2E0E), hex("01 00 01 02 00"));
    EXPECT_EQ(data.getValue(0x2E0F)->size(), 11u);
    EXPECT_EQ(data.getValue(0x2E0A), Bytes(32, 0xC2));
    // Without transaction content the item is still present, with length 0. That is why it is
    // compared with its header.
    EXPECT_EQ(*data.getTlv(0x2E10), hex("10 2E 00 00"));
    // The key id is the SHA-256 of the key handle. Other tests rely on this to look up the stored
    // counter from a handle.
    EXPECT_EQ(data.getValue(0x2E09), platform::crypto::sha256(keyHandle));
    EXPECT_EQ(data.getValue(0x2E0D)->size(), 4u);
    // Registration leaves the stored counter at 3. Each plain Sign raises it by one and reports
    // the new value, hence 4 and then 5.
    EXPECT_EQ(signCounter(delegate.responses[0]), 4u);
    EXPECT_EQ(signCounter(delegate.responses[1]), 5u);
    auto second = TlvDecoder::newDecoder(*TlvDecoder::newDecoder(signedData(delegate.responses[1])).getValue(0x3E04));
    EXPECT_NE(data.getValue(0x2E0F), second.getValue(0x2E0F));
}

TEST_F(AuthenticatorManagerTest, PinRegistersThenSignsWithTheSameDigits) {
    platform::Device::current().setPreferredLanguages({"en-US"});
    auto pinScreen = [&] {
        return std::dynamic_pointer_cast<ZOR_FIDO_PinAuthenticatorViewController>(root->presentedViewController());
    };
    // Runs a command whose PIN screen gets the entries, each followed by its wait.
    auto runWithPin = [&](const Bytes& command, const std::vector<std::pair<std::string, double>>& entries,
                          RecordingResultDelegate& delegate) {
        // The manager lives until the lambda returns, that is until the answer is in. An ASSERT in
        // here leaves only the lambda, not the test, which is why the delegate is checked again
        // after the calls.
        auto manager = ZOR_FIDO_AuthenticatorManager::create();
        manager->setDelegate(&delegate);
        manager->executeOperation(command);
        ASSERT_TRUE(pumpUntil([&] { return pinScreen() != nullptr; }));
        for (const auto& [digits, wait] : entries) {
            testing::pressKeys(pinScreen(), digits);
            advance(wait);
        }
        ASSERT_TRUE(pumpUntil([&] { return delegate.answers() == 1; }));
    };
    RecordingResultDelegate registered;
    // Registering asks for the digits twice, to choose and to repeat them; signing below asks
    // once.
    runWithPin(registerCommand(4, "kim"), {{"102938", 0.2}, {"102938", 0.3}}, registered);
    ASSERT_EQ(registered.responses.size(), 1u);
    const Bytes keyHandle = child(registered.responses[0], 0x3602, 0x2801).value_or(Bytes{});

    RecordingResultDelegate signedIn;
    runWithPin(signCommand(4, {keyHandle}), {{"102938", 0.3}}, signedIn);
    EXPECT_EQ(signedIn.responses.size(), 1u) << "the record of the registration opens under the Sign key id";

    RecordingResultDelegate wrong;
    std::vector<std::pair<std::string, double>> fiveWrong;
    // Four wrong entries get a longer wait because another entry has to follow on the same screen.
    // The fifth ends the command with a failure, so nothing more is typed after it.
    for (int i = 0; i < 5; ++i) fiveWrong.push_back({"000000", i < 4 ? 1.3 : 0.3});
    runWithPin(signCommand(4, {keyHandle}), fiveWrong, wrong);
    ASSERT_EQ(wrong.failures.size(), 1u);
    EXPECT_EQ(wrong.failures[0], std::make_pair(2, 0x10002u));
}

TEST_F(AuthenticatorManagerTest, PreConfirmedTransactionSkipsTheScreenAndSignsItsText) {
    RecordingResultDelegate registered;
    // Registers by hand instead of through registerKey, since the public key in the answer is
    // needed later to verify the extension's signature.
    run(registerCommand(7, "kim"), registered);
    const Bytes keyHandle = *child(registered.responses.at(0), 0x3602, 0x2801);
    const std::string txText = platform::base64UrlEncode(std::string_view("이체 10,000원"));
    // The extension carries the text in base64url under 0x2E14, next to its id under 0x2E13. Its
    // text differs from the transaction content on purpose, so the checks below can tell which of
    // the two was signed where.
    const Bytes ext = tlv(0x3E12, cat({tlv(0x2E13, platform::bytesOf("EXT_7E2A_20010001")),
                                       tlv(0x2E14, platform::bytesOf(txText))}));
    RecordingResultDelegate delegate;
    run(signCommand(7, {keyHandle}, token(), platform::bytesOf("pay 10"), ext), delegate);
    ASSERT_EQ(delegate.responses.size(), 1u);
    // The content alone would have brought up the confirmation screen; with this extension the
    // answer is there at once and no screen was presented.
    EXPECT_FALSE(root->presentedViewController());
    const Bytes& response = delegate.responses[0];
    auto data = TlvDecoder::newDecoder(*TlvDecoder::newDecoder(signedData(response)).getValue(0x3E04));
    EXPECT_EQ((*data.getValue(0x2E0E))[2], 2);
    // The assertion commits to the hash of the transaction content, "pay 10", and not to the text
    // in the extension.
    EXPECT_EQ(data.getValue(0x2E10), platform::crypto::sha256(platform::bytesOf("pay 10")));
    // The answer's extension lies beside the assertion under 0x3603 and has an id different from
    // the one sent.
    auto value = TlvDecoder::newDecoder(*TlvDecoder::newDecoder(response).getValue(0x3603));
    auto extension = TlvDecoder::newDecoder(*value.getValue(0x3E12));
    EXPECT_EQ(extension.getValue(0x2E13), platform::bytesOf("EXT_7E2A_01200001"));
    // The extension's signature is over the decoded text, by the key of the assertion.
    auto signature = platform::base64UrlDecode(platform::textOf(*extension.getValue(0x2E14)));
    ASSERT_TRUE(signature);
    EXPECT_TRUE(platform::crypto::EcKeyPair::verifyDigestDer(
        publicKeyOf(registered), platform::crypto::sha256(platform::bytesOf("이체 10,000원")), *signature));
    const uint32_t first = signCounter(response);
    RecordingResultDelegate next;
    run(signCommand(7, {keyHandle}), next);
    // Two plain Sign commands in a row report values one apart. Here the step is 2, because the
    // Sign with the extension takes one more count after the value it reported.
    EXPECT_EQ(signCounter(next.responses.at(0)), first + 2);
}

TEST_F(AuthenticatorManagerTest, ConfirmationScreenDecides) {
    const Bytes keyHandle = registerKey(7, "kim");
    // Cancel: (5, 0x10003), the counter stays.
    RecordingResultDelegate cancelled;
    auto manager = ZOR_FIDO_AuthenticatorManager::create();
    manager->setDelegate(&cancelled);
    manager->executeOperation(signCommand(7, {keyHandle}, token(), *platform::hexDecode(kPng6x4)));
    ASSERT_TRUE(pumpUntil([&] { return screen() != nullptr; }));
    auto shown = screen();
    // Content that decodes as an image fills the image view, and no label is made. Text content
    // further down takes the other way.
    EXPECT_TRUE(shown->tcView->contentImage);
    EXPECT_FALSE(shown->tcView->contentLabel);
    // Read while the screen is up, so it shows the state before the decision; the same value is
    // expected after the cancel.
    const uint32_t counter = ZOR_FIDO_SecureDataManager::getSignCounter(platform::crypto::sha256(keyHandle));
    shown->tcView->cancelButton->tap();
    // There is no pump between the tap and this check: the failure is delivered within the
    // button's own handler. Taking the screen down, however, needs the main queue.
    ASSERT_EQ(cancelled.failures.size(), 1u);
    EXPECT_EQ(cancelled.failures[0], std::make_pair(5, 0x10003u));
    EXPECT_TRUE(pumpUntil([&] { return root->presentedViewController() == nullptr; }));
    EXPECT_EQ(ZOR_FIDO_SecureDataManager::getSignCounter(platform::crypto::sha256(keyHandle)), counter);

    // Accept on text content: shown in a label, then signed with mode 2.
    RecordingResultDelegate accepted;
    manager = ZOR_FIDO_AuthenticatorManager::create();
    manager->setDelegate(&accepted);
    manager->executeOperation(signCommand(7, {keyHandle}, token(), platform::bytesOf("송금 확인")));
    manager.reset();  // the manager keeps itself while its screen is up
    ASSERT_TRUE(pumpUntil([&] { return screen() != nullptr; }));
    ASSERT_TRUE(screen()->tcView->contentLabel);
    EXPECT_EQ(screen()->tcView->contentLabel->text(), "송금 확인");
    screen()->tcView->acceptButton->tap();
    ASSERT_EQ(accepted.responses.size(), 1u);
    EXPECT_EQ(child(accepted.responses[0], 0x3603, 0x2808), Bytes({0, 0}));
    // Lets the accepted screen go away first; otherwise the last check of this test, that nothing
    // is presented, could find the old one.
    pump();

    // Bytes that are neither image nor text are never shown: (4, ...).
    RecordingResultDelegate refused;
    // The byte 0xFF cannot occur in UTF-8, so this is no text, and it is no image either. Only the
    // first code of the failure is pinned down.
    run(signCommand(7, {keyHandle}, token(), Bytes{0xFF, 0xFE, 0x00}), refused);
    ASSERT_EQ(refused.failures.size(), 1u);
    EXPECT_EQ(refused.failures[0].first, 4);
    EXPECT_FALSE(root->presentedViewController());
}

TEST_F(AuthenticatorManagerTest, ConfirmationScreenAnswersOnce) {
    const Bytes keyHandle = registerKey(7, "kim");
    const Bytes keyId = platform::crypto::sha256(keyHandle);
    // The second press is an accept in both cases, the one that could do harm: sign a second time,
    // or sign after a cancel. The expected counter step shows that neither happens, 1 for a single
    // signature and 0 for none.
    struct Case {
        const char* name;
        bool firstAccepts;
        size_t responses;
        size_t failures;
        uint32_t counterStep;
    } cases[] = {{"accept twice", true, 1, 0, 1}, {"cancel then accept", false, 0, 1, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RecordingResultDelegate delegate;
        auto manager = ZOR_FIDO_AuthenticatorManager::create();
        manager->setDelegate(&delegate);
        manager->executeOperation(signCommand(7, {keyHandle}, token(), platform::bytesOf("송금 확인")));
        manager.reset();  // held only by itself: a late press must not reach it
        ASSERT_TRUE(pumpUntil([&] { return screen() != nullptr; }));
        // Holding the screen here keeps its buttons alive for the second press, even when the
        // first one has already dismissed it.
        auto shown = screen();
        const uint32_t before = ZOR_FIDO_SecureDataManager::getSignCounter(keyId);
        (c.firstAccepts ? shown->tcView->acceptButton : shown->tcView->cancelButton)->tap();
        shown->tcView->acceptButton->tap();
        EXPECT_EQ(delegate.responses.size(), c.responses);
        EXPECT_EQ(delegate.failures.size(), c.failures);
        // EXPECT does not stop the test, so an empty list must be ruled out before its first
        // element is read.
        if (!c.firstAccepts && !delegate.failures.empty()) {
            EXPECT_EQ(delegate.failures[0], std::make_pair(5, 0x10003u));
        }
        EXPECT_EQ(ZOR_FIDO_SecureDataManager::getSignCounter(keyId), before + c.counterStep);
        // The next round asks screen() for whatever is presented. Without this wait it could pick
        // up the screen of the round before.
        EXPECT_TRUE(pumpUntil([&] { return root->presentedViewController() == nullptr; }));
    }
}

// The screen itself answers once, whoever listens: a listener that outlives the first answer
// (unlike the manager, which lets go of itself then) hears no second one.
TEST_F(AuthenticatorManagerTest, ConfirmationScreenAnswersItsListenerOnce) {
    struct Listener : ZOR_FIDO_TransactionConfirmationDelegate {
        std::vector<bool> answers;
        void onTransactionCompleted(bool accepted) override { answers.push_back(accepted); }
    };
    for (bool firstAccepts : {true, false}) {
        SCOPED_TRACE(firstAccepts ? "accept first" : "cancel first");
        auto listener = std::make_shared<Listener>();
        auto screen = std::make_shared<ZOR_FIDO_TCDisplayViewController>();
        screen->setDelegate(listener);
        screen->setTcData(platform::bytesOf("송금 확인"));
        // The view with its buttons is not there right after present; turning the queue once
        // brings it up, and the assertion guards the taps that follow.
        root->present(screen, false);
        pump();
        ASSERT_TRUE(screen->tcView);
        (firstAccepts ? screen->tcView->acceptButton : screen->tcView->cancelButton)->tap();
        screen->tcView->acceptButton->tap();
        screen->tcView->cancelButton->tap();
        // The list holds one element, the first decision. The two later presses, one on each
        // button, must not add to it.
        EXPECT_EQ(listener->answers, std::vector<bool>{firstAccepts});
        EXPECT_TRUE(pumpUntil([&] { return root->presentedViewController() == nullptr; }));
    }
}

TEST_F(AuthenticatorManagerTest, ScreenTextsCustomisationAndBackground) {
    struct Case {
        std::vector<std::string> languages;
        const char* title;
        const char* accept;
        // The first preferred language decides: "ko-KR" counts as Korean in spite of its region,
        // and "en" before "ko" gives English.
        const char* cancel;
    } cases[] = {{{"ko"}, "내용확인", "확인", "취소"},
                 {{"ko-KR", "en"}, "내용확인", "확인", "취소"},
                 {{"en", "ko"}, "Transaction Confirmation", "Accept", "Cancel"}};
    for (const Case& c : cases) {
        platform::Device::current().setPreferredLanguages(c.languages);
        auto view = ZOR_FIDO_TCDisplayView::initWithFrame(platform::Rect(0, 20, 320, 548));
        EXPECT_EQ(view->titleLabel->text(), c.title);
        EXPECT_EQ(view->acceptButton->title(), c.accept);
        EXPECT_EQ(view->cancelButton->title(), c.cancel);
    }
    // Written only after the built-in texts have been checked, because the file takes effect on
    // the views made from then on.
    platform::fs::writeFile(platform::fs::joinPath(bundlePath, "custom_transaction_confirmation.plist"),
                            platform::bytesOf(R"({"transcationConfirmationTitleString":"확인해 주세요",
                                                 "transactionConfirmationAcceptBgColor":"0xFF102030",
                                                 "transactionConfrimationAcceptBorderColor":"FF0000FF",
                                                 "transactionConfirmationBgColor":"123456"})"));
    // The custom title has no language of its own, so it must replace the built-in one under both
    // settings.
    for (const char* language : {"ko", "en"}) {
        platform::Device::current().setPreferredLanguages({language});
        auto view = ZOR_FIDO_TCDisplayView::initWithFrame(platform::Rect(0, 20, 320, 548));
        EXPECT_EQ(view->titleLabel->text(), "확인해 주세요");
        // Colours are eight hex digits with alpha first, with or without a leading 0x: both
        // spellings appear in the file.
        EXPECT_EQ(view->acceptButton->backgroundColor(), platform::Color::fromARGB(0xFF102030));
        EXPECT_EQ(view->acceptButton->layer().borderColor, platform::Color::fromARGB(0xFF0000FF));
        EXPECT_EQ(view->acceptButton->layer().borderWidth, 1.5);
        // With six digits the top byte stays 0, so "123456" becomes 0x00123456, and that byte is
        // the alpha.
        EXPECT_EQ(view->backgroundColor()->alpha, 0.0) << "six digits: fully transparent";
    }

    auto screen = std::make_shared<ZOR_FIDO_TCDisplayViewController>();
    screen->setTcData(platform::bytesOf("x"));
    root->present(screen, false);
    pump();
    platform::Application::shared().enterBackground();
    // The contents are hidden when the application leaves the foreground and come back with it.
    // The screen must have been presented and the queue turned before, or there would be no view
    // to hide.
    EXPECT_TRUE(screen->tcView->isHidden());
    platform::Application::shared().enterForeground();
    EXPECT_FALSE(screen->tcView->isHidden());
}

TEST_F(AuthenticatorManagerTest, SeveralKeyHandlesAndUserVerificationTokens) {
    // Not Touch ID: refused.
    const Bytes otpHandle = registerKey(7, "kim");
    RecordingResultDelegate refused;
    // Two handles in one command are refused for index 7, even though both are the same valid one.
    run(signCommand(7, {otpHandle, otpHandle}), refused);
    EXPECT_EQ(refused.failures.at(0), std::make_pair(6, 0x10123u));

    const Bytes a = registerKey(0, "kim");
    const Bytes b = registerKey(0, "lee");
    const Bytes c = registerKey(0, "park");
    // Taken after the registrations, so that the check below shows that listing alone does not
    // count as signing.
    const uint32_t counter = ZOR_FIDO_SecureDataManager::getSignCounter(platform::crypto::sha256(a));
    RecordingResultDelegate delegate;
    // The manager is kept because it remembers which handles it has listed; the follow-up command
    // depends on that memory.
    auto manager = run(signCommand(0, {a, b, c}), delegate);
    ASSERT_EQ(delegate.responses.size(), 1u);
    auto value = TlvDecoder::newDecoder(*TlvDecoder::newDecoder(delegate.responses[0]).getValue(0x3603));
    EXPECT_EQ(value.getValue(0x2808), Bytes({0, 0}));
    auto entries = value.getTlvList(0x3802);
    ASSERT_EQ(entries.size(), 3u);
    // The list begins with park, registered and sent last, and ends with kim, registered and sent
    // first.
    EXPECT_EQ(child(entries[0], 0x3802, 0x2806), platform::bytesOf("park"));
    EXPECT_EQ(child(entries[0], 0x3802, 0x2801), c);
    EXPECT_EQ(child(entries[2], 0x3802, 0x2801), a);
    EXPECT_EQ(ZOR_FIDO_SecureDataManager::getSignCounter(platform::crypto::sha256(a)), counter);

    // The follow-up Sign with the token of the picked entry: no second verification.
    const size_t evaluations = platform::LocalAuthDevice::shared().evaluationCount();
    // The token is the SHA-256 of the user name followed directly by the key handle, here "lee"
    // and b. It can be formed from the entry that the list returned.
    Bytes uvtInput = platform::bytesOf("lee");
    uvtInput.insert(uvtInput.end(), b.begin(), b.end());
    const Bytes uvt = platform::crypto::sha256(uvtInput);
    const Bytes followUp = signCommand(0, {b}, token(), std::nullopt, tlv(0x2803, uvt));
    manager->executeOperation(followUp);
    ASSERT_EQ(delegate.responses.size(), 2u) << "answered before executeOperation returns";
    EXPECT_EQ(child(delegate.responses[1], 0x3603, 0x2808), Bytes({0, 0}));
    // The count of prompts is unchanged since the listing, so the token stood in for a second
    // verification.
    EXPECT_EQ(platform::LocalAuthDevice::shared().evaluationCount(), evaluations);

    // The same token on a manager that listed nothing: refused without signing.
    RecordingResultDelegate stranger;
    run(followUp, stranger);
    EXPECT_EQ(stranger.failures.at(0), std::make_pair(2, 0x10122u));
    // A wrong token for a listed handle.
    RecordingResultDelegate wrong;
    // The same manager goes on with another delegate, so its list is still in place and the
    // token's value is the only thing wrong. The failure is the same pair as for a manager without
    // a list.
    manager->setDelegate(&wrong);
    manager->executeOperation(signCommand(0, {b}, token(), std::nullopt, tlv(0x2803, Bytes(32, 0))));
    EXPECT_EQ(wrong.failures.at(0), std::make_pair(2, 0x10122u));

    // A key handle made for another KHAccessToken.
    RecordingResultDelegate other;
    // The handle was registered with the default token, and the command now carries another. This
    // is a different failure from the one for a bad verification token.
    run(signCommand(7, {otpHandle}, token(0x22)), other);
    EXPECT_EQ(other.failures.at(0), std::make_pair(2, 0x10125u));
}

TEST_F(AuthenticatorManagerTest, AUserVerificationTokenCountsOnlyForAHandleTheManagerListed) {
    const Bytes a = registerKey(0, "kim");
    const Bytes b = registerKey(0, "lee");
    const Bytes unlisted = registerKey(0, "park");
    RecordingResultDelegate delegate;
    // Lists a and b only, so the manager is in the state in which a token for one of these two
    // would be accepted.
    auto manager = run(signCommand(0, {a, b}), delegate);
    ASSERT_EQ(delegate.responses.size(), 1u);
    // The token is right for the key handle (its user name and the handle), and the manager
    // has verified the user, but for another list: refused, and nothing is signed.
    Bytes input = platform::bytesOf("park");
    input.insert(input.end(), unlisted.begin(), unlisted.end());
    const Bytes uvt = platform::crypto::sha256(input);
    // Read before the attempt; an equal value afterwards shows that the refusal came before any
    // signing.
    const uint32_t counter = ZOR_FIDO_SecureDataManager::getSignCounter(platform::crypto::sha256(unlisted));
    RecordingResultDelegate refused;
    manager->setDelegate(&refused);
    manager->executeOperation(signCommand(0, {unlisted}, token(), std::nullopt, tlv(0x2803, uvt)));
    ASSERT_EQ(refused.failures.size(), 1u);
    EXPECT_EQ(refused.failures[0], std::make_pair(2, 0x10122u));
    EXPECT_TRUE(refused.responses.empty());
    EXPECT_EQ(ZOR_FIDO_SecureDataManager::getSignCounter(platform::crypto::sha256(unlisted)), counter);
}

TEST_F(AuthenticatorManagerTest, DeregisterNeedsTheRegistrationsToken) {
    const Bytes keyHandle = registerKey(7, "kim");
    const std::string keyIdText = platform::base64UrlEncode(platform::crypto::sha256(keyHandle));
    // 32 bytes are 256 bits, and at six bits per character without padding they take 43
    // characters.
    ASSERT_EQ(keyIdText.size(), 43u);
    auto deregister = [&](const std::string& text, const Bytes& khAccessToken) {
        // The key id travels as the bytes of its base64url text, not as the raw hash. The tag
        // 0x2805 carries the access token, which has to match that of the registration.
        return tlv(0x3404, cat({tlv(0x280D, {7}), tlv(0x2804, platform::bytesOf("https://app.example")),
                                tlv(0x2E09, platform::bytesOf(text)), tlv(0x2805, khAccessToken)}));
    };
    struct Case {
        std::string text;
        // Three ways to fail: the right key with another token, text that is not base64url, and an
        // id of the right length that belongs to no key. All give the same pair, so the answer
        // does not say which it was.
        Bytes token;
    } refusedCases[] = {{keyIdText, token(0x22)}, {"not*base64url", token()}, {std::string(43, 'A'), token()}};
    for (const Case& c : refusedCases) {
        RecordingResultDelegate delegate;
        run(deregister(c.text, c.token), delegate);
        EXPECT_EQ(delegate.failures.at(0), std::make_pair(2, 0x10005u)) << c.text;
    }
    RecordingResultDelegate delegate;
    auto manager = ZOR_FIDO_AuthenticatorManager::create();
    manager->setDelegate(&delegate);
    // The key was not removed by the refused attempts, or this command would have nothing left to
    // remove.
    manager->executeOperation(deregister(keyIdText, token()));
    ASSERT_EQ(delegate.responses.size(), 1u);
    EXPECT_EQ(delegate.responses[0], hex("04 36 06 00 08 28 02 00 00 00"));
    pump();
    RecordingResultDelegate sign;
    run(signCommand(7, {keyHandle}), sign);
    EXPECT_EQ(sign.failures.size(), 1u) << "the key is gone";
}

TEST_F(AuthenticatorManagerTest, FailedRegistrationLeavesNoKey) {
    // A cancelled Touch ID prompt after the key was made.
    platform::LocalAuthDevice::shared().pushBiometricOutcome(platform::LocalAuthDevice::Outcome::error(-2));
    platform::SecAttributes handles;
    // Narrows the count to private EC keys, the ones a failed registration could leave behind.
    handles.secClass = platform::SecClass::Key;
    handles.keyClass = platform::SecAttrKeyClass::Private;
    handles.keyType = platform::SecAttrKeyType::EC;
    const size_t before = countKeys(handles);
    RecordingResultDelegate cancelled;
    run(registerCommand(0, "kim"), cancelled);
    EXPECT_EQ(cancelled.failures.at(0), std::make_pair(5, 0x10003u));
    EXPECT_EQ(countKeys(handles), before);

    // The enclave runs out while making the key. The caller gives up only once the work has had
    // time to reach the making (one thread hop and a removal), on a busy machine too: work that
    // has not reached it when its caller gives up makes no key at all.
    ZOR_FIDO_KeyChainAuthKey::setWaitLimitForTesting(5.0);
    testing::EnclaveGate gate("generate");
    platform::SecAttributes keys;
    // A wider query than the one above: keys of any class and type, so that both halves of a late
    // pair are counted.
    keys.secClass = platform::SecClass::Key;
    const size_t keysBefore = countKeys(keys);
    RecordingResultDelegate timedOut;
    run(registerCommand(7, "kim"), timedOut);
    // Registration gives up after the wait limit set above while the gate still holds the key's
    // making, and reports a failure of its own, different from the cancel.
    EXPECT_EQ(timedOut.failures.at(0), std::make_pair(2, 0x10014u));
    EXPECT_EQ(countKeys(handles), before);
    ASSERT_EQ(gate.held(), 1) << "the work did not reach the key's making before its caller gave up";
    // The enclave's late answer still files its pair (abandoned work finishes its keychain
    // work): the test ends after it, so that no write comes once the tear-down has removed the
    // test's home.
    gate.open();
    // Two more keys, since a pair is stored as a public and a private item. Opening the gate alone
    // is not enough; the storing happens on another thread and has to be waited for.
    EXPECT_TRUE(pumpUntil([&] { return countKeys(keys) == keysBefore + 2; })) << "the late pair never came";
}

}  // namespace
}  // namespace fidoasm
