/*
 * Runs the biometric connectors end to end against a simulated engine: the factory makes a
 * connector, the connector sends the engine a request, and a recording delegate catches the
 * result, often on another thread. The tests then compare places that must agree, such as the
 * request the engine saw, the connector's id list and the encrypted template files. The simulated
 * engine is one shared object for the whole process, so the fixture resets it before and after
 * each test. Presence, loaded module classes, scripted answers and held callbacks have to be set
 * before the call they are meant to affect.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

#include "fido-authenticator/connectors/AuthenticatorControlFactory.h"
#include "fido-authenticator/connectors/EngineAuthenticatorConnector.h"
#include "fido-authenticator/tests/ConnectorTestSupport.h"
#include "fido-authenticator/tests/KeyStoreTestSupport.h"
#include "platform/biometrics/FaceVoiceEngine.h"
#include "platform/crypto/Crypto.h"
#include "platform/foundation/ApplicationHome.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/Settings.h"

namespace fidoasm {
namespace {

using platform::biometrics::SimulatedEngine;
using testing::RecordingConnectorDelegate;

class EngineConnectorTest : public testing::KeyStoreTest {
protected:
    // The base fixture is set up first and torn down last, so both engine resets run inside the
    // environment it provides.
    void SetUp() override {
        KeyStoreTest::SetUp();
        SimulatedEngine::resetForTesting();
    }
    void TearDown() override {
        SimulatedEngine::resetForTesting();
        // A sink may capture a test's locals by reference, so none may stay installed after a test
        // that ended early.
        platform::Log::setSink(nullptr);
        KeyStoreTest::TearDown();
    }
    static SimulatedEngine& engine() { return SimulatedEngine::shared(); }

    // A connector ready for one operation on the AppID "app1".
    static std::shared_ptr<ZOR_FIDO_AuthenticatorInterface> connector(int index, RecordingConnectorDelegate& delegate,
                                                                      uint16_t operation, uint8_t key = 0xFF) {
        // A failed creation is reported with EXPECT and a null return, because gtest's ASSERT
        // macros cannot be used in a function that returns a value.
        auto made = ZOR_FIDO_AuthenticatorControlFactory::createAuthenticator(index);
        EXPECT_TRUE(made);
        if (!made) return nullptr;
        made->setDelegate(&delegate);
        made->setOperationType(operation);
        made->setAppId(platform::bytesOf("app1"));
        // Key ids are 32 equal bytes, so tests tell keys apart by one byte, such as 0xAA and 0xBB.
        made->setKeyId(Bytes(32, key));
        // Only registration (0x3402) is given a user name; the sign test relies on its request
        // having none.
        if (operation == 0x3402) made->setUserName(platform::bytesOf("kim"));
        return made;
    }
    // Runs one operation and waits for its one result.
    RecordingConnectorDelegate::Result run(int index, uint16_t operation, uint8_t key = 0xFF,
                                           std::shared_ptr<ZOR_FIDO_AuthenticatorInterface>* kept = nullptr) {
        // The delegate lives on this stack frame and the connector holds a plain pointer to it,
        // which is why it is detached below before the connector can be handed out through kept.
        RecordingConnectorDelegate delegate;
        auto made = connector(index, delegate, operation, key);
        made->recognizeBiometric();
        auto result = delegate.wait();
        // Draining the callbacks before counting lets a wrong second report show up as a count of
        // 2.
        EXPECT_TRUE(engine().waitForCallbacks());
        EXPECT_EQ(delegate.count(), 1);
        made->setDelegate(nullptr);
        if (kept) *kept = made;
        // With no result at all this returns a failure with status 0 and code 0, so a caller
        // expecting success or a specific code still fails.
        return result.value_or(RecordingConnectorDelegate::Result{});
    }
    static std::vector<std::string> templateFiles() { return BiometricsManager::templateFiles(); }
};

TEST_F(EngineConnectorTest, UniqueIdAndRandomNames) {
    EXPECT_EQ(BiometricsManager::uniqueIdFor("app1", "un", "kid", "face"),
              "IphtQnTM12Og5tju8fWaCRu6zszaYZaOe85JVsksMF0=");
    EXPECT_NE(BiometricsManager::uniqueIdFor("app1", "un", "kid", "voice"),
              BiometricsManager::uniqueIdFor("app1", "un", "kid", "face"));
    auto name = BiometricsManager::generateRandomNumber(16);
    ASSERT_TRUE(name);
    EXPECT_EQ(name->size(), 16u);
    // The cast to unsigned char is required: isalnum is undefined for negative char values.
    EXPECT_TRUE(std::all_of(name->begin(), name->end(), [](char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_'; }));
    std::vector<std::string> lines;
    platform::Log::setSink([&](platform::LogLevel, std::string_view, std::string_view m) { lines.emplace_back(m); });
    // 32 is the largest size accepted, so 33 is the first one refused, and the refusal must also
    // leave a log line.
    EXPECT_FALSE(BiometricsManager::generateRandomNumber(33));
    platform::Log::setSink(nullptr);
    EXPECT_NE(std::find(lines.begin(), lines.end(), "The size larger than 32 bytes is unsupported."), lines.end());
}

TEST_F(EngineConnectorTest, RegisterSignAndDeleteThroughTheEngine) {
    std::shared_ptr<ZOR_FIDO_AuthenticatorInterface> registered;
    auto result = run(1, 0x3402, 0xFF, &registered);
    ASSERT_TRUE(result.success);
    // Success is reported from another thread, so a delegate must do its own locking.
    EXPECT_NE(result.thread, std::this_thread::get_id()) << "reported on the engine's thread";

    const auto requests = engine().requests();
    ASSERT_EQ(requests.size(), 1u);
    const platform::Json& body = requests[0].body;
    const std::string keyText = platform::base64UrlEncode(Bytes(32, 0xFF));
    const std::string userText = platform::base64UrlEncode(platform::crypto::sha256(platform::bytesOf("kim")));
    // 32 bytes are 256 bits, and at 6 bits a character that takes 43 characters without padding.
    EXPECT_EQ(keyText.size(), 43u);
    EXPECT_EQ(body["keyId"], keyText);
    EXPECT_EQ(body["appId"], "app1");
    // The engine gets the base64url text of the name's SHA-256, not the name "kim" itself.
    EXPECT_EQ(body["userName"], userText);
    EXPECT_EQ(body["type"], "face");
    // The id is derived from the encoded texts that travel in the request, not from the raw key id
    // and user name bytes.
    const std::string uid = BiometricsManager::uniqueIdFor("app1", userText, keyText, "face");
    EXPECT_EQ(body["UID"], uid);
    EXPECT_EQ(registered->getAuthenticationIdList(), std::vector<std::string>{uid});

    // The template file: named by 16 characters, encrypted, and readable back.
    auto files = templateFiles();
    ASSERT_EQ(files.size(), 1u);
    auto content = platform::fs::readFile(files[0]);
    ASSERT_TRUE(content);
    EXPECT_EQ(platform::textOf(*content).find(uid), std::string::npos) << "not in the clear";
    auto object = BiometricsManager::readTemplateFile(files[0]);
    ASSERT_TRUE(object);
    EXPECT_EQ(object->uniqueId, uid);
    EXPECT_EQ(object->type, "face");
    EXPECT_EQ(object->provider, "quibron");

    // Sign verifies against it; the request has no user name.
    std::shared_ptr<ZOR_FIDO_AuthenticatorInterface> signer;
    EXPECT_TRUE(run(1, 0x3403, 0xFF, &signer).success);
    EXPECT_EQ(signer->getAuthenticationIdList(), std::vector<std::string>{uid});
    EXPECT_FALSE(engine().requests().back().body.contains("userName"));
    EXPECT_FALSE(engine().requests().back().body.contains("UID"));

    // A second registration keeps its own file; deleting the first removes only its file.
    ASSERT_TRUE(run(1, 0x3402, 0x01).success);
    ASSERT_EQ(templateFiles().size(), 2u);
    // The signer still carries key id 0xFF, which selects what is deleted; the registration under
    // 0x01 has to survive.
    EXPECT_TRUE(signer->deleteTemplate());
    EXPECT_EQ(engine().requests().back().kind, "delete");
    EXPECT_EQ(engine().requests().back().body.size(), 2u);
    auto left = templateFiles();
    ASSERT_EQ(left.size(), 1u);
    EXPECT_NE(left[0], files[0]);
    EXPECT_EQ(engine().enrolments("face").size(), 1u);
    EXPECT_TRUE(signer->deleteTemplate()) << "true also with no template left";

    // Signing with a deleted enrolment ends in the same status and code as engine status 0 in the
    // mapping test below.
    auto failed = run(1, 0x3403);
    EXPECT_EQ(failed.status, 2);
    EXPECT_EQ(failed.code, 0x10002u);
}

TEST_F(EngineConnectorTest, EngineStatusesMapToOneResultEach) {
    engine().setClassLoaded(platform::biometrics::kSecondFaceModuleClass, true);
    // One row gives the engine's answer and the status and code the delegate must receive for it.
    struct Case {
        uint16_t engineStatus;
        int32_t status;
        uint32_t code;
        bool onSecondEngine;  // index 5 maps 0-5 only
    };
    // Status 1 is missing because it means success. The same number can map differently by engine:
    // 6 becomes 5 and 0x10305 on the first engine, but 2 and 0x10130 on the second. Values without
    // their own mapping, such as 9 and 200, also end in 2 and 0x10130.
    const std::vector<Case> cases = {
        {0, 2, 0x10002, false}, {2, 5, 0x10003, false}, {3, 5, 0x10304, false}, {4, 5, 0x10302, false},
        {5, 5, 0x10080, false}, {6, 5, 0x10305, false}, {7, 5, 0x10309, false}, {9, 2, 0x10130, false},
        {200, 2, 0x10130, false}, {5, 5, 0x10080, true}, {6, 2, 0x10130, true}, {7, 2, 0x10130, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.engineStatus << (c.onSecondEngine ? " second engine" : ""));
        // The scripted answer replaces real matching, so no enrolment is needed before the run.
        engine().script({c.engineStatus, true, std::nullopt, 0.1});
        auto result = run(c.onSecondEngine ? 5 : 2, 0x3403);
        EXPECT_FALSE(result.success);
        EXPECT_EQ(result.status, c.status);
        EXPECT_EQ(result.code, c.code);
    }
    // Success with no UID: an empty id list, still success.
    engine().script({1, true, std::string(), 0.9});
    std::shared_ptr<ZOR_FIDO_AuthenticatorInterface> kept;
    EXPECT_TRUE(run(3, 0x3403, 0xFF, &kept).success);
    EXPECT_EQ(kept->getAuthenticationIdList(), std::vector<std::string>{});
}

TEST_F(EngineConnectorTest, RefusedStartFailsOnTheCallersThread) {
    engine().setRefuseRequests(true);
    RecordingConnectorDelegate delegate;
    auto made = connector(1, delegate, 0x3402);
    made->recognizeBiometric();
    // now() is used instead of wait(): it finds a result only if the delegate was called before
    // recognizeBiometric returned.
    auto result = delegate.now();
    ASSERT_TRUE(result) << "before recognizeBiometric returns";
    EXPECT_EQ(result->status, 2);
    EXPECT_EQ(result->code, 0x10130u);
    EXPECT_EQ(result->thread, std::this_thread::get_id());
    // A registration that never started must not leave a template file behind.
    EXPECT_TRUE(templateFiles().empty());
}

TEST_F(EngineConnectorTest, EachResultGoesToItsOwnRequest) {
    ASSERT_TRUE(run(1, 0x3402, 0xAA).success);
    engine().holdCallbacks(true);
    // Delegates are declared before the connectors that point to them, so they are destroyed after
    // them.
    RecordingConnectorDelegate first, second;
    auto a = connector(1, first, 0x3403, 0xAA);   // registered
    auto b = connector(1, second, 0x3403, 0xBB);  // not registered
    a->recognizeBiometric();
    b->recognizeBiometric();
    // A deregistration of another key while both wait touches neither.
    RecordingConnectorDelegate none;
    auto other = connector(1, none, 0x3403, 0xCC);
    EXPECT_TRUE(other->deleteTemplate());
    // Still two: the deletion neither cancelled a waiting request nor queued a callback of its
    // own.
    EXPECT_EQ(engine().heldCallbacks(), 2u);
    engine().holdCallbacks(false);
    ASSERT_TRUE(first.wait() && second.wait());
    // Both first results are in by now; draining the rest makes the counts below final.
    ASSERT_TRUE(engine().waitForCallbacks());
    EXPECT_TRUE(first.now()->success);
    EXPECT_FALSE(second.now()->success);
    EXPECT_EQ(second.now()->code, 0x10002u);
    EXPECT_EQ(first.count(), 1);
    EXPECT_EQ(second.count(), 1);
    EXPECT_EQ(none.count(), 0);
}

TEST_F(EngineConnectorTest, EngineIsPresentByItsSettingAndItsEnrolmentsOutliveTheProgram) {
    // The program's default: the engine, which verifies nobody, is absent.
    engine().followPresenceSetting();
    for (int index : {1, 2, 3}) EXPECT_FALSE(ZOR_FIDO_AuthenticatorControlFactory::createAuthenticator(index)) << index;
    platform::EditionSettings::shared().set(platform::biometrics::kEnginePresenceSetting, true);
    for (int index : {1, 2, 3}) EXPECT_TRUE(ZOR_FIDO_AuthenticatorControlFactory::createAuthenticator(index)) << index;

    // Enrolled, then the program starts again: the enrolment is still there to verify.
    ASSERT_TRUE(run(1, 0x3402).success);
    // The reset stands for a restart: it clears the engine's memory but not the enrolments on
    // disk.
    SimulatedEngine::resetForTesting();
    EXPECT_TRUE(run(1, 0x3403).success);
    const std::string folder = platform::fs::joinPath(platform::ApplicationHome::libraryPath(), "FaceVoiceEngine");
    EXPECT_TRUE(platform::fs::fileExists(platform::fs::joinPath(folder, "enrolments.json")));

    // A file that cannot be read is kept aside, not dropped.
    ASSERT_TRUE(platform::fs::writeFile(platform::fs::joinPath(folder, "enrolments.json"), platform::bytesOf("{broken")));
    // An empty list here shows that enrolments are read from the file again, not answered from the
    // earlier run's memory.
    EXPECT_TRUE(engine().enrolments("face").empty());
    auto names = platform::fs::listDirectory(folder);
    // rfind with position 0 tests for a prefix only; what follows it in the name is left open.
    EXPECT_TRUE(std::any_of(names.begin(), names.end(),
                            [](const std::string& n) { return n.rfind("enrolments.json.unreadable-", 0) == 0; }));
}

TEST_F(EngineConnectorTest, ConnectorsExistOnlyWithTheirEngineModule) {
    for (int index : {1, 2, 3}) EXPECT_TRUE(ZOR_FIDO_AuthenticatorControlFactory::createAuthenticator(index)) << index;
    EXPECT_FALSE(ZOR_FIDO_AuthenticatorControlFactory::createAuthenticator(5));
    engine().setClassLoaded(platform::biometrics::kSecondFaceModuleClass, true);
    auto second = ZOR_FIDO_AuthenticatorControlFactory::createAuthenticator(5);
    ASSERT_TRUE(second);
    EXPECT_EQ(second->getAaid(), "7E2A#2320");
    EXPECT_EQ(second->getUserVerification(), 0x10u);

    // No module initialises: no engine connector at all.
    engine().setInitializeResult(platform::biometrics::kEngineModuleClass, false);
    engine().setInitializeResult(platform::biometrics::kSecondFaceModuleClass, false);
    for (int index : {1, 2, 3, 5}) EXPECT_FALSE(ZOR_FIDO_AuthenticatorControlFactory::createAuthenticator(index)) << index;

    // An unknown engine type starts nothing.
    engine().setInitializeResult(platform::biometrics::kEngineModuleClass, true);
    auto op = BiometricsOperator::initWithType("face");
    ASSERT_TRUE(op);
    // The null callback is never needed, because both calls are refused before a request is sent.
    EXPECT_FALSE(op->operate("verify_for_authenticate", "fingerprint", "quibron", platform::Json::object(), nullptr));
    EXPECT_FALSE(op->operate("unknown", "face", "quibron", platform::Json::object(), nullptr));
    EXPECT_TRUE(engine().requests().empty());
}

}  // namespace
}  // namespace fidoasm
