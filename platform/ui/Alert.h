#pragma once
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/PlatformExport.h"
#include "platform/ui/ViewController.h"

namespace platform {

class AlertAction {
public:
    enum class Style { Default, Cancel, Destructive };
    using Handler = std::function<void(AlertAction&)>;

    AlertAction(std::string title, Style style, Handler handler = {})
        : title_(std::move(title)), style_(style), handler_(std::move(handler)) {}
    static std::shared_ptr<AlertAction> make(std::string title, Style style, Handler handler = {}) {
        return std::make_shared<AlertAction>(std::move(title), style, std::move(handler));
    }

    const std::string& title() const { return title_; }
    Style style() const { return style_; }
    bool isEnabled() const { return enabled_; }
    void setEnabled(bool enabled) { enabled_ = enabled; }
    bool hasHandler() const { return static_cast<bool>(handler_); }

private:
    friend class AlertController;
    std::string title_;
    Style style_;
    Handler handler_;
    bool enabled_ = true;
};

// An alert or action sheet. Tapping an action dismisses the alert; its handler runs once,
// after the dismissal, on the main queue. Further taps while it leaves are ignored.
class PLATFORM_EXPORT AlertController : public ViewController {
public:
    enum class Style { Alert, ActionSheet };

    AlertController(std::optional<std::string> title, std::optional<std::string> message, Style style = Style::Alert);
    static std::shared_ptr<AlertController> make(std::optional<std::string> title, std::optional<std::string> message,
                                                 Style style = Style::Alert) {
        return std::make_shared<AlertController>(std::move(title), std::move(message), style);
    }

    const std::optional<std::string>& alertTitle() const { return alertTitle_; }
    const std::optional<std::string>& message() const { return message_; }
    void setMessage(std::optional<std::string> message) { message_ = std::move(message); }
    Style preferredStyle() const { return style_; }
    void addAction(std::shared_ptr<AlertAction> action);
    const std::vector<std::shared_ptr<AlertAction>>& actions() const { return actions_; }
    std::shared_ptr<AlertAction> preferredAction() const { return preferred_; }
    void setPreferredAction(std::shared_ptr<AlertAction> action) { preferred_ = std::move(action); }

    // Test surface, as the patient's tap. False when the alert is not presented, is already
    // leaving, or has no such enabled action.
    bool tapAction(size_t index);
    bool tapAction(const std::string& title);
    std::vector<std::string> actionTitles() const;

    // The alert presented last in the key window's chain of presented controllers.
    static std::shared_ptr<AlertController> presented();

private:
    bool tap(const std::shared_ptr<AlertAction>& action);

    std::optional<std::string> alertTitle_;
    std::optional<std::string> message_;
    Style style_;
    std::vector<std::shared_ptr<AlertAction>> actions_;
    std::shared_ptr<AlertAction> preferred_;
    bool tapped_ = false;
};

}  // namespace platform
