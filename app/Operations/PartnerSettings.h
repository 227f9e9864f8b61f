#pragma once
#include <optional>
#include <string>

namespace app {

// Edition settings of the partner apps the page hands data to, with their built-in
// defaults: URL schemes, the prescription partner's tag word, App Store identifiers and the
// card-payment app's scheme and key.
namespace partner {
inline constexpr const char kHealthScreeningSchemeKey[] = "healthScreeningScheme";
inline constexpr const char kDefaultHealthScreeningScheme[] = "velmorahealthcheck";
inline constexpr const char kHealthScreeningStoreIdKey[] = "healthScreeningStoreId";
inline constexpr const char kDefaultHealthScreeningStoreId[] = "1460000001";
inline constexpr const char kPrescriptionSchemeKey[] = "prescriptionScheme";
inline constexpr const char kDefaultPrescriptionScheme[] = "velmorapharm";
inline constexpr const char kPrescriptionTagKey[] = "prescriptionTag";
inline constexpr const char kDefaultPrescriptionTag[] = "dalvo";
inline constexpr const char kPrescriptionStoreIdKey[] = "prescriptionStoreId";
inline constexpr const char kDefaultPrescriptionStoreId[] = "1460000002";
inline constexpr const char kFaxSchemeKey[] = "mobileFaxScheme";
inline constexpr const char kDefaultFaxScheme[] = "velmorafax";
inline constexpr const char kFaxStoreIdKey[] = "mobileFaxStoreId";
inline constexpr const char kDefaultFaxStoreId[] = "1460000003";
inline constexpr const char kCardAppSchemeKey[] = "cardAppScheme";
inline constexpr const char kDefaultCardAppScheme[] = "velmoracardpay";
// The key of the card app's link values (never logged).
inline constexpr const char kCardKeyKey[] = "cardAppKey";
inline constexpr const char kDefaultCardKey[] = "qorvelmintashbuf";

// "<scheme>://EXTRA_DATA:", "<scheme>://<tag>:", "<scheme>://fromApp?".
std::string healthScreeningPrefix();
std::string prescriptionPrefix();
std::string faxPrefix();
// "itms-apps://itunes.apple.com/app/id<store id>".
std::string healthScreeningStoreLink();
std::string prescriptionStoreLink();
std::string faxStoreLink();
std::string cardAppScheme();
std::string cardKey();
}  // namespace partner

// Re-reads text that reached the application as ISO 8859-1 characters as the Korean code
// page 949 bytes it was written in.
class EucKrEncoder {
public:
    // None when a character lies outside ISO 8859-1 or the bytes are not code page 949.
    static std::optional<std::string> convertEucKrString(const std::string& text);
};

}  // namespace app
