#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>

#include "app/PageScripts.h"
#include "app/VelmoraUtil.h"
#include "platform/maker/VelmoraCustomAlerview.h"
#include "app/tests/AppTestFixture.h"
#include "platform/foundation/Http.h"
#include "platform/foundation/ApplicationHome.h"
#include "platform/foundation/Settings.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/maker/UserDefaultKey.h"
#include "platform/maker/VelmoraDBManager.h"
#include "platform/security/DeviceModel.h"

namespace app::testing {
namespace {

using platform::USER_DEFAULT_KEY;

class DeviceOperationsTest : public AppTest {
protected:
    void SetUp() override {
        AppTest::SetUp();
        platform::setExitHook([this](int status) { exits.push_back(status); });
    }
    void TearDown() override {
        // The hook holds this fixture's address, so it is cleared before the fixture goes; a later
        // exit would otherwise write into a destroyed vector.
        platform::setExitHook({});
        AppTest::TearDown();
    }

    // Hands out the main controller with an empty journal, so that scripts evaluated during the
    // launch are not taken for answers.
    std::shared_ptr<VelmoraViewController> launched() {
        EXPECT_TRUE(launch());
        auto controller = mainController();
        controller->wvMain.lock()->clearJournal();
        return controller;
    }

    // Pumps first, because answers reach the web view through the main queue, and then empties the
    // journal. Each call thus returns only what was sent since the one before, and an empty result
    // means that nothing was answered.
    std::vector<std::string> scripts(const std::shared_ptr<VelmoraViewController>& controller) {
        pump();
        auto all = controller->wvMain.lock()->evaluatedScripts();
        controller->wvMain.lock()->clearJournal();
        return all;
    }

    std::vector<int> exits;
};

TEST_F(DeviceOperationsTest, DeviceTokenCarriesTheBuiltInCodeAndTheDeviceIdentifier) {
    auto controller = launched();
    auto& defaults = platform::UserDefaults::standard();
    // The expected script is cb('T', 'IN_HOUSE', code, identifier, bundle id, 'IOS'). Only the
    // identifier changes during the test, so the parts around it are built once.
    const std::string tail = "', '" + std::string(kBundleId) + "', 'IOS')";
    const std::string head = "cb('T', 'IN_HOUSE', '" + AppConfig::BUILTIN_HOSPITAL_CD() + "', '";

    controller->sendDeviceTokenWithCallBackFn("cb");
    EXPECT_TRUE(scripts(controller).empty());  // no token stored
    defaults.set(USER_DEFAULT_KEY::DEVICE_TOKEN, platform::Json(""));
    controller->sendDeviceTokenWithCallBackFn("cb");
    EXPECT_TRUE(scripts(controller).empty());

    defaults.set(USER_DEFAULT_KEY::DEVICE_TOKEN, platform::Json("T"));
    defaults.set(USER_DEFAULT_KEY::UUID, platform::Json("U1"));
    // A stored hospital code is put in place to show that the answer still carries the built-in
    // one.
    defaults.set(USER_DEFAULT_KEY::STORE_HOSPITAL_CD, platform::Json("99999999"));
    controller->sendDeviceTokenWithCallBackFn("cb");
    EXPECT_EQ(scripts(controller), (std::vector<std::string>{head + "U1" + tail}));

    // Logout forgets the identifier and every cookie; the next answer carries the vendor's.
    platform::HTTPCookieStorage::shared().setCookie(
        platform::Cookie{"s", "1", "portal.velmoradalvo.example", "/", std::nullopt, false, false});
    controller->logoutWithCallBackFn("bye");
    EXPECT_EQ(scripts(controller), (std::vector<std::string>{"bye()"}));
    EXPECT_TRUE(platform::HTTPCookieStorage::shared().cookies().empty());
    EXPECT_EQ(defaults.string(USER_DEFAULT_KEY::UUID), "");
    controller->sendDeviceTokenWithCallBackFn("cb");
    EXPECT_EQ(scripts(controller), (std::vector<std::string>{head + kVendorId + tail}));
    // The vendor's identifier is also written back to the defaults, which the script alone would
    // not show.
    EXPECT_EQ(defaults.string(USER_DEFAULT_KEY::UUID), std::string(kVendorId));

    // After a logout with no push token to come, the identifier comes back all the same.
    controller->logoutWithCallBackFn("bye");
    defaults.remove(USER_DEFAULT_KEY::DEVICE_TOKEN);
    // Takes the logout's own bye() out of the journal, so that the empty result below speaks for
    // the token call alone.
    scripts(controller);
    controller->sendDeviceTokenWithCallBackFn("cb");
    EXPECT_TRUE(scripts(controller).empty());
    EXPECT_EQ(defaults.string(USER_DEFAULT_KEY::UUID), std::string(kVendorId));
    // The token is put back, because without it the calls below would send nothing whatever the
    // callback's name, and the name checks would prove nothing.
    defaults.set(USER_DEFAULT_KEY::DEVICE_TOKEN, platform::Json("T"));

    // An empty name keeps the bare list, which runs nothing; a name that is not one sends nothing.
    controller->sendDeviceTokenWithCallBackFn("");
    auto sent = scripts(controller);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].rfind("('T', ", 0), 0u);
    controller->sendDeviceTokenWithCallBackFn("a;b");
    EXPECT_TRUE(scripts(controller).empty());
    // The token never reaches the log.
    for (const auto& line : platform::VelmoraLogger::recentLines()) EXPECT_EQ(line.find("'T'"), std::string::npos);
}

