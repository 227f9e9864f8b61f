#pragma once
#include <memory>
#include <string>

namespace tavro {

class TavroMapViewController;

// The map screen's storyboards "TavroBleMap" and "TavroBleMap_HLDN": a navigation controller
// whose top controller is the map screen, its outlets filled by the layout below.
class TavroBleMapStoryboards {
public:
    static constexpr const char* kBaseName = "TavroBleMap";
    static constexpr const char* kHostSuffix = "HLDN";
    static constexpr const char* kNavigationScene = "TavroBleMapNavigation";
    static constexpr const char* kMapScene = "TavroMapViewController";

    // Registers both storyboards (again: the registry may have been reset).
    static void registerStoryboards();
    // Registers one more storyboard of that name with the same scenes.
    static void registerStoryboard(const std::string& name);
    // A map screen whose view, when it loads, is the layout below.
    static std::shared_ptr<TavroMapViewController> makeMapScreen();
    // The scene's views for the main screen's size, set as the screen's view and outlets.
    static void layOut(TavroMapViewController& screen);
};

}  // namespace tavro
