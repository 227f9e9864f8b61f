// Scenario events of arrival detection:
//   setting KEY JSON        an edition setting (before launch): the beacon system, the arrival
//                           mode, the hosts of the servers
//   cookie URL NAME VALUE   a cookie of the shared store for the URL's host
//   bluetooth on|off        the device's Bluetooth
//   beacons UUID MAJOR MINOR RSSI[, MAJOR MINOR RSSI...]
//                           one ranging batch of the device (all beacons of one UUID)
//   feed FILE               a recorded feed played from the current clock
//   background              the application goes to the background
//   await-arrival           waits until the wayfinding framework has loaded its resources and
//                           every arrival request is answered (moving the clock by 0.1 s while
//                           a delayed step of theirs is due)
//   await-positioning       waits until the positioning library holds its site's beacons and
//                           beacon contents and has filtered every ranging batch it was given
//   map-view                the main controller's transition to the indoor map screen, which
//                           no code of the application performs: the positioning glue builds
//                           the styled map screen of the running library in the map container
//   stored-spots JSON       the third detector's stored spot list, as an earlier run left it
//   map-delegate mapDidChange N | locationDidUpdate [JSON] | naviModeDidFinish [JSON]
//                           the wayfinding framework's map event, called on the main controller
//                           (the application registers no map delegate); journals the
//                           framework's scan and countdown afterwards
// Journal: "notify NAME" (each notification arrival detection posts), "banner TITLE | MESSAGE",
// "framework CALL JSON" (each call the wayfinding framework makes to the arrival manager),
// "detector MESSAGE" (each message of the third detector), "wayfinding scan on|off countdown N".
#include <fstream>
#include <sstream>

#include "app/AppConfig.h"
#include "app/Arrival/WayvellManager.h"
#include "app/Arrival/ZVBeaconController.h"
#include "app/VelmoraViewController.h"
#include "app/scenario/ScenarioPlayer.h"
#include "platform/beaconscanner/BeaconScanner.h"
#include "platform/bluetooth/Bluetooth.h"
#include "platform/foundation/ApplicationHome.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/Cookies.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/Settings.h"
#include "platform/foundation/Url.h"
#include "platform/replay/FeedReplay.h"
#include "platform/ui/Application.h"
#include "platform/ui/Banner.h"
#include "positioning/Engine/ContentProvider.h"
#include "positioning/Engine/TavroPresenceMonService.h"
#include "positioning/Facade/TavroBleWrapperInternal.h"
#include "positioning/MapScreen/TavroBleMapWrapper.h"

