// Scenario events of the device's location:
//   location-services on|off   the device's location services switch
//   location-fix LAT LON       the device gets a position fix (degrees)
//   location-error CODE        the platform reports a location error (its error code)
// The patient grants location permission when asked.
#include "app/scenario/ScenarioPlayer.h"
#include "platform/location/Location.h"

namespace app {
namespace {

using scenario::ScenarioContext;
using scenario::ScenarioPlayer;

const bool servicesRegistered = ScenarioPlayer::registerEvent(
    "location-services", [](const std::string& args, ScenarioContext& context) {
        auto [word, rest] = scenario::splitFirstWord(args);
        if (!rest.empty() || (word != "on" && word != "off")) return context.fail("expected on or off");
        platform::LocationDevice::shared().setServicesEnabled(word == "on");
        context.drain();
        return true;
    });

const bool fixRegistered = ScenarioPlayer::registerEvent(
    "location-fix", [](const std::string& args, ScenarioContext& context) {
        auto [first, rest] = scenario::splitFirstWord(args);
        auto [second, extra] = scenario::splitFirstWord(rest);
        auto latitude = scenario::parseNumber(first);
        auto longitude = scenario::parseNumber(second);
        if (!latitude || !longitude || !extra.empty()) return context.fail("expected LATITUDE LONGITUDE");
        if (!platform::CLLocationCoordinate2DIsValid({*latitude, *longitude}))
            return context.fail("not a coordinate on Earth");
        platform::LocationDevice::shared().deliverFix(*latitude, *longitude);
        context.drain();
        return true;
    });

const bool errorRegistered = ScenarioPlayer::registerEvent(
    "location-error", [](const std::string& args, ScenarioContext& context) {
        auto code = scenario::parseNumber(args);
        if (!code || *code != static_cast<int>(*code)) return context.fail("expected an integer CODE");
        platform::LocationDevice::shared().failLocation(platform::CLError::make(static_cast<int>(*code)));
        context.drain();
        return true;
    });

}  // namespace
}  // namespace app
