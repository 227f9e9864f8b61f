/*
 * Turns raw numbers into arrival enums, giving none outside their range, and builds the table of
 * branch presets.
 */
#include "app/Arrival/ArrivalTypes.h"


namespace app {

std::optional<BeaconManufacturer> beaconManufacturerFromRaw(int64_t raw) {
    // The upper bound is the last enumerator: 3 gives NONE, 4 no value. A new enumerator needs it
    // raised.
    if (raw < 0 || raw > 3) return std::nullopt;
    return static_cast<BeaconManufacturer>(raw);
}

std::optional<ReservationType> BeaconServiceConstants::reservationTypeFromRaw(int64_t raw) {
    if (raw < 0 || raw > 4) return std::nullopt;
    return static_cast<ReservationType>(raw);
}

namespace {
// Deployment data of the hospital group: every branch ranges the same beacons.
constexpr const char kGroupBeaconUuid[] = "4F3A2C1B-7E6D-4B5A-9C8D-1E2F3A4B5C6D";
constexpr const char kGroupBeaconList[] = "http://beacons.velmoradalvo.example/tolvar/tolvar_beaconList.json";
}  // namespace

BeaconDB::BeaconDB() {
    // Presets differ only in hospital code and service type; the rest is common to the group.
    auto make = [](const char* code, ReservationType type) {
        return std::make_shared<BeaconInfo>(kGroupBeaconUuid, kGroupBeaconList, code, type, BeaconManufacturer::JZK);
    };
    tolvar_talmire = make("31100101", ReservationType::DS);
    tolvar_brunoth = make("31100202", ReservationType::AA);
    tolvar_quorvay = make("31100303", ReservationType::DS);
    tolvar_pelvarn = make("31100404", ReservationType::AA);
    tolvar_mistrel = make("31100505", ReservationType::DS);
    // The list holds the same objects as the named members, so a change through one shows in the
    // other.
    hospitalInfo = {tolvar_talmire, tolvar_brunoth, tolvar_quorvay, tolvar_pelvarn, tolvar_mistrel};
}

RequestService::RequestService() = default;

}  // namespace app
