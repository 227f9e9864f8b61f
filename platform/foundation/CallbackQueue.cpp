/*
 * Hands each block to the queue the object was built with, trying the operation queue first and
 * the shared main queue last.
 */
#include "platform/foundation/CallbackQueue.h"

#include "platform/foundation/Dispatch.h"
#include "platform/foundation/MainQueue.h"

namespace platform {

void CallbackQueue::post(std::function<void()> block) const {
    if (operations_)
        operations_->addOperation(std::move(block));
    else if (dispatch_)
        dispatch_->async(std::move(block));
    else
        MainQueue::shared().async(std::move(block));
}

}  // namespace platform
