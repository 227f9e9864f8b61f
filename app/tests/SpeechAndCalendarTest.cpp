#include <gtest/gtest.h>
#include <httplib.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <mutex>
#include <thread>

#include "app/Speech/ListenViewController.h"
#include "app/tests/AppTestFixture.h"
#include "platform/avfoundation/AVFoundation.h"
#include "platform/eventkit/EventKit.h"
#include "platform/foundation/DateFormat.h"
#include "platform/foundation/Settings.h"
#include "platform/maker/OperationHolds.h"
#include "platform/maker/VelmoraCustomAlerview.h"
#include "platform/speech/SpeechRecognizer.h"
#include "platform/ui/ActivityViewController.h"
#include "platform/ui/Alert.h"
#include "platform/ui/ContainerControllers.h"
#include "platform/ui/GestureRecognizer.h"
#include "platform/testing/TestServer.h"

namespace app::testing {
namespace {

// One MPEG audio frame header and padding: what the player accepts as audio.
const platform::Bytes kAudio{0xFF, 0xFB, 0x90, 0x64, 0, 0, 0, 0, 0, 0, 0, 0};

class SpeechAndCalendarTest : public AppTest {
protected:
    void SetUp() override {
        AppTest::SetUp();
        resetStandIns();
        platform::TimeZone::setDefault(platform::TimeZone::named("Asia/Seoul"));
    }
    void TearDown() override {
        // Resetting here as well as in SetUp keeps granted access, saved events or a muted device
        // from leaking into tests that use other fixtures.
        resetStandIns();
        // Passing nullopt takes back the zone set in SetUp.
        platform::TimeZone::setDefault(std::nullopt);
        AppTest::TearDown();
    }
    static void resetStandIns() {
        platform::EventStore::resetForTesting();
        platform::SpeechSynthesizer::resetForTesting();
        platform::AudioPlayer::resetForTesting();
        platform::AudioSession::resetForTesting();
        platform::SilentSwitchDetector::resetForTesting();
    }

    // Launches the app and empties the web view's journal, so that scripts() later reports what
    // the test caused and not what the launch evaluated.
    std::shared_ptr<VelmoraViewController> launched() {
        EXPECT_TRUE(launch());
        auto controller = mainController();
        controller->wvMain.lock()->clearJournal();
        return controller;
    }

    // The store answers on its own queue; the editor or alert follows on main.
    std::shared_ptr<platform::ViewController> waitForPresented(const std::shared_ptr<VelmoraViewController>& c) {
        // The wait is bounded: if nothing is ever presented, the result is null, and callers must
        // check it before use.
        platform::MainQueue::shared().runUntil([&] { return c->presentedViewController() != nullptr; }, 60);
        pump();
        return c->presentedViewController();
    }

    // Gives the instant in seconds, comparable with an event's startDate. The parse result is
    // dereferenced unchecked, so pass well-formed "yyyy-MM-dd HH:mm" text only.
    static double utc(const std::string& text) {
        return *platform::DateFormatter("yyyy-MM-dd HH:mm", platform::TimeZone::utc()).parse(text);
    }

