// Scenario events of what reaches the application from outside its pages:
//   open-url URL               the system opens a URL in the application
//   maker-response TYPE JSON   the maker framework delivers a server answer
#include "app/scenario/ScenarioPlayer.h"
#include "platform/maker/MakerResponses.h"
#include "platform/ui/Application.h"

namespace app {
namespace {

using scenario::ScenarioContext;
using scenario::ScenarioPlayer;

const bool kUrlEventsRegistered = [] {
    ScenarioPlayer::registerEvent("open-url", [](const std::string& args, ScenarioContext& context) {
        if (args.empty()) return context.fail("expected URL");
        platform::Application::shared().deliverOpenUrl(args);
        return true;
    });
    ScenarioPlayer::registerEvent("maker-response", [](const std::string& args, ScenarioContext& context) {
        auto [type, json] = scenario::splitFirstWord(args);
        auto response = scenario::parseJson(json);
        if (type.empty() || !response) return context.fail("expected TYPE JSON");
        if (!platform::deliverMakerResponse(type, *response)) return context.fail("no application delegate yet");
        return true;
    });
    return true;
}();

}  // namespace
}  // namespace app
