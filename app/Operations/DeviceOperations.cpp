// Device, logout and data operations of the page: the push token and device identity, the
// application version, the patient's encrypted health records and alarms, the last
// message, rotation and brightness, the settings screen, logout and exit. Tokens, cipher
// keys and health records stay out of the logs.
#include <algorithm>

#include "app/AppConfig.h"
#include "app/AppLog.h"
#include "app/PageScripts.h"
#include "app/ScreenParts.h"
#include "app/VelmoraUtil.h"
#include "app/VelmoraViewController.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/Cookies.h"
#include "platform/foundation/Log.h"
#include "platform/maker/UserDefaultKey.h"
#include "platform/maker/VelmoraDBManager.h"
#include "platform/maker/VelmoraUserInfo.h"
#include "platform/ui/Application.h"
#include "platform/ui/Device.h"

namespace app {
namespace {

using platform::USER_DEFAULT_KEY;

using platform::json::keysOf;
using platform::json::textAt;

// A number the way a default number formatter reads one: the whole text, blanks around
// it allowed.
std::optional<double> numberOf(const std::string& text) {
    // The find also covers empty text: with no character other than a blank or tab it gives npos,
    // and there is no number. Past this check the search from the end must succeed, so the
    // substring below has at least one character.
    size_t start = text.find_first_not_of(" \t");
    if (start == std::string::npos) return std::nullopt;
    size_t end = text.find_last_not_of(" \t");
    std::string core = text.substr(start, end - start + 1);
    // std::stod throws when no number starts the text or when its value is out of range. Both
    // cases end in the catch as "no number", so nothing is thrown at the caller.
    try {
        size_t used = 0;
        double value = std::stod(core, &used);
        // std::stod stops at the first character it cannot read and reports how many it used. For
        // " 0.5 " the core is "0.5", 3 of 3 characters are used and 0.5 is returned; for "70%"
        // only 2 of 3 are used, so the text is refused rather than read as 70.
        if (used != core.size()) return std::nullopt;
        return value;
    } catch (...) {
        return std::nullopt;
    }
}

// A patient id names the patient's database file: letters, digits, "_" and "-", at most 64.
bool isPatientFileId(const std::string& pId) {
    // An empty id would make the bare file name ".db", and all_of is true for an empty range, so
    // emptiness has to be refused here.
    if (pId.empty() || pId.size() > 64) return false;
    // The ranges are spelled out so the answer does not depend on the locale. Taking each byte as
    // unsigned char keeps the bytes of non-ASCII letters above 127, outside every range. "." and
    // "/" are not in the list, so "../x" fails on its first character and an accepted id cannot
    // add a folder or an extension.
    return std::all_of(pId.begin(), pId.end(), [](unsigned char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
    });
}

}  // namespace

// Builds the answer texts first and sends them as arguments of the page's function. When no texts
// come back, no script is sent and the page hears nothing from this call.
void VelmoraViewController::sendDeviceTokenWithCallBackFn(const std::string& callBackFn) {
    APP_LOG(logger, "sendDeviceToken(callBackFn:)", callBackFn);
    auto texts = deviceTokenAnswerTexts(DeviceIdRefill::Always);
    if (!texts) return;
    // The script carries the push token: it is sent, not logged.
    sendScript(textsCallScript(callBackFn, *texts), callBackFn, "sendDeviceToken(callBackFn:)");
}

void VelmoraViewController::executeScreenRotateWithOrientation(const std::string& orientation) {
    APP_LOG(logger, "executeScreenRotate(orientation:)", hidden(orientation));
    // A refused rotation returns before the flag is touched, so isRotation keeps the value of the
    // last rotation that was carried out.
    if (!rotateRootView(*view(), orientation)) return;
    // Holds the result of the comparison: true for exactly "portrait", false for any other
    // orientation that rotateRootView accepted.
    isRotation = orientation == "portrait";
}

void VelmoraViewController::showOpenMapWithMapInfoDic(const platform::Json& mapInfoDic) {
    APP_LOG(logger, "showOpenMap(mapInfoDic:)", hidden(mapInfoDic));
}

void VelmoraViewController::sendRecentMessageWithCallBackFn(const std::string& callBackFn, const std::string& pId) {
    APP_LOG(logger, "sendRecentMessage(callBackFn:pId:)", callBackFn, hidden(pId));
    auto message = platform::VelmoraUserInfo::getInstance()->getRecentMessage(pId);
    // A patient without a stored message still gets an answer, with an empty result. "success" is
    // the text "true" here, while sendExecuteDB answers with a JSON boolean; a page script that
    // compares types depends on that difference.
    callBackFuncWithDictionary(callBackFn, platform::Json{{"success", "true"}, {"result", message.value_or("")}});
}

// Checks the arguments, opens the patient's database, runs the one action named by actionName and
// answers the page once, at the end. Failures do not return early: they go through fail() and
// reach the same callback, so a new branch should set the answer and fall through as well.
void VelmoraViewController::sendExecuteDBWithCallBackFn(const std::string& callBackFn, const std::string& actionName,
                                                        const platform::Json& actionValue) {
    // The records and the key stay out of the log: only the value's keys are written.
    APP_LOG(logger, "sendExecuteDB(callBackFn:actionName:actionValue:)", callBackFn, hidden(actionName), keysOf(actionValue));
    platform::Json answer = platform::Json::object();
    // Replaces the whole answer instead of adding to it, so a failed call carries only success
    // false and the reason.
    auto fail = [&](const std::string& reason) {
        APP_LOG(logger, "sendExecuteDB(callBackFn:actionName:actionValue:)", reason);
        answer = platform::Json{{"success", false}, {"result", reason}};
    };
    // Both values travel inside actionValue, the same object that is later handed whole to the
    // database methods as their query parameters.
    auto cipherKey = textAt(actionValue, "cipherKey");
    auto pId = textAt(actionValue, "pId");
    // The checks form one chain because each relies on the one before: pId may be dereferenced
    // only once it is known to be present, and the file name is built only from an id that passed
    // isPatientFileId.
    if (!cipherKey || !pId) {
        fail("pId or cipherKey is missing");
    } else if (!isPatientFileId(*pId)) {
        // The patient id names a file under Documents; it must not lead anywhere else.
        fail("pId is not usable");
    } else if (auto db = platform::VelmoraDBManager::initWithDataBaseFilename(*pId + ".db", *cipherKey); !db) {
        fail("database cannot be opened");
    } else {
        // Shared by all actions as their error channel. It starts empty, and a text in it after
        // the action turns the call into a failure, whatever rows were returned.
        std::optional<std::string> errMsg;
        std::optional<platform::Json> rows;
        // Marks the actions that read rows. Inserts, updates and deletes leave it false, so their
        // answer has no "result" on success.
        bool select = false;
        if (actionName == "selectHealth") {
            rows = db->selectHealthInfoWithQueryParam(actionValue, errMsg);
            select = true;
        } else if (actionName == "selectHealthNote") {
            rows = db->selectHealthNoteInfoWithQueryParam(actionValue, errMsg);
            select = true;
        } else if (actionName == "selectHealthTopRow") {
            rows = db->selectHealthNoteLastInfoWithQueryParam(actionValue, errMsg);
            select = true;
        } else if (actionName == "insertHealth") {
            db->insertHealthInfoQueryWithQueryParam(actionValue, errMsg);
        } else if (actionName == "updateHealth") {
            db->updateHealthInfoQueryWithQueryParam(actionValue, errMsg);
        } else if (actionName == "deleteHealth") {
            db->deleteHealthInfoQueryWithQueryParam(actionValue, errMsg);
        } else {
            APP_LOG(logger, "sendExecuteDB(callBackFn:actionName:actionValue:)", "Action Type None");
        }
        if (errMsg) {
            fail(*errMsg);
        } else {
            // Success means that no error text was set. The value must stay a boolean, since the
            // closing log line reads it with get<bool>().
            answer["success"] = true;
            // Rows are added only when they form a JSON array. A select that gives none, or
            // something else, answers success without the "result" key, so the page must not count
            // on it.
            if (select && rows && rows->is_array()) answer["result"] = *rows;
        }
    }
    callBackFuncWithDictionary(callBackFn, answer);
    APP_PRINT("sendExecuteDB answered: success %s", answer["success"].get<bool>() ? "true" : "false");
}

// Sends one text made of the bundle's version, a marker, the system version and a fixed ending.
// Version "1.2.3" on system "16.4" with the marker "R" gives "V1.2.3R-16.4-S".
void VelmoraViewController::sendVelmoraVersionInfoWithCallBackFn(const std::string& callBackFn) {
    APP_LOG(logger, "sendVelmoraVersionInfo(callBackFn:)", callBackFn);
    auto version = platform::Bundle::main().object("CFBundleShortVersionString");
    // Without a version text the method ends here and the page's function is not called. The type
    // check also guards the get<std::string>() further down.
    if (!version || !version->is_string()) {
        APP_LOG(logger, "sendVelmoraVersionInfo(callBackFn:)", "현재 버전이 존재하지 않습니다.");
        return;
    }
    // "R" when the configured login URL contains the production portal's address, "D" for any
    // other portal.
    std::string marker =
        AppConfig::PORTAL_LOGIN_URL().find(AppConfig::PRODUCTION_PORTAL_ADDRESS()) != std::string::npos ? "R" : "D";
    std::string text =
        "V" + version->get<std::string>() + marker + "-" + platform::Device::current().systemVersion() + "-S";
    sendScript(quotedTextCallScript(callBackFn, text), callBackFn, "sendVelmoraVersionInfo(callBackFn:)");
}

void VelmoraViewController::exitVelmora() {
    APP_LOG(logger, "exitVelmora()");
    platform::exitProcess(0);
}

void VelmoraViewController::sendAlarmScheduleWithCallBackFn(const std::string& callBackFn, const std::string& pId,
                                                            const std::string& cipherKey) {
    APP_LOG(logger, "sendAlarmSchedule(callBackFn:pId:cipherKey:)", callBackFn, hidden(pId), platform::redact(cipherKey));
    APP_LOG(logger, "sendAlarmSchedule(callBackFn:pId:cipherKey:)", "sendAlarmSchedule~~ ");
}

void VelmoraViewController::addAlarmScheduleWithCallBackFn(const std::string& callBackFn, const std::string& startDate,
                                                           const std::string& endDate, int64_t count,
                                                           const platform::Json& actionValues, const std::string& pId,
                                                           const std::string& cipherKey) {
    APP_LOG(logger, "addAlarmSchedule(callBackFn:startDate:endDate:count:actionValues:pId:cipherKey:)", callBackFn,
            hidden(startDate), hidden(endDate), count, actionValues.is_array() ? actionValues.size() : 0, hidden(pId),
            platform::redact(cipherKey));
    // The id becomes the database's file name on the next line, so it passes the same check as in
    // sendExecuteDB before anything is opened.
    if (!isPatientFileId(pId)) return;
    auto db = platform::VelmoraDBManager::initWithDataBaseFilename(pId + ".db", cipherKey);
    if (!db) return;
    // Anything other than an array is passed on as "no alarms" (an empty optional), so the
    // database method receives either an array or nothing.
    std::optional<platform::Json> alarms;
    if (actionValues.is_array()) alarms = actionValues;
    std::optional<std::string> errMsg;
    db->insertAlarmTransactionWithData(alarms, startDate, endDate, errMsg);
}

// Answers a message the page should not have sent with an alert to the user. Both arguments go
// only to the log; the page's function is not called.
void VelmoraViewController::invalidFunctionWithFunctionType(const OptText& functionType, const OptText& callBack) {
    APP_LOG(logger, "invalidFunction(functionType:callBack:)", hidden(functionType), logValue(callBack));
    auto& bundle = platform::Bundle::main();
    VelmoraUtil::shared().showCustomAlert(0, std::nullopt,
                                          bundle.localizedString("InvalidFuncMSG", "유효하지 않은 메시지 입니다."),
                                          bundle.localizedString("AlertOK", "확인"), std::nullopt, "iconImage-dalvo");
}

void VelmoraViewController::logoutWithCallBackFn(const std::string& callBackFn) {
    APP_LOG(logger, "logout(callBackFn:)", callBackFn);
    // Cookies and the stored UUID are dealt with before the script goes out, because that script
    // may lead the page straight into its next step. The UUID is overwritten with an empty text,
    // not removed, so readers of the key find "" after a logout.
    platform::HTTPCookieStorage::shared().deleteAll();
    userDefault.set(USER_DEFAULT_KEY::UUID, platform::Json(""));
    sendScript(emptyCallScript(callBackFn), callBackFn, "logout(callBackFn:)");
}

void VelmoraViewController::sendInfomationWithInfoDic(const platform::Json& infoDic) {
    APP_LOG(logger, "sendInfomation(infoDic:)", keysOf(infoDic));
    if (!infoDic.is_object()) return;
    auto it = infoDic.find("patientId");
    // Without a "patientId" the earlier loginPatient stays as it was. When present, the value is
    // stored with the JSON type the page sent, text or number, so readers must allow for both.
    if (it == infoDic.end()) return;
    userDefault.set("loginPatient", *it);
}

void VelmoraViewController::sendBrightnessWithBrightness(const std::string& brightness, bool restore) {
    APP_LOG(logger, "sendBrightness(brightness:restore:)", hidden(brightness), restore);
    auto& screen = platform::Screen::main();
    // A restore ignores the brightness text and takes the value kept under DEVICE_BRIGHTNESS. A
    // missing or non-numeric stored value sets 0.
    if (restore) {
        auto stored = userDefault.object(USER_DEFAULT_KEY::DEVICE_BRIGHTNESS);
        screen.setBrightness(stored && stored->is_number() ? stored->get<double>() : 0);
        return;
    }
    // Text that numberOf cannot read in full leaves the screen as it is: "0.7" sets 0.7, "bright"
    // changes nothing.
    if (auto value = numberOf(brightness)) screen.setBrightness(*value);
}

// The page's function is called only on the path through open() with a completion. A settings URL
// that cannot be opened, or a system before 10.0, ends without an answer.
void VelmoraViewController::openSettingsWithCallBackFn(const OptText& callBackFn) {
    APP_LOG(logger, "openSettings(callBackFn:)", logValue(callBackFn));
    auto& application = platform::Application::shared();
    std::string url = platform::Application::kOpenSettingsUrl;
    if (!application.canOpenURL(url)) return;
    if (!platform::Device::current().systemVersionAtLeast("10.0")) {
        application.openURL(url);
        return;
    }
    // The completion may run after the controller is gone. A weak pointer keeps it from extending
    // the controller's life, and the lock inside skips the answer in that case. The completion
    // ignores its success flag, so the page is told that the attempt ended, not that the screen
    // opened.
    std::weak_ptr<VelmoraViewController> weakSelf = selfPointer();
    application.open(url, platform::Json::object(), [weakSelf, callBackFn](bool) {
        auto self = weakSelf.lock();
        if (self && callBackFn) self->callBackFuncWithDictionary(*callBackFn, platform::Json::object());
    });
}

}  // namespace app
