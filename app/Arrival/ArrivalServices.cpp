#include "app/Arrival/ArrivalServices.h"

#include <cstdio>

namespace app {

void VelmoraNaviViewController::showMapViewWithParams(const std::shared_ptr<TavroLBSMapParams>&) {
    // The positioning library's map screen is not part of this build.
    std::printf("showMapViewWithParams.. Couldn't build the TavroLBSMapViewController !\n");
}

}  // namespace app
