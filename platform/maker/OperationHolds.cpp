// The table of what each bridge operation may hold, and the count of the calls on their way.
#include "platform/maker/OperationHolds.h"

#include <algorithm>
#include <deque>
#include <map>
#include <mutex>

#include "platform/foundation/ProgramEnd.h"

namespace platform {

namespace {

// The table's byte bounds are written with these two: 64 * kKiB is 65536 bytes and 8 * kMiB is
// 8388608.
constexpr size_t kKiB = 1024;
constexpr size_t kMiB = 1024 * 1024;

using Past = OperationHolds::Past;
// Short forms of the two policies, for the third column of the table. take() reads that column
// only once an operation has reached its atOnce.
constexpr Past R = Past::Refused;
constexpr Past ReplacesOldest = Past::ReplacesOldest;

// A call that runs on the main thread and is done as it returns: the calls on their way are those
// that wait for the main thread (the page's calls decoded elsewhere), a few at most.
constexpr size_t kQuick = 8;
// Texts shared by several rows of the keeps and threads columns. The functions below read neither
// column, so a change of wording alters no behaviour, and a change of behaviour elsewhere has to
// be written here by hand.
constexpr const char* kMain = "main, during the call";
constexpr const char* kAnswer = "main: the answer a turn of the loop later";
constexpr const char* kNothing = "nothing";
// VelmoraUtil shows one alert at a time of all those the pages' calls ask for.
constexpr const char* kPageAlert = "an alert shown: one at a time of all the pages' calls, the others not shown";

// The table is built on the first call, and threads that arrive meanwhile wait until it is
// complete. Nothing changes it afterwards, so it is read without a lock and the Row pointers given
// out by rowOf stay valid.
const std::vector<OperationHolds::Row>& rows() {
    // Columns follow Row's fields: operation, atOnce, past, valueBytes, deadlineSeconds, keeps,
    // threads. So clovaSpeechSynthesisWithText has 1 call on its way, replaced by a newer one,
    // with values up to 16384 bytes and 30 seconds for its requests. Swapping the two numbers or
    // the two texts would still compile. Give each name one row, since rowOf stops at the first
    // match, and an atOnce of at least 1, since take() replaces the oldest call only when there is
    // one.
    static const std::vector<OperationHolds::Row> table = {
        {"sendDeviceTokenWithCallBackFn", kQuick, R, 64 * kKiB, 0, "the device's identifier in the user defaults (fixed)", kAnswer},
        {"goMainWithStrUrl", kQuick, R, 64 * kKiB, 0, "nothing: the main view loads the page", kMain},
        {"showBrowsingUrlWithStrUrl", kQuick, R, 64 * kKiB, 0, "the main page's request, replaced", kMain},
        {"showPopupUrlWithStrUrl", kQuick, R, 1 * kMiB, 0, "the popup's request, replaced; one popup shown", kMain},
        {"showPopupBrowsingUrlWithStrUrl", kQuick, R, 1 * kMiB, 0, "the popup's request, replaced; one popup shown", kMain},
        {"closePopupWithCallbackFn", kQuick, R, 1 * kMiB, 0, kNothing, kAnswer},
        {"closeAndCallbackWithCallbackFn", kQuick, R, 1 * kMiB, 0, kNothing, kAnswer},
        {"executeScreenRotateWithOrientation", kQuick, R, 64 * kKiB, 0, "the rotation flag", kMain},
        {"showSystemBrowsingWithUrlWithStrUrl", kQuick, R, 64 * kKiB, 0, "the opened addresses: the latest 256, 1 MiB", kAnswer},
        {"showOpenMapWithMapInfoDic", kQuick, R, 64 * kKiB, 0, kNothing, kMain},
        {"sendIsInHospitalWithCallBackFn", kQuick, R, 64 * kKiB, 0, kNothing, kAnswer},
        {"sendCurrentAreaWithCallBackFn", kQuick, R, 64 * kKiB, 0, kNothing, kAnswer},
        {"sendRecentMessageWithCallBackFn", kQuick, R, 64 * kKiB, 0, kNothing, kAnswer},
        {"addReservationDatetimeWithDateTime", 2, R, 64 * kKiB, 0,
         "the event editor shown (one); the events the patient saves",
         "a worker of the global queue asks for access, then main shows the editor (the call on its way until then)"},
        {"addIcalWithTitle", 2, R, 64 * kKiB, 0, "the event editor or its alert shown (one); the events the patient saves",
         "a worker of the global queue asks for access, then main shows the editor or the alert (the call on its way "
         "until then)"},
        {"sendExecuteDBWithCallBackFn", kQuick, R, 1 * kMiB, 0,
         "the patient's health rows as the page stores them, in the patient's own encrypted file, one per patient id "
         "(their record: never removed, nor bounded in rows)",
         kMain},
        {"closePopupReturnUrlWithStrUrl", kQuick, R, 64 * kKiB, 0, "the main page's request, replaced", kMain},
        {"sendVelmoraVersionInfoWithCallBackFn", kQuick, R, 64 * kKiB, 0, kNothing, kAnswer},
        {"sendVelmoraVersionInfo2WithCallBackFn", kQuick, R, 64 * kKiB, 0, kNothing, kMain},
        {"sendRecentDomainWithCallBackFn", kQuick, R, 64 * kKiB, 0,
         "the domain (64 KiB at most) and its title in the user defaults, replaced", kAnswer},
        {"managementPaymentWithPaymentType", kQuick, R, 64 * kKiB, 0, kNothing, kMain},
        {"sendRequestPaymentWithCallBackFn", kQuick, R, 64 * kKiB, 0, kNothing, kMain},
        {"requestSpeakOutWithSpeakMessage", kQuick, R, 16 * kKiB, 0,
         "the device's record of the latest 16 utterances, 256 KiB of their texts at most", kMain},
        {"exitVelmora", kQuick, R, 64 * kKiB, 0, kNothing, "main: the program's end"},
        {"textDataShareWithTextData", kQuick, R, 1 * kMiB, 0, "the share sheet shown (one), its text until it goes", kAnswer},
        {"requestAppCheckWithCallBackFn", kQuick, R, 64 * kKiB, 0, "an alert shown (one)", kAnswer},
        {"requestAppInstallWithTarget", kQuick, R, 64 * kKiB, 0, "the opened addresses: the latest 256, 1 MiB", kMain},
        {"sendAppActionWithCallBackFn", kQuick, R, 64 * kKiB, 0, kNothing, kMain},
        {"sendReauthWithCallBackFn", kQuick, R, 64 * kKiB, 0, kNothing, kMain},
        {"sendShadowWithCallBackFn", kQuick, R, 64 * kKiB, 0, kNothing, kMain},
        {"fidoLoginWithCallBackFn", kQuick, R, 64 * kKiB, 0, kNothing, kMain},
        {"snsLoginWithCallBackFn", 2, R, 64 * kKiB, 60,
         "the callback of the latest call, replaced; the Apple sign-in's keychain items, replaced",
         "the provider's sign-in waiting in its application (one each, a newer one replacing it), its client's "
         "completions (a worker of the global queue), the Naver profile on the HTTP session, main (the answer); "
         "the call on its way until the page is answered or the sign-in ends"},
        {"kakaoSignup", 2, R, 64 * kKiB, 60, kNothing,
         "the client's completion on a worker of the global queue, main (its error's line)"},
        {"snsLogoutWithCallBackFn", 2, R, 64 * kKiB, 60, "the callback of the latest call, replaced",
         "main, or the Kakao client's completion on a worker of the global queue, then main (the answer)"},
        {"snsDisconnectWithCallBackFn", 2, R, 64 * kKiB, 60, "the callback of the latest call, replaced",
         "main (the Naver and Google clients' answers), or the Kakao client's completion on a worker of the global "
         "queue, then main (the answer)"},
        {"fidoAuthWithCallBackFn", kQuick, R, 64 * kKiB, 0, kNothing, kMain},
        {"sendAlarmScheduleWithCallBackFn", kQuick, R, 64 * kKiB, 0, kNothing, kMain},
        {"addAlarmScheduleWithCallBackFn", kQuick, R, 64 * kKiB, 0,
         "the patient's latest 512 alarms, 1 MiB, in the patient's own encrypted file (a call adds 512, 256 KiB at most)",
         kMain},
        {"invalidFunctionWithFunctionType", kQuick, R, 64 * kKiB, 0, kPageAlert, kAnswer},
        {"logoutWithCallBackFn", kQuick, R, 64 * kKiB, 0, kNothing, kAnswer},
        {"parkingWithCallBackFn", kQuick, R, 64 * kKiB, 0, kNothing, kMain},
        {"requestOpenAppWithTarget", kQuick, R, 64 * kKiB, 0, "the opened addresses: the latest 256, 1 MiB", kMain},
        {"sendInfomationWithInfoDic", kQuick, R, 64 * kKiB, 0,
         "the patient's sign-in value in the user defaults (64 KiB at most), replaced", kMain},
        {"showHtmlPopupWithHtmlString", kQuick, R, 1 * kMiB, 0, kNothing, kMain},
        {"sendWifiStateWithCallBackFn", kQuick, R, 64 * kKiB, 0, kNothing, kMain},
        {"prescriptionWithInfoDic", kQuick, R, 8 * kMiB, 0, "the opened addresses: the latest 256, 1 MiB",
         "main (the prescriptions' codes read from their images)"},
        {"healthScreeningWithInfoDic", kQuick, R, 1 * kMiB, 0, "the opened addresses: the latest 256, 1 MiB", kMain},
        {"sendBrightnessWithBrightness", kQuick, R, 64 * kKiB, 0, "the brightness to restore", kMain},
        {"openSettingsWithCallBackFn", kQuick, R, 64 * kKiB, 0, "the opened addresses: the latest 256, 1 MiB", kAnswer},
        {"clovaSpeechSynthesisWithText", 1, ReplacesOldest, 16 * kKiB, 30, "the last audio (one, 32 MiB at most)",
         "the HTTP session; the audio plays on main"},
        {"clovaSpeechRecognitionResultWithSuccess", kQuick, R, 64 * kKiB, 0, kNothing, kMain},
        {"showChatbotButtonWithEnable", kQuick, R, 64 * kKiB, 0, "the button's flag", kMain},
        {"sendZORFidoWithCallBackFn", 1, R, 64 * kKiB, 60,
         "the FIDO registration record of each FIDO id and the id registered last; the device's latest 256 "
         "biometric evaluations",
         "the HTTP session (the relying party's token and validation), main (the server's request phase, the "
         "answers), a worker of the global queue (the client, the server's response phase); the call on its way "
         "until the page is answered"},
        {"sendAvailableBioTypesWithFidoId", kQuick, R, 64 * kKiB, 0, kNothing, kAnswer},
        {"sendAvailableBioCertWithType", kQuick, R, 64 * kKiB, 0, "the callback's name, replaced", kMain},
        {"changeBioTypesWithFidoId", kQuick, R, 64 * kKiB, 0,
         "a FIDO registration record for each FIDO id a page names, in the user defaults, never removed (its "
         "registrations and switches; about 3 times the id's bytes)",
         "main, during the call (the user defaults written to disk); the answer a turn of the loop later"},
        {"sendAuthenticatorsWithFidoId", 1, R, 64 * kKiB, 60, kNothing,
         "main, a worker of the global queue (the client's discovery, the server's list); the call on its way "
         "until the page is answered"},
        {"checkFidoLoginWithCallBackFn", 1, R, 64 * kKiB, 60,
         "nothing of its own (it reads the FIDO registration record); the device's latest 256 biometric evaluations",
         "main (the server's request phase, the answers), a worker of the global queue (the client, the server's "
         "response phase), the HTTP session (the relying party's validation); the call on its way until the page "
         "is answered"},
        {"storeHospitalCdWithHospitalCd", kQuick, R, 64 * kKiB, 600,
         "the hospital's code in the user defaults (64 KiB at most), replaced; the arrival detection it starts, "
         "replaced: the wayfinding build's facade and its one resource download (3 transfers at once, 600 s each), the "
         "replaced facade's ended",
         "main; the HTTP session (the resources' version, then their files)"},
        {"removeHospitalCd", kQuick, R, 64 * kKiB, 0,
         "nothing; while the push that launched the program is handled, the login page waiting (one)", kAnswer},
        {"nativeCertificationWithCertType", kQuick, R, 64 * kKiB, 0, kNothing, kMain},
        {"requestGPSLocationWithCallBackFn", kQuick, R, 64 * kKiB, 0, "the callback's name, replaced; one location watch",
         "main: the answer once a position comes"},
        {"fileDownAndSendFaxWithParams", 2, R, 64 * kKiB, 60,
         "the latest 8 documents in Documents/zuridivavid_description/, 4 MiB each at most",
         "the HTTP session (the document written on its thread), a worker of the global queue (the link), main"},
        {"managementPaymentCardWithPaymentType", kQuick, R, 64 * kKiB, 0,
         "the opened addresses: the latest 256, 1 MiB; or an alert shown: one at a time of all the pages' calls",
         "main; an alert a turn of the loop later"},
        {"requestPaymentCertWithCallBackFn", kQuick, R, 64 * kKiB, 0,
         "the payment's callback and action in the user defaults (64 KiB each at most), replaced; the opened "
         "addresses: the latest 256, 1 MiB; or an alert shown: one at a time of all the pages' calls",
         "main; an alert a turn of the loop later"},
        {"requestPaymentWithCallBackFn", kQuick, R, 64 * kKiB, 0, kNothing, kMain},
        {"cancelPaymentWithPaymentType", kQuick, R, 64 * kKiB, 0, kNothing, kMain},
        {"invalidPaymentActionWithPaymentType", kQuick, R, 64 * kKiB, 0, kPageAlert, kAnswer},
    };
    return table;
}

// All that the calls share across threads, guarded by the one mutex. The queues hold weak
// pointers, so counting a call never keeps it alive: it leaves the count when its last outside
// holder lets go, with no call back into this class.
struct State {
    std::mutex mutex;
    // The calls of each operation on their way, oldest first.
    std::map<std::string, std::deque<std::weak_ptr<CallHold>>, std::less<>> onTheirWay;
    // The failure handlers by operation name, one at most for each. The transparent comparison
    // std::less<> lets find() take a string_view without building a string first.
    std::map<std::string, OperationHolds::Refusal, std::less<>> refusals;
    // What addCloser returned. take() registers the closer while this is null, and keeping the
    // result here stops later calls from registering again.
    std::shared_ptr<void> closer;
};

State& state() {
    // Allocated once and never deleted, so a thread that still lets go of a call or asks for a
    // count while static objects are being destroyed finds the mutex and the maps intact.
    static auto* s = new State();
    return *s;
}

// Forgets the calls whose holds are gone.
void prune(std::deque<std::weak_ptr<CallHold>>& calls) {
    // The caller must hold State::mutex. remove_if keeps the order of what remains, so the front
    // is still the oldest call: from A, B, C with B gone, A and C are left in that order.
    calls.erase(std::remove_if(calls.begin(), calls.end(), [](const auto& call) { return call.expired(); }), calls.end());
}

}  // namespace

const std::vector<OperationHolds::Row>& OperationHolds::table() { return rows(); }

// A plain scan with an exact, case-sensitive comparison. The pointer leads into the static table,
// so the caller neither frees it nor needs a lock to read it.
const OperationHolds::Row* OperationHolds::rowOf(std::string_view operation) {
    for (const auto& row : rows())
        if (operation == row.operation) return &row;
    return nullptr;
}

// Checks the bound and enters the new call under one lock, so two threads cannot both take the
// last free place. `why` is written only when the result is null; on success it keeps whatever the
// caller had in it.
std::shared_ptr<CallHold> OperationHolds::take(std::string_view operation, std::string& why) {
    const Row* row = rowOf(operation);
    // A name without a row has no bound to apply, so it is turned down before any queue is made
    // for it, and unknown names cannot make the map grow.
    if (!row) {
        why = "an operation of no row";
        return nullptr;
    }
    State& s = state();
    // Declared ahead of the locked block so that these strong references outlive the lock. Were
    // the last reference to a call dropped inside it, the hold's destruction would run with the
    // mutex held.
    std::vector<std::shared_ptr<CallHold>> replaced;
    std::shared_ptr<CallHold> hold;
    {
        std::lock_guard<std::mutex> lock(s.mutex);
        // Tested and set under the mutex, so when two threads take the first calls at once only
        // one of them registers the closer.
        if (!s.closer) {
            // The program's end ends the calls on their way before it closes their queues.
            s.closer = ProgramEnd::addCloser([](std::chrono::steady_clock::time_point) {
                endAll();
                return true;
            });
        }
        // The first call of an operation creates its empty queue here. The entry stays in the map
        // afterwards, so there is at most one queue for each row of the table.
        auto& calls = s.onTheirWay[std::string(operation)];
        // The queue's size also counts calls that have already finished, because nothing removes
        // them as they end. Without this step, eight finished calls of a kQuick operation would
        // cause the ninth to be refused.
        prune(calls);
        // With atOnce 2 and one call on its way, 1 >= 2 is false and the new call becomes the
        // second; with two on their way the loop is entered and the policy decides. For a
        // replacing operation each pass removes one entry, until there is room for the new call.
        while (calls.size() >= row->atOnce) {
            if (row->past == Past::Refused) {
                // For a row with atOnce 8 this reads "8 are on their way already, its bound". The
                // refused call is not entered in the queue, so it takes no place from later ones.
                why = std::to_string(calls.size()) + " are on their way already, its bound";
                return nullptr;
            }
            // The oldest call may have finished since prune, as its holders let go without taking
            // this mutex. Then lock() gives null and there is nothing to end, but its entry is
            // still removed below.
            if (auto oldest = calls.front().lock()) replaced.push_back(std::move(oldest));
            calls.pop_front();
        }
        hold = std::make_shared<CallHold>(std::string(operation), row->deadlineSeconds);
        // Entered at the back, which keeps the queue oldest first. This happens before the
        // replaced calls are ended, so a count taken in between already includes the new call and
        // no longer the old ones.
        calls.push_back(hold);
    }
    // Ended outside the lock: what ends a call may let its hold go.
    for (auto& call : replaced) call->end();
    // The caller gets the only lasting strong reference. Dropping it at once would free the place
    // again, so it has to be kept for as long as the work runs.
    return hold;
}

bool OperationHolds::valuesFit(std::string_view operation, const std::vector<size_t>& valueSizes, std::string& why) {
    const Row* row = rowOf(operation);
    // An unknown name passes here because there is no bound to compare with; take() is the one
    // that turns it down, with a reason of its own.
    if (!row) return true;
    for (size_t size : valueSizes) {
        // Each value is judged alone, not their sum, and the bound itself still fits: in a 64 KiB
        // row 65536 bytes pass and 65537 do not. An empty list of sizes fits as well.
        if (size <= row->valueBytes) continue;
        // The first value that is too large ends the check, so `why` names that one only, as in "a
        // value of 65537 bytes, more than its 65536". It gives the size and not the value, which
        // keeps the text short.
        why = "a value of " + std::to_string(size) + " bytes, more than its " + std::to_string(row->valueBytes);
        return false;
    }
    return true;
}

size_t OperationHolds::onTheirWay(std::string_view operation) {
    State& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    // Looked up with find rather than operator[], so asking about an operation that has had no
    // call adds no empty queue.
    auto it = s.onTheirWay.find(operation);
    if (it == s.onTheirWay.end()) return 0;
    // Finished calls are removed first, so the size covers only those still held. The number can
    // be out of date as soon as the lock is released; only take() decides on it under the same
    // lock.
    prune(it->second);
    return it->second.size();
}

void OperationHolds::setRefusal(std::string_view operation, Refusal refusal) {
    State& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    // A later handler for the same operation replaces the earlier one. The name is not compared
    // with the table, so a misspelt one is stored without complaint and is simply never found
    // under the right name.
    s.refusals[std::string(operation)] = std::move(refusal);
}

OperationHolds::Refusal OperationHolds::refusalOf(std::string_view operation) {
    State& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    auto it = s.refusals.find(operation);
    // Gives a copy, so the caller can run the handler after the lock is released, and the handler
    // may itself use this class. With no handler the function is empty and must be tested before
    // it is called, as calling an empty std::function throws.
    return it == s.refusals.end() ? nullptr : it->second;
}

void OperationHolds::endAll() {
    // Strong references are gathered under the lock and the calls ended after it is released,
    // because ending a call may run code that comes back here for the same mutex, which is not
    // recursive.
    std::vector<std::shared_ptr<CallHold>> calls;
    {
        State& s = state();
        std::lock_guard<std::mutex> lock(s.mutex);
        for (auto& [operation, onTheirWay] : s.onTheirWay)
            for (auto& call : onTheirWay)
                if (auto held = call.lock()) calls.push_back(std::move(held));
    }
    // The queues are not cleared. A call that has been ended still counts until its last holder
    // lets go, and the next prune then removes its entry.
    for (auto& call : calls) call->end();
}

}  // namespace platform
