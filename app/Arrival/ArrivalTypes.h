#pragma once
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace app {

// The beacon system a build or a preset selects.
enum class BeaconManufacturer : uint8_t { JZK = 0, TAVRO = 1, MRV = 2, NONE = 3 };

std::optional<BeaconManufacturer> beaconManufacturerFromRaw(int64_t raw);

namespace BeaconServiceConstants {
// The arrival service type of a preset and the arrival rule of a build.
enum class ReservationType : uint8_t { MANUAL = 0, AA = 1, DA = 2, AS = 3, DS = 4 };
std::optional<ReservationType> reservationTypeFromRaw(int64_t raw);
}  // namespace BeaconServiceConstants

using BeaconServiceConstants::ReservationType;

// One branch's beacon preset.
class BeaconInfo {
public:
    BeaconInfo(std::string uuid, std::string url, std::string hospitalCd, ReservationType serviceType,
               BeaconManufacturer manufacturer)
        : uuid(std::move(uuid)), url(std::move(url)), hospitalCd(std::move(hospitalCd)), serviceType(serviceType),
          manufacturer(manufacturer) {}

    std::string uuid;
    std::string url;
    std::string hospitalCd;
    ReservationType serviceType;
    BeaconManufacturer manufacturer;
};

// The built-in table of beacon presets, one per branch of the hospital group.
class BeaconDB {
public:
    BeaconDB();

    std::vector<std::shared_ptr<BeaconInfo>> hospitalInfo;
    std::shared_ptr<BeaconInfo> tolvar_talmire;
    std::shared_ptr<BeaconInfo> tolvar_brunoth;
    std::shared_ptr<BeaconInfo> tolvar_quorvay;
    std::shared_ptr<BeaconInfo> tolvar_pelvarn;
    std::shared_ptr<BeaconInfo> tolvar_mistrel;
};

// The platform's Bluetooth central manager, as far as the arrival service keeps one.
class BluetoothCentralManager;

// Offers the arrival service a Bluetooth central manager.
class BluetoothExcutable {
public:
    virtual ~BluetoothExcutable() = default;
    virtual std::shared_ptr<BluetoothCentralManager> centralManager(bool flag) = 0;
};

// Holder the application delegate keeps for the arrival requests.
class RequestService {
public:
    RequestService();

    std::weak_ptr<BluetoothExcutable> BTDelegate;
    std::shared_ptr<BluetoothCentralManager> BTManger;
};

}  // namespace app
