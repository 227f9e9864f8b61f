#pragma once
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "platform/foundation/Base64.h"
#include "platform/foundation/Json.h"
#include "platform/ui/Color.h"
#include "platform/ui/Geometry.h"

namespace platform {
class Image;
}

namespace tavro {

// The current-position marker image the map screen picked.
class NaviMarkerImageInfo {
public:
    NaviMarkerImageInfo() = default;
    NaviMarkerImageInfo(bool isNaviMode, std::string imgName, platform::Size imgSize)
        : isNaviMode(isNaviMode), imgName(std::move(imgName)), imgSize(imgSize) {}
    static std::shared_ptr<NaviMarkerImageInfo> initWithImgName(bool isNaviMode, const std::string& imgName,
                                                                platform::Size imgSize) {
        return std::make_shared<NaviMarkerImageInfo>(isNaviMode, imgName, imgSize);
    }

    bool isNaviMode = false;
    std::string imgName;
    platform::Size imgSize{};
};

// Class-level helpers of the map side of the library.
class MapUtil {
public:
    // The parking spot's log lines.
    static constexpr bool DEBUG_LOG = false;
    // Every log: line.
    static constexpr bool DEBUG_TAG_SEARCH = true;
    // The map screen's camera lines.
    static constexpr bool DEBUG_CAMERA = false;
    static std::string MAP_FLOOR_IMAGE_SUFFIX() { return "_floor_image"; }

    // Reading options of JSONSerializationFromData. Containers are always mutable here.
    enum JSONReadingOptions : unsigned { kJSONReadingMutableContainers = 1, kJSONReadingAllowFragments = 4 };

    static void log(const std::string& text);
    static void log(bool on, const std::string& text);
    // The Documents folder; none when the system has none.
    static std::optional<std::string> applicationDocumentDirectory();
    // None for missing data or text that is no JSON (nothing reported).
    static std::optional<platform::Json> JSONSerializationFromData(const std::optional<platform::Bytes>& data,
                                                                   unsigned options);
    // uuid + "_floor_image" + floor in decimal.
    static std::string createKeyStrForMapFile(const std::string& uuid, int64_t floor);
    // The major / minor part of a "<uuid>_<major>_<minor>" id; none unless the id has
    // exactly three parts.
    static std::optional<std::string> getMajor(const std::optional<std::string>& beaconId);
    static std::optional<std::string> getMinor(const std::optional<std::string>& beaconId);
    // "#RRGGBB": the first character is skipped whatever it is.
    static platform::Color hexRGBToUIColor(const std::string& text, double alpha);
    static platform::Color hexRGBToUIColor(const std::string& text);
    // A text gives its leading 32-bit integer, a number its value; anything else none.
    static std::optional<double> getNumberFromJsonObject(const platform::Json& value);
    // A text as it is, a number as decimal text; anything else none.
    static std::optional<std::string> getStringFromJsonObject(const platform::Json& value);
};

// Language, localisation and images for the map screens.
class ObjcUtil {
public:
    static ObjcUtil& getInstance();

    platform::Color getUIColorFromRGBHex(uint32_t rgb) const;
    // The first preferred language ("AppleLanguages"); none when there is none.
    std::optional<std::string> getCurrentLanguage() const;
    // The current language's part of "ko:이름,en:Name"; the whole text when the language is
    // not in it.
    std::optional<std::string> getCurrentLocaleString(const std::optional<std::string>& text) const;
    std::string getLocalizedStringForkeyInBundle(const std::string& key) const;
    std::string getLocalizedStringForkeyInExportedBundle(const std::string& key) const;
    std::optional<std::string> getLocalizedImagePathInBundle(const std::string& name, const std::string& type) const;
    std::optional<std::string> getLocalizedImagePathInExportedBundle(const std::string& name,
                                                                     const std::string& type) const;
    std::shared_ptr<platform::Image> createImageWithText(const std::string& text) const;
    std::shared_ptr<platform::Image> resizeImage(const std::shared_ptr<platform::Image>& image,
                                                 platform::Size newSize) const;

    static constexpr const char* kLibraryBundleId = "com.tavro.beacon.TavroBleMap";
    static constexpr const char* kExportedBundleName = "TavroBleMap.bundle";
};

}  // namespace tavro
