/*
 * Fills the navigation container of the indoor map: its stack, started from an optional root, is
 * replaced by the screen the SDK manager builds from the parameters, and going back closes the
 * container as a whole.
 */
#include "app/Arrival/ArrivalServices.h"

#include "platform/foundation/Log.h"

#include "app/Arrival/BeaconSystems.h"

namespace app {

std::shared_ptr<VelmoraNaviViewController> VelmoraNaviViewController::make(std::shared_ptr<platform::ViewController> root) {
    auto container = std::make_shared<VelmoraNaviViewController>();
    if (root) container->setViewControllers({std::move(root)}, false);
    return container;
}

void VelmoraNaviViewController::showMapViewWithParams(const std::shared_ptr<TavroLBSMapParams>& params) {
    if (!params) platform::logInfo("VelmoraNaviViewController", "showMapViewWithParams.. TavroLBSMapParams couldnt be nil !");
    auto screen = TavroSDKManager::sharedInstance().getTavroLBSMapViewControllerWithParam(params);
    // Returning here leaves the present stack untouched, so a failed build does not empty the
    // container.
    if (!screen) {
        platform::logInfo("VelmoraNaviViewController", "showMapViewWithParams.. Couldn't build the TavroLBSMapViewController !");
        return;
    }
    // The map screen replaces the whole stack and becomes its root.
    setViewControllers({screen}, true);
}

std::shared_ptr<platform::ViewController> VelmoraNaviViewController::popViewController(bool animated,
                                                                                       std::function<void()>) {
    dismiss(true);
    popToRootViewController(animated);
    return nullptr;
}

}  // namespace app
