/*
 * Checks the connectors that verify a user, the factory that creates them by index, and the fail
 * counter and offline hash they are used with. Most tests arrange the state of the shared
 * LocalAuthDevice, start a verification through the fixture's run() and compare the result the
 * delegate received, sometimes with the list of prompts that were evaluated. Because device state,
 * log sink and factory switch are shared by the whole process, they are reset between tests, and
 * several tests also reset the device between their own steps.
 */
#include <gtest/gtest.h>

#include "fido-authenticator/securestore/CSSecureStorage.h"
#include "fido-authenticator/connectors/AuthenticatorControlFactory.h"
#include "fido-authenticator/connectors/DeviceAuthenticatorConnector.h"
#include "fido-authenticator/connectors/OtpAuthenticatorConnector.h"
#include "fido-authenticator/tests/ConnectorTestSupport.h"
#include "fido-authenticator/tests/KeyStoreTestSupport.h"
#include "platform/crypto/Crypto.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/KeyedArchive.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/localauth/LAContext.h"

namespace fidoasm {
namespace {

using platform::LocalAuthDevice;
using testing::RecordingConnectorDelegate;

class ConnectorTest : public testing::KeyStoreTest {
protected:
    void SetUp() override {
        KeyStoreTest::SetUp();
        LocalAuthDevice::resetForTesting();
    }
    void TearDown() override {
        LocalAuthDevice::resetForTesting();
        ZOR_FIDO_AuthenticatorControlFactory::setMakeAllForTesting(false);
        // Sinks set by the tests capture local variables by reference, so one must not stay
        // installed once its test is over.
        platform::Log::setSink(nullptr);
        KeyStoreTest::TearDown();
    }
    // Puts the settings where the bundle's properties are read from; call it before creating the
    // connector that should see them.
    void writeProperties(const std::string& json) {
        platform::fs::writeFile(platform::fs::joinPath(bundlePath, "properties.plist"), platform::bytesOf(json));
    }
    // Runs one verification and waits for its result.
    RecordingConnectorDelegate::Result run(const std::shared_ptr<ZOR_FIDO_AuthenticatorInterface>& connector,
                                           uint16_t operation = 0x3403) {
        RecordingConnectorDelegate delegate;
        connector->setDelegate(&delegate);
        connector->setOperationType(operation);
        connector->setAppId(platform::bytesOf("app1"));
        connector->setKeyId(Bytes(32, 0xFF));
        // The return value is -1 whether verification succeeds or fails; the outcome comes only
        // through the delegate.
        EXPECT_EQ(connector->recognizeBiometric(), -1);
        auto result = delegate.wait();
        EXPECT_TRUE(result.has_value());
        // Let the reply task finish with the delegate before it goes out of scope.
        while (LocalAuthDevice::shared().repliesDelivered() < LocalAuthDevice::shared().evaluationCount()) {
            // If no prompt was evaluated, the evaluation count is zero and the loop ends at once.
            std::this_thread::yield();
        }
        // The delegate is local to this call, while the caller may keep the connector and query it
        // later, so the pointer is cleared.
        connector->setDelegate(nullptr);
        // A timed-out wait has already failed the test above; the default result only lets the
        // caller carry on without an empty optional.
        return result.value_or(RecordingConnectorDelegate::Result{});
    }
};

TEST_F(ConnectorTest, FactoryAndMetadataTable) {
    // With the switch on, all eight connectors can be created whatever the device supports.
    // Indexes -1 and 8 lie just outside the valid range 0 to 7 and still give null.
    ZOR_FIDO_AuthenticatorControlFactory::setMakeAllForTesting(true);
    EXPECT_FALSE(ZOR_FIDO_AuthenticatorControlFactory::createAuthenticator(-1));
    EXPECT_FALSE(ZOR_FIDO_AuthenticatorControlFactory::createAuthenticator(8));
    EXPECT_EQ(ZOR_FIDO_AuthenticatorControlFactory::getAuthenticatorCount(), 8);
    const char* aaids[] = {"7E2A#2300", "7E2A#2322", "7E2A#2331", "7E2A#2341",
                           "7E2A#2350", "7E2A#2320", "7E2A#2323", "7E2A#2360"};
    // Both tables are ordered by factory index, so a new connector needs an entry at the same
    // position in each. Index 3 is the one value with several bits set: 0x418 is 0x400 + 0x10 +
    // 0x08.
    const uint32_t verification[] = {0x02, 0x10, 0x08, 0x418, 0x04, 0x10, 0x10, 0x200};
    for (int i = 0; i < 8; ++i) {
        SCOPED_TRACE(i);
        auto c = ZOR_FIDO_AuthenticatorControlFactory::createAuthenticator(i);
        ASSERT_TRUE(c);
        EXPECT_EQ(c->getAuthenticatorIndex(), i);
        EXPECT_EQ(c->getAaid(), aaids[i]);
        EXPECT_EQ(c->getUserVerification(), verification[i]);
        // Index 7 is the exception in this table: it has another type and reports no transaction
        // display, so its content type is empty and its sizes are zero.
        EXPECT_EQ(c->getAuthenticatorType(), i == 7 ? 0x0044 : 0x004C);
        EXPECT_EQ(c->getAttestationType(), 0x3E08);
        EXPECT_EQ(c->getAuthenticationAlgorithm(), 0x0002);
        EXPECT_EQ(c->getPublicKeyAlgorithmAndEncoding(), 0x0100);
        EXPECT_EQ(c->getAssertionScheme(), "UAFV1TLV");
        EXPECT_EQ(c->getMaxKeyHandles(), 5);
        EXPECT_EQ(c->getTcDisplayType(), i == 7 ? 0 : 3);
        EXPECT_EQ(c->getTcDisplayContentType(), i == 7 ? "" : "image/png");
        EXPECT_EQ(c->getTcDisplayWidth(), i == 7 ? 0u : 540u);
        EXPECT_EQ(c->getTcDisplayHeight(), i == 7 ? 0u : 960u);
    }
}

TEST_F(ConnectorTest, BaseClassOnlyLogs) {
    std::vector<std::string> lines;
    platform::Log::setSink([&](platform::LogLevel, std::string_view, std::string_view m) { lines.emplace_back(m); });
    ZOR_FIDO_AuthenticatorInterface base;
    RecordingConnectorDelegate delegate;
    base.setDelegate(&delegate);
    EXPECT_EQ(base.recognizeBiometric(), -1);
    EXPECT_FALSE(base.getAaid());
    EXPECT_EQ(base.getUserVerification(), 0u);
    // One line for each of the three calls above: the verification and the two getters. The base
    // class never answers its delegate, so a subclass has to do that itself.
    EXPECT_EQ(lines, std::vector<std::string>(3, "This class is interface."));
    EXPECT_EQ(delegate.count(), 0);
}

TEST_F(ConnectorTest, WhichDeviceConnectorsExist) {
    struct Case {
        const char* version;
        platform::LABiometryType type;
        bool touch;
        bool face;
    } cases[] = {
        {"12.0", platform::LABiometryTypeFaceID, false, true},
        {"11.0", platform::LABiometryTypeTouchID, true, false},
        {"10.3", platform::LABiometryTypeFaceID, true, false},
        {"10.3", platform::LABiometryTypeTouchID, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.version) + " " + std::to_string(c.type));
        // Version and biometry type must be set before the factory is called, because it decides
        // at creation whether a connector exists.
        useSystemVersion(c.version);
        LocalAuthDevice::shared().setBiometryType(c.type);
        EXPECT_EQ(ZOR_FIDO_AuthenticatorControlFactory::createAuthenticator(0) != nullptr, c.touch);
        EXPECT_EQ(ZOR_FIDO_AuthenticatorControlFactory::createAuthenticator(6) != nullptr, c.face);
        EXPECT_TRUE(ZOR_FIDO_AuthenticatorControlFactory::createAuthenticator(7));
    }
}

TEST_F(ConnectorTest, FailCounter) {
    // The counter for "abc" is stored under the hash of the name followed by "failCounter", so the
    // string checked here is also the defaults key used below.
    EXPECT_EQ(ZOR_FIDO_FailCounter::hash(std::string("abcfailCounter")), "OZCwg6z5IN6rj9wOhI15K8UFuEzXUKvKHXnqXE87yOI");
    auto& defaults = platform::UserDefaults::standard();
    const std::string key = "OZCwg6z5IN6rj9wOhI15K8UFuEzXUKvKHXnqXE87yOI";
    EXPECT_TRUE(ZOR_FIDO_FailCounter::resetFailCountWithName(std::string("abc")));
    EXPECT_FALSE(defaults.has(key));
    EXPECT_EQ(ZOR_FIDO_FailCounter::increaseFailCountWithName(std::string("abc")), 1);
    EXPECT_EQ(ZOR_FIDO_FailCounter::increaseFailCountWithName(std::string("abc")), 2);
    // The stored value is a keyed archive and not a plain number, so it has to be unarchived
    // before comparing.
    auto archived = platform::KeyedArchiver::unarchive(*defaults.data(key));
    ASSERT_TRUE(archived);
    EXPECT_EQ(archived->value, platform::Json(2));
    // Reloading the defaults shows that the count was persisted: the next increase continues from
    // 2 to 3 and does not restart at 1.
    relaunchDefaults();
    EXPECT_EQ(ZOR_FIDO_FailCounter::increaseFailCountWithName(std::string("abc")), 3);
    EXPECT_TRUE(ZOR_FIDO_FailCounter::resetFailCountWithName(std::string("abc")));
    EXPECT_EQ(ZOR_FIDO_FailCounter::increaseFailCountWithName(std::string("abc")), 1);
    // Without a name there is no key to store under; increase signals this with -1 and reset with
    // false.
    EXPECT_EQ(ZOR_FIDO_FailCounter::increaseFailCountWithName(std::nullopt), -1);
    EXPECT_FALSE(ZOR_FIDO_FailCounter::resetFailCountWithName(std::nullopt));
}

TEST_F(ConnectorTest, OfflineHashEntry) {
    const std::string name = OfflineUtil::entryName(platform::bytesOf("app1"), Bytes(32, 0xFF));
    // The key id is encoded as URL-safe base64 with padding. 32 bytes of 0xFF are 256 one bits: 42
    // groups of six give 42 underscores, the last four bits padded to 111100 give 60, which is
    // "8", and one "=" completes the block.
    EXPECT_EQ(name, "app1" + std::string(42, '_') + "8=" + "offline-biometrics-hash");
    ASSERT_TRUE(OfflineUtil::saveHashForOfflineAuthentication(std::string("id"), platform::bytesOf("app1"),
                                                              Bytes(32, 0xFF)));
    // Only the file name is compared, so the storage directory does not matter: 43 characters of
    // hash plus ".enc" make 47.
    EXPECT_EQ(CSSecureStorage::getFilePath(name).substr(CSSecureStorage::getFilePath(name).size() - 47),
              "mj2NsuWFHowVddlPR9azTiQ1rnNADW7w_a0hANMbZAc.enc");
    EXPECT_EQ(CSSecureStorage::getData(name), platform::crypto::sha256(platform::bytesOf("id")));
    // Saving without an id still succeeds and replaces the earlier hash with empty data, so an
    // existing entry does not prove that a hash is stored.
    ASSERT_TRUE(OfflineUtil::saveHashForOfflineAuthentication(std::nullopt, platform::bytesOf("app1"), Bytes(32, 0xFF)));
    EXPECT_EQ(CSSecureStorage::getData(name), Bytes{});
}

TEST_F(ConnectorTest, OtpSucceedsOnABackgroundThreadAfterReturning) {
    auto otp = std::make_shared<ZOR_FIDO_OtpAuthenticatorConnector>();
    // The connector gets the address of this local, so the test must not end while the task still
    // runs. The closing loop ensures that by waiting until weak expires, when the task has
    // released the connector.
    RecordingConnectorDelegate delegate;
    otp->setDelegate(&delegate);
    // The scheduled task holds the connector, so the driver may drop its own reference.
    std::weak_ptr<ZOR_FIDO_AuthenticatorInterface> weak = otp;
    EXPECT_EQ(otp->recognizeBiometric(), -1);
    otp.reset();
    auto result = delegate.wait();
    ASSERT_TRUE(result);
    EXPECT_TRUE(result->success);
    // The answer must come from another thread, unlike the not-enrolled error of the Touch ID
    // connector, which arrives on the caller's thread.
    EXPECT_NE(result->thread, std::this_thread::get_id());
    auto again = std::make_shared<ZOR_FIDO_OtpAuthenticatorConnector>();
    EXPECT_FALSE(again->getAuthenticationIdList());
    EXPECT_TRUE(again->deleteTemplate());
    while (!weak.expired()) std::this_thread::yield();
}

// Status and code have to be read together: a cancel by the user (-2) and one by the system (-4)
// share code 0x10003, and only the status, 5 or 2, tells them apart.
TEST_F(ConnectorTest, TouchIdFailures) {
    struct Case {
        const char* name;
        std::function<void()> arrange;
        int32_t status;
        uint32_t code;
    } cases[] = {
        {"cancel", [] { LocalAuthDevice::shared().pushBiometricOutcome(LocalAuthDevice::Outcome::error(-2)); }, 5, 0x10003},
        {"not recognised", [] { LocalAuthDevice::shared().pushBiometricOutcome(LocalAuthDevice::Outcome::error(-1)); }, 2, 0x10002},
        {"system cancel", [] { LocalAuthDevice::shared().pushBiometricOutcome(LocalAuthDevice::Outcome::error(-4)); }, 2, 0x10003},
        {"not enrolled", [] { LocalAuthDevice::shared().setEnrolledSet({}); }, 2, 0x10132},
        {"no passcode", [] { platform::DeviceModel::shared().setPasscodeSet(false); }, 2, 0x10131},
        {"not available", [] { LocalAuthDevice::shared().setBiometryType(platform::LABiometryTypeNone); }, 2, 0x10133},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Both device models are reset for each row, or a setting such as the missing passcode
        // would carry over into the next one.
        LocalAuthDevice::resetForTesting();
        platform::DeviceModel::resetForTesting();
        auto touch = std::make_shared<ZOR_FIDO_DeviceAuthenticatorConnector>();
        // The state changes after the connector is built, so these rows also require it to look at
        // the device when verification starts, not at construction.
        c.arrange();
        auto result = run(touch);
        EXPECT_FALSE(result.success);
        EXPECT_EQ(result.status, c.status);
        EXPECT_EQ(result.code, c.code);
    }
}

TEST_F(ConnectorTest, NotEnrolledIsReportedBeforeReturnWithItsLogLine) {
    std::vector<std::string> lines;
    std::mutex mutex;
    platform::Log::setSink([&](platform::LogLevel, std::string_view, std::string_view m) {
        // The sink may be called from whichever thread logs, so the vector needs its own lock.
        std::lock_guard<std::mutex> lock(mutex);
        lines.emplace_back(m);
    });
    LocalAuthDevice::shared().setEnrolledSet({});
    auto touch = std::make_shared<ZOR_FIDO_DeviceAuthenticatorConnector>();
    RecordingConnectorDelegate delegate;
    touch->setDelegate(&delegate);
    touch->recognizeBiometric();
    // There is no wait here on purpose: the error must already be recorded when
    // recognizeBiometric() returns, and on the calling thread.
    ASSERT_TRUE(delegate.now());
    EXPECT_EQ(delegate.now()->code, 0x10132u);
    EXPECT_EQ(delegate.now()->thread, std::this_thread::get_id());
    platform::Log::setSink(nullptr);
    // The code is logged in hexadecimal without a prefix, so 0x10132 appears as 10132.
    EXPECT_NE(std::find(lines.begin(), lines.end(), "Occurred an error : 10132"), lines.end());
}

TEST_F(ConnectorTest, LockOutOffersThePasscodeUnlessDirect) {
    LocalAuthDevice::shared().setLockedOut(true);
    auto touch = std::make_shared<ZOR_FIDO_DeviceAuthenticatorConnector>();
    auto result = run(touch);
    EXPECT_TRUE(result.success);
    auto evaluations = LocalAuthDevice::shared().evaluations();
    // A lock-out leads to two prompts: policy 2, which accepts the passcode, and after its success
    // policy 1, which is biometrics only. Success is reported after both.
    ASSERT_EQ(evaluations.size(), 2u);
    EXPECT_EQ(evaluations[0].policy, 2);
    EXPECT_EQ(evaluations[0].reason, " ");
    EXPECT_EQ(evaluations[0].fallbackTitle, "");
    EXPECT_EQ(evaluations[1].policy, 1);

    LocalAuthDevice::resetForTesting();
    LocalAuthDevice::shared().setLockedOut(true);
    // Cancelling the passcode prompt gives the same status and code as cancelling the biometric
    // one.
    LocalAuthDevice::shared().pushPasscodeOutcome(LocalAuthDevice::Outcome::error(-2));
    result = run(std::make_shared<ZOR_FIDO_DeviceAuthenticatorConnector>());
    EXPECT_EQ(result.status, 5);
    EXPECT_EQ(result.code, 0x10003u);

    LocalAuthDevice::resetForTesting();
    LocalAuthDevice::shared().setLockedOut(true);
    // With this property set, the lock-out goes straight to the caller as status 8 and code
    // 0x10310, and no prompt is shown.
    writeProperties(R"({"biometricsDirectCallbackEnable": true})");
    result = run(std::make_shared<ZOR_FIDO_DeviceAuthenticatorConnector>());
    EXPECT_EQ(result.status, 8);
    EXPECT_EQ(result.code, 0x10310u);
    EXPECT_TRUE(LocalAuthDevice::shared().evaluations().empty());

    LocalAuthDevice::resetForTesting();
    LocalAuthDevice::shared().setLockedOut(true);
    // The face connector reports a lock-out with the same pair. Note that properties.plist is not
    // rewritten before this run, so the direct setting from the previous step is still in place.
    LocalAuthDevice::shared().setBiometryType(platform::LABiometryTypeFaceID);
    result = run(std::make_shared<ZOR_FIDO_DeviceFaceAuthenticatorConnector>());
    EXPECT_EQ(result.status, 8);
    EXPECT_EQ(result.code, 0x10310u);
}

TEST_F(ConnectorTest, TouchIdReasonFromTheSubtitleTable) {
    // The stored default is a key into the fingerprint_subtitle table, not the text itself. A key
    // the table lacks falls back to a single space, since LAContext does not accept an empty
    // reason.
    platform::UserDefaults::standard().set("pemblo_fingerprint_sub_title", platform::Json("login"));
    platform::Bundle::main().setLocalizedString("login", "지문으로 로그인", "fingerprint_subtitle");
    run(std::make_shared<ZOR_FIDO_DeviceAuthenticatorConnector>());
    platform::UserDefaults::standard().set("pemblo_fingerprint_sub_title", platform::Json("missing"));
    run(std::make_shared<ZOR_FIDO_DeviceAuthenticatorConnector>());
    auto evaluations = LocalAuthDevice::shared().evaluations();
    ASSERT_EQ(evaluations.size(), 2u);
    EXPECT_EQ(evaluations[0].reason, "지문으로 로그인");
    EXPECT_EQ(evaluations[1].reason, " ");
}

TEST_F(ConnectorTest, SuccessIdentifiesTheEnrolledSetAndRegisterRecordsIt) {
    // A fixed domain state makes the identifier predictable, so it can be compared with a literal
    // below.
    LocalAuthDevice::shared().setDomainState(platform::bytesOf("state"));
    auto touch = std::make_shared<ZOR_FIDO_DeviceAuthenticatorConnector>();
    EXPECT_TRUE(run(touch, 0x3403).success);
    const std::string entry = OfflineUtil::entryName(platform::bytesOf("app1"), Bytes(32, 0xFF));
    EXPECT_FALSE(CSSecureStorage::isDataExist(entry)) << "a Sign writes nothing";
    ASSERT_TRUE(touch->getAuthenticationIdList());
    EXPECT_EQ(*touch->getAuthenticationIdList(),
              std::vector<std::string>{"S6aXNcpTdl7WpwnttWxuoja3GTo7KaazkMNG8PQ0Dk4="});

    // With no domain state the identifier has to follow the enrolled set: a second connector gets
    // the same value for the same fingers, and adding finger-2 changes it.
    LocalAuthDevice::shared().setDomainState(std::nullopt);
    auto first = std::make_shared<ZOR_FIDO_DeviceAuthenticatorConnector>();
    run(first, 0x3402);
    // Only the register operation, 0x3402, writes the entry, and it keeps the SHA-256 of the
    // identifier's text, not the identifier itself.
    EXPECT_EQ(CSSecureStorage::getData(entry),
              platform::crypto::sha256(platform::bytesOf(first->getAuthenticationIdList()->at(0))));
    auto same = std::make_shared<ZOR_FIDO_DeviceAuthenticatorConnector>();
    run(same);
    EXPECT_EQ(same->getAuthenticationIdList(), first->getAuthenticationIdList());
    LocalAuthDevice::shared().setEnrolledSet({"finger-1", "finger-2"});
    auto changed = std::make_shared<ZOR_FIDO_DeviceAuthenticatorConnector>();
    run(changed);
    EXPECT_NE(changed->getAuthenticationIdList(), first->getAuthenticationIdList());
    // 32 bytes in padded base64 take 44 characters: eleven blocks of four.
    EXPECT_EQ(changed->getAuthenticationIdList()->at(0).size(), 44u);
}

TEST_F(ConnectorTest, FaceIdPromptsWithItsOwnReasonAndRefusesOtherBiometry) {
    LocalAuthDevice::shared().setBiometryType(platform::LABiometryTypeFaceID);
    auto face = std::make_shared<ZOR_FIDO_DeviceFaceAuthenticatorConnector>();
    EXPECT_TRUE(run(face).success);
    EXPECT_EQ(LocalAuthDevice::shared().evaluations().at(0).reason, "Scan your faceprint");
    // The connector is created directly, not by the factory, so it must notice the wrong biometry
    // itself; it answers with the same pair as the "not available" Touch ID case.
    LocalAuthDevice::shared().setBiometryType(platform::LABiometryTypeTouchID);
    auto result = run(std::make_shared<ZOR_FIDO_DeviceFaceAuthenticatorConnector>());
    EXPECT_EQ(result.status, 2);
    EXPECT_EQ(result.code, 0x10133u);
}

}  // namespace
}  // namespace fidoasm
