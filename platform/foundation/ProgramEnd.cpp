#include "platform/foundation/ProgramEnd.h"

#include <string>

#include "platform/foundation/Dispatch.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/MainQueue.h"
#include "platform/foundation/NotificationCenter.h"

namespace platform {

size_t ProgramEnd::finish() {
    MainQueue::shared().stop();
    // The views' held lines first: they tell of what came before the end.
    NotificationCenter::defaultCenter().post(kProgramWillEnd);
    const size_t running = closeQueuesAtProgramEnd(kWorkSeconds);
    if (running > 0)
        logWarning("ProgramEnd", std::to_string(running) + " blocks still run " +
                                     std::to_string(static_cast<int>(kWorkSeconds)) + " s after the program's end");
    Log::flush();
    return running;
}

}  // namespace platform
