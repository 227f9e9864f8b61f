/*
 * Reads beacon ids, colours, JSON values and language-tagged texts for the map side, and looks up
 * localised strings and images in two bundles. MapUtil is all static and keeps no state; some of
 * its methods pass their work on to Util, so a change there shows here too. ObjcUtil is one shared
 * object with const methods: its text lookup starts from the preferred language in the user
 * defaults, and its bundle lookups first get a path, either by bundle identifier or under the main
 * bundle's resources.
 */
#include "positioning/BaseUtil/MapUtil.h"

#include <climits>
#include <vector>

#include "platform/foundation/Bundle.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/ui/Device.h"
#include "platform/ui/Controls.h"
#include "platform/ui/Image.h"
#include "platform/ui/TextImage.h"
#include "positioning/BaseUtil/Util.h"

namespace tavro {

namespace {

constexpr const char kMapUtilTag[] = "MapUtil";

// Splits at each underscore, keeping empty parts, and answers only for exactly three: "AB_12_7"
// gives "AB", "12" and "7", while "AB_12" or an id with a further underscore gives none. index
// must be 0 to 2, as the access is unchecked.
std::optional<std::string> mapUtilIdPart(const std::optional<std::string>& id, size_t index) {
    if (!id || id->empty()) return std::nullopt;
    std::vector<std::string> parts;
    size_t start = 0;
    for (;;) {
        size_t cut = id->find('_', start);
        parts.push_back(id->substr(start, cut == std::string::npos ? std::string::npos : cut - start));
        if (cut == std::string::npos) break;
        start = cut + 1;
    }
    if (parts.size() != 3) return std::nullopt;
    return parts[index];
}

// Only joins the path; whether a bundle exists there is not looked at.
std::optional<std::string> exportedBundlePath() {
    const std::string main = platform::Bundle::main().resourcePath();
    if (main.empty()) return std::nullopt;
    return main + "/" + ObjcUtil::kExportedBundleName;
}

}  // namespace

void MapUtil::log(const std::string& text) { log(DEBUG_TAG_SEARCH, text); }

void MapUtil::log(bool on, const std::string& text) {
    if (on) platform::logInfo(kMapUtilTag, text);
}

std::optional<std::string> MapUtil::applicationDocumentDirectory() { return Util::applicationDocumentDirectory(); }

std::optional<platform::Json> MapUtil::JSONSerializationFromData(const std::optional<platform::Bytes>& data,
                                                                 unsigned options) {
    if (!data) return std::nullopt;
    // The view borrows the bytes without copying them. Only the fragments bit of options counts: 1
    // parses with fragments off, 5 with them on.
    return platform::json::parse(std::string_view(reinterpret_cast<const char*>(data->data()), data->size()),
                                 (options & kJSONReadingAllowFragments) != 0);
}

std::string MapUtil::createKeyStrForMapFile(const std::string& uuid, int64_t floor) {
    return uuid + MAP_FLOOR_IMAGE_SUFFIX() + std::to_string(floor);
}

std::optional<std::string> MapUtil::getMajor(const std::optional<std::string>& beaconId) {
    return mapUtilIdPart(beaconId, 1);
}

std::optional<std::string> MapUtil::getMinor(const std::optional<std::string>& beaconId) {
    return mapUtilIdPart(beaconId, 2);
}

platform::Color MapUtil::hexRGBToUIColor(const std::string& text, double alpha) {
    // Leading hexadecimal digits after the first character; too many saturate, as the
    // platform's scanner does.
    uint64_t v = 0;
    for (size_t i = 1; i < text.size(); ++i) {
        const char c = text[i];
        int digit = -1;
        if (c >= '0' && c <= '9') digit = c - '0';
        else if (c >= 'a' && c <= 'f') digit = c - 'a' + 10;
        else if (c >= 'A' && c <= 'F') digit = c - 'A' + 10;
        if (digit < 0) break;
        // Capping at each step keeps v within 32 bits, so the next multiplication by 16 cannot
        // overflow however long the text is.
        v = std::min<uint64_t>(v * 16 + static_cast<uint64_t>(digit), UINT32_MAX);
    }
    // "#FF8000" leaves v at 0xFF8000, so the shifts give 255, 128 and 0 before the division. A
    // short "#FFF" is not widened: it gives 0, 15 and 255.
    auto channel = [v](int shift) { return static_cast<double>((v >> shift) & 0xFF) / 255.0; };
    return platform::Color::rgba(channel(16), channel(8), channel(0), alpha);
}

platform::Color MapUtil::hexRGBToUIColor(const std::string& text) { return hexRGBToUIColor(text, 1.0); }

std::optional<double> MapUtil::getNumberFromJsonObject(const platform::Json& value) {
    // Goes through the integer reader, so "3.7" gives 3 and "abc" gives 0 rather than none; Util's
    // method of the same name reads fractions and refuses "abc".
    if (value.is_string()) return static_cast<double>(Util::toInt(value.get<std::string>()));
    if (value.is_boolean()) return value.get<bool>() ? 1.0 : 0.0;
    if (value.is_number()) return value.get<double>();
    return std::nullopt;
}

std::optional<std::string> MapUtil::getStringFromJsonObject(const platform::Json& value) {
    return Util::getStringFromJsonObject(value);
}

ObjcUtil& ObjcUtil::getInstance() {
    static ObjcUtil instance;
    return instance;
}

platform::Color ObjcUtil::getUIColorFromRGBHex(uint32_t rgb) const {
    // Bits above the lowest 24 are masked away, so a leading alpha byte has no effect and the
    // colour is opaque.
    return platform::Color::rgba(static_cast<double>((rgb >> 16) & 0xFF) / 255.0,
                                 static_cast<double>((rgb >> 8) & 0xFF) / 255.0, static_cast<double>(rgb & 0xFF) / 255.0,
                                 1.0);
}

std::optional<std::string> ObjcUtil::getCurrentLanguage() const {
    auto list = platform::UserDefaults::standard().array("AppleLanguages");
    if (!list || list->empty() || !list->at(0).is_string()) return std::nullopt;
    return list->at(0).get<std::string>();
}

std::optional<std::string> ObjcUtil::getCurrentLocaleString(const std::optional<std::string>& text) const {
    if (!text) return std::nullopt;
    auto language = getCurrentLanguage();
    if (!language) return std::nullopt;
    // With "en", "ko:A,en:B" is found at 5; skipping the code and its colon leaves "B", which has
    // no comma and is returned whole. With "ko" the rest is "A,en:B" and is cut at the comma.
    const size_t found = text->find(*language + ":");
    if (found == std::string::npos) return text;
    std::string rest = text->substr(found + language->size() + 1);
    const size_t comma = rest.find(',');
    return comma == std::string::npos ? rest : rest.substr(0, comma);
}

std::string ObjcUtil::getLocalizedStringForkeyInBundle(const std::string& key) const {
    auto path = platform::Bundle::pathForIdentifier(kLibraryBundleId);
    // Without the library bundle the key itself is the text, so a caller still has something to
    // show.
    if (!path) return key;
    return platform::Bundle(*path).localizedString(key);
}

std::string ObjcUtil::getLocalizedStringForkeyInExportedBundle(const std::string& key) const {
    auto path = exportedBundlePath();
    if (!path) return key;
    return platform::Bundle(*path).localizedString(key);
}

std::optional<std::string> ObjcUtil::getLocalizedImagePathInBundle(const std::string& name,
                                                                   const std::string& type) const {
    auto path = platform::Bundle::pathForIdentifier(kLibraryBundleId);
    if (!path) return std::nullopt;
    return platform::Bundle(*path).pathForResource(name, type);
}

std::optional<std::string> ObjcUtil::getLocalizedImagePathInExportedBundle(const std::string& name,
                                                                           const std::string& type) const {
    auto path = exportedBundlePath();
    if (!path) return std::nullopt;
    return platform::Bundle(*path).pathForResource(name, type);
}

std::shared_ptr<platform::Image> ObjcUtil::createImageWithText(const std::string& text) const {
    // A 150 x 20 label with the text centred in black, fitted to its text, drawn at the
    // screen's scale.
    platform::Label label(platform::Rect(0, 0, 150, 20));
    label.setText(text);
    label.textAlignment = platform::TextAlignment::Center;
    label.textColor = platform::Color::black();
    label.sizeToFit();
    const auto size = label.frame().size;
    // A label without width or height leaves nothing to draw on, so callers must expect a null
    // image.
    if (size.width <= 0 || size.height <= 0) return nullptr;
    return platform::drawTextImage(text, label.font, label.textColor, size, platform::Screen::main().scale());
}

std::shared_ptr<platform::Image> ObjcUtil::resizeImage(const std::shared_ptr<platform::Image>& image,
                                                       platform::Size newSize) const {
    std::vector<platform::Image::Drawing> drawings;
    // A null image leaves the list empty, and the drawing still goes ahead at newSize. The scale
    // is fixed at 1.0, not the screen's.
    if (image) drawings.push_back({image, std::nullopt, platform::Rect{platform::Point{0, 0}, newSize}});
    return platform::Image::drawn(newSize, 1.0, std::move(drawings));
}

}  // namespace tavro
