// The engine: queries of its state for the host and the map screen.
#include "positioning/Engine/PresenceEngineInternal.h"

#include "platform/foundation/FileManager.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/ui/Image.h"

namespace tavro {

using namespace presence_engine;

// ---------------------------------------------------------------- queries

bool TavroPresenceMonService::isDetectedBeaconAround() const {
    // The ranked table has its own lock, so any thread reads it directly; waiting for main
    // here would hang a caller that main is itself waiting for.
    if (!platform::isMainThread()) say("isDetectedBeaconAround called from not main Queue!!");
    std::lock_guard lock(presenceMutex_);
    return !presenceArray.empty();
}

size_t TavroPresenceMonService::presenceCount() const {
    std::lock_guard lock(presenceMutex_);
    return presenceArray.size();
}

std::vector<PresenceBeacon> TavroPresenceMonService::presenceTable() const {
    std::lock_guard lock(presenceMutex_);
    return presenceArray;
}

std::shared_ptr<Graph> TavroPresenceMonService::getGraph() const { return graph(); }

std::optional<std::vector<std::shared_ptr<Node>>> TavroPresenceMonService::getFloorNodes(int32_t floor) const {
    auto graphs = std::atomic_load(&mGraphMap);
    if (!graphs) return std::nullopt;
    auto found = graphs->find(floor);
    if (found == graphs->end() || !found->second) return std::nullopt;
    return found->second->getNodes();
}

std::shared_ptr<BeaconMap> TavroPresenceMonService::getFloorBeacons(int32_t floor) const {
    std::lock_guard lock(mutex_);
    auto result = std::make_shared<BeaconMap>();
    auto found = wholeBeaconsMap.find(floor + PresenceConfig::FLOOR_BASE());
    if (found != wholeBeaconsMap.end()) *result = found->second;
    return result;
}

std::shared_ptr<platform::Image> TavroPresenceMonService::getMapFloorImage(int32_t floor) const {
    // Keyed as the sync stored it: by the site UUID's file-name form.
    auto site = Util::siteUuidForFileName(getPresenceUUID().value_or(""));
    if (!site) return nullptr;
    std::string key = Util::createKeyStrForMapFile(*site, floor);
    say("key: " + key);
    auto bookmark = platform::UserDefaults::standard().data(key);
    std::optional<std::string> path;
    if (!bookmark)
        say("bookmark nil");
    else
        path = Util::getPathFromBookmark(*bookmark);
    say("filePath: " + path.value_or("(null)"));
    if (!path) {
        say("getMapFloorImage filePath nil");
        return nullptr;
    }
    std::shared_ptr<platform::Image> image;
    if (auto bytes = platform::readFile(*path)) image = platform::Image::fromData(*bytes);
    say(image ? "getMapFloorImage image good" : "getMapFloorImage image nil");
    return image;
}

int TavroPresenceMonService::getCurrentPresenceFloor() const { return inOut_->getCurrentPresenceFloor(); }

std::optional<std::string> TavroPresenceMonService::getUserDestinationPOI() const {
    auto value = platform::UserDefaults::standard().string("UD_PARK_NODE_NAME");
    return value;
}

}  // namespace tavro
