/*
 * Queues a block on the main queue or a global one, first wrapping it in the caller's context so
 * it runs for the same call.
 */
#include "platform/providers/ProviderThreads.h"

#include "platform/foundation/CallWork.h"
#include "platform/foundation/Dispatch.h"
#include "platform/foundation/MainQueue.h"

namespace platform {

void deliverOn(CompletionThread thread, std::function<void()> block) {
    block = forTheCall(std::move(block));
    if (thread == CompletionThread::Main)
        MainQueue::shared().async(std::move(block));
    else
        DispatchQueue::global().async(std::move(block));
}

}  // namespace platform
