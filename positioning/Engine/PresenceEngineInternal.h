#pragma once
// What the engine's source files share: its process-wide values, small text and geometry
// helpers, and the way a delegate event reaches its slot. Engine sources only.
#include <algorithm>
#include <atomic>
#include <cmath>
#include <string>
#include <utility>

#include "platform/foundation/Log.h"
#include "platform/foundation/MainQueue.h"
#include "platform/foundation/TextEncoding.h"
#include "positioning/BaseUtil/Format.h"
#include "positioning/BaseUtil/Util.h"
#include "positioning/Engine/TavroPresenceMonService.h"
#include "positioning/SdkCommon/PresenceConfig.h"

namespace tavro {
namespace presence_engine {

inline constexpr char kEngineTag[] = "Tavro";

// Process-wide values of the engine.
inline std::atomic<int> gFloorChangeCount{4};
inline std::atomic<double> gFloorChangeMargin{4.0};
inline std::atomic<double> gOutPathMax{10.0};

inline constexpr double kFloorChangeMinMs = 2000;
inline constexpr double kJumpDegrees = 300;  // x DIFF1
inline constexpr double kNoAverage = -200.0;

inline void say(const std::string& line) { platform::logDebug(kEngineTag, line); }

inline std::string upperText(std::string text) { return platform::asciiUpper(std::move(text)); }

// Beacon keys of a site differ mostly in their last characters (the minor), so they are
// compared from the end.
inline bool sameIgnoringCase(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) return false;
    auto fold = [](char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; };
    for (size_t i = a.size(); i-- > 0;)
        if (a[i] != b[i] && fold(a[i]) != fold(b[i])) return false;
    return true;
}

inline double planar(double x0, double y0, double x1, double y1) { return std::hypot(x0 - x1, y0 - y1); }

}  // namespace presence_engine

template <typename Slot, typename Call>
void TavroPresenceMonService::toSlot(Slot TavroPresenceMonService::*slot, Call call) {
    std::weak_ptr<TavroPresenceMonService> weak = weak_from_this();
    platform::dispatchMain([weak, slot, call] {
        auto self = weak.lock();
        if (!self) return;
        Slot delegate;
        {
            std::lock_guard lock(self->slotsMutex_);
            delegate = (*self).*slot;
        }
        if (delegate) call(*delegate);
    });
}

}  // namespace tavro
