#pragma once
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/ui/Color.h"
#include "platform/ui/Controls.h"
#include "platform/ui/GestureRecognizer.h"
#include "platform/ui/View.h"

// View pieces that the storyboards and screens share: layer properties and tap actions for
// any view, labels, buttons and a text field whose font follows the screen width, and a
// gradient background.
namespace app {

// --- Layer properties of every view (they read and write the view's layer) ----------------

double cornerRadius(const platform::View& view);
void setCornerRadius(platform::View& view, double radius);
double borderWidth(const platform::View& view);
void setBorderWidth(platform::View& view, double width);
// None clears the layer's colour.
std::optional<platform::Color> borderColor(const platform::View& view);
void setBorderColor(platform::View& view, std::optional<platform::Color> color);
double shadowRadius(const platform::View& view);
void setShadowRadius(platform::View& view, double radius);
float shadowOpacity(const platform::View& view);
void setShadowOpacity(platform::View& view, float opacity);
platform::Size shadowOffset(const platform::View& view);
void setShadowOffset(platform::View& view, platform::Size offset);
std::optional<platform::Color> shadowColor(const platform::View& view);
void setShadowColor(platform::View& view, std::optional<platform::Color> color);

// Setting true from system 11 on rounds only the named corners; false, or an older system,
// changes nothing. Nothing is stored: reading answers false.
inline bool bothTopBorderMask(const platform::View&) { return false; }
void setBothTopBorderMask(platform::View& view, bool value);
inline bool bothTopLeftBottomRightBorderMask(const platform::View&) { return false; }
void setBothTopLeftBottomRightBorderMask(platform::View& view, bool value);

// --- Actions of every view ----------------------------------------------------------------

using ViewAction = std::function<void()>;

// Setting an action lets the view take touches, keeps the action with the view and adds one
// more recogniser (every assignment adds one, as the designer-set property did); none
// removes the action but not the recognisers.
void setTapAction(platform::View& view, std::optional<ViewAction> action);
std::optional<ViewAction> tapAction(const platform::View& view);
void setLongPressAction(platform::View& view, std::optional<ViewAction> action);
std::optional<ViewAction> longPressAction(const platform::View& view);

// Recogniser targets: a tap runs the tap action; a long press runs its action when it begins.
void handleTapGestureWithSender(platform::View& view, platform::GestureRecognizer& sender);
void handleTapGesture2WithSender(platform::View& view, platform::GestureRecognizer& sender);

// --- Font size that follows the screen width ---------------------------------------------

// Sizes are designed for a screen 375 points wide: the main screen's width now ÷ 375 × value.
double dynamicPointSize(double value);

class DynamicFontExpandable {
public:
    virtual ~DynamicFontExpandable() = default;
    virtual void applyDynamicFontSize(double value) = 0;
};

// The label's font at the scaled size.
void applyDynamicFontSize(platform::Label& label, double value);
// The same on the button's title label.
void applyDynamicFontSize(platform::Button& button, double value);

class UILabelFontClass : public platform::Label, public DynamicFontExpandable {
public:
    using platform::Label::Label;
    double DynamicFontSize() const { return dynamicFontSize_; }
    // Stores the value and applies it at once.
    void setDynamicFontSize(double value);
    void applyDynamicFontSize(double value) override { app::applyDynamicFontSize(*this, value); }

private:
    double dynamicFontSize_ = 0;
};

class UIButtonFontClass : public platform::Button, public DynamicFontExpandable {
public:
    using platform::Button::Button;
    double DynamicFontSize() const { return dynamicFontSize_; }
    void setDynamicFontSize(double value);
    void applyDynamicFontSize(double value) override { app::applyDynamicFontSize(*this, value); }

private:
    double dynamicFontSize_ = 0;
};

// A floating-label text field: a small title line above the text and a line below it, in
// the application's colours.
class ThemedTextField : public platform::TextField, public DynamicFontExpandable {
public:
    // The selected line and title colour.
    static platform::Color themeColor() { return platform::Color::rgba(0, 0.86328125, 0.9296875, 1); }

    ThemedTextField();
    explicit ThemedTextField(platform::Rect frame);

    double DynamicFontSize() const { return dynamicFontSize_; }
    void setDynamicFontSize(double value);
    // The field's font at the scaled size, or the 16-point system font when it has none.
    void applyDynamicFontSize(double value) override;

    // The title line; the placeholder stands in for it when no title is set.
    std::optional<std::string> title;
    std::optional<std::string> selectedTitle;
    // Shown in the title line, in the error colour, while set.
    std::optional<std::string> errorMessage;
    bool hasErrorMessage() const { return errorMessage && !errorMessage->empty(); }
    // The title line's text as shown now: the error, else the selected title while editing,
    // else the title, else the placeholder.
    std::string titleLineText() const;

    bool isTitleVisible() const { return titleVisible_; }
    // Whether the last change of the title line's visibility was animated.
    bool lastTitleChangeAnimated() const { return titleAnimated_; }
    void setTitleVisible(bool visible, bool animated);

    platform::Color errorColor = platform::Color::rgba(1, 0, 0);
    platform::Color lineColor = platform::Color::white();
    platform::Color titleColor = platform::Color::white();
    platform::Color selectedLineColor = themeColor();
    platform::Color selectedTitleColor = themeColor();
    double lineHeight = 0.5;
    double selectedLineHeight = 1;

private:
    void setUp();

    double dynamicFontSize_ = 0;
    bool titleVisible_ = false;
    bool titleAnimated_ = false;
};

// A view whose layer is a gradient from the start colour to the end colour, top to bottom or
// left to right, with rounded corners. Setting a field re-applies all four to the layer;
// the initial values are not applied until then.
class backgroundView : public platform::View {
public:
    backgroundView();
    explicit backgroundView(platform::Rect frame);

    platform::Color startColor() const { return startColor_; }
    void setStartColor(platform::Color color);
    platform::Color endColor() const { return endColor_; }
    void setEndColor(platform::Color color);
    bool isHorizontal() const { return isHorizontal_; }
    void setIsHorizontal(bool horizontal);
    double roundness() const { return roundness_; }
    void setRoundness(double roundness);

    platform::GradientLayer& gradientLayer() { return *gradient_; }

private:
    void apply();

    std::shared_ptr<platform::GradientLayer> gradient_;
    platform::Color startColor_ = platform::Color::white();
    platform::Color endColor_ = platform::Color::black();
    bool isHorizontal_ = false;
    double roundness_ = 0;
};

}  // namespace app