    // Takes the scripts evaluated since the last call and clears them, so two calls in a row never
    // report the same script twice. It pumps first because results reach the page through the main
    // queue.
    std::vector<std::string> scripts(const std::shared_ptr<VelmoraViewController>& controller) {
        pump();
        auto all = controller->wvMain.lock()->evaluatedScripts();
        controller->wvMain.lock()->clearJournal();
        return all;
    }
};

// A reservation has a start but no length, so the event must start and end at the same instant.
// Department, doctor and hospital are passed in, yet the title and location expected here are
// fixed texts.
TEST_F(SpeechAndCalendarTest, ReservationBecomesAOneMomentEventInTheEditor) {
    struct Case {
        const char* text;
        const char* expected;  // Seoul time
    };
    // A time of "--:--" counts as midnight, and surrounding or doubled blanks and a trailing
    // newline do not stop the text from being read.
    for (const Case& c : {Case{"2021-03-04 --:--", "2021-03-04 00:00"}, Case{" 2021-03-04  10:30\n", "2021-03-04 10:30"}}) {
        SCOPED_TRACE(c.text);
        auto controller = launched();
        platform::EventStore::setAccessGranted(true);
        controller->addReservationDatetimeWithDateTime(c.text, "내과", "김의사", "병원");
        auto editor = std::dynamic_pointer_cast<platform::EventEditViewController>(waitForPresented(controller));
        ASSERT_TRUE(editor);
        ASSERT_TRUE(editor->event);
        // The text is Seoul time, so its UTC instant is nine hours earlier: "2021-03-04 10:30"
        // becomes 01:30 UTC the same day, and midnight becomes 15:00 UTC on 2021-03-03.
        const double at = utc(c.expected) - 9 * 3600;
        EXPECT_EQ(editor->event->startDate, at);
        EXPECT_EQ(editor->event->endDate, at);
        EXPECT_EQ(editor->event->title, "벨모라달보 예약");
        EXPECT_EQ(editor->event->location, "벨모라달보");
        EXPECT_TRUE(editor->event->calendar.has_value());
        // Saving stores the event and the controller closes the editor.
        EXPECT_TRUE(editor->finish(platform::EventEditViewAction::Saved));
        pump();
        EXPECT_EQ(controller->presentedViewController(), nullptr);
        EXPECT_EQ(platform::EventStore::savedEvents().size(), 1u);
        delegate.reset();
        pump();
        resetStandIns();
    }
}

// Two silent endings: access refused after the store was asked, and a date that cannot be read,
// for which the store is not asked at all.
TEST_F(SpeechAndCalendarTest, RefusedOrUnreadableReservationShowsNothing) {
    auto controller = launched();
    controller->addReservationDatetimeWithDateTime("2021-03-04 10:30", "", "", "");
    // Access has not been granted since the reset, so this request is refused. Its count shows
    // when the store was asked, not when the refusal was handled.
    platform::MainQueue::shared().runUntil([] { return platform::EventStore::accessRequests() == 1; }, 60);
    // A refusal leaves nothing visible to wait for. Yielding and pumping several times gives the
    // answer's thread a chance to finish, so that a wrongly shown alert would be seen by the
    // checks below.
    for (int i = 0; i < 20; ++i) {
        std::this_thread::yield();
        pump();
    }
    EXPECT_EQ(controller->presentedViewController(), nullptr);
    EXPECT_TRUE(platform::VelmoraCustomAlerview::shownAlerts().empty());

    platform::EventStore::setAccessGranted(true);
    controller->addReservationDatetimeWithDateTime("내일 오후", "", "", "");
    pump();
    // Still 1, the request of the first call: the unreadable date ended the second call before
    // access was requested, even though it would now be granted.
    EXPECT_EQ(platform::EventStore::accessRequests(), 1);
    EXPECT_EQ(controller->presentedViewController(), nullptr);
}

// Here 09:30Z must be stored as 00:30 UTC, which a Seoul calendar displays as 09:30. The digits
// sent by the page are thus what the user sees, despite the Z.
TEST_F(SpeechAndCalendarTest, IcalReadsZAsUtcAndStoresNineHoursEarlier) {
    auto controller = launched();
    platform::EventStore::setAccessGranted(true);
    controller->addIcalWithTitle("진료", "메모", "2021-03-04T09:30:00Z", "2021-03-04T10:00:00Z", "본관");
    auto editor = std::dynamic_pointer_cast<platform::EventEditViewController>(waitForPresented(controller));
    // Both parts are needed: the cast gives null for any other screen, such as the alert shown on
    // refusal, and the event is dereferenced below.
    ASSERT_TRUE(editor && editor->event);
    EXPECT_EQ(editor->event->startDate, utc("2021-03-04 00:30"));
    EXPECT_EQ(editor->event->endDate, utc("2021-03-04 01:00"));
    EXPECT_EQ(editor->event->title, "진료");
    EXPECT_EQ(editor->event->notes, "메모");
    EXPECT_EQ(editor->event->location, "본관");
    // Cancelling closes it as well.
    editor->finish(platform::EventEditViewAction::Canceled);
    pump();
    EXPECT_EQ(controller->presentedViewController(), nullptr);
    // Cancelling closes the editor exactly as saving does, so the empty store is what tells the
    // two endings apart.
    EXPECT_TRUE(platform::EventStore::savedEvents().empty());
}

// The first start lacks the seconds and the Z; the second has the right shape but impossible
// values (month 13, day 44, hour 99). Both must end in the same alert.
TEST_F(SpeechAndCalendarTest, IcalWithAWrongTimeShowsTheErrorWithoutAskingForAccess) {
    auto controller = launched();
    for (const char* start : {"2021-03-04T09:30", "2021-13-44T99:30:00Z"}) {
        SCOPED_TRACE(start);
        controller->addIcalWithTitle("t", "n", start, "2021-03-04T10:00:00Z", "l");
        pump();
        auto alert = std::dynamic_pointer_cast<platform::AlertController>(controller->presentedViewController());
        ASSERT_TRUE(alert);
        EXPECT_EQ(alert->alertTitle(), "일정등록 오류");
        EXPECT_EQ(alert->message(), "일정등록 중 오류가 발생하였습니다. \n관리자에게 문의하세요!");
        EXPECT_EQ(alert->actionTitles(), std::vector<std::string>{"확인"});
        EXPECT_EQ(alert->actions()[0]->style(), platform::AlertAction::Style::Cancel);
        // The alert has to be closed before the next pass, otherwise the presented controller
        // found there could be this one.
        alert->tapAction("확인");
        pump();
    }
    // Checked after both passes: the times are examined before the store is involved, so a wrong
    // one never triggers a permission prompt.
    EXPECT_EQ(platform::EventStore::accessRequests(), 0);
}

// Unlike a refused reservation, which stays silent, a refused iCal event explains itself and
// offers a way to the settings.
TEST_F(SpeechAndCalendarTest, IcalRefusedOffersTheSettingsScreen) {
    auto controller = launched();
    controller->addIcalWithTitle("t", "n", "2021-03-04T09:30:00Z", "2021-03-04T10:00:00Z", "l");
    auto alert = std::dynamic_pointer_cast<platform::AlertController>(waitForPresented(controller));
    ASSERT_TRUE(alert);
    EXPECT_EQ(alert->alertTitle(), "설정 > 벨모라달보에서\n 캘린더 접근이 허용되어 있지 않습니다.\n캘린더 사용을 원하시면 접근을 허용해 주세요.");
    // The whole explanation is in the title, so there must be no message at all, not merely an
    // empty one.
    EXPECT_FALSE(alert->message().has_value());
    EXPECT_EQ(alert->actionTitles(), (std::vector<std::string>{"확인", "설정"}));
    // The Cancel style belongs to the second button, the one that opens the settings, and not to
    // the confirm button.
    EXPECT_EQ(alert->actions()[1]->style(), platform::AlertAction::Style::Cancel);
    alert->tapAction("설정");
    pump();
    auto opened = platform::Application::shared().openedUrls();
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_EQ(opened[0].url, platform::Application::kOpenSettingsUrl);
}

// A calendar call waits for the store's answer on its worker, then for the main thread: it is on
// its way until its editor or alert is shown (or refused), so that a page calling in a loop has
// two waiting at most and its further calls call nothing.
TEST_F(SpeechAndCalendarTest, CalendarCallsAreOnTheirWayUntilTheirEditorOrAlertIsShown) {
    struct Case {
        const char* name;
        const char* operation;
        std::string call;
        bool granted;
    };
    // The values are percent-encoded as in a page's URL: %20 is the blank and %3A the colon, so
    // the date reads "2021-03-04 10:30".
    const std::string reservation =
        "jscall://addReservationDatetimeWithDateTime?dateTime=2021-03-04%2010%3A30&deptName=&doctorName=&hospitalName=";
    // dtStart comes last with no value, so that each case can append its own start time.
    const std::string ical = "jscall://addIcalWithTitle?title=t&note=n&dtEnd=2021-03-04T10%3A00%3A00Z&location=l&dtStart=";
    const Case cases[] = {
        {"reservation", "addReservationDatetimeWithDateTime", reservation, true},
        {"event", "addIcalWithTitle", ical + "2021-03-04T09%3A30%3A00Z", true},
        {"event refused", "addIcalWithTitle", ical + "2021-03-04T09%3A30%3A00Z", false},
        {"event with a wrong time", "addIcalWithTitle", ical + "2021-03-04T09%3A30", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto controller = launched();
        platform::EventStore::setAccessGranted(c.granted);
        std::vector<bool> taken;
        // The main queue is not pumped between these calls, so none of them can reach its editor
        // or alert. The first two occupy both places and the other three are turned away.
        for (int i = 0; i < 5; ++i) taken.push_back(controller->messageProcessor->handleUrl(c.call));
        EXPECT_EQ(taken, (std::vector<bool>{true, true, false, false, false}));
        EXPECT_EQ(platform::OperationHolds::onTheirWay(c.operation), 2u);
        ASSERT_NE(waitForPresented(controller), nullptr);
        // Both accepted calls have to give back their place, although a single screen is checked.
        // A place that was never released would block later calls for good.
        EXPECT_TRUE(main().runUntil([&] { return platform::OperationHolds::onTheirWay(c.operation) == 0; }, 60));
        // Shown, the call is done: the next one is taken.
        controller->presentedViewController()->dismiss(false);
        pump();
        EXPECT_TRUE(controller->messageProcessor->handleUrl(c.call));
        ASSERT_NE(waitForPresented(controller), nullptr);
        TearDown();
        SetUp();
    }
}

TEST_F(SpeechAndCalendarTest, ShareSheetHoldsTheOneTextAndEachSpeechHasItsOwnSynthesiser) {
    auto controller = launched();
    controller->textDataShareWithTextData("진료 예약 안내");
    pump();
    auto sheet = std::dynamic_pointer_cast<platform::ActivityViewController>(controller->presentedViewController());
    ASSERT_TRUE(sheet);
    EXPECT_EQ(sheet->activityItems(), std::vector<platform::Json>{"진료 예약 안내"});

    // Two calls in a row without waiting: both texts must be recorded in order, the second neither
    // replacing nor cutting off the first.
    controller->requestSpeakOutWithSpeakMessage("하나");
    controller->requestSpeakOutWithSpeakMessage("둘");
    auto spoken = platform::SpeechSynthesizer::spoken();
    ASSERT_EQ(spoken.size(), 2u);
    EXPECT_EQ(spoken[0].utterance.text, "하나");
    EXPECT_EQ(spoken[1].utterance.text, "둘");
    for (const auto& s : spoken) {
        EXPECT_EQ(s.utterance.rate, 0.5);
        // No voice is set on the utterance, so the choice is left to the platform.
        EXPECT_FALSE(s.utterance.voice.has_value());
    }
    EXPECT_NE(spoken[0].synthesizer, spoken[1].synthesizer);
}

// --- Cloud speech player ---

class SpeechPlayerTest : public SpeechAndCalendarTest {
protected:
    // Starts the local speech service and points the app at it. The server must come first,
    // because the host setting contains the port it was given.
    void SetUp() override {
        SpeechAndCalendarTest::SetUp();
        server.Post("/voice/v1/tts", [this](const httplib::Request& req, httplib::Response& res) {
            // The handler runs on the server's thread while the test reads the list from its own,
            // so access to requests is locked on both sides.
            std::lock_guard lock(mutex);
            requests.push_back(req);
            // The request is recorded before this branch, so a failing answer still counts in
            // requestCount(), which speak() relies on.
            if (status != 200) {
                res.status = status;
                return;
            }
            res.set_content(std::string(kAudio.begin(), kAudio.end()), "audio/mpeg");
        });
        port = platform::testing::startTestServer(server, loop);
        EXPECT_GT(port, 0);
        auto& settings = platform::EditionSettings::shared();
        settings.set(kSpeechHostKey, "http://127.0.0.1:" + std::to_string(port));
        settings.set(AppConfig::kSpeechApiKeyIdKey, "key-id-1");
        settings.set(AppConfig::kSpeechApiKeyKey, "key-secret-1");
        AppConfig::resetForTesting();
    }
    void TearDown() override {
        loop.stop();
        SpeechAndCalendarTest::TearDown();
    }

    size_t requestCount() {
        std::lock_guard lock(mutex);
        return requests.size();
    }
    // Sends one request and waits for the service's answer to be handled.
    void speak(const std::shared_ptr<VelmoraViewController>& controller, const std::string& voice, int64_t speed,
               const std::string& text) {
        // The count and the latest player are noted before the call, since a quick answer could
        // otherwise arrive unnoticed.
        size_t before = requestCount();
        auto player = platform::AudioPlayer::latest();
        controller->clovaSpeechSynthesisWithText(text, voice, speed, std::nullopt);
        // With status 200 the recorded request is not enough: the audio still has to come back and
        // be handled, which shows as a new latest player. With any other status no player will
        // come, so the request alone ends the wait.
        platform::MainQueue::shared().runUntil([&] {
            return requestCount() > before && (status != 200 || platform::AudioPlayer::latest() != player);
        }, 60);
        // A failed answer leaves no mark to wait for, so its handling is given several turns on
        // the main queue instead.
        for (int i = 0; i < 20 && status != 200; ++i) {
            std::this_thread::yield();
            pump();
        }
        pump();
    }

    httplib::Server server;
    // Declared after the server it drives, and therefore destroyed before it.
    platform::LocalServerLoop loop;
    int port = 0;
    // Guards requests, which the server's thread appends to.
    std::mutex mutex;
    std::vector<httplib::Request> requests;
    // The status of the service's next answers. Anything but 200 is sent without a body.
    int status = 200;
};

// Checks the exact form body, so the order of the fields and their encoding are part of what is
// pinned down.
TEST_F(SpeechPlayerTest, RequestCarriesTheKeysAndKeepsVoiceAndSpeedWithinRange) {
    auto controller = launched();
    struct Case {
        const char* voice;
        int64_t speed;
        const char* text;
        const char* body;
    };
    // A speed outside -5 to 5 becomes 0 rather than the nearest limit: 7 and -6 both give 0, while
    // -5 and 5 pass. An unknown voice falls back to hana. A blank is sent as %20, and & and = are
    // escaped so that the text cannot split the form.
    const Case cases[] = {
        {"dojun", 7, "안녕 하세요", "speaker=dojun&speed=0&text=%EC%95%88%EB%85%95%20%ED%95%98%EC%84%B8%EC%9A%94"},
        {"someone", -5, "a&b=c", "speaker=hana&speed=-5&text=a%26b%3Dc"},
        {"hana", 5, "", "speaker=hana&speed=5&text="},
        {"hana", -6, "x", "speaker=hana&speed=0&text=x"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.body);
        speak(controller, c.voice, c.speed, c.text);
        // Held to the end of the pass because req refers into the vector. It is released before
        // the next speak(), which locks the same non-recursive mutex.
        std::lock_guard lock(mutex);
        ASSERT_FALSE(requests.empty());
        const auto& req = requests.back();
        EXPECT_EQ(req.body, c.body);
        EXPECT_EQ(req.get_header_value("X-NCP-APIGW-API-KEY-ID"), "key-id-1");
        EXPECT_EQ(req.get_header_value("X-NCP-APIGW-API-KEY"), "key-secret-1");
        EXPECT_EQ(req.get_header_value("Content-Type"), "application/x-www-form-urlencoded");
    }
    // The panel is the controller's top view after each call.
    EXPECT_EQ(controller->view()->subviews().back(), controller->speechSynthesis);
}

// Follows the panel through a failed request, a good one, an unreadable answer and a page change.
// Each step builds on the state left by the one before.
TEST_F(SpeechPlayerTest, PanelShowsOnlyWhenAudioArrivedAndPlays) {
    auto controller = launched();
    auto& panel = *controller->speechSynthesis;
    status = 500;
    speak(controller, "hana", 0, "실패");
    EXPECT_TRUE(panel.speakerBackImage->isHidden());
    EXPECT_FALSE(panel.audio);

    status = 200;
    speak(controller, "hana", 0, "성공");
    ASSERT_TRUE(panel.audio);
    EXPECT_TRUE(panel.audio->isPlaying());
    EXPECT_FALSE(panel.speakerBackImage->isHidden());
    EXPECT_TRUE(panel.speakerImage->isAnimating());
    EXPECT_TRUE(panel.pauseImage->isHidden());

    // Audio the player cannot read leaves the panel shown without a new player.
    auto player = panel.audio;
    // Handed straight to the handler: a status of 200 whose body is text, so the failure has to be
    // noticed when the audio is opened, not from the status.
    platform::HttpResponse garbage;
    garbage.status = 200;
    garbage.body = {'<', 'h', 't', 'm', 'l', '>'};
    panel.handleResponse(garbage);
    EXPECT_EQ(panel.audio, player);
    EXPECT_FALSE(panel.speakerBackImage->isHidden());

    // A new page stops it and hides the panel.
    engineOf(controller)->navigate("https://portal.velmoradalvo.example/mobile/main");
    pump();
    EXPECT_FALSE(panel.audio->isPlaying());
    EXPECT_TRUE(panel.speakerBackImage->isHidden());
}

// With a 10 s audio the clock runs 1.5 s of playing, 3 s of pause and 9 s of playing. The pause
// must not count towards the position.
TEST_F(SpeechPlayerTest, PauseThenResumeContinuesFromThePausedPosition) {
    auto controller = launched();
    auto& panel = *controller->speechSynthesis;
    speak(controller, "hana", 0, "길게");
    ASSERT_TRUE(panel.audio);
    panel.audio->setDuration(10);
    panel.audio->setCurrentTime(0);
    advance(1.5);
    ASSERT_TRUE(panel.speakerImage->gestureRecognizers().front()->fire());
    EXPECT_FALSE(panel.audio->isPlaying());
    EXPECT_TRUE(panel.speakerImage->isHidden());
    EXPECT_FALSE(panel.pauseImage->isHidden());
    EXPECT_DOUBLE_EQ(*panel.currentTime, 1.5);
    // Time passing while paused leaves the position alone, so resuming starts at 1.5 and not at
    // 4.5.
    advance(3);
    ASSERT_TRUE(panel.pauseImage->gestureRecognizers().front()->fire());
    EXPECT_TRUE(panel.audio->isPlaying());
    EXPECT_DOUBLE_EQ(panel.audio->currentTime(), 1.5);
    EXPECT_FALSE(panel.speakerImage->isHidden());
    EXPECT_TRUE(panel.pauseImage->isHidden());
    // Playing to the end hides the panel and pauses the detector.
    advance(9);
    EXPECT_FALSE(panel.audio->isPlaying());
    EXPECT_TRUE(panel.speakerBackImage->isHidden());
    EXPECT_TRUE(platform::SilentSwitchDetector::shared().isPaused());
}

// Volume zero and the silent switch are separate causes with the same result: the audio stops and
// a single alert appears.
TEST_F(SpeechPlayerTest, MutedDeviceStopsSpeechAndAsksOnce) {
    for (bool byVolume : {false, true}) {
        SCOPED_TRACE(byVolume ? "volume 0" : "silent switch");
        auto controller = launched();
        auto& panel = *controller->speechSynthesis;
        auto& detector = platform::SilentSwitchDetector::shared();
        speak(controller, "hana", 0, "소리");
        ASSERT_TRUE(panel.audio && panel.audio->isPlaying());
        // Longer than all the steps below together (6.5 s), so the audio cannot end by itself and
        // pause the detector for another reason.
        panel.audio->setDuration(60);
        if (byVolume)
            platform::AudioSession::shared().setOutputVolume(0);
        else
            detector.setMuted(true);
        // Counts the alerts with the volume tag among those currently shown, and checks their text
        // on the way.
        auto volumeAlerts = [] {
            int n = 0;
            for (const auto& alert : platform::VelmoraCustomAlerview::shownAlerts())
                if (alert->tag() == SpeechSynthesis::kVolumeAlertTag) {
                    EXPECT_EQ(alert->message(), "음소거되어 있거나 매너모드 입니다. 확인 후 이용해 주세요.");
                    ++n;
                }
            return n;
        };
        // One check interval: the detector's first check finds the device muted while the audio
        // plays.
        advance(1.0);
        pump();
        EXPECT_FALSE(panel.audio->isPlaying());
        EXPECT_TRUE(panel.speakerBackImage->isHidden());
        EXPECT_EQ(volumeAlerts(), 1);
        EXPECT_TRUE(detector.isPaused());  // stopping a playing player pauses the checks
        // The button resumes them.
        auto alerts = platform::VelmoraCustomAlerview::shownAlerts();
        ASSERT_EQ(alerts.size(), 1u);
        alerts[0]->pressButton(1);
        pump();
        EXPECT_FALSE(detector.isPaused());
        // Past the request's own pause (+2 s) and resume (+5 s): a muted check asks no more.
        advance(4.5);
        pump();
        // Taken after the request's own timers are past, so the next second contains one ordinary
        // check and nothing else.
        int checks = detector.checks();
        advance(1.0);
        pump();
        EXPECT_EQ(detector.checks(), checks + 1);
        // The pressed alert is gone and the device is still muted. With nothing playing any more,
        // the check must not raise a second alert.
        EXPECT_EQ(volumeAlerts(), 0);
        delegate.reset();
        pump();
        resetStandIns();
    }
}

// The request's own pause and resume, on the manual clock. The service's answer comes on a
// thread of its own: it is awaited before the clock moves, and its audio made long, so that
// the end of a short audio (which pauses the checks too) cannot fall among the steps.
TEST_F(SpeechPlayerTest, DetectorPausesAtTwoSecondsAndResumesAtFive) {
    auto controller = launched();
    auto& detector = platform::SilentSwitchDetector::shared();
    speak(controller, "hana", 0, "t");
    auto& panel = *controller->speechSynthesis;
    ASSERT_TRUE(panel.audio && panel.audio->isPlaying());
    panel.audio->setDuration(60);
    EXPECT_TRUE(detector.isConfigured());
    EXPECT_EQ(detector.checkInterval(), 1.0);
    advance(1.9);
    EXPECT_FALSE(detector.isPaused());
    advance(0.2);
    EXPECT_TRUE(detector.isPaused());
    int checks = detector.checks();
    advance(2.8);
    // An unchanged count shows that the pause really stops the checks, not just that the flag is
    // set.
    EXPECT_EQ(detector.checks(), checks);
    advance(0.2);
    EXPECT_FALSE(detector.isPaused());
    // Not muted: the checks go on without stopping anything.
    advance(1.0);
    EXPECT_GT(detector.checks(), checks);
    EXPECT_TRUE(panel.audio->isPlaying());
    EXPECT_TRUE(platform::VelmoraCustomAlerview::shownAlerts().empty());
}

// A speech host that takes every connection and never answers: what each connection brought so
// far, and whether the program has closed it.
class SilentSpeechHost {
public:
    // Listens on the loopback address at a port the system picks, because sin_port stays 0. If any
    // step fails, the constructor returns early with port still 0 and no thread, which the test
    // detects through port.
    SilentSpeechHost() {
        listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            ::listen(listener_, 64) != 0 || ::pipe2(stop_, O_CLOEXEC) != 0)
            return;
        // Reads back the port actually assigned; the bind call itself does not report it.
        socklen_t length = sizeof address;
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
        port = ntohs(address.sin_port);
        thread_ = std::thread([this] { serve(); });
    }
    // A byte in the pipe wakes serve() from its unlimited poll. After the join no other thread
    // uses the connections, so they are closed here without the lock.
    ~SilentSpeechHost() {
        if (thread_.joinable()) {
            (void)!::write(stop_[1], "x", 1);
            thread_.join();
        }
        for (const auto& c : connections_)
            if (c.fd >= 0) ::close(c.fd);
        for (int fd : {listener_, stop_[0], stop_[1]})
            if (fd >= 0) ::close(fd);
    }
    // The object owns descriptors and a thread that holds a pointer to it, so a copy would close
    // them twice.
    SilentSpeechHost(const SilentSpeechHost&) = delete;
    SilentSpeechHost& operator=(const SilentSpeechHost&) = delete;

    // What each connection the program still holds open has brought, in the order they came.
    std::vector<std::string> open() {
        std::lock_guard lock(mutex_);
        std::vector<std::string> brought;
        for (const auto& c : connections_)
            if (c.fd >= 0) brought.push_back(c.received);
        return brought;
    }
    // Ends every connection still open, as a host that goes away.
    void closeAll() {
        std::lock_guard lock(mutex_);
        // Shuts the connections down without closing them. serve() then reads the end of each one
        // and closes it itself, so a descriptor is never closed while that thread may be polling
        // it.
        for (auto& c : connections_)
            if (c.fd >= 0) ::shutdown(c.fd, SHUT_RDWR);
    }

    // Stays 0 unless the host is listening.
    int port = 0;

private:
    // An fd of -1 marks a connection that has been closed. Entries are kept, not erased, so the
    // order of arrival is preserved.
    struct Connection {
        int fd;
        std::string received;
    };
    // Runs on the host's thread until the pipe is written. Each round builds the poll list anew:
    // index 0 is the stop pipe, 1 the listener, and connections follow from 2.
    void serve() {
        for (;;) {
            std::vector<pollfd> watched{{stop_[0], POLLIN, 0}, {listener_, POLLIN, 0}};
            {
                // Locked just while the descriptors are copied. Holding the lock during the poll
                // would block open() and closeAll() for as long as nothing happens.
                std::lock_guard lock(mutex_);
                for (const auto& c : connections_)
                    if (c.fd >= 0) watched.push_back({c.fd, POLLIN, 0});
            }
            // After an interruption by a signal the revents are still 0, so nothing below acts and
            // the loop polls again.
            if (::poll(watched.data(), watched.size(), -1) < 0 && errno != EINTR) return;
            if (watched[0].revents) return;
            std::lock_guard lock(mutex_);
            // A connection accepted now is not in this round's list, so its data is read in the
            // next round at the earliest.
            if (watched[1].revents & POLLIN) {
                int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
                if (fd >= 0) connections_.push_back({fd, ""});
            }
            for (size_t i = 2; i < watched.size(); ++i) {
                if (!watched[i].revents) continue;
                // The match is unique: closed entries carry -1, and a newly accepted descriptor
                // differs from those still open.
                auto c = std::find_if(connections_.begin(), connections_.end(),
                                      [fd = watched[i].fd](const Connection& x) { return x.fd == fd; });
                char buffer[4096];
                // poll reported the descriptor, so this does not wait. A result of 0 (closed by
                // the program) and an error are treated alike: the connection is over.
                const ssize_t got = ::recv(c->fd, buffer, sizeof buffer, 0);
                if (got > 0) {
                    c->received.append(buffer, static_cast<size_t>(got));
                } else {
                    ::close(c->fd);
                    c->fd = -1;
                }
            }
        }
    }

    int listener_ = -1;
    // The pipe that ends serve(): it polls the read end [0], and the destructor writes to [1].
    int stop_[2] = {-1, -1};
    std::thread thread_;
    // Guards connections_, which serve() changes while the test reads it.
    std::mutex mutex_;
    std::vector<Connection> connections_;
};

// The panel plays one audio at a time: of a page's calls in a row, the newest one's request is
// the one on its way, each older one cancelled by the newer call (the host sees its connection
// closed), and each request ends by the call's deadline, 30 s, whatever its host does.
TEST_F(SpeechAndCalendarTest, ANewerCallForSpeechCancelsTheRequestOnItsWay) {
    constexpr const char kOperation[] = "clovaSpeechSynthesisWithText";
    // Declared before the controller, so it outlives the controller when the test ends.
    SilentSpeechHost host;
    ASSERT_GT(host.port, 0);
    platform::EditionSettings::shared().set(kSpeechHostKey, "http://127.0.0.1:" + std::to_string(host.port));
    auto controller = launched();
    auto engine = engineOf(controller);
    ASSERT_TRUE(engine->commit());
    ASSERT_TRUE(engine->finish());
    pump();
    // The deadline each request was started with, as the session applied it.
    struct Seen {
        std::mutex mutex;
        std::vector<double> deadlines;
    };
    // Shared with the observer by value, so the record stays valid even if a failed assertion
    // leaves the test before the observer is removed.
    auto seen = std::make_shared<Seen>();
    platform::HttpSession::setRequestObserver([seen](const platform::HttpRequest& request) {
        std::lock_guard lock(seen->mutex);
        if (request.url.find("/voice/v1/tts") != std::string::npos) seen->deadlines.push_back(request.deadlineSeconds);
    });
    constexpr int kCalls = 50;
    for (int i = 0; i < kCalls; ++i)
        engine->navigate("jscall://clovaSpeechSynthesisWithText?speaker=hana&speed=0&text=call" + std::to_string(i));
    // Checked at once, without pumping: each newer call has already taken the place of the older
    // one, so 50 calls count as one.
    EXPECT_EQ(platform::OperationHolds::onTheirWay(kOperation), 1u);
    const std::string newest = "&text=call" + std::to_string(kCalls - 1);
    // True when one connection is left and what it brought ends with "&text=call49". The text is
    // the last form field, so this also means that the request has arrived completely.
    auto onlyTheNewestOpen = [&] {
        auto open = host.open();
        return open.size() == 1 && open[0].size() >= newest.size() &&
               open[0].compare(open[0].size() - newest.size(), newest.size(), newest) == 0;
    };
    // The host learns of a cancellation when the connection closes, which happens on other
    // threads, so the result has to be awaited.
    EXPECT_TRUE(main().runUntil(onlyTheNewestOpen, 60)) << host.open().size() << " requests open";
    EXPECT_EQ(platform::OperationHolds::onTheirWay(kOperation), 1u);
    {
        std::lock_guard lock(seen->mutex);
        // Fifty entries of 30.0: every call did start a request with the full deadline, including
        // those cancelled soon after.
        EXPECT_EQ(seen->deadlines, std::vector<double>(kCalls, 30.0));
    }
    // The cancelled answers end as transport errors do: nothing shown.
    EXPECT_TRUE(controller->speechSynthesis->speakerBackImage->isHidden());
    // The host goes away: the last request ends and lets its call go.
    host.closeAll();
    EXPECT_TRUE(main().runUntil([&] { return platform::OperationHolds::onTheirWay(kOperation) == 0; }, 60));
    // The observer belongs to the whole process, so it is removed before other tests send
    // requests.
    platform::HttpSession::setRequestObserver({});
}

// Enabling changes the flag but must not reveal the button. The touch behaviour is therefore
// tested on a separate button loaded from the archive.
TEST_F(SpeechAndCalendarTest, ChatbotButtonFlagChangesAndTheButtonStaysHidden) {
    auto controller = launched();
    controller->showChatbotButtonWithEnable(true);
    EXPECT_TRUE(controller->isEnableFAB.value());
    EXPECT_TRUE(controller->floatingButton.lock()->isHidden());
    controller->showChatbotButtonWithEnable(false);
    EXPECT_FALSE(controller->isEnableFAB.value());

    auto button = FloatingButton::fromArchive(platform::Rect(0, 0, 60, 60));
    int touched = 0;
    button->touchCallBack = [&touched] { ++touched; };
    button->touchesBegan();
    EXPECT_EQ(button->containerView.lock()->backgroundColor(), colorFromHex("26a69a"));
    // Lifting the finger restores the normal colour and calls the callback once; the touch-down
    // before it changes the colour alone.
    button->touchesEnded();
    EXPECT_EQ(button->containerView.lock()->backgroundColor(), colorFromHex("2675d7"));
    EXPECT_EQ(touched, 1);
}

// --- Listening screen ---

class ListenTest : public SpeechAndCalendarTest {
protected:
    // Presents the listening screen with a label that the fixture keeps, so that tests can read
    // the recognised text even after the screen has closed.
    std::shared_ptr<ListenViewController> presentListen(const std::shared_ptr<VelmoraViewController>& controller) {
        auto listen = ListenViewController::make();
        listen->setModalPresentationStyle(platform::ModalPresentationStyle::FullScreen);
        label = std::make_shared<platform::Label>();
        label->setText("말씀하세요");
        listen->setSpeechLabel(label);
        controller->present(listen, true);
        pump();
        return listen;
    }
    std::shared_ptr<platform::Label> label;
};

TEST_F(ListenTest, FinalResultGoesToThePageAndClosesTheScreen) {
    platform::AudioSession::shared().setRecordPermission(platform::RecordPermission::Granted);
    auto controller = launched();
    auto listen = presentListen(controller);
    // A reference of the test's own: the screen drops its recogniser when it closes, and the late
    // result at the end still needs one to fire.
    auto client = listen->speechRecognizer;
    ASSERT_TRUE(client);
    EXPECT_TRUE(client->isRunning());
    EXPECT_EQ(client->language(), "ko-KR");
    EXPECT_TRUE(client->configuration().questionDetection);

    client->firePartialResult(std::string("안"));
    EXPECT_EQ(label->text(), "안");
    // An empty partial result and a missing one are both ignored, so the label keeps the last text
    // that was heard.
    client->firePartialResult(std::string(""));
    client->firePartialResult(std::nullopt);
    EXPECT_EQ(label->text(), "안");

    platform::SpeechRecognitionFinalResult result;
    // Several candidates arrive, and the first is the one that goes to the label and the page.
    result.results = {std::string("안녕"), std::string("안내")};
    client->fireFinalResult(result);
    // scripts() pumps the main queue, so the closing of the screen checked next has been handled
    // by then too.
    EXPECT_EQ(scripts(controller), std::vector<std::string>{"sendClovaSpeechRecognition('{\"resultText\":\"안녕\"}')"});
    EXPECT_EQ(controller->presentedViewController(), nullptr);
    EXPECT_TRUE(controller->isEnableFAB.value());
    EXPECT_EQ(label->text(), "안녕");
    EXPECT_FALSE(listen->speechRecognizer);
    // A late result of the closed screen writes nothing.
    client->fireFinalResult(result);
    EXPECT_TRUE(scripts(controller).empty());
}

// Separates two kinds of nothing: one empty candidate closes the screen without a script, while an
// empty list of candidates does not even close it.
TEST_F(ListenTest, EmptyFinalResultSendsNothingButCloses) {
    platform::AudioSession::shared().setRecordPermission(platform::RecordPermission::Granted);
    auto controller = launched();
    auto listen = presentListen(controller);
    platform::SpeechRecognitionFinalResult result;
    result.results = {std::string("")};
    listen->speechRecognizer->fireFinalResult(result);
    EXPECT_TRUE(scripts(controller).empty());
    EXPECT_EQ(controller->presentedViewController(), nullptr);
    // With no text delivered the flag is not switched on, in contrast to a real result.
    EXPECT_FALSE(controller->isEnableFAB.value());

    // No candidate at all: the screen stays until another ending, here the recogniser going idle.
    listen = presentListen(controller);
    listen->speechRecognizer->fireFinalResult(platform::SpeechRecognitionFinalResult{});
    EXPECT_EQ(controller->presentedViewController(), listen);
    listen->speechRecognizer->fireInactive();
    pump();
    EXPECT_EQ(controller->presentedViewController(), nullptr);
    EXPECT_EQ(platform::AudioSession::shared().category(), platform::AudioSession::kCategorySoloAmbient);
}

TEST_F(ListenTest, ResultWhileAnotherScreenIsOnTopIsSentWithoutDismissal) {
    auto controller = launched();
    auto other = std::make_shared<platform::ViewController>("OtherViewController");
    controller->present(other, false);
    pump();
    // Sets the shared result directly, without a listening screen, to show that the controller
    // reacts to the value itself and dismisses nothing but a listening screen.
    speechRecognitionResult().setValue(std::string("다른 화면"));
    EXPECT_EQ(scripts(controller),
              std::vector<std::string>{"sendClovaSpeechRecognition('{\"resultText\":\"다른 화면\"}')"});
    EXPECT_EQ(controller->presentedViewController(), other);
    EXPECT_FALSE(controller->isEnableFAB.value());
}

// Permission starts undecided, so the screen polls it once a second. A refusal takes effect at the
// next poll, not at the moment it is set.
TEST_F(ListenTest, UndecidedMicrophoneIsAskedEverySecondAndRefusalCloses) {
    auto controller = launched();
    auto listen = presentListen(controller);
    advance(2.5);
    EXPECT_EQ(controller->presentedViewController(), listen);
    platform::AudioSession::shared().setRecordPermission(platform::RecordPermission::Denied);
    // Polls fall on whole seconds. Refused at 2.5 s, the screen is still there at 2.9 s and closes
    // by 3.1 s, after the poll at 3 s.
    advance(0.4);
    EXPECT_EQ(controller->presentedViewController(), listen);
    advance(0.2);
    pump();
    EXPECT_EQ(controller->presentedViewController(), nullptr);
    auto alerts = platform::VelmoraCustomAlerview::shownAlerts();
    ASSERT_EQ(alerts.size(), 1u);
    EXPECT_EQ(alerts[0]->title(), "알림");
    EXPECT_EQ(alerts[0]->message(), "마이크 기능이 꺼져있습니다.");
    EXPECT_EQ(alerts[0]->firstButtonTitle(), "확인");
    EXPECT_TRUE(scripts(controller).empty());
}

TEST_F(ListenTest, TapOnTheScreenCloses) {
    platform::AudioSession::shared().setRecordPermission(platform::RecordPermission::Granted);
    auto controller = launched();
    auto listen = presentListen(controller);
    int closed = 0;
    listen->closeCallBack = [&closed] { ++closed; };
    // The screen's last recogniser is the one fired; it must call the close callback exactly once
    // and dismiss the screen.
    ASSERT_TRUE(listen->view()->gestureRecognizers().back()->fire());
    pump();
    EXPECT_EQ(closed, 1);
    EXPECT_EQ(controller->presentedViewController(), nullptr);
}

TEST_F(ListenTest, TopMostStepsIntoContainersOnceAtTheEnd) {
    auto controller = launched();
    auto inner = std::make_shared<platform::ViewController>("Inner");
    auto navigation = std::make_shared<platform::NavigationController>();
    navigation->setViewControllers({inner}, false);
    controller->present(navigation, false);
    pump();
    // The presented navigation controller is a container, so the search steps into it and returns
    // the controller it shows.
    EXPECT_EQ(app::topMostViewController(controller), inner);

    // A tab bar whose selected tab is a navigation controller: one step only, to the tab.
    auto deep = std::make_shared<platform::ViewController>("Deep");
    auto tabNavigation = std::make_shared<platform::NavigationController>();
    tabNavigation->setViewControllers({deep}, false);
    auto tabs = std::make_shared<platform::TabBarController>();
    tabs->setViewControllers({tabNavigation});
    inner->present(tabs, false);
    pump();
    // The two functions differ here on purpose: the app's takes one step into the last container
    // and stops at the tab, while the platform's goes on to the innermost controller.
    EXPECT_EQ(app::topMostViewController(controller), tabNavigation);
    EXPECT_EQ(platform::topMostViewController(controller), deep);
    EXPECT_EQ(app::topMostViewController(nullptr), nullptr);

    Languages languages;
    EXPECT_EQ(languages.selectedLanguage(), "ko-KR");
    EXPECT_EQ(languages.selectedLanguageName(), "Korean");
    EXPECT_EQ(languages.languageName("zh-CN"), "Simplified Chinese");
    // A code that is not in the list falls back to Korean, the same name as the default selection.
    EXPECT_EQ(languages.languageName("fr-FR"), "Korean");
}

}  // namespace
}  // namespace app::testing
