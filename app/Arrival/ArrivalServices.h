#pragma once
#include <memory>
#include <optional>
#include <string>

#include "platform/foundation/Json.h"
#include "platform/ui/ContainerControllers.h"

namespace app {

// The third beacon detector's manager and the wayfinding framework's shared client, as the
// main controller keeps them.
class ZVBeaconManager;
class wayvellManager;

// Parameters of the indoor map screen.
class TavroLBSMapParams {
public:
    TavroLBSMapParams(std::string title, std::optional<std::string> startPOI, std::optional<std::string> destPOI,
                      int defaultFloor, platform::Json extraParams)
        : mapTitle(std::move(title)), startPOI(std::move(startPOI)), destPOI(std::move(destPOI)),
          floor(defaultFloor), extraParams(std::move(extraParams)) {}

    std::string mapTitle;
    std::optional<std::string> startPOI;
    std::optional<std::string> destPOI;
    int floor;
    platform::Json extraParams;
};

// The navigation controller that hosts the indoor map screen.
class VelmoraNaviViewController : public platform::NavigationController {
public:
    VelmoraNaviViewController() : platform::NavigationController("VelmoraNaviViewController") {}
    void showMapViewWithParams(const std::shared_ptr<TavroLBSMapParams>& params);
};

}  // namespace app