TEST_F(DeviceOperationsTest, HealthDatabaseAnswers) {
    auto controller = launched();
    platform::Json value = {{"pId", "p1"}, {"cipherKey", "k3y-secret"}, {"healthType", "bp"}, {"value", "120/80"}};
    // Runs one action and returns its script. A count other than one is reported here, and an
    // empty string stands in when there is none, so that the checks after it do not read past the
    // vector.
    auto run = [&](const std::string& action, const platform::Json& v) {
        controller->sendExecuteDBWithCallBackFn("db", action, v);
        auto sent = scripts(controller);
        EXPECT_EQ(sent.size(), 1u);
        return sent.empty() ? std::string() : sent[0];
    };
    // A patient without records gets a successful answer with an empty list, not an error.
    EXPECT_EQ(run("selectHealth", value), R"(db('{"success":true,"result":[]}'))");
    EXPECT_EQ(run("insertHealth", value), R"(db('{"success":true}'))");
    auto selected = run("selectHealth", value);
    // The record comes back with its row number ("/" is written "\/", its backslash escaped).
    EXPECT_NE(selected.find(R"("value":"120\/80","seq":1)"), std::string::npos) << selected;
    // An unknown action is answered as a success as well; the log line looked up below tells the
    // two apart.
    EXPECT_EQ(run("otherAction", value), R"(db('{"success":true}'))");
    auto lines = platform::VelmoraLogger::recentLines();
    EXPECT_NE(std::find(lines.begin(), lines.end(), "sendExecuteDB(callBackFn:actionName:actionValue:) | Action Type None"),
              lines.end());
    // The key and the records never reach the log.
    for (const auto& line : lines) {
        EXPECT_EQ(line.find("k3y-secret"), std::string::npos) << line;
        EXPECT_EQ(line.find("120/80"), std::string::npos) << line;
    }
    // The file is encrypted: a wrong key cannot read it.
    platform::Json wrong = value;
    wrong["cipherKey"] = "other";
    EXPECT_NE(run("selectHealth", wrong).find(R"("success":false)"), std::string::npos);
    // A database error (update without a row number) fails with its reason.
    EXPECT_NE(run("updateHealth", value).find(R"("success":false,"result":)"), std::string::npos);

    // The patient id names a file: anything that leaves Documents is refused before a file exists.
    // Patients' files have a folder of their own, and ids are plain names.
    for (const std::string& bad : std::vector<std::string>{"../x", "a/b", "a\\b", "", "a\nb", " a", "a\u202eb", "a.b",
                                                          std::string(65, 'a')}) {
        // Each id breaks the plain-name rule in its own way: a parent step, a separator of either
        // kind, no text, a line break, a leading space, a character that reverses the text
        // direction, a dot, and 65 letters. The last is one over the limit, as the 64 letters
        // accepted at the end of this test show.
        SCOPED_TRACE(bad);
        platform::Json v = value;
        v["pId"] = bad;
        EXPECT_NE(run("insertHealth", v).find(R"("success":false)"), std::string::npos);
    }
    EXPECT_FALSE(std::filesystem::exists(platform::ApplicationHome::path() + "/x.db"));
    const std::string patients = platform::ApplicationHome::documentsPath() + "/patients";
    EXPECT_TRUE(std::filesystem::exists(patients + "/p1.db"));
    // The mask keeps the nine permission bits, which must be exactly owner read and write (0600):
    // group and others get nothing.
    EXPECT_EQ(std::filesystem::status(patients + "/p1.db").permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    // The authenticator's database is no patient's: "asm" opens the patient's own file.
    platform::Json asmId = value;
    asmId["pId"] = "asm";
    EXPECT_EQ(run("insertHealth", asmId), R"(db('{"success":true}'))");
    EXPECT_FALSE(std::filesystem::exists(platform::ApplicationHome::documentsPath() + "/asm.db"));
    EXPECT_TRUE(std::filesystem::exists(patients + "/asm.db"));
    platform::Json longest = value;
    longest["pId"] = std::string(64, 'Z');
    EXPECT_EQ(run("insertHealth", longest), R"(db('{"success":true}'))");
}

TEST_F(DeviceOperationsTest, AnEarlierPatientsFileMovesIntoTheFolder) {
    auto controller = launched();
    {
        // A file an earlier version kept directly in Documents.
        auto db = platform::VelmoraDBManager::initWithDataBaseFilename("old1.db", "k");
        ASSERT_NE(db, nullptr);
        std::optional<std::string> error;
        db->insertHealthInfoQueryWithQueryParam({{"healthType", "bp"}, {"value", "1"}}, error);
        ASSERT_FALSE(error);
    }
    const std::string documents = platform::ApplicationHome::documentsPath();
    // The manager creates its files in the patients folder, so the earlier place is imitated by
    // moving the file out. The inner block has already let go of the database, so the test no
    // longer holds it during the move.
    std::filesystem::rename(documents + "/patients/old1.db", documents + "/old1.db");
    controller->sendExecuteDBWithCallBackFn("db", "selectHealth", {{"pId", "old1"}, {"cipherKey", "k"}});
    auto sent = scripts(controller);
    ASSERT_EQ(sent.size(), 1u);
    // The row number shows that the record itself came along; a new empty file of the same name
    // would answer with an empty list.
    EXPECT_NE(sent[0].find(R"("seq":1)"), std::string::npos) << sent[0];
    EXPECT_FALSE(std::filesystem::exists(documents + "/old1.db"));
}

TEST_F(DeviceOperationsTest, AlarmsAreStoredInThePatientsDatabase) {
    auto controller = launched();
    controller->addAlarmScheduleWithCallBackFn("cb", "2026-01-01", "2026-01-31", 2,
                                               platform::Json::array({{{"time", "08:00"}}, {{"time", "20:00"}}}), "p2",
                                               "key");
    // Opens the file by the patient id and the key given in the call, which shows that those two
    // choose the file and unlock it.
    auto db = platform::VelmoraDBManager::initWithDataBaseFilename("p2.db", "key");
    ASSERT_NE(db, nullptr);
    std::optional<std::string> error;
    auto alarms = db->selectAlarms(error);
    ASSERT_TRUE(alarms.has_value());
    EXPECT_EQ(alarms->size(), 2u);
    // Alarms are stored silently: a callback name is given, but no script is sent to it.
    EXPECT_TRUE(scripts(controller).empty());
}

// A patient's file keeps its latest 512 alarms within 1 MiB, and a call stores at most 512 alarms
// and 256 KiB: each alarm row holds the list's two dates again, so that a page's long dates times
// many alarms would otherwise multiply on the disk. A call past its bounds stores nothing.
TEST_F(DeviceOperationsTest, AlarmsKeepTheLatestOfAPatientWithinTheirBounds) {
    auto controller = launched();
    // Alarm n as stored: {"n":"0042","t":"..."}, 19 bytes and its padding; with the two dates of
    // 10 bytes a row holds 39 bytes, or 4096 with a padding of 4057.
    auto add = [&](int from, int count, size_t padding, const std::string& date = "2026-01-01") {
        platform::Json list = platform::Json::array();
        for (int n = from; n < from + count; ++n) {
            // Padded to four digits so that each alarm has the same length: 42 becomes 0042. The
            // number must not exceed 9999, or the subtraction below would wrap around to a huge
            // padding.
            std::string number = std::to_string(n);
            list.push_back({{"n", std::string(4 - number.size(), '0') + number}, {"t", std::string(padding, 'a')}});
        }
        controller->addAlarmScheduleWithCallBackFn("cb", date, date, count, list, "p3", "key");
    };
    // Opens the database again at each look, so that the numbers come from the file. A database
    // that cannot be opened or read gives an empty list, which matches none of the ranges expected
    // below.
    auto kept = [] {
        auto db = platform::VelmoraDBManager::initWithDataBaseFilename("p3.db", "key");
        std::optional<std::string> error;
        auto alarms = db ? db->selectAlarms(error) : std::nullopt;
        std::vector<int> numbers;
        for (const auto& alarm : alarms.value_or(platform::Json::array()))
            numbers.push_back(std::stoi(alarm["n"].get<std::string>()));
        return numbers;
    };
    auto range = [](int first, int last) {
        std::vector<int> numbers;
        for (int n = first; n <= last; ++n) numbers.push_back(n);
        return numbers;
    };
    add(0, 512, 0);
    EXPECT_EQ(kept(), range(0, 511));
    // Numbered from 2000, so that any alarm stored from a refused call would stand out in the kept
    // list.
    add(2000, 513, 0);  // more alarms than a call may store
    EXPECT_EQ(kept(), range(0, 511));
    // 512 and 100 make 612 rows, 100 over the limit, so alarms 0 to 99 go and 100 to 611 stay.
    add(512, 100, 0);  // the oldest go
    EXPECT_EQ(kept(), range(100, 611));
    // 65 rows of 4096 bytes exceed 262,144 bytes (256 KiB) by one row, although 65 alarms are far
    // below the count limit.
    add(2000, 65, 4057);  // 266,240 bytes
    EXPECT_EQ(kept(), range(100, 611));
    // Each row counts 19 bytes and two dates of 40,000, so four of them make 4 x 80,019 = 320,076
    // bytes. Counting the dates once for the whole call would let it pass.
    add(2000, 4, 0, std::string(40000, '9'));  // long dates, held by each row: 320,076 bytes
    EXPECT_EQ(kept(), range(100, 611));
    // 64 x 4096 is exactly 256 KiB, so the bound itself is still allowed. The 64 new rows push out
    // the 64 oldest, 100 to 163, which leaves 448 small alarms and 64 large ones.
    add(1000, 64, 4057);  // 262,144 bytes
    auto expected = range(164, 611);
    auto big = range(1000, 1063);
    expected.insert(expected.end(), big.begin(), big.end());
    EXPECT_EQ(kept(), expected);
    // Three more calls of 64 bring the large rows to 256, and 256 x 4096 is 1,048,576 bytes. That
    // fills the file's size bound exactly, so the small rows all go, although the count is only
    // half of its own limit.
    for (int from = 1064; from < 1256; from += 64) add(from, 64, 4057);
    EXPECT_EQ(kept(), range(1000, 1255));  // 1 MiB of them
    EXPECT_TRUE(scripts(controller).empty());
}

TEST_F(DeviceOperationsTest, VersionAnswerUsesTheOneSystemVersionSetting) {
    auto controller = launched();
    controller->sendVelmoraVersionInfoWithCallBackFn("cb");
    EXPECT_TRUE(scripts(controller).empty());
    auto lines = platform::VelmoraLogger::recentLines();
    EXPECT_EQ(lines.back(), "sendVelmoraVersionInfo(callBackFn:) | 현재 버전이 존재하지 않습니다.");

    platform::Bundle::main().setInfoValue("CFBundleShortVersionString", "2.1.0");
    platform::EditionSettings::shared().set(AppConfig::kProductionPortalHostKey, "www.velmoradalvo.example");
    // AppConfig is reset after each change of the host setting, so that the next answer is built
    // from the new value.
    AppConfig::resetForTesting();
    controller->sendVelmoraVersionInfoWithCallBackFn("cb");
    // The text is the bundle's version, then D while the production host differs from the default
    // portal host or R once they are equal, then the system version.
    EXPECT_EQ(scripts(controller), (std::vector<std::string>{R"(cb("V2.1.0D-14.2-S"))"}));

    // One setting: what the security stand-ins set is what the answer reads.
    platform::DeviceModel::shared().setSystemVersion("15.1");
    EXPECT_EQ(platform::Device::current().systemVersion(), "15.1");
    platform::EditionSettings::shared().set(AppConfig::kProductionPortalHostKey, AppConfig::kDefaultPortalHost);
    AppConfig::resetForTesting();
    controller->sendVelmoraVersionInfoWithCallBackFn("cb");
    EXPECT_EQ(scripts(controller), (std::vector<std::string>{R"(cb("V2.1.0R-15.1-S"))"}));
}

TEST_F(DeviceOperationsTest, RotationBrightnessInformationAndMessages) {
    auto controller = launched();
    auto root = controller->view();
    // The orientation is matched by case. "Landscape" changes nothing, while "landscape" turns the
    // root view by a quarter turn (minus pi/2) and stops autorotation until "portrait" comes.
    controller->executeScreenRotateWithOrientation("Landscape");
    EXPECT_TRUE(controller->shouldAutorotate());
    controller->executeScreenRotateWithOrientation("landscape");
    EXPECT_DOUBLE_EQ(root->transform().rotationAngle(), -M_PI / 2);
    EXPECT_FALSE(controller->shouldAutorotate());
    controller->executeScreenRotateWithOrientation("portrait");
    EXPECT_TRUE(controller->shouldAutorotate());

    auto& screen = platform::Screen::main();
    auto& defaults = platform::UserDefaults::standard();
    defaults.set(USER_DEFAULT_KEY::DEVICE_BRIGHTNESS, platform::Json(0.8));
    // With true the given 0.1 is not used and the stored 0.8 comes back; with false the text is
    // read as a number and set. Text that is no number leaves the brightness at 0.3.
    controller->sendBrightnessWithBrightness("0.1", true);
    EXPECT_DOUBLE_EQ(screen.brightness(), 0.8);
    controller->sendBrightnessWithBrightness("0.3", false);
    EXPECT_DOUBLE_EQ(screen.brightness(), 0.3);
    controller->sendBrightnessWithBrightness("abc", false);
    EXPECT_DOUBLE_EQ(screen.brightness(), 0.3);

    // A dictionary without patientId stores nothing. With it the value keeps its JSON type: a
    // number is stored as a number.
    controller->sendInfomationWithInfoDic({{"name", "x"}});
    EXPECT_FALSE(defaults.object("loginPatient").has_value());
    controller->sendInfomationWithInfoDic({{"patientId", 12345}});
    EXPECT_EQ(defaults.object("loginPatient"), platform::Json(12345));

    platform::VelmoraUserInfo::getInstance()->setRecentMessage("p1", "진료 안내");
    controller->sendRecentMessageWithCallBackFn("m", "p1");
    // "p2" has no message and is still answered as a success, with empty text. Success is the text
    // "true" here, whereas the database answers carry a Boolean.
    controller->sendRecentMessageWithCallBackFn("m", "p2");
    EXPECT_EQ(scripts(controller), (std::vector<std::string>{R"(m('{"success":"true","result":"진료 안내"}'))",
                                                             R"(m('{"success":"true","result":""}'))"}));
}

TEST_F(DeviceOperationsTest, SettingsInvalidFunctionAndExit) {
    auto controller = launched();
    controller->openSettingsWithCallBackFn(std::string("s"));
    EXPECT_EQ(scripts(controller), (std::vector<std::string>{"s('{}')"}));
    EXPECT_EQ(platform::Application::shared().openedUrls().back().url, platform::Application::kOpenSettingsUrl);

    controller->invalidFunctionWithFunctionType(std::nullopt, std::nullopt);
    pump();
    auto alert = std::find_if(delegate->window->rootViewController()->view()->subviews().begin(),
                              delegate->window->rootViewController()->view()->subviews().end(),
                              [](const auto& v) { return std::dynamic_pointer_cast<platform::VelmoraCustomAlerview>(v) != nullptr; });
    // The alert is a subview of the root view and is found by its type, so a failed search has to
    // stop the test before the iterator is read.
    ASSERT_NE(alert, delegate->window->rootViewController()->view()->subviews().end());
    auto view = std::dynamic_pointer_cast<platform::VelmoraCustomAlerview>(*alert);
    EXPECT_EQ(view->message(), "유효하지 않은 메시지 입니다.");
    EXPECT_EQ(view->titleIconImageName(), "iconImage-dalvo");
    EXPECT_EQ(view->tag(), 0);

    controller->sendAlarmScheduleWithCallBackFn("cb", "p", "key");
    EXPECT_TRUE(scripts(controller).empty());
    controller->exitVelmora();
    // The hook took the exit request, so its status can be compared and the test program runs on.
    EXPECT_EQ(exits, (std::vector<int>{0}));
}

TEST_F(DeviceOperationsTest, SigninForwardingUsesBase64FidoIds) {
    auto controller = launched();
    auto& recorder = platform::StandInRecorder::shared();
    recorder.clear();
    // No server is reached: the operations fail at once.
    platform::HttpSession::setNotConnectedForTesting(true);
    controller->sendZORFidoWithCallBackFn("cb", "update", "finger", "홍길동");
    // The page's plain id reaches the manager as base64; the bridge must hold the same form
    // further down.
    EXPECT_EQ(FidoManager::shared().fidoId, "7ZmN6ri464+Z");
    controller->sendAvailableBioTypesWithFidoId("", "cb2");
    // An empty id ends the call before its callback name is taken over, whereas the certificate
    // call below needs no id and takes cb3.
    EXPECT_NE(FidoManager::shared().webCallbackFn, "cb2");
    controller->sendAvailableBioCertWithType("face", "cb3");
    EXPECT_EQ(FidoManager::shared().webCallbackFn, "cb3");
    controller->kakaoSignup();
    controller->snsLoginWithCallBackFn("sns", "NAVER");
    EXPECT_EQ(SNSOauthManager::shared().callbackFn(), "sns");
    controller->sendAuthenticatorsWithFidoId("홍길동", "auth");
    auto entries = recorder.entries();
    EXPECT_NE(std::find(entries.begin(), entries.end(), "sns.kakaoSignup"), entries.end());
    // The list request goes on after the call returns, so the bridge's values are read only once
    // it is idle.
    EXPECT_TRUE(main().runUntil([] { return FidoBridge::isIdle(); }, 30.0));
    EXPECT_EQ(FidoBridge::values().fidoId, "7ZmN6ri464+Z");
    EXPECT_EQ(FidoBridge::values().webCallbackFn, "auth");
    // Without a device id nothing is requested.
    platform::Device::current().setIdentifierForVendor(std::nullopt);
    // The device id is derived from the vendor's identifier. Without one the call stops before it
    // changes the bridge's values, so the callback stays "auth".
    controller->sendAuthenticatorsWithFidoId("a", "auth2");
    EXPECT_EQ(FidoBridge::values().webCallbackFn, "auth");
    EXPECT_TRUE(FidoBridge::isIdle());
    pump();
    // The switch that cuts off the network is shared by the process; left on, it would fail the
    // requests of later tests.
    platform::HttpSession::resetForTesting();
}

}  // namespace
}  // namespace app::testing
