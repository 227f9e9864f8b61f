// Scenario events of the speech screens and the calendar:
//   listen                    the listening screen opens over the top screen
//   speech-final [TEXT]       the recogniser reports its final result (TEXT may be empty)
//   tts-answer STATUS         the speech service answers the last request (2xx: with audio)
//   calendar-access on|off    what the device answers when the calendar is asked for
#include <charconv>

#include "app/Speech/ListenViewController.h"
#include "app/VelmoraViewController.h"
#include "app/scenario/ScenarioPlayer.h"
#include "platform/eventkit/EventKit.h"
#include "platform/speech/SpeechRecognizer.h"

namespace app {
namespace {

using scenario::ScenarioContext;
using scenario::ScenarioPlayer;

const bool kSpeechEventsRegistered = [] {
    ScenarioPlayer::registerEvent("listen", [](const std::string&, ScenarioContext& context) {
        auto top = app::topMostViewController(context.mainController());
        if (!top) return context.fail("no application yet");
        top->present(ListenViewController::make(), true);
        return true;
    });
    ScenarioPlayer::registerEvent("speech-final", [](const std::string& args, ScenarioContext& context) {
        auto client = platform::SpeechRecognizerClient::latest();
        if (!client) return context.fail("no speech recogniser is listening");
        platform::SpeechRecognitionFinalResult result;
        result.results.push_back(args);
        client->fireFinalResult(result);
        return true;
    });
    ScenarioPlayer::registerEvent("tts-answer", [](const std::string& args, ScenarioContext& context) {
        int status = 0;
        auto [end, error] = std::from_chars(args.data(), args.data() + args.size(), status);
        if (error != std::errc() || end != args.data() + args.size()) return context.fail("expected STATUS");
        auto controller = context.mainController();
        if (!controller) return context.fail("no main screen yet");
        platform::HttpResponse response;
        response.status = status;
        // One silent MPEG frame header and its padding: enough for the player to accept.
        if (status >= 200 && status < 300) response.body = platform::Bytes{0xFF, 0xFB, 0x90, 0x64, 0, 0, 0, 0};
        controller->speechSynthesis->handleResponse(response);
        return true;
    });
    ScenarioPlayer::registerEvent("calendar-access", [](const std::string& args, ScenarioContext& context) {
        if (args != "on" && args != "off") return context.fail("expected on or off");
        platform::EventStore::setAccessGranted(args == "on");
        return true;
    });
    return true;
}();

}  // namespace
}  // namespace app
