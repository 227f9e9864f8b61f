// Position accuracy of the positioning library on recorded walks with ground truth (the
// corridor with a beacon every 5 m walked at 1 m/s, and the two-floor walk), replayed through
// the scanning service into the real engine on a manual clock. Prints plain figures (no
// floor) for each walk: the median error in metres while standing and while walking (the 90th
// percentile beside it), and the median lag of the reports behind the walker in seconds. The
// figures do not depend on the machine; the accuracy test bounds the same figures.
// Links: positioning.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "bench/FigureLine.h"
#include "platform/bluetooth/Bluetooth.h"
#include "platform/foundation/ApplicationHome.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/Clock.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/MainQueue.h"
#include "platform/foundation/Settings.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/location/Location.h"
#include "platform/motion/Motion.h"
#include "positioning/tests/AccuracyWalk.h"

namespace {

void report(const char* walk, const tavro::accuracy::Figures& f) {
    const std::string name = std::string("position error, ") + walk;
    bench::plainFigureLine(name + ", standing", bench::format("%.2f m", f.standingMedian()), bench::Goal::none(),
                           bench::format("median; p90 %.2f m", f.standingP90()));
    bench::plainFigureLine(name + ", walking", bench::format("%.2f m", f.walkingMedian()), bench::Goal::none(),
                           bench::format("median; p90 %.2f m", f.walkingP90()));
    bench::plainFigureLine(std::string("position lag, ") + walk, bench::format("%.2f s", f.lagMedian()),
                           bench::Goal::none(), "median");
}

}  // namespace

int main() {
    // The platform as a test sees it: a manual clock, the main queue on this thread, a fresh home.
    platform::Clock::setCurrent(std::make_shared<platform::ManualClock>());
    platform::MainQueue::resetForTesting();
    std::string root = (std::filesystem::temp_directory_path() / "velmora-accuracy-XXXXXX").string();
    if (!::mkdtemp(root.data())) return 1;
    platform::ApplicationHome::setPath(platform::fs::joinPath(root, "home"));
    platform::UserDefaults::resetForTesting();
    platform::Bundle::resetForTesting();
    platform::EditionSettings::resetForTesting();
    platform::LocationDevice::shared().setAuthorizationStatus(platform::CLAuthorizationStatus::AuthorizedAlways);
    platform::BluetoothDevice::shared().setState(platform::CBManagerState::PoweredOn);
    platform::MotionDevice::shared().setAccelerometerAvailable(true);

    using namespace tavro::accuracy;
    const auto corridor = corridorWalk();
    report("corridor walk", figures(corridor, runWalk(corridor, {1})));
    const auto floors = twoFloorWalk();
    const WalkRun run = runWalk(floors, {1, 2});
    report("two-floor walk", figures(floors, run));
    bench::plainFigureLine("new floor reported after the lift", bench::format("%.1f s", run.floorChangeSeconds - 65),
                           bench::Goal::none(),
                           "two-floor walk");

    platform::MainQueue::shared().runUntilIdle();
    platform::fs::removeItem(root);
    return 0;
}
