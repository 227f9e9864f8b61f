#pragma once
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/PlatformExport.h"
#include "platform/ui/Color.h"
#include "platform/ui/Controls.h"
#include "platform/ui/View.h"

namespace platform {

// The maker's alert view: an icon and title bar, a message and one or two buttons. While
// shown it is a direct subview of the key window's root view (or of the view it was shown
// in) and carries its tag there; a button press takes it off screen and runs that button's
// action.
class PLATFORM_EXPORT VelmoraCustomAlerview : public View {
public:
    using Action = std::function<void()>;

    VelmoraCustomAlerview(int tag, std::optional<std::string> title, std::string message,
                          std::string firstButtonTitle, std::optional<std::string> secondButtonTitle,
                          std::string titleIconImageName, Action firstAction, Action secondAction);

    // The theme colour of the title bar and the buttons.
    void setColor(Color color);
    std::optional<Color> color() const { return color_; }

    // On top of the key window's root view; nothing without a key window.
    void show();
    // Inside the given view; none places the alert as show() does.
    void show(const std::shared_ptr<View>& view);
    bool isShown() const { return superview() != nullptr; }

    const std::optional<std::string>& title() const { return title_; }
    const std::string& message() const { return message_; }
    const std::string& titleIconImageName() const { return iconName_; }
    std::string firstButtonTitle() const;
    // None for a one-button alert.
    std::optional<std::string> secondButtonTitle() const;
    std::shared_ptr<Button> firstButton() const { return first_; }
    std::shared_ptr<Button> secondButton() const { return second_; }

    // Test surface: the patient presses button 1 or 2. False when there is no such button
    // or the alert is not shown.
    bool pressButton(int number);

    // The alerts shown in the key window's root view, back to front.
    static std::vector<std::shared_ptr<VelmoraCustomAlerview>> shownAlerts();

private:
    void buttonPressed(int number);

    std::optional<std::string> title_;
    std::string message_;
    std::string iconName_;
    std::optional<Color> color_;
    std::shared_ptr<Label> titleLabel_;
    std::shared_ptr<Label> messageLabel_;
    std::shared_ptr<Button> first_;
    std::shared_ptr<Button> second_;
    Action firstAction_;
    Action secondAction_;
    bool built_ = false;
};

}  // namespace platform
