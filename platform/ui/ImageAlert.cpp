/*
 * Tracks the one alert on show in a shared pointer that also keeps it alive. Showing another alert
 * replaces it without running a handler, and tapping an action closes the alert before its handler
 * runs.
 */
#include "platform/ui/ImageAlert.h"

namespace platform {
namespace {
std::shared_ptr<ImageAlert>& current() {
    static std::shared_ptr<ImageAlert> alert;
    return alert;
}
}  // namespace

std::shared_ptr<ImageAlert> ImageAlert::make(std::string title, std::string message, std::string imageName,
                                             EdgeInsets imageInsets) {
    auto alert = std::make_shared<ImageAlert>();
    alert->title_ = std::move(title);
    alert->message_ = std::move(message);
    alert->imageName_ = std::move(imageName);
    alert->insets_ = imageInsets;
    return alert;
}

void ImageAlert::show(bool animated) {
    animated_ = animated;
    current() = shared_from_this();
}

bool ImageAlert::isShown() const { return current().get() == this; }

bool ImageAlert::tapAction(const std::string& title) {
    if (!isShown()) return false;
    for (const auto& action : actions_) {
        if (action.title != title) continue;
        // Clearing the current alert may drop its last owner, and action still refers into its
        // list.
        auto keep = shared_from_this();
        // Cleared before the handler, so that an alert the handler shows stays up.
        current().reset();
        if (action.handler) action.handler();
        return true;
    }
    return false;
}

std::shared_ptr<ImageAlert> ImageAlert::shown() { return current(); }
void ImageAlert::resetForTesting() { current().reset(); }

}  // namespace platform
