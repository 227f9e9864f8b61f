#pragma once
#include <cstdint>
#include <memory>
#include <optional>

#include "positioning/BaseUtil/Pos.h"

namespace tavro {

// Records the positions the engine delivers to its host (location data mining, which sits
// above the engine and installs itself while it runs). Called on the main thread.
class DeliveredPositionRecorder {
public:
    virtual ~DeliveredPositionRecorder() = default;
    virtual void onLocationChanged(int64_t floor, const std::optional<Pos>& pos) = 0;

    // One recorder for the process; an empty pointer removes it.
    static void install(std::weak_ptr<DeliveredPositionRecorder> recorder);
    static std::shared_ptr<DeliveredPositionRecorder> installed();
};

}  // namespace tavro
