#pragma once
#include <memory>

#include "platform/foundation/MainQueue.h"

namespace platform {

// GLib's default main context as the main queue's external loop: while it is installed,
// every turn of the main queue also dispatches GLib's sources (the toolkit's windows, the
// web engine's messages), and work posted to the main queue wakes a GLib wait.
class GLibLoop : public ExternalLoop {
public:
    // The one instance for the process.
    static std::shared_ptr<GLibLoop> shared();
    // Makes it the main queue's external loop.
    static void install();

    void iterate(double maxWaitSeconds) override;
    void wake() override;
};

}  // namespace platform
