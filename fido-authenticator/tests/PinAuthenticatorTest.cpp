/*
 * Tests PIN verification from the stored record up to the connector that reports the result. The
 * record tests call the store directly and inspect the keychain item it writes. The screen tests
 * start a connector, press keys on the presented keypad, move time forward and read what the
 * recording delegate received. Operation 0x3402 registers a PIN in two entries, the first of which
 * already writes the record, while 0x3403 checks one entry against it. Across cancel, failure and
 * leaving the application, the delegate must hear exactly one result.
 */
#include <gtest/gtest.h>

#include <deque>
#include <set>

#include "fido-authenticator/connectors/AuthenticatorControlFactory.h"
#include "fido-authenticator/tests/PinTestSupport.h"
#include "fido-authenticator/ui/PinRecordStore.h"
#include "platform/crypto/Crypto.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/ui/SystemSound.h"

namespace fidoasm {
namespace {

using testing::RecordingConnectorDelegate;

// The store takes a PIN both as this digest and as text: the digest can serve as the account, and
// the text opens the ciphertext.
Bytes digestOf(const std::string& pin) { return platform::crypto::sha256(platform::bytesOf(pin)); }

class PinRecordStoreTest : public testing::PinTest {};

TEST_F(PinRecordStoreTest, StoredRecordOpensOnlyWithItsPinAndAccount) {
    const ZOR_FIDO_PinRecordStore store(appId(), keyId());
    auto id = store.setPinCode(digestOf("123456"), "123456");
    ASSERT_TRUE(id);
    // The unique id is 32 bytes in base64, four characters for every three bytes begun: 11 * 4 =
    // 44.
    EXPECT_EQ(id->size(), 44u);
    EXPECT_EQ(platform::base64Decode(platform::textOf(*id))->size(), 32u);
    EXPECT_EQ(store.evaluatePinCode(digestOf("123456"), "123456"), id);
    EXPECT_FALSE(store.evaluatePinCode(digestOf("123457"), "123457"));

    // The item: service base64(AppID), account and generic base64(AppID || key id), the
    // ciphertext of 88 bytes of plaintext as 128 base64 characters.
    const Bytes key = keyId();
    const Bytes otherKey = keyId(0xB2);
    Bytes account = appId();
    account.insert(account.end(), key.begin(), key.end());
    // Reading the item without the store pins down its layout, so records that are already stored
    // stay readable after a change to the store.
    platform::SecAttributes query;
    query.secClass = platform::SecClass::GenericPassword;
    query.service = platform::base64Encode(appId());
    query.account = platform::base64Encode(account);
    query.generic = platform::SecAttrValue(platform::base64Encode(account));
    query.returnData = true;
    platform::SecItemResult found;
    ASSERT_EQ(platform::SecItemCopyMatching(query, &found), platform::errSecSuccess);
    ASSERT_EQ(found.data->size(), 128u);
    auto cipher = platform::base64Decode(platform::textOf(*found.data));
    // 88 bytes of plaintext are padded to the next multiple of 16, which is 96, and base64 turns
    // these into 96 / 3 * 4 = 128 characters.
    ASSERT_EQ(cipher->size(), 96u);
    auto plain = store.decryptData(*cipher, "123456");
    ASSERT_EQ(plain->size(), 88u);
    // The plaintext is two base64 texts of 44 characters: first the check value, a SHA-256 over
    // AppID and key id, then the unique id.
    EXPECT_EQ(platform::textOf(*plain), platform::base64Encode(platform::crypto::sha256(account)) + platform::textOf(*id));

    // The same ciphertext under another key id fails the check value.
    const ZOR_FIDO_PinRecordStore other(appId(), keyId(0xB2));
    Bytes otherAccount = appId();
    otherAccount.insert(otherAccount.end(), otherKey.begin(), otherKey.end());
    // Only the account and generic attributes change. The service stays the same, so the differing
    // account is what keeps this add from colliding with the original item.
    platform::SecAttributes copy = query;
    copy.returnData = false;
    copy.account = platform::base64Encode(otherAccount);
    copy.generic = platform::SecAttrValue(*copy.account);
    copy.valueData = found.data;
    ASSERT_EQ(platform::SecItemAdd(copy), platform::errSecSuccess);
    // The PIN is right and the ciphertext intact, so only the check value, which names the first
    // account, can refuse it. This ties a record to its key id even if the item is copied.
    EXPECT_FALSE(other.evaluatePinCode(digestOf("123456"), "123456"));

    // Storing again replaces the record with a new unique id.
    auto again = store.setPinCode(digestOf("123456"), "123456");
    ASSERT_TRUE(again);
    EXPECT_NE(again, id);
    EXPECT_EQ(store.evaluatePinCode(digestOf("123456"), "123456"), again);
    // One is the replaced record and the other the copy added above; had storing again added an
    // item, there would be three.
    EXPECT_EQ(pinRecords(), 2u);

    // With a key id in the store the account does not depend on the PIN, so removal needs no
    // digest.
    EXPECT_TRUE(store.removePinCode(std::nullopt));
    EXPECT_FALSE(store.removePinCode(std::nullopt));
    EXPECT_FALSE(store.evaluatePinCode(digestOf("123456"), "123456"));
}

TEST_F(PinRecordStoreTest, AccountWithoutKeyIdShortAppIdAndNoAppId) {
    // Without a key id the PIN digest is the account, so two PINs address two items.
    const ZOR_FIDO_PinRecordStore noKey(appId(), std::nullopt);
    auto first = noKey.setPinCode(digestOf("111111"), "111111");
    auto second = noKey.setPinCode(digestOf("222222"), "222222");
    ASSERT_TRUE(first && second);
    EXPECT_EQ(noKey.evaluatePinCode(digestOf("111111"), "111111"), first);
    EXPECT_EQ(noKey.evaluatePinCode(digestOf("222222"), "222222"), second);
    platform::SecAttributes query;
    query.secClass = platform::SecClass::GenericPassword;
    // The account is the bare digest here, without the AppID in front.
    query.account = platform::base64Encode(digestOf("111111"));
    EXPECT_EQ(platform::SecItemCopyMatching(query), platform::errSecSuccess);

    // An AppID shorter than the IV still stores and opens.
    const ZOR_FIDO_PinRecordStore shortApp(platform::bytesOf("a1"), keyId());
    auto id = shortApp.setPinCode(digestOf("123456"), "123456");
    ASSERT_TRUE(id);
    EXPECT_EQ(shortApp.evaluatePinCode(digestOf("123456"), "123456"), id);

    // Without an AppID both storing and removing are refused.
    const ZOR_FIDO_PinRecordStore none(std::nullopt, keyId());
    EXPECT_FALSE(none.setPinCode(digestOf("123456"), "123456"));
    EXPECT_FALSE(none.removePinCode(digestOf("123456")));
    // The same PIN for two key ids gives two unique ids.
    EXPECT_NE(ZOR_FIDO_PinRecordStore(appId(), keyId(1)).setPinCode(digestOf("1"), "1"),
              ZOR_FIDO_PinRecordStore(appId(), keyId(2)).setPinCode(digestOf("1"), "1"));
}

class PinScreenTest : public testing::PinTest {};

TEST_F(PinScreenTest, KeypadShowsEveryDigitOnceAndShufflesPerPresentation) {
    RecordingConnectorDelegate delegate;
    auto connector = start(delegate, 0x3403);
    auto first = screen();
    ASSERT_TRUE(first);
    auto pad = first->mCollectionView;
    ASSERT_EQ(pad->numberOfSections(), 4u);
    // A multiset keeps duplicates, so a digit shown twice in place of another would fail the
    // comparison below.
    std::multiset<std::string> digits;
    for (size_t s = 0; s < 4; ++s) {
        ASSERT_EQ(pad->numberOfItems(s), 3u);
        for (size_t i = 0; i < 3; ++i) {
            const std::string text = pad->textOfItem(platform::indexPathForItem(i, s));
            // The outer keys of the last row are Cancel and Delete, so only its middle key carries
            // a digit.
            if (s == 3 && i != 1) continue;
            // The first three rows show table entries 1 to 9 in reading order, for example row 2,
            // key 2 gives 3 * 2 + 2 + 1 = 9. Entry 0 belongs to the key at the bottom centre.
            const size_t entry = s == 3 ? 0 : 3 * s + i + 1;
            EXPECT_EQ(text, std::to_string(first->digitTable()[entry]));
            digits.insert(text);
        }
    }
    EXPECT_EQ(digits, (std::multiset<std::string>{"0", "1", "2", "3", "4", "5", "6", "7", "8", "9"}));
    // Three keys to a row, four rows.
    for (size_t s = 0; s < 4; ++s) {
        const auto left = pad->cellForItem(platform::indexPathForItem(0, s))->frame();
        const auto right = pad->cellForItem(platform::indexPathForItem(2, s))->frame();
        EXPECT_DOUBLE_EQ(left.y(), right.y());
        EXPECT_GT(right.x(), left.x());
        if (s > 0) {
            EXPECT_GT(left.y(), pad->cellForItem(platform::indexPathForItem(0, s - 1))->frame().y());
        }
    }
    EXPECT_EQ(pad->textOfItem(platform::indexPathForItem(0, 3)), "Cancel");
    EXPECT_EQ(pad->textOfItem(platform::indexPathForItem(2, 3)), "Delete");
    EXPECT_EQ(first->mTitleLabel->text(), "Enter your PIN");

    // Delete on an empty buffer, then a seventh digit, are ignored.
    press("D");
    EXPECT_EQ(first->typedDigits(), 0u);
    press("12345");
    press("D");
    EXPECT_EQ(first->typedDigits(), 4u);
    // Status 0 marks a typed position and 1 an empty one. After five digits and one Delete, index
    // 3 is the last typed and index 4 is empty again.
    EXPECT_EQ(first->mPinCodeArray[3]->mIsStatus, 0);
    EXPECT_EQ(first->mPinCodeArray[4]->mIsStatus, 1);
    press("C");
    pump();
    EXPECT_FALSE(screen());

    auto table = first->digitTable();
    bool differs = false;
    // Two fair shuffles can match by chance, about once in 3.6 million, so up to three more
    // presentations are compared before the test fails.
    for (int i = 0; i < 3 && !differs; ++i) {
        // Declared before the connector that reports to it, so it is destroyed after it.
        RecordingConnectorDelegate next;
        auto kept = start(next, 0x3403);
        differs = screen()->digitTable() != table;
        press("C");
        pump();
    }
    EXPECT_TRUE(differs);
}

TEST_F(PinScreenTest, ShuffleDrawsAgainPastTheLastWholeMultiple) {
    // Fisher-Yates from the last entry: ranges 10, 9, ..., 2 with limits 250, 252, 252, 252,
    // 252, 255, 256, 255, 256. 250 and 252 are drawn again; the rest swap entry i with b % range.
    std::deque<uint8_t> bytes{250, 0, 252, 1, 0, 0, 0, 0, 0, 0, 0};
    // The hook refers to the local queue, so it is valid only while this test body runs. Once the
    // queue is empty it supplies zeros.
    platform::crypto::setRandomHookForTesting([&](size_t count) {
        Bytes out;
        for (size_t i = 0; i < count; ++i) {
            out.push_back(bytes.empty() ? 0 : bytes.front());
            if (!bytes.empty()) bytes.pop_front();
        }
        return out;
    });
    auto screen = ZOR_FIDO_PinAuthenticatorViewController::create();
    screen->loadViewIfNeeded();
    // i=9 swaps with 0, i=8 with 1, then each i swaps with 0.
    std::array<uint8_t, 10> expected{0, 1, 2, 3, 4, 5, 6, 7, 8, 9};
    std::swap(expected[9], expected[0]);
    std::swap(expected[8], expected[1]);
    // The first two swaps give 9 8 2 3 4 5 6 7 1 0. Swapping each lower entry with entry 0 then
    // gives 8 2 3 4 5 6 7 9 1 0.
    for (size_t i = 7; i > 0; --i) std::swap(expected[i], expected[0]);
    EXPECT_EQ(screen->digitTable(), expected);
    // Nine entries need nine accepted bytes; the queue holds eleven, so it is only drained if both
    // refused bytes were drawn and replaced.
    EXPECT_TRUE(bytes.empty());
}

TEST_F(PinScreenTest, RegistrationStoresAtOnceAndConfirms) {
    RecordingConnectorDelegate delegate;
    auto connector = start(delegate, 0x3402);
    auto pin = screen();
    press("482913");
    // The record exists as soon as the sixth digit is pressed, while the title changes only after
    // the delay below. Ending a registration in between must therefore clean up.
    EXPECT_EQ(pinRecords(), 1u) << "the first entry stores the record before the confirmation";
    EXPECT_EQ(pin->mTitleLabel->text(), "Enter your PIN");
    advance(0.2);
    EXPECT_EQ(pin->mTitleLabel->text(), "Confirm your PIN");
    EXPECT_EQ(pin->typedDigits(), 0u);
    enter("482913");
    ASSERT_TRUE(delegate.now());
    EXPECT_TRUE(delegate.now()->success);
    EXPECT_EQ(delegate.count(), 1);
    EXPECT_FALSE(screen()) << "dismissed before the result";
    auto ids = connector->getAuthenticationIdList();
    ASSERT_TRUE(ids);
    ASSERT_EQ(ids->size(), 1u);
    EXPECT_EQ(ids->front().size(), 44u);
    // The connector reports the same unique id that the record holds, not one made for the result.
    EXPECT_EQ(ZOR_FIDO_PinRecordStore(appId(), keyId()).evaluatePinCode(digestOf("482913"), "482913"),
              platform::bytesOf(ids->front()));

    // Verification with the same PIN reports the same unique id.
    RecordingConnectorDelegate verify;
    auto verifier = start(verify, 0x3403);
    enter("482913");
    ASSERT_TRUE(verify.now() && verify.now()->success);
    EXPECT_EQ(verifier->getAuthenticationIdList(), ids);

    // Deregistration removes the record.
    EXPECT_TRUE(verifier->deleteTemplate());
    EXPECT_EQ(pinRecords(), 0u);
    EXPECT_FALSE(verifier->deleteTemplate());
}

TEST_F(PinScreenTest, MismatchedConfirmationRemovesTheRecordAndStartsAgain) {
    RecordingConnectorDelegate delegate;
    auto connector = start(delegate, 0x3402);
    auto pin = screen();
    // Clears sounds left by earlier tests, since the whole list is compared below.
    platform::SystemSounds::resetForTesting();
    press("111111");
    advance(0.2);
    enter("222222");
    // A mismatch is not a result: the delegate hears nothing and the user may try again.
    EXPECT_FALSE(delegate.now());
    EXPECT_EQ(pinRecords(), 0u);
    // Status 2 marks a wrong entry and covers all positions at once.
    for (const auto& dot : pin->mPinCodeArray) EXPECT_EQ(dot->mIsStatus, 2);
    ASSERT_EQ(pin->mPinCodeView->layer().animations.count("position"), 1u);
    const auto& shake = pin->mPinCodeView->layer().animations.at("position");
    const platform::Point centre = pin->mPinCodeView->center();
    EXPECT_EQ(shake.keyPath, "position");
    // The shake runs from 10 points left of the centre to 10 points right. Two repeats of 0.1 s,
    // each played there and back, last 0.4 s, well within the second after which the screen
    // resets.
    EXPECT_EQ(shake.fromValue, (platform::Point{centre.x - 10, centre.y}));
    EXPECT_EQ(shake.toValue, (platform::Point{centre.x + 10, centre.y}));
    EXPECT_DOUBLE_EQ(shake.duration, 0.1);
    EXPECT_FLOAT_EQ(shake.repeatCount, 2);
    EXPECT_TRUE(shake.autoreverses);
    EXPECT_EQ(platform::SystemSounds::played(), std::vector<platform::SystemSoundID>{4095});
    advance(1.0);
    EXPECT_EQ(pin->mTitleLabel->text(), "Enter your PIN");
    // The positions are empty again, so the old digits do not count towards the next entry.
    EXPECT_EQ(pin->mPinCodeArray[0]->mIsStatus, 1);

    // The next six digits are a first entry again.
    press("333333");
    // Had the screen still been waiting for a confirmation, these digits would have been compared
    // with the old PIN and no record written.
    EXPECT_EQ(pinRecords(), 1u);
    advance(0.2);
    enter("333333");
    ASSERT_TRUE(delegate.now());
    EXPECT_TRUE(delegate.now()->success);
}

TEST_F(PinScreenTest, CancelAndLeavingTheApplicationEndTheEntry) {
    struct Case {
        const char* name;
        uint16_t operation;
        bool confirming;                    // the first entry of a registration was taken
        std::function<void()> interrupt;
        // Cancel and leaving the application share status 5, so this code is what tells them
        // apart.
        uint32_t code;
    };
    auto& app = platform::Application::shared();
    const std::vector<Case> cases = {
        {"cancel, first entry", 0x3402, false, [&] { press("C"); }, 0x10003},
        {"cancel, confirmation", 0x3402, true, [&] { press("C"); }, 0x10003},
        {"cancel, verification", 0x3403, false, [&] { press("C"); }, 0x10003},
        {"background, first entry", 0x3402, false, [&] { app.enterBackground(); app.enterForeground(); }, 0x10302},
        {"background, confirmation", 0x3402, true, [&] { app.enterBackground(); app.enterForeground(); }, 0x10302},
        {"terminate, confirmation", 0x3402, true, [&] { app.terminate(); }, 0x10302},
        {"terminate, verification", 0x3403, false, [&] { app.terminate(); }, 0x10302},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts from an empty keychain, so the record counts below do not carry over.
        platform::Keychain::eraseForTesting();
        // An earlier registration's record under another key id must survive.
        ASSERT_TRUE(ZOR_FIDO_PinRecordStore(appId(), keyId(0x77)).setPinCode(digestOf("9"), "9"));
        RecordingConnectorDelegate delegate;
        auto connector = start(delegate, c.operation);
        if (c.confirming) {
            press("555555");
            advance(0.2);
            // The seeded record and the one still unconfirmed.
            ASSERT_EQ(pinRecords(), 2u);
        }
        // Two digits leave the entry half typed, so the interruption does not meet a check that is
        // already waiting.
        press("12");
        c.interrupt();
        pump();
        ASSERT_TRUE(delegate.now());
        EXPECT_FALSE(delegate.now()->success);
        EXPECT_EQ(delegate.now()->status, 5);
        EXPECT_EQ(delegate.now()->code, c.code);
        // Where nothing was written, in a first entry or a verification, the seeded record must
        // likewise be the one that remains.
        EXPECT_EQ(pinRecords(), 1u) << "only the unconfirmed record goes";
        EXPECT_FALSE(screen());
        app.becomeActive();
        // Foreground or termination after the result reports nothing more.
        app.enterBackground();
        app.enterForeground();
        pump();
        EXPECT_EQ(delegate.count(), 1);
    }
}

TEST_F(PinScreenTest, UnshownScreenAnswersOnceAndNeverAgain) {
    window.reset();
    platform::resetUserInterfaceForTesting();  // no key window: nothing to present on
    RecordingConnectorDelegate delegate;
    auto connector = start(delegate, 0x3403);
    ASSERT_TRUE(delegate.now());
    EXPECT_EQ(delegate.now()->status, 2);
    EXPECT_EQ(delegate.now()->code, 0x10130u);
    auto& app = platform::Application::shared();
    // The screen was never shown, yet these events must not draw the background or termination
    // result from it as a second answer.
    app.enterBackground();
    app.enterForeground();
    app.terminate();
    pump();
    EXPECT_EQ(delegate.count(), 1);
}

TEST_F(PinScreenTest, FiveWrongPinsPerPresentation) {
    const std::string id = registerPin("135790");
    RecordingConnectorDelegate delegate;
    auto connector = start(delegate, 0x3403);
    auto pin = screen();
    for (int i = 0; i < 4; ++i) {
        enter("000000");
        // Gives the screen time to clear the wrong entry, so that the next six digits are taken as
        // a new one.
        advance(1.0);
    }
    EXPECT_FALSE(delegate.now());
    // Four of the five attempts are used, and the screen stays up without reporting.
    EXPECT_EQ(pin->attemptsLeft(), 1u);
    EXPECT_TRUE(screen());
    enter("000000");
    ASSERT_TRUE(delegate.now());
    // The fifth wrong PIN ends the operation with status 2, a failure, where cancelling gives 5.
    EXPECT_EQ(delegate.now()->status, 2);
    EXPECT_EQ(delegate.now()->code, 0x10002u);
    EXPECT_FALSE(screen());

    // A new presentation allows five again, and the right PIN still opens the record.
    RecordingConnectorDelegate next;
    auto second = start(next, 0x3403);
    // The count belongs to the presentation and is not stored with the record, so failures do not
    // add up across screens.
    EXPECT_EQ(screen()->attemptsLeft(), 5u);
    enter("000000");
    advance(1.0);
    enter("135790");
    ASSERT_TRUE(next.now() && next.now()->success);
    EXPECT_EQ(second->getAuthenticationIdList(), std::vector<std::string>{id});
}

TEST_F(PinScreenTest, PressesDuringTheCheckAreIgnored) {
    registerPin("246802");
    RecordingConnectorDelegate delegate;
    auto connector = start(delegate, 0x3403);
    // No time passes after the sixth digit, so the check is still pending when the next keys
    // arrive.
    press("246802");
    // Delete and Cancel while the six digits wait for their check change nothing.
    press("DC");
    advance(0.3);
    pump();
    ASSERT_TRUE(delegate.now());
    // A Delete that took effect would leave five digits and no result, and a Cancel would report a
    // failure.
    EXPECT_TRUE(delegate.now()->success);
    EXPECT_EQ(delegate.count(), 1);
}

TEST_F(PinScreenTest, KoreanTextsAndCustomisation) {
    // Language and customisation file are in place before the connector starts, so the screen is
    // built with both.
    platform::Device::current().setPreferredLanguages({"ko-KR"});
    // The content is JSON despite the extension. One colour has the 0x prefix and one does not,
    // and both must be read as alpha, red, green, blue.
    platform::fs::writeFile(platform::fs::joinPath(bundlePath, "custom_pincode_authenticator.plist"),
                            platform::bytesOf(R"({"pinPadCancelText":"닫기","titleText":"암호","bgColor":"0xFF102030",
                                                  "pinCodeIncorrectColor":"FFFF0000","pinPadNormalColor":"zz"})"));
    RecordingConnectorDelegate delegate;
    auto connector = start(delegate, 0x3402);
    auto pin = screen();
    EXPECT_EQ(pin->mTitleLabel->text(), "암호");
    EXPECT_EQ(pin->mCollectionView->textOfItem(platform::indexPathForItem(0, 3)), "닫기");
    // The file gives no text for this key, and the built-in one is the same in Korean.
    EXPECT_EQ(pin->mCollectionView->textOfItem(platform::indexPathForItem(2, 3)), "Delete");
    EXPECT_EQ(pin->view()->backgroundColor(), platform::Color::fromARGB(0xFF102030));
    EXPECT_EQ(pin->mPinCodeArray[0]->incorrectColor, platform::Color::fromARGB(0xFFFF0000));
    EXPECT_FALSE(pin->pinPadNormalColor) << "a colour that is not hexadecimal stays unset";
    press("121212");
    advance(0.2);
    // The custom title covers the first entry only; the confirmation uses the built-in Korean
    // text.
    EXPECT_EQ(pin->mTitleLabel->text(), "PIN 확인");
    enter("343434");
    advance(1.0);
    // After a mismatch the built-in Korean title is expected here, and not the custom one shown at
    // the start.
    EXPECT_EQ(pin->mTitleLabel->text(), "PIN 입력");
}

TEST_F(PinScreenTest, FactoryMakesThePinConnector) {
    auto connector = ZOR_FIDO_AuthenticatorControlFactory::createAuthenticator(4);
    // The factory returns the general connector type, so the cast proves which class was made.
    ASSERT_TRUE(std::dynamic_pointer_cast<ZOR_FIDO_PinCodeAuthenticatorConnector>(connector));
    EXPECT_EQ(connector->getAaid(), "7E2A#2350");
    EXPECT_EQ(connector->getUserVerification(), 4u);
    // Before any operation there is no list at all, which differs from an empty one.
    EXPECT_FALSE(connector->getAuthenticationIdList());

    // With no window to show the screen in, the driver still hears once.
    platform::resetUserInterfaceForTesting();
    RecordingConnectorDelegate delegate;
    connector->setDelegate(&delegate);
    // Operation, AppID and key id are all set before recognizeBiometric, which starts the
    // operation with them.
    connector->setOperationType(0x3403);
    connector->setAppId(appId());
    connector->setKeyId(keyId());
    connector->recognizeBiometric();
    pump();
    ASSERT_TRUE(delegate.now());
    EXPECT_EQ(delegate.now()->status, 2);
    EXPECT_EQ(delegate.count(), 1);
}

}  // namespace
}  // namespace fidoasm
