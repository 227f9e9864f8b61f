#pragma once
#include <memory>
#include <optional>
#include <string>

#include "positioning/Facade/MapScreenLoader.h"

namespace platform {
class ViewController;
}

namespace tavro {

class TavroMapViewController;

// Library-wide values of the map screen.
class TavroBleMapConfig {
public:
    // The images of the library are named with this prefix in the host's main bundle.
    static constexpr const char* RESOURCE_PATH = "TavroBleMap.bundle/";
    // A minimum movement in degrees, 0.000002 at start.
    static double MIN_MOVE();
    static void setMIN_MOVE(double value);
};

// Loads the indoor map screen from the host's storyboard and hands it the host's options.
// Options and the engine sent while no screen is loaded are dropped. Main thread only.
class TavroBleMapWrapper : public MapScreenLoader {
public:
    TavroBleMapWrapper() = default;

    // Makes the facade's loader a TavroBleMapWrapper and registers the screen's storyboards.
    static void install();

    std::string gmSbName = "TavroBleMap";
    std::string gmSbNameSuffix;
    std::optional<std::string> gmSetSbName;
    std::shared_ptr<TavroMapViewController> gmMapViewController;
    bool provideGMSAPIKey = false;

    // The storyboard name of the next load.
    std::string storyboardName() const;
    // Loads the storyboard's initial controller (a new one on each call) and remembers the
    // map screen in it; none when the storyboard does not exist.
    std::shared_ptr<platform::ViewController> getMapNavigationController();
    static std::shared_ptr<platform::ViewController> fromStoryboardNamed(const std::string& name,
                                                                         const std::string& bundleIdentifier);
    static std::shared_ptr<platform::ViewController> fromStoryboardNamed(const std::string& name,
                                                                         const std::string& bundleIdentifier,
                                                                         const std::string& viewIdentifier);

    void setStoryboardName(const std::optional<std::string>& name) override;
    std::shared_ptr<platform::ViewController> getMapViewController() override;
    void provideAPIKey(const std::optional<std::string>& key) override;
    void setCurrentPresenceService(const std::shared_ptr<TavroPresenceMonService>& engine) override;
    void setMapType(const std::optional<std::string>& type) override;
    void setTitleInfo(const std::optional<std::string>& title) override;
    void setNaviInfo(const std::optional<std::string>& start, const std::optional<std::string>& dest) override;
    void setNaviFloor(int64_t floor) override;
    void setNaviPathStrokeWidth(double width) override;
    void setAutoMoveDelay(double milliseconds) override;
    void setAutoRotation(bool on) override;
    void setNaviTitleColor(const Colour& background, const Colour& text) override;
    void setNaviBtnNormalColor(const Colour& background, const Colour& text) override;
    void setNaviBtnHighlightedColor(const Colour& background, const Colour& text) override;
    void setPopupTitleText(const std::optional<std::string>& text) override;
    void setPopupBgColor(const Colour& c) override;
    void setPopupMsgTxtColor(const Colour& c) override;
    void setPopupTitleTxtColor(const Colour& c) override;
    void setPopupTitleBgColor(const Colour& c) override;
    void setPopupBtnNormalColor(const Colour& background, const Colour& text) override;
    void setPopupBtnHighlightedColor(const Colour& background, const Colour& text) override;
    void setFloorBtnBgColor(const Colour& c) override;
    void setLocationInfo(const std::optional<std::string>& siteCode) override;
    void setTavroMapLocationInfo(const std::optional<std::string>& siteCode) { setLocationInfo(siteCode); }
    void setParkingOption(int64_t) override {}
    void setShowGeofenceToast(bool on) override;
};

}  // namespace tavro
