#pragma once
#include <any>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "platform/ui/ContainerControllers.h"

namespace app {

// The third beacon detector's manager and the wayfinding framework's shared client, as the
// main controller keeps them.
class ZVBeaconManager;
class wayvellManager;

// Parameters of the indoor map screen. Style options in extraParams are colours
// (platform::Color) under the keys the map manager knows; other values are kept and skipped.
class TavroLBSMapParams {
public:
    TavroLBSMapParams() = default;
    TavroLBSMapParams(std::string title, int64_t defaultFloor) : mapTitle(std::move(title)), floor(defaultFloor) {}
    TavroLBSMapParams(std::string title, std::optional<std::string> startPOI, std::optional<std::string> destPOI,
                      int64_t defaultFloor)
        : mapTitle(std::move(title)), startPOI(std::move(startPOI)), destPOI(std::move(destPOI)), floor(defaultFloor) {}
    TavroLBSMapParams(std::string title, std::optional<std::string> startPOI, std::optional<std::string> destPOI,
                      int64_t defaultFloor, const std::map<std::string, std::any>& extra)
        : TavroLBSMapParams(std::move(title), std::move(startPOI), std::move(destPOI), defaultFloor) {
        setExtraParamsWith(extra);
    }
    // The parking option is accepted and has no effect.
    struct ParkingOption {
        int64_t value = 0;
    };
    TavroLBSMapParams(std::string title, std::optional<std::string> startPOI, std::optional<std::string> destPOI,
                      int64_t defaultFloor, ParkingOption)
        : TavroLBSMapParams(std::move(title), std::move(startPOI), std::move(destPOI), defaultFloor) {}

    void addExtraParamsWith(const std::string& key, std::any value) { extraParams[key] = std::move(value); }
    void setExtraParamsWith(const std::map<std::string, std::any>& entries) {
        for (const auto& [key, value] : entries) extraParams[key] = value;
    }

    std::string mapTitle;
    // A POI name or "node:" and a node id.
    std::optional<std::string> startPOI;
    std::optional<std::string> destPOI;
    int64_t floor = 1;
    std::map<std::string, std::any> extraParams;
};

// The navigation container that shows the indoor map screen; closing it closes the whole
// container. The status bar is hidden while it shows.
class VelmoraNaviViewController : public platform::NavigationController {
public:
    VelmoraNaviViewController() : platform::NavigationController("VelmoraNaviViewController") {}
    static std::shared_ptr<VelmoraNaviViewController> make(std::shared_ptr<platform::ViewController> root = nullptr);

    int64_t currentFloor = 1;
    std::weak_ptr<platform::ViewController> mapViewController;

    bool prefersStatusBarHidden() const { return true; }
    void showMapViewWithParams(const std::shared_ptr<TavroLBSMapParams>& params);
    // Dismisses the container, then pops to its root; no controller is reported popped.
    std::shared_ptr<platform::ViewController> popViewController(bool animated,
                                                                std::function<void()> completion = {}) override;
};

}  // namespace app