namespace app {
namespace {

using scenario::ScenarioContext;
using scenario::ScenarioPlayer;

platform::NotificationCenter::Token arrivalNotifyToken = 0;

const bool arrivalJournalRegistered = ScenarioPlayer::registerJournalHooks(
    [] {
        platform::NotificationBanner::setShowObserver([](const platform::NotificationBanner& banner) {
            ScenarioPlayer::journal("banner", banner.title() + " | " + banner.message());
        });
        wayvellManager::setDelegateCallObserver([](const std::string& call, const platform::Json& argument) {
            ScenarioPlayer::journal("framework", call + " " + platform::json::compact(argument));
        });
        ZVBeaconController::setMessageObserver(
            [](const std::string& message) { ScenarioPlayer::journal("detector", message); });
        arrivalNotifyToken = platform::NotificationCenter::defaultCenter().addObserver(
            wayvellManager::kArrivalNotification,
            [](const platform::Notification& n) { ScenarioPlayer::journal("notify", n.name); });
    },
    [] {
        platform::NotificationBanner::setShowObserver({});
        wayvellManager::setDelegateCallObserver({});
        ZVBeaconController::setMessageObserver({});
        if (arrivalNotifyToken) platform::NotificationCenter::defaultCenter().removeObserver(arrivalNotifyToken);
        arrivalNotifyToken = 0;
    });

std::vector<std::string> splitBlanks(const std::string& text) {
    std::vector<std::string> words;
    std::istringstream input(text);
    std::string word;
    while (input >> word) words.push_back(word);
    return words;
}

std::optional<int> wholeNumber(const std::string& text, int lowest, int highest) {
    auto number = scenario::parseNumber(text);
    if (!number || *number != static_cast<double>(static_cast<long long>(*number)) || *number < lowest ||
        *number > highest)
        return std::nullopt;
    return static_cast<int>(*number);
}

const bool settingRegistered = ScenarioPlayer::registerEvent(
    "setting", [](const std::string& args, ScenarioContext& context) {
        auto [key, text] = scenario::splitFirstWord(args);
        auto value = scenario::parseJson(text);
        if (key.empty() || !value) return context.fail("expected KEY JSON");
        if (context.appDelegate()) return context.fail("settings are read at launch: set them before it");
        platform::EditionSettings::shared().set(key, *value);
        AppConfig::resetForTesting();
        return true;
    });

const bool cookieRegistered = ScenarioPlayer::registerEvent(
    "cookie", [](const std::string& args, ScenarioContext& context) {
        auto words = splitBlanks(args);
        if (words.size() != 3) return context.fail("expected URL NAME VALUE");
        auto url = platform::Url::parse(words[0]);
        if (!url || url->host.empty()) return context.fail("expected an http(s) URL");
        platform::Cookie cookie;
        cookie.name = words[1];
        cookie.value = words[2];
        cookie.domain = url->host;
        platform::HTTPCookieStorage::shared().setCookie(cookie);
        return true;
    });

const bool bluetoothRegistered = ScenarioPlayer::registerEvent(
    "bluetooth", [](const std::string& args, ScenarioContext& context) {
        if (args != "on" && args != "off") return context.fail("expected on or off");
        platform::BluetoothDevice::shared().setState(args == "on" ? platform::CBManagerState::PoweredOn
                                                                  : platform::CBManagerState::PoweredOff);
        context.drain();
        return true;
    });

const bool beaconsRegistered = ScenarioPlayer::registerEvent(
    "beacons", [](const std::string& args, ScenarioContext& context) {
        auto [uuid, rest] = scenario::splitFirstWord(args);
        if (uuid.empty() || rest.empty()) return context.fail("expected UUID MAJOR MINOR RSSI[, MAJOR MINOR RSSI...]");
        platform::Json batch = platform::Json::array();
        std::istringstream groups(rest);
        std::string group;
        while (std::getline(groups, group, ',')) {
            auto words = splitBlanks(group);
            if (words.size() != 3) return context.fail("expected MAJOR MINOR RSSI in each group");
            auto major = wholeNumber(words[0], 0, 65535);
            auto minor = wholeNumber(words[1], 0, 65535);
            auto rssi = wholeNumber(words[2], -127, 0);
            if (!major || !minor || !rssi) return context.fail("MAJOR and MINOR from 0 to 65535, RSSI from -127 to 0");
            // A heard beacon is near; RSSI 0 is an unmeasured signal.
            batch.push_back({uuid, *major, *minor, *rssi, *rssi == 0 ? 0 : 2, *rssi == 0 ? -1.0 : 1.0});
        }
        platform::replay::apply(platform::replay::FeedEvent{0, "beacons", batch});
        context.drain();
        return true;
    });

const bool feedRegistered = ScenarioPlayer::registerEvent(
    "feed", [](const std::string& args, ScenarioContext& context) {
        if (args.empty()) return context.fail("expected FILE");
        std::ifstream file(args);
        if (!file) return context.fail("cannot read " + args);
        std::stringstream text;
        text << file.rdbuf();
        std::string problem;
        if (!platform::replay::schedule(text.str(), &problem)) return context.fail("not a recorded feed: " + problem);
        return true;
    });

const bool backgroundRegistered = ScenarioPlayer::registerEvent(
    "background", [](const std::string&, ScenarioContext& context) {
        platform::Application::shared().enterBackground();
        context.drain();
        return true;
    });

const bool awaitRegistered = ScenarioPlayer::registerEvent(
    "await-arrival", [](const std::string&, ScenarioContext& context) {
        auto idle = [&context] {
            auto controller = context.mainController();
            auto manager = controller ? controller->wayvell : nullptr;
            return ArrivalActivity::pending() == 0 && !(manager && manager->isLoadingResources());
        };
        return context.await("the arrival requests to end", idle, 0.1);
    });

const bool awaitPositioningRegistered = ScenarioPlayer::registerEvent(
    "await-positioning", [](const std::string&, ScenarioContext& context) {
        if (AppConfig::BEACON_MANUFACTURER() != BeaconManufacturer::TAVRO)
            return context.fail("the positioning library is not the beacon system");
        auto engine = tavro::TavroBleWrapperInternal::sharedInstance().presenceMonSvc;
        auto ready = [engine] {
            auto beacons = engine->getFloorBeacons(engine->getCurrentFloor());
            auto contents = tavro::ContentProvider::sharedInstance()->contentsList();
            return engine->bleService().queue().operationCount() == 0 && beacons && !beacons->empty() && contents &&
                   !contents->empty() && ArrivalActivity::pending() == 0;
        };
        if (!context.await("the positioning library to load its site", ready)) return false;
        context.drain();
        return true;
    });

const bool mapViewRegistered = ScenarioPlayer::registerEvent(
    "map-view", [](const std::string&, ScenarioContext& context) {
        auto controller = context.mainController();
        if (!controller) return context.fail("launch first");
        // The library's map screen loader, as the screen's own events install it.
        tavro::TavroBleMapWrapper::install();
        auto& library = tavro::TavroBleWrapperInternal::sharedInstance();
        if (!std::dynamic_pointer_cast<tavro::TavroBleMapWrapper>(library.tavroBleMap))
            library.tavroBleMap = tavro::MapScreenLoader::make();
        controller->performSegue("presentMapView");
        context.drain();
        return true;
    });

const bool storedSpotsRegistered = ScenarioPlayer::registerEvent(
    "stored-spots", [](const std::string& args, ScenarioContext& context) {
        auto list = scenario::parseJson(args);
        if (!list || !list->is_object()) return context.fail("expected a JSON object");
        const std::string path =
            platform::ApplicationHome::documentsPath() + "/" + ZVBeaconController::kCacheFileName;
        if (!platform::fs::writeFileAtomic(path, platform::bytesOf(args)))
            return context.fail("cannot write " + path);
        return true;
    });

const bool mapDelegateRegistered = ScenarioPlayer::registerEvent(
    "map-delegate", [](const std::string& args, ScenarioContext& context) {
        auto controller = context.mainController();
        if (!controller) return context.fail("launch first");
        auto [call, rest] = scenario::splitFirstWord(args);
        platform::Json argument;
        if (!rest.empty()) {
            auto value = scenario::parseJson(rest);
            if (!value) return context.fail("expected JSON after the call");
            argument = *value;
        }
        if (call == "mapDidChange") {
            if (!argument.is_number_integer()) return context.fail("expected mapDidChange N");
            controller->mapDidChange(argument.get<int>());
        } else if (call == "locationDidUpdate") {
            controller->locationDidUpdate(argument);
        } else if (call == "naviModeDidFinish") {
            controller->naviModeDidFinish(argument);
        } else {
            return context.fail("expected mapDidChange, locationDidUpdate or naviModeDidFinish");
        }
        context.drain();
        if (auto manager = controller->wayvell) {
            const bool scanning = platform::BeaconScanner::shared()->isScanning();
            context.journal("wayfinding", std::string("scan ") + (scanning ? "on" : "off") + " countdown " +
                                              std::to_string(manager->stopWatch.intervalTime));
        }
        return true;
    });

}  // namespace
}  // namespace app
