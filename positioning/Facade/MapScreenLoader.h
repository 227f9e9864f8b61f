#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/ui/Color.h"

namespace platform {
class ViewController;
}

namespace tavro {

class TavroPresenceMonService;

// What the facade hands the map-screen loader: the screen's storyboard, the service key, the
// engine and the host's options, each passed on unchanged. Every operation does nothing
// here; the map screen's loader overrides them and installs its maker, so that a facade
// made before any map screen is built still answers.
class MapScreenLoader {
public:
    using Colour = std::optional<platform::Color>;
    using Maker = std::function<std::shared_ptr<MapScreenLoader>()>;

    virtual ~MapScreenLoader() = default;

    // The installed maker's loader, or one that drops everything.
    static std::shared_ptr<MapScreenLoader> make() {
        auto& maker = installedMaker();
        if (maker) return maker();
        return std::make_shared<MapScreenLoader>();
    }
    static void install(Maker maker) { installedMaker() = std::move(maker); }

    virtual void setStoryboardName(const std::optional<std::string>&) {}
    virtual std::shared_ptr<platform::ViewController> getMapViewController() { return nullptr; }
    virtual void provideAPIKey(const std::optional<std::string>&) {}
    virtual void setCurrentPresenceService(const std::shared_ptr<TavroPresenceMonService>&) {}
    virtual void setMapType(const std::optional<std::string>&) {}
    virtual void setTitleInfo(const std::optional<std::string>&) {}
    virtual void setNaviInfo(const std::optional<std::string>& /*navi_start*/,
                             const std::optional<std::string>& /*navi_dest*/) {}
    virtual void setNaviFloor(int64_t) {}
    virtual void setNaviPathStrokeWidth(double) {}
    virtual void setAutoMoveDelay(double) {}
    virtual void setAutoRotation(bool) {}
    virtual void setNaviTitleColor(const Colour& /*background*/, const Colour& /*text*/) {}
    virtual void setNaviBtnNormalColor(const Colour& /*background*/, const Colour& /*text*/) {}
    virtual void setNaviBtnHighlightedColor(const Colour& /*background*/, const Colour& /*text*/) {}
    virtual void setPopupTitleText(const std::optional<std::string>&) {}
    virtual void setPopupBgColor(const Colour&) {}
    virtual void setPopupMsgTxtColor(const Colour&) {}
    virtual void setPopupTitleTxtColor(const Colour&) {}
    virtual void setPopupTitleBgColor(const Colour&) {}
    virtual void setPopupBtnNormalColor(const Colour& /*background*/, const Colour& /*text*/) {}
    virtual void setPopupBtnHighlightedColor(const Colour& /*background*/, const Colour& /*text*/) {}
    virtual void setFloorBtnBgColor(const Colour&) {}
    virtual void setLocationInfo(const std::optional<std::string>&) {}
    virtual void setParkingOption(int64_t) {}
    virtual void setShowGeofenceToast(bool) {}

private:
    static Maker& installedMaker() {
        static Maker maker;
        return maker;
    }
};

}  // namespace tavro
