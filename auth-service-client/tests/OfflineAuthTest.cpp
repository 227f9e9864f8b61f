/*
 * Exercises offline authentication from its stored data up to the PIN screen. The OfflineData
 * tests call the checker, key manager and local data manager directly: templates, key pair, seed,
 * sign counter and log are kept per tenant, app, client and user, so a lookup must name the same
 * four values as the store. The OfflineOperations tests send requests through PembloManager and
 * read the single announcement that each one causes. OfflinePasscode adds a real PIN screen, which
 * has to be answered from the main queue while the request is still waiting on the main thread.
 */
#include "fido-authenticator/securestore/CSKeyManager.h"
#include "fido-authenticator/securestore/CSSecureStorage.h"
#include "auth-service-client/offline/PembloOfflineChecker.h"
#include "auth-service-client/offline/PembloOfflineKeyManager.h"
#include "auth-service-client/offline/PembloOfflineLocalDataManager.h"
#include "auth-service-client/tests/OperationTestSupport.h"
#include "fido-authenticator/connectors/AuthenticatorControlFactory.h"
#include "fido-authenticator/connectors/PinCodeAuthenticatorConnector.h"
#include "fido-authenticator/ui/PinAuthenticatorViewController.h"
#include "platform/ui/CollectionView.h"
#include "platform/crypto/Crypto.h"
#include "platform/foundation/Clock.h"
#include "platform/foundation/SystemVersion.h"

