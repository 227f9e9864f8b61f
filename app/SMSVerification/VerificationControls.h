#pragma once
#include <string>

#include "app/AppConfig.h"
#include "app/Shared/StringExtensions.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/ui/Controls.h"
#include "platform/ui/GestureRecognizer.h"

namespace app {

// The identity screens' button and accent colour.
inline const platform::Color kThemeBlue = colorFromHex("00A1E9");

// The identity screens' floating-label field: a title line above the text that an error
// text takes the place of (an empty error text: no error).
class VerificationTextField : public platform::TextField {
public:
    std::string title;
    std::string errorMessage;
    bool hasError() const { return !errorMessage.empty(); }
};


// The name pattern, the phone pattern and the two registration-number check digits.
bool isValidName(const std::string& text);
bool isValidPhoneNumber(const std::string& text);
bool isValidRegistrationNumber(const std::string& front, const std::string& back);
bool isValidForeignRegistrationNumber(const std::string& number);

// Both identity screens: a tap on the background ends editing, and the keyboard's coming and
// going reaches the screen for as long as it lives.
// Puts the top of a screen's view at `top`: raised while the keyboard shows, 0 when it hides.
inline void setViewTop(platform::View& view, double top) {
    auto frame = view.frame();
    frame.origin.y = top;
    view.setFrame(frame);
}

template <class Screen>
void endEditingOnBackgroundTap(platform::View& root, const std::weak_ptr<Screen>& weak) {
    root.addGestureRecognizer(std::make_shared<platform::GestureRecognizer>(
        platform::GestureRecognizer::Kind::Tap, [weak](platform::GestureRecognizer&) {
            if (auto self = weak.lock()) self->view()->endEditing(true);
        }));
}

template <class Screen>
void followKeyboard(const std::shared_ptr<Screen>& screen) {
    auto& center = platform::NotificationCenter::defaultCenter();
    std::weak_ptr<Screen> weak = screen;
    center.addObserver(platform::kKeyboardWillShow, std::weak_ptr<void>(screen),
                       [weak](const platform::Notification&) {
                           if (auto self = weak.lock()) self->keyboardWillShow();
                       });
    center.addObserver(platform::kKeyboardWillHide, std::weak_ptr<void>(screen),
                       [weak](const platform::Notification&) {
                           if (auto self = weak.lock()) self->keyboardWillHide();
                       });
}

}  // namespace app
