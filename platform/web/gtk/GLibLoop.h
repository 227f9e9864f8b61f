#pragma once
#include <memory>

#include "platform/foundation/MainQueue.h"
#include "platform/web/PageLines.h"

namespace platform {

// GLib's default main context as the main queue's external loop: while it is installed,
// every turn of the main queue also dispatches GLib's sources (the toolkit's windows, the
// web engine's messages), and work posted to the main queue wakes a GLib wait. A turn ends
// after 64 dispatches or once 20 ms have gone since its first dispatch began (the wait before
// it not counted), whichever comes first, however many are ready: a single dispatch is GLib's
// and cannot be cut, so a turn holds at most one that runs longer.
class GLibLoop : public ExternalLoop {
public:
    // The one instance for the process.
    static std::shared_ptr<GLibLoop> shared();
    // Makes it the main queue's external loop.
    static void install();

    void iterate(double maxWaitSeconds) override;
    void wake() override;
};

// Real seconds (the system's monotonic clock, as the program's own clock reads it outside
// tests) and GLib's timers, which turn inside the main queue: what times a view's lines in the
// real engine, whose floods are ones of real time even while a test moves the program's clock.
ReportTimers glibReportTimers();

}  // namespace platform
