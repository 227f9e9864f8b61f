#pragma once
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/PlatformExport.h"

namespace platform {

class AlertController;
class AlertView;

// Told which button closed the alert, on the main queue.
class AlertViewDelegate {
public:
    virtual ~AlertViewDelegate() = default;
    virtual void clickedButtonAtIndex(AlertView&, int /*buttonIndex*/) {}
};

// The older alert interface: a title, a message, a cancel button (index 0 when present) and
// other buttons after it, and a weak delegate. Shown as an alert controller over the key
// window's top-most controller.
class PLATFORM_EXPORT AlertView : public std::enable_shared_from_this<AlertView> {
public:
    static std::shared_ptr<AlertView> make(std::optional<std::string> title, std::optional<std::string> message,
                                           std::weak_ptr<AlertViewDelegate> delegate,
                                           std::optional<std::string> cancelButtonTitle,
                                           std::vector<std::string> otherButtonTitles);

    const std::optional<std::string>& title() const { return title_; }
    const std::optional<std::string>& message() const { return message_; }
    // Cancel first, then the others.
    const std::vector<std::string>& buttonTitles() const { return buttons_; }
    int cancelButtonIndex() const { return hasCancel_ ? 0 : -1; }
    bool isVisible() const { return visible_; }

    // Presents it (false when nothing can present it; it still counts as shown, so that a
    // test can tap it).
    bool show();
    // Closes it without telling the delegate.
    void dismissWithClickedButtonIndex(int buttonIndex, bool animated);

    // Test surface: the patient taps a button. False when not shown or out of range.
    bool tapButton(int index);
    // Alerts shown and not yet closed, oldest first.
    static std::vector<std::shared_ptr<AlertView>> visibleAlerts();
    static void resetForTesting();

private:
    AlertView() = default;
    void closed();

    std::optional<std::string> title_;
    std::optional<std::string> message_;
    std::weak_ptr<AlertViewDelegate> delegate_;
    std::vector<std::string> buttons_;
    bool hasCancel_ = false;
    bool visible_ = false;
    std::shared_ptr<AlertController> controller_;
};

}  // namespace platform
