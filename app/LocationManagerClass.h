#pragma once

namespace app {

// The process-wide holder of the device location used by the location operation.
class LocationManagerClass {
public:
    static LocationManagerClass& shared();
};

}  // namespace app
