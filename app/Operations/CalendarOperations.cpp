// Calendar, sharing and spoken output operations of the page. None answers the page:
// problems are shown as alerts or only logged.
#include <cstdio>

#include "app/Shared/StringExtensions.h"
#include "app/AppDelegate.h"
#include "app/AppLog.h"
#include "app/VelmoraViewController.h"
#include "platform/avfoundation/AVFoundation.h"
#include "platform/eventkit/EventKit.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/CallHold.h"
#include "platform/foundation/DateFormat.h"
#include "platform/foundation/MainQueue.h"
#include "platform/ui/ActivityViewController.h"
#include "platform/ui/Alert.h"

namespace app {
namespace {

// The page writes times in Korea; the event is stored nine hours earlier than the UTC
// moment its "Z" text names (the pages rely on this shift).
constexpr double kPageShiftSeconds = 32400;

// Replaces from left to right and resumes after each inserted text, so a replacement is not
// scanned again: with two spaces turned into one, a run of three spaces ends as two. `from` must
// not be empty, since an empty text is found at every position and the loop would not end.
std::string replaceAll(std::string text, const std::string& from, const std::string& to) {
    size_t at = 0;
    while ((at = text.find(from, at)) != std::string::npos) {
        text.replace(at, from.size(), to);
        at += to.size();
    }
    return text;
}

std::string localized(const std::string& key, const std::string& fallback) {
    return platform::Bundle::main().localizedString(key, fallback);
}

// The refusal text names the application as the settings screen lists it.
std::string calendarRefusedText() {
    // A missing or non-text bundle entry falls back to the generic word for an app. The name is
    // joined into the fallback sentence only; a text found under the key is used as it stands.
    auto name = platform::Bundle::main().object("CFBundleDisplayName");
    std::string display = name && name->is_string() ? name->get<std::string>() : "앱";
    return localized("ReservationNotAllowCalendarMSG",
                     "설정 > " + display +
                         "에서\n 캘린더 접근이 허용되어 있지 않습니다.\n캘린더 사용을 원하시면 접근을 허용해 주세요.");
}

}  // namespace

// The editor is shown from the main queue once the store has answered (on its own queue). The
// page's call is on its way until then: its hold goes with the work, and lets go once the editor
// or the alert is shown or refused, so that the calls waiting for the store's answer and for the
// main thread stay within their row's bound (platform/maker/OperationHolds.h).
static void offerEvent(const std::weak_ptr<VelmoraViewController>& weakSelf,
                       const std::shared_ptr<platform::EventStore>& store, platform::Event event,
                       std::shared_ptr<platform::CallHold> hold) {
    // Both callers come here only after access was granted, and the calendar is asked for at that
    // point rather than when the event is built. `event` is this function's own copy, so the
    // caller's stays unchanged.
    event.calendar = store->defaultCalendarForNewEvents();
    // The task keeps the store alive but not the controller: if the screen has gone by the time it
    // runs, no editor is shown and the hold is released with the task.
    platform::dispatchMain([weakSelf, store, event, hold = std::move(hold)] {
        auto self = weakSelf.lock();
        if (!self) return;
        auto editor = std::make_shared<platform::EventEditViewController>();
        editor->event = event;
        // The editor must work on the same store that supplied the event's calendar, as EventKit
        // objects belong to the store they came from.
        editor->eventStore = store;
        editor->editViewDelegate = std::weak_ptr<platform::EventEditViewDelegate>(self);
        self->present(editor, true);
    });
}

// Offers an appointment as a prefilled event in the system editor. The text is first normalised,
// then parsed, and only a readable date leads to the access request.
void VelmoraViewController::addReservationDatetimeWithDateTime(const std::string& dateTime, const std::string& deptName,
                                                               const std::string& doctorName,
                                                               const std::string& hospitalName) {
    APP_LOG(logger, "addReservationDatetime(dateTime:deptName:doctorName:hospitalName:)", hidden(dateTime), hidden(deptName), hidden(doctorName), hidden(hospitalName));
    // Dashes standing for an unknown hour or minute become zeros: "2024-05-01 --:--" turns into
    // "2024-05-01 00:00". The single dashes of the date don't match.
    std::string text = replaceAll(dateTime, "--", "00");
    if (text.find("  ") != std::string::npos) text = replaceAll(text, "  ", " ");
    text = trimmed(text);
    auto moment = platform::DateFormatter("yyyy-MM-dd HH:mm").parse(text);
    if (!moment) {
        // No answer channel and no alert of its own: the patient is offered nothing.
        APP_LOG(logger, "addReservationDatetime(dateTime:deptName:doctorName:hospitalName:)", "unreadable date");
        return;
    }
    auto store = std::make_shared<platform::EventStore>();
    std::weak_ptr<VelmoraViewController> weakSelf = selfPointer();
    auto log = logger;
    const double at = *moment;
    // The hold is taken while the page's call is still being handled, because the answer arrives
    // later. The logger is captured by itself so that a refusal can be logged even when the
    // controller is gone.
    store->requestAccessToEvents([weakSelf, store, log, at, hold = platform::CallHold::current()](
                                     bool granted, const std::optional<std::string>&) {
        if (!granted) {
            // A refusal ends here with a log entry, whereas addIcalWithTitle also shows it to the
            // user.
            APP_LOG(log, "addReservationDatetime(dateTime:deptName:doctorName:hospitalName:)", calendarRefusedText());
            return;
        }
        auto display = applicationDisplayName();
        const std::string reservation = localized("Reservation", "예약");
        platform::Event event;
        event.title = display ? *display + " " + reservation : reservation;
        event.location = display.value_or("");
        // Start and end are the same moment, giving an event of no length. Unlike
        // addIcalWithTitle, the parsed time is used without kPageShiftSeconds.
        event.startDate = at;
        event.endDate = at;
        offerEvent(weakSelf, store, std::move(event), hold);
    });
}

// Offers an event with the page's own title, note, place and times. Unreadable times end in an
// alert before calendar access is requested; otherwise the store's answer leads to the editor or
// to a refusal alert.
void VelmoraViewController::addIcalWithTitle(const std::string& title, const std::string& note,
                                             const std::string& dtStart, const std::string& dtEnd,
                                             const std::string& location) {
    APP_LOG(logger, "addIcal(title:note:dtStart:dtEnd:location:)", hidden(title), hidden(note), hidden(dtStart), hidden(dtEnd), hidden(location));
    auto compact = [](const std::string& text) {
        std::string out;
        for (char c : text)
            if (c != ':' && c != '-') out += c;
        return out;
    };
    const std::string start = compact(dtStart);
    const std::string end = compact(dtEnd);
    std::optional<double> startDate, endDate;
    // Sixteen characters is the compacted form of a UTC time: "2024-05-01T09:30:00Z" becomes
    // "20240501T093000Z". A numeric offset such as "+0900" makes it twenty, so it is treated as
    // unreadable. One bad time rejects both.
    if (start.size() == 16 && end.size() == 16) {
        platform::DateFormatter formatter("yyyyMMdd'T'HHmmssZ");
        startDate = formatter.parse(start);
        endDate = formatter.parse(end);
    }
    std::weak_ptr<VelmoraViewController> weakSelf = selfPointer();
    // Taken before the paths divide, since the error alert and the access request both finish
    // after this method has returned.
    auto hold = platform::CallHold::current();
    if (!startDate || !endDate) {
        platform::dispatchMain([weakSelf, hold] {
            auto self = weakSelf.lock();
            if (!self) return;
            auto alert = platform::AlertController::make("일정등록 오류",
                                                         "일정등록 중 오류가 발생하였습니다. \n관리자에게 문의하세요!");
            alert->addAction(platform::AlertAction::make(localized("AlertOK", "확인"), platform::AlertAction::Style::Cancel));
            self->present(alert, true);
        });
        return;
    }
    platform::Event event;
    event.title = title;
    event.location = location;
    event.notes = note;
    // For example, "09:30:00Z" is stored as 00:30 UTC, which a calendar in Korea shows as 09:30.
    // Both ends move equally, so the duration is kept.
    event.startDate = *startDate - kPageShiftSeconds;
    event.endDate = *endDate - kPageShiftSeconds;
    auto store = std::make_shared<platform::EventStore>();
    auto log = logger;
    store->requestAccessToEvents([weakSelf, store, log, event, hold](bool granted, const std::optional<std::string>&) {
        if (granted) {
            offerEvent(weakSelf, store, event, hold);
            return;
        }
        const std::string refused = calendarRefusedText();
        APP_LOG(log, "addIcal(title:note:dtStart:dtEnd:location:)", refused);
        platform::dispatchMain([weakSelf, refused, hold] {
            auto self = weakSelf.lock();
            if (!self) return;
            auto alert = platform::AlertController::make(refused, std::nullopt);
            alert->addAction(platform::AlertAction::make(localized("AlertOK", "확인"), platform::AlertAction::Style::Default));
            // The settings button holds the alert's single cancel role, while the plain button
            // merely closes the alert.
            alert->addAction(platform::AlertAction::make(localized("AlertSetting", "설정"), platform::AlertAction::Style::Cancel,
                                                         [weakSelf](platform::AlertAction&) {
                                                             // The controller is looked up again because the
                                                             // button may be tapped long after the alert was
                                                             // built. No callback name is passed.
                                                             if (auto owner = weakSelf.lock())
                                                                 owner->openSettingsWithCallBackFn(std::nullopt);
                                                         }));
            self->present(alert, true);
        });
    });
}

void VelmoraViewController::requestSpeakOutWithSpeakMessage(const std::string& speakMessage) {
    APP_LOG(logger, "requestSpeakOut(speakMessage:)", hidden(speakMessage));
    // Each request speaks on its own synthesiser; earlier speech goes on.
    auto synthesizer = std::make_shared<platform::SpeechSynthesizer>();
    platform::SpeechUtterance utterance;
    utterance.text = speakMessage;
    utterance.rate = 0.5;
    synthesizer->speak(utterance);
}

void VelmoraViewController::textDataShareWithTextData(const std::string& textData) {
    APP_LOG(logger, "textDataShare(textData:)", hidden(textData));
    std::weak_ptr<VelmoraViewController> weakSelf = selfPointer();
    // The text is captured by copy, as the caller's reference may be gone when the main queue runs
    // the task.
    platform::dispatchMain([weakSelf, textData] {
        auto self = weakSelf.lock();
        if (!self) return;
        auto sheet = std::make_shared<platform::ActivityViewController>(std::vector<platform::Json>{textData});
        // On an iPad the share sheet appears as a popover and needs a view to anchor to; UIKit
        // raises an exception without one.
        sheet->sourceView = self->view();
        self->present(sheet, true);
    });
}

}  // namespace app