namespace pemblo::testing {
namespace {

using fidoasm::CSKeyManager;
using fidoasm::CSSecureStorage;

using Data = PembloOfflineLocalDataManager;
using Keys = PembloOfflineKeyManager;

// The test account: tenant "hosp", app "app1", client "client1", user "user1".
Json account(Json extra = Json::object()) {
    Json p{{"tenant", "hosp"}, {"app", "app1"}, {"clientId", "client1"}, {"username", "user1"},
           {"serviceId", "svc1"}, {"deviceId", "dev1"}};
    p.update(extra);
    return p;
}

// Builds one registration record in the form the server lists it. The code, together with an
// optional uafAaid in extra, decides the offline type under which the record is filed.
Json templateInfo(const std::string& code, const std::string& keyId, Json extra = Json::object()) {
    Json t{{"uafAppId", "ios:bundle-id:com.halvik.velmora"}, {"uafKeyId", keyId}, {"uafUsrVrfCd", code}};
    t.update(extra);
    return t;
}

class OfflineData : public AuthServiceTest {
protected:
    void SetUp() override {
        AuthServiceTest::SetUp();
        // The same identifier stands behind "ios:bundle-id:" in the AppID of templateInfo.
        platform::Bundle::main().setIdentifier("com.halvik.velmora");
    }
    // Gives base64 with the URL-safe letters but with its padding kept. For 32 bytes that is 44
    // characters ending in "=", where base64UrlEncode gives 43.
    static std::string padded(const Bytes& data) {
        std::string text = platform::base64Encode(data);
        for (char& c : text) c = c == '/' ? '_' : c == '+' ? '-' : c;
        return text;
    }
    // The assertion record inside an offline assertion text.
    static Json open(const std::string& assertion) {
        auto bytes = platform::base64UrlDecode(assertion);
        EXPECT_TRUE(bytes);
        return platform::json::parseObject(platform::textOf(bytes.value_or(Bytes{}))).value_or(Json());
    }
};

TEST_F(OfflineData, TypesAndUserVerificationCodes) {
    struct Case {
        const char* code;
        std::optional<std::string> aaid;
        const char* type;
    };
    // Code "2" stands for two types: the AAID 7E2A#2323 makes it Face ID, and without an AAID it
    // is a fingerprint. For "8" the given AAID changes nothing, and a code without an offline
    // type, such as "32", gives empty text.
    const Case cases[] = {{"2", std::string("7E2A#2323"), "offline-face-Id"},
                          {"2", std::nullopt, "offline-fingerprint"},
                          {"16", std::nullopt, "offline-face"},
                          {"8", std::string("7E2A#2300"), "offline-voice"},
                          {"1048", std::nullopt, "offline-face-voice"},
                          {"4", std::nullopt, "offline-passcode"},
                          {"32", std::nullopt, ""}};
    for (const auto& c : cases) {
        EXPECT_EQ(PembloOfflineChecker::convertUserVerificationTypeToOfflineAuthenticatorType(c.code, c.aaid), c.type)
            << c.code;
    }
    // The way back is not an exact inverse: Face ID came from code "2" but returns "16", the same
    // as offline-face. A name without the "offline-" prefix is unknown and gives empty text.
    EXPECT_EQ(PembloOfflineChecker::convertOfflineAuthenticatorTypeToUserVerificationType("offline-face-Id"), "16");
    EXPECT_EQ(PembloOfflineChecker::convertOfflineAuthenticatorTypeToUserVerificationType("offline-face"), "16");
    EXPECT_EQ(PembloOfflineChecker::convertOfflineAuthenticatorTypeToUserVerificationType("offline-face-voice"), "1048");
    EXPECT_EQ(PembloOfflineChecker::convertOfflineAuthenticatorTypeToUserVerificationType("fingerprint"), "");
}

TEST_F(OfflineData, TemplateListTakesTheRegistrationHashTheAuthenticatorWrote) {
    const Bytes keyId(32, 0xFB);  // base64 of it holds "+" and "/" and needs padding
    const std::string serverKeyId = platform::base64UrlEncode(keyId);
    // Guards the premise of the test: if both forms of the key id were equal, finding the hash
    // would not show that the padded name is looked up for an unpadded id.
    ASSERT_NE(padded(keyId), serverKeyId);
    // The authenticator writes the entry under its own (padded) form of the key id.
    ASSERT_TRUE(fidoasm::OfflineUtil::saveHashForOfflineAuthentication(
        std::string("enrolled-1"), platform::bytesOf("ios:bundle-id:com.halvik.velmora"), keyId));

    // The three records cover a hash that is found, a biometric type whose hash is missing, and a
    // passcode, which is stored without a hash. The last one is used again below for the removal.
    Json list = Json::array({templateInfo("2", serverKeyId),
                             templateInfo("2", "bm8taGFzaA", {{"uafAaid", "7E2A#2323"}}),  // Face ID, no hash
                             Json{{"uafKeyId", "cGlu"}, {"uafUsrVrfCd", "4"}}});           // no AppID
    Data::storeOfflineTemplateInfoList(platform::json::compact(list), "hosp", "app1", "client1", "user1");

    auto fingerprint = Data::getTemplateInfo(account({{"targetAuthenticators", {"offline-fingerprint"}}}));
    ASSERT_TRUE(fingerprint);
    // The template keeps a digest of the enrolled-set id, not the id itself, so a later check has
    // to digest the current id before it compares.
    EXPECT_EQ(fingerprint->templateHash(), PembloOfflineChecker::digestText("enrolled-1"));
    EXPECT_TRUE(PembloOfflineChecker::isCorrectFingerprintHash(fingerprint, std::string("enrolled-1")));
    EXPECT_FALSE(PembloOfflineChecker::isCorrectFingerprintHash(fingerprint, std::string("enrolled-2")));
    EXPECT_FALSE(CSSecureStorage::isDataExist(fidoasm::OfflineUtil::entryName(
        platform::bytesOf("ios:bundle-id:com.halvik.velmora"), keyId)));  // consumed

    EXPECT_FALSE(Data::isExistTemplateInfo(account(), "offline-face-Id"));  // skipped: no hash
    auto passcode = Data::getTemplateInfo(account({{"targetAuthenticators", {"offline-passcode"}}}));
    ASSERT_TRUE(passcode);
    // The record came without an AppID, and the stored template has the bundle identifier in its
    // place, without the "ios:bundle-id:" prefix.
    EXPECT_EQ(passcode->uafAppId(), "com.halvik.velmora");

    // A list that does not parse, or holds a record without a required member, changes nothing.
    for (const char* bad : {"not json", "[{\"uafKeyId\":\"a\"}]", "{\"uafKeyId\":\"a\",\"uafUsrVrfCd\":\"16\"}"}) {
        Data::storeOfflineTemplateInfoList(bad, "hosp", "app1", "client1", "user1");
    }
    EXPECT_FALSE(Data::isExistTemplateInfo(account(), "offline-face"));

    // Removal goes by the records in the list it is given, so the fingerprint template of the same
    // account has to survive.
    Data::removeTemplateInfo("hosp", "app1", "client1", "user1", platform::json::compact(Json::array({list[2]})));
    EXPECT_FALSE(Data::isExistTemplateInfo(account(), "offline-passcode"));
    EXPECT_TRUE(Data::isExistTemplateInfo(account(), "offline-fingerprint"));
}

TEST_F(OfflineData, KeyPairIsMadeOncePerAccount) {
    auto extension = Keys::generateOfflineKeyPair("hosp", "app1", "client1", "user1", "ctx-1");
    ASSERT_TRUE(extension);
    const std::string publicKeyText = (*extension)["offlinePubKey"];
    // 87 characters of unpadded base64url are 65 bytes, the size of an uncompressed P-256 point:
    // 63 bytes give 84 characters and the last two bytes give 3 more.
    EXPECT_EQ(publicKeyText.size(), 87u);
    EXPECT_EQ((*extension)["keyAlg"], "256");
    const Bytes publicKey = *platform::base64UrlDecode(publicKeyText);
    const Bytes signature = *platform::base64UrlDecode((*extension)["regAssertion"].get<std::string>());
    // The registration assertion is a signature over the context id. The verifier expects a
    // digest, so the text is hashed here first.
    EXPECT_TRUE(platform::crypto::EcKeyPair::verifyDigestDer(publicKey, platform::crypto::sha256(platform::bytesOf("ctx-1")),
                                                             signature));
    EXPECT_TRUE(Keys::isOfflineKeyExist("hosp", "app1", "client1", "user1"));
    EXPECT_FALSE(Keys::isOfflineKeyExist("hosp", "app1", "client1", "user2"));

    // A second call changes nothing: the first key still signs.
    EXPECT_FALSE(Keys::generateOfflineKeyPair("hosp", "app1", "client1", "user1", "ctx-2"));
    // The signature is checked against the public key of the first call, which would fail if the
    // second call had replaced the pair.
    auto again = Keys::signData(Keys::keyText("hosp", "app1", "client1", "user1"), platform::bytesOf("x"));
    ASSERT_TRUE(again);
    EXPECT_TRUE(platform::crypto::EcKeyPair::verifyDigestDer(publicKey, platform::crypto::sha256(platform::bytesOf("x")),
                                                             *again));

    ASSERT_TRUE(Keys::storeOfflineSeed("seed-1", "hosp", "app1", "client1", "user1"));
    // One call removes the key and the seed together. It returns false when it finds nothing, as
    // the repeated call at the end shows.
    EXPECT_TRUE(Data::removeOfflineKeyInfo("hosp", "app1", "client1", "user1"));
    EXPECT_FALSE(Keys::isOfflineKeyExist("hosp", "app1", "client1", "user1"));
    EXPECT_FALSE(Keys::isKeyExist(Keys::keyText("hosp", "app1", "client1", "user1")));
    EXPECT_FALSE(Keys::getOfflineSeed("hosp", "app1", "client1", "user1"));
    EXPECT_FALSE(Data::removeOfflineKeyInfo("hosp", "app1", "client1", "user1"));  // nothing left to remove
}

TEST_F(OfflineData, AssertionSignsTheSeededHmacAndCounts) {
    auto extension = Keys::generateOfflineKeyPair("hosp", "app1", "client1", "user1", "ctx-1");
    ASSERT_TRUE(extension);
    const Bytes publicKey = *platform::base64UrlDecode((*extension)["offlinePubKey"].get<std::string>());
    ASSERT_TRUE(Keys::storeOfflineSeed("seed-1", "hosp", "app1", "client1", "user1"));
    // The 999 milliseconds show that time is cut and not rounded: 1700000000999 becomes 1700000000
    // whole seconds and then "1700000000000", whereas rounding would give "1700000001000".
    clock->setWallMs(1700000000999);
    const Json params = account({{"targetAuthenticators", {"offline-passcode"}},
                                 {"transactionIdHash", "txhash"},
                                 {"txData", "dHgtZGF0YQ"}});

    // The clock stands still between the two rounds, so the HMAC is the same in both and only the
    // counter changes what is signed.
    for (int n = 1; n <= 2; ++n) {
        auto text = Data::makeOfflineAssertionWithRuvAvizadidud(params, "offline-passcode");
        ASSERT_TRUE(text);
        EXPECT_EQ(text->size() % 4, 0u);  // padded
        Json record = open(*text);
        EXPECT_EQ(record["timeStamp"], "1700000000000");
        EXPECT_EQ(record["signCount"], n);
        EXPECT_EQ(record["userId"], "user1");
        EXPECT_EQ(record["transactionIdHash"], "txhash");
        EXPECT_EQ(record["deviceId"], "dev1");
        EXPECT_EQ(record["targetAuthenticator"], "offline-passcode");
        EXPECT_EQ(record["keyProtection"], "1");
        // The HMAC input is the timestamp text followed directly by the transaction hash, without
        // a separator. Server and client have to join them in the same way, so the expected bytes
        // are pinned as hex.
        const Bytes h = Keys::hmacSha("1700000000000txhash", "seed-1");
        EXPECT_EQ(platform::hexEncode(h), "5e5cda1f506b35347ea150d8cc7bb1c9e8371e97335b181a8784a82b7227a1d8");
        Bytes signedBytes = h;
        // The signed data is the raw HMAC, then the user name, then the counter as decimal digits.
        // In the first round that is 32 bytes, "user1" and "1", 38 bytes in all, which are hashed
        // with SHA-256 before signing.
        for (char c : std::string("user1") + std::to_string(n)) signedBytes.push_back(static_cast<uint8_t>(c));
        auto signature = platform::base64UrlDecode(record["signature"].get<std::string>());
        ASSERT_TRUE(signature);
        EXPECT_TRUE(platform::crypto::EcKeyPair::verifyDigestDer(publicKey, platform::crypto::sha256(signedBytes),
                                                                 *signature));
    }

    // The log keeps one record per assertion, with the transaction data (not the hash).
    auto logs = platform::json::parse(*Data::getLogDataListJson(params));
    ASSERT_TRUE(logs && logs->is_array());
    ASSERT_EQ(logs->size(), 2u);
    EXPECT_EQ((*logs)[0], (Json{{"userId", "user1"}, {"timeStamp", "1700000000000"}, {"tenant", "hosp"},
                                {"app", "app1"}, {"serviceId", "svc1"}, {"targetAuthenticator", "offline-passcode"},
                                {"clientId", "client1"}, {"transactionIdHash", "dHgtZGF0YQ"}}));

    // Without a seed there is no assertion and no log record, but the counter value is used up.
    ASSERT_TRUE(Keys::removeOfflineSeed("hosp", "app1", "client1", "user1"));
    EXPECT_FALSE(Data::makeOfflineAssertionWithRuvAvizadidud(params, "offline-passcode"));
    ASSERT_TRUE(Keys::storeOfflineSeed("seed-1", "hosp", "app1", "client1", "user1"));
    // The rounds above took 1 and 2, and the failed attempt took 3, so this assertion carries 4.
    // The log counts only assertions that were made and therefore has three records.
    EXPECT_EQ(open(*Data::makeOfflineAssertionWithRuvAvizadidud(params, "offline-passcode"))["signCount"], 4);
    EXPECT_EQ(platform::json::parse(*Data::getLogDataListJson(params))->size(), 3u);

    EXPECT_TRUE(Data::removeLogDataList(params));
    EXPECT_FALSE(Data::getLogDataListJson(params));

    // Whole seconds times 1000.
    clock->setWallMs(1900);
    EXPECT_EQ(Data::timeText(), "1000");
}

TEST_F(OfflineData, SignCounterStartsAgainFromAnUnreadableEntry) {
    ASSERT_TRUE(CSSecureStorage::storeData("counter", Bytes{0x01, 0x02}));
    // getSignCounter is more than a read: it adds one, stores the result as four bytes with the
    // lowest first, and returns it. Two bytes are no valid entry, so counting starts from 0 and
    // gives 1.
    EXPECT_EQ(Keys::getSignCounter("counter"), 1);
    EXPECT_EQ(CSSecureStorage::getData("counter"), (Bytes{1, 0, 0, 0}));
    // Read with the lowest byte first this is 255, so the next value is 256 and the carry into the
    // second byte is covered.
    ASSERT_TRUE(CSSecureStorage::storeData("counter", Bytes{0xFF, 0x00, 0x00, 0x00}));
    EXPECT_EQ(Keys::getSignCounter("counter"), 256);
}

TEST_F(OfflineData, FullRemovalLeavesOtherAccountsAlone) {
    // Both users share tenant, app and client, so only the user name keeps their entries apart.
    Keys::generateOfflineKeyPair("hosp", "app1", "client1", "user1", "c");
    Keys::generateOfflineKeyPair("hosp", "app1", "client1", "user2", "c");
    Data::storeOfflineTemplateInfoList(platform::json::compact(Json::array({templateInfo("4", "cGlu")})), "hosp", "app1",
                                       "client1", "user1");
    Data::saveLog(account());
    EXPECT_TRUE(Data::removeOfflineAllInfo("hosp", "app1", "client1", "user1"));
    EXPECT_FALSE(Keys::isOfflineKeyExist("hosp", "app1", "client1", "user1"));
    EXPECT_FALSE(Data::isExistTemplateInfo(account(), "offline-passcode"));
    EXPECT_FALSE(Data::getLogDataListJson(account()));
    EXPECT_TRUE(Keys::isOfflineKeyExist("hosp", "app1", "client1", "user2"));
}

// ---- the offline roads of the state machine ---------------------------------------------------

class OfflineOperations : public OperationTest {
protected:
    // Touch ID's enrolled-set id for the domain state the test sets.
    static std::string touchIdSetId() { return platform::base64Encode(platform::crypto::sha256(Bytes{1, 2, 3})); }
    // The domain state is set after the base SetUp, which resets the authentication device and
    // would otherwise discard it.
    void SetUp() override {
        OperationTest::SetUp();
        platform::LocalAuthDevice::shared().setDomainState(Bytes{1, 2, 3});
    }
    // Sends one request and returns its announcement. The count is compared right after the call,
    // without pumping the queue, so the announcement has to arrive before the request returns. The
    // call itself returns true even when the announced status is an error.
    Announced offline(const Json& params) {
        const size_t before = announced().size();
        EXPECT_TRUE(PembloManager::PembloMSharedManager().offlineAuthenticationRequest(params));
        EXPECT_EQ(announced().size(), before + 1);
        return last();
    }
    // Writes the template straight into secure storage under the name that the lookup uses. This
    // skips the import of a server list, so a test can choose the templateHash freely or leave it
    // out. A second call for the same type replaces the first.
    void storeTemplate(const std::string& code, Json extra = Json::object()) {
        Json info = templateInfo(code, "a2V5", std::move(extra));
        CSSecureStorage::storeData(Data::templateInfoName("hosp", "app1", "client1", "user1",
                                                          PembloOfflineChecker::convertUserVerificationTypeToOfflineAuthenticatorType(
                                                              code, info.value("uafAaid", std::string()))),
                                   platform::bytesOf(platform::json::compact(info)));
    }
};

TEST_F(OfflineOperations, OfflineAuthenticationOutcomes) {
    const Json fingerprint = account({{"targetAuthenticators", {"offline-fingerprint"}}});
    // With no template stored for the requested type, the answer is the status code and nothing
    // else.
    EXPECT_EQ(offline(fingerprint).object, (Json{{"pembloStatusCode", 218003}}));

    // A template of a type that no authenticator serves.
    CSSecureStorage::storeData(Data::templateInfoName("hosp", "app1", "client1", "user1", "offline-iris"),
                               platform::bytesOf(platform::json::compact(templateInfo("64", "a2V5"))));
    EXPECT_EQ(offline(account({{"targetAuthenticators", {"offline-iris"}}})).status(), 218002);

    // The type matches but the hash belongs to another enrolled set, so the request fails although
    // the device's biometric check would pass.
    storeTemplate("2", {{"templateHash", PembloOfflineChecker::digestText("another finger")}});
    EXPECT_EQ(offline(fingerprint).status(), 218005);

    storeTemplate("2", {{"templateHash", PembloOfflineChecker::digestText(touchIdSetId())}});
    EXPECT_EQ(offline(fingerprint).object, (Json{{"pembloStatusCode", 102200}}));  // no transaction

    Json signing = fingerprint;
    // A transaction hash turns the request into a signing one. It then needs the offline key and
    // the seed as well, and each is missing in turn below with the same status.
    signing["transactionIdHash"] = "txhash";
    EXPECT_EQ(offline(signing).status(), 218006);  // no key
    Keys::generateOfflineKeyPair("hosp", "app1", "client1", "user1", "ctx");
    EXPECT_EQ(offline(signing).status(), 218006);  // no seed
    Keys::storeOfflineSeed("seed-1", "hosp", "app1", "client1", "user1");
    Announced signedResult = offline(signing);
    EXPECT_EQ(signedResult.status(), 102200);
    ASSERT_TRUE(signedResult.object && signedResult.object->contains("OFFLINE_SIGNING_MESSAGE"));
    EXPECT_EQ(signedResult.operationId, PembloManager::currentOperationId());

    // The outcome is queued before the request that will meet it. The earlier requests queued
    // nothing, and their biometric check passed.
    platform::LocalAuthDevice::shared().pushBiometricOutcome(
        platform::LocalAuthDevice::Outcome::error(platform::LAErrorUserCancel));
    Announced cancelled = offline(fingerprint);
    EXPECT_EQ(cancelled.status(), 212003);
    EXPECT_TRUE(cancelled.object->contains("vantrellStatusCode"));
    EXPECT_FALSE(PembloManager::isOperationRunning());
}

TEST_F(OfflineOperations, BiometricResultsMustMatchTheRegisteredTemplate) {
    struct Case {
        const char* target;
        platform::LABiometryType biometry;
        Json extra;  // what the registration stored beside the hash
    };
    const Case cases[] = {
        {"offline-fingerprint", platform::LABiometryTypeTouchID, Json::object()},
        {"offline-face-Id", platform::LABiometryTypeFaceID, Json{{"uafAaid", "7E2A#2323"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.target);
        platform::LocalAuthDevice::shared().setBiometryType(c.biometry);
        const Json params = account({{"targetAuthenticators", {c.target}}});
        Json enrolledElsewhere = c.extra;
        enrolledElsewhere["templateHash"] = PembloOfflineChecker::digestText("another enrolment");
        storeTemplate("2", enrolledElsewhere);
        // Makes sure the template is found under this type. Otherwise a wrong storage name would
        // show up as 218003 below, and the hash comparison would not be reached.
        ASSERT_TRUE(Data::getTemplateInfo(params));
        EXPECT_EQ(offline(params).status(), 218005);
        Json enrolledHere = c.extra;
        // The expected id is derived from the same domain state for both kinds of biometry, so
        // Touch ID and Face ID share one comparison.
        enrolledHere["templateHash"] = PembloOfflineChecker::digestText(touchIdSetId());
        storeTemplate("2", enrolledHere);
        EXPECT_EQ(offline(params).status(), 102200);
    }
}

TEST_F(OfflineOperations, OfflineAuthenticatorList) {
    auto list = [&] {
        EXPECT_TRUE(PembloManager::PembloMSharedManager().getOfflineAuthenticatorsRequest(account()));
        return last().object.value_or(Json());
    };
    storeTemplate("4");
    Json expected{{"pembloStatusCode", 102200}, {"extension", nullptr}, {"authenticators", Json::array()}};
    // The order of the rows counts, since JSON arrays are compared item by item. The flag
    // registered is the text "true" or "false", not a boolean, and only the passcode has a stored
    // template.
    for (const auto& [type, code, registered] :
         std::vector<std::tuple<std::string, std::string, std::string>>{{"offline-face", "16", "false"},
                                                                         {"offline-voice", "8", "false"},
                                                                         {"offline-face-voice", "1048", "false"},
                                                                         {"offline-passcode", "4", "true"},
                                                                         {"offline-fingerprint", "2", "false"}}) {
        expected["authenticators"].push_back(
            Json{{"aaid", ""}, {"userVerification", code}, {"registered", registered}, {"policyName", type}});
    }
    EXPECT_EQ(list(), expected);

    platform::LocalAuthDevice::shared().setBiometryType(platform::LABiometryTypeFaceID);
    // The last entry follows the device's biometry, so its name changes while its place in the
    // list stays the same.
    EXPECT_EQ(list()["authenticators"][4]["policyName"], "offline-face-Id");
    platform::setCurrentSystemVersion("10.3");
    // Face ID first came with iOS 11, so on 10.3 the entry falls back to the fingerprint even
    // though the device is set to Face ID.
    EXPECT_EQ(list()["authenticators"][4]["policyName"], "offline-fingerprint");
    platform::setCurrentSystemVersion("14.2");
}

// The PIN authenticator answers on the main thread's own screen: the request, made on the
// main thread, keeps the loop turning until the patient has typed the PIN.
class OfflinePasscode : public OfflineOperations {
protected:
    // Returns null when nothing is presented or when the presented controller is of another kind,
    // so the tests also use it to check that the PIN screen has closed.
    std::shared_ptr<fidoasm::ZOR_FIDO_PinAuthenticatorViewController> pinScreen() {
        return std::dynamic_pointer_cast<fidoasm::ZOR_FIDO_PinAuthenticatorViewController>(
            window->rootViewController()->presentedViewController());
    }
    // Taps the keys that show these digits.
    void press(const std::string& digits) {
        // Keys are found by the text they show in the grid of four rows and three columns, so the
        // position of a digit does not matter. The PIN screen must be up and its view loaded. A
        // tap that is not accepted counts as a key not found.
        auto pad = pinScreen()->mCollectionView;
        for (char digit : digits) {
            bool found = false;
            for (size_t s = 0; s < 4 && !found; ++s) {
                for (size_t i = 0; i < 3 && !found; ++i) {
                    if (pad->textOfItem(platform::indexPathForItem(i, s)) == std::string(1, digit)) {
                        found = pad->tapItem(platform::indexPathForItem(i, s));
                    }
                }
            }
            ASSERT_TRUE(found) << digit;
        }
    }
    // Records which way the connector reported. While both flags are false, no verdict has come
    // yet.
    struct Verdict : fidoasm::ZOR_FIDO_AuthenticatorConnectorDelegate {
        void authenticationSucceeded() override { succeeded = true; }
        void authenticationFailed(int32_t, uint32_t) override { failed = true; }
        bool succeeded = false, failed = false;
    };
};

TEST_F(OfflinePasscode, PinScreenOnTheMainThread) {
    // The PIN of the registration (its AppID and key id), set through the same screen.
    Verdict registration;
    auto connector = std::make_shared<fidoasm::ZOR_FIDO_PinCodeAuthenticatorConnector>();
    // The connector gets a plain pointer, so the delegate is declared before it and is destroyed
    // after it.
    connector->setDelegate(&registration);
    connector->setOperationType(0x3402);
    connector->setAppId(platform::bytesOf("ios:bundle-id:com.halvik.velmora"));
    // The AppID and the key id have to match those of the template stored below, or the later PIN
    // check would concern another registration.
    connector->setKeyId(platform::bytesOf("key"));
    connector->recognizeBiometric();
    pump();
    ASSERT_TRUE(pinScreen());
    // Registration asks for the PIN twice. The clock is moved after each entry so that the
    // screen's delayed steps can run before the test goes on.
    press("135790");
    advance(0.2);
    press("135790");
    advance(0.3);
    pump();
    ASSERT_TRUE(registration.succeeded);
    // The first screen has to be gone, because the answer below would otherwise type into it
    // instead of the one that the request opens.
    ASSERT_FALSE(pinScreen());

    storeTemplate("4");  // key id "a2V5" is "key"
    int tries = 0;
    // Queues itself again until the screen is presented and its view is loaded, since the keys
    // cannot be tapped earlier. The limit on tries ends the polling if no screen ever comes.
    std::function<void()> answer = [&] {
        if (!pinScreen() || !pinScreen()->isViewLoaded()) {
            if (++tries < 100000) main().async(answer);
            return;
        }
        press("135790");
        clock->advance(0.3);  // the check runs on the loop's next turn
    };
    // This must be queued before the request: offline holds the main thread until the PIN is
    // checked, and only the loop it keeps turning can run the answer.
    main().async(answer);
    Announced result = offline(account({{"targetAuthenticators", {"offline-passcode"}}}));
    // The PIN is typed once this time and takes the place of a template hash, which this record
    // does not have. Without a transaction hash no signature is made, so the status stands alone.
    EXPECT_EQ(result.object, (Json{{"pembloStatusCode", 102200}}));
    EXPECT_FALSE(pinScreen());
}

}  // namespace
}  // namespace pemblo::testing
