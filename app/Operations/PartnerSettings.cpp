/*
 * Builds the link prefixes and store links of the partner apps from edition settings. Each call
 * reads its settings again with the built-in default as fallback, so no value is kept here between
 * calls. The prefixes end exactly where a caller's data starts. The converter at the end is
 * independent of the settings: it turns characters back into bytes and decodes those bytes again.
 */
#include "app/Operations/PartnerSettings.h"

#include "platform/foundation/Settings.h"
#include "platform/foundation/TextEncoding.h"

namespace app {
namespace partner {
namespace {

std::string setting(const char* key, const char* fallback) {
    return platform::EditionSettings::shared().string(key, fallback);
}

std::string storeLink(const char* key, const char* fallback) {
    return "itms-apps://itunes.apple.com/app/id" + setting(key, fallback);
}

}  // namespace

std::string healthScreeningPrefix() {
    return setting(kHealthScreeningSchemeKey, kDefaultHealthScreeningScheme) + "://EXTRA_DATA:";
}
std::string prescriptionPrefix() {
    return setting(kPrescriptionSchemeKey, kDefaultPrescriptionScheme) + "://" +
           setting(kPrescriptionTagKey, kDefaultPrescriptionTag) + ":";
}
std::string faxPrefix() { return setting(kFaxSchemeKey, kDefaultFaxScheme) + "://fromApp?"; }
std::string healthScreeningStoreLink() { return storeLink(kHealthScreeningStoreIdKey, kDefaultHealthScreeningStoreId); }
std::string prescriptionStoreLink() { return storeLink(kPrescriptionStoreIdKey, kDefaultPrescriptionStoreId); }
std::string faxStoreLink() { return storeLink(kFaxStoreIdKey, kDefaultFaxStoreId); }
std::string cardAppScheme() { return setting(kCardAppSchemeKey, kDefaultCardAppScheme); }
std::string cardKey() { return setting(kCardKeyKey, kDefaultCardKey); }

}  // namespace partner

std::optional<std::string> EucKrEncoder::convertEucKrString(const std::string& text) {
    // Latin-1 maps each character to one byte, so U+00B0 U+00A1 becomes B0 A1, which code page 949
    // reads as "가".
    auto bytes = platform::encodeText(text, platform::TextEncoding::Latin1);
    if (!bytes) return std::nullopt;
    // The bytes are read up to a terminating zero, as a C buffer would be.
    for (size_t i = 0; i < bytes->size(); ++i) {
        // A zero at index 3 keeps bytes 0 to 2.
        if ((*bytes)[i] == 0) {
            bytes->resize(i);
            break;
        }
    }
    return platform::decodeText(*bytes, platform::TextEncoding::Cp949);
}

}  // namespace app
