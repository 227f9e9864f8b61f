/*
 * Gives views layer settings, touch actions and screen-scaled fonts, and implements a themed text
 * field and a gradient view. An action travels by way of the view itself: setting it stores it
 * under a key and adds a recogniser, whose handler looks the action up again when it fires. Scaled
 * font sizes come from dynamicPointSize, and the gradient view's setters all end in apply, which
 * writes the stored values to the layer.
 */
#include "app/Shared/ViewComponents.h"

#include "platform/ui/Device.h"
#include "platform/ui/Font.h"

namespace app {

namespace {

constexpr double kDesignScreenWidth = 375;
constexpr double kThemedFontSize = 16;

// Keys of the actions a view keeps: the addresses of these objects.
const char kTapActionKey = 0;
// Distinct objects have distinct addresses, so the two actions of one view do not overwrite each
// other although both keys hold 0.
const char kLongPressActionKey = 0;

bool roundsCornersSelectively() { return platform::Device::current().systemVersionAtLeast("11.0"); }

// None and an empty std::function both store null, which storedAction reads back as no action; so
// a stored action can be called without a further check.
void storeAction(platform::View& view, const void* key, std::optional<ViewAction> action) {
    view.setAssociatedObject(key, action && *action ? std::make_shared<ViewAction>(std::move(*action)) : nullptr);
}

std::optional<ViewAction> storedAction(const platform::View& view, const void* key) {
    // The cast is unchecked: nothing but storeAction's ViewAction may be kept under these keys.
    // The caller gets a copy, so an action that replaces itself while running does not destroy the
    // function being run.
    auto stored = std::static_pointer_cast<ViewAction>(view.associatedObject(key));
    if (!stored) return std::nullopt;
    return *stored;
}

// The recogniser reaches its view when it fires; it holds no reference of its own to it, so
// the view and its recognisers do not keep each other alive.
void addRecognizer(platform::View& view, platform::GestureRecognizer::Kind kind,
                   void (*handler)(platform::View&, platform::GestureRecognizer&)) {
    view.addGestureRecognizer(std::make_shared<platform::GestureRecognizer>(
        kind, [handler](platform::GestureRecognizer& recognizer) {
            if (auto target = recognizer.view()) handler(*target, recognizer);
        }));
}

}  // namespace

// --- Layer properties ---------------------------------------------------------------------

double cornerRadius(const platform::View& view) { return view.layer().cornerRadius; }
void setCornerRadius(platform::View& view, double radius) { view.layer().cornerRadius = radius; }
double borderWidth(const platform::View& view) { return view.layer().borderWidth; }
void setBorderWidth(platform::View& view, double width) { view.layer().borderWidth = width; }
std::optional<platform::Color> borderColor(const platform::View& view) { return view.layer().borderColor; }
void setBorderColor(platform::View& view, std::optional<platform::Color> color) { view.layer().borderColor = color; }
double shadowRadius(const platform::View& view) { return view.layer().shadowRadius; }
void setShadowRadius(platform::View& view, double radius) { view.layer().shadowRadius = radius; }
float shadowOpacity(const platform::View& view) { return view.layer().shadowOpacity; }
void setShadowOpacity(platform::View& view, float opacity) { view.layer().shadowOpacity = opacity; }
platform::Size shadowOffset(const platform::View& view) { return view.layer().shadowOffset; }
void setShadowOffset(platform::View& view, platform::Size offset) { view.layer().shadowOffset = offset; }
std::optional<platform::Color> shadowColor(const platform::View& view) { return view.layer().shadowColor; }
void setShadowColor(platform::View& view, std::optional<platform::Color> color) { view.layer().shadowColor = color; }

// Both mask setters assign the same field, so a later true replaces the earlier corners instead of
// adding to them.
void setBothTopBorderMask(platform::View& view, bool value) {
    if (value && roundsCornersSelectively())
        view.layer().maskedCorners = platform::Layer::kMinXMinYCorner | platform::Layer::kMaxXMinYCorner;
}

void setBothTopLeftBottomRightBorderMask(platform::View& view, bool value) {
    if (value && roundsCornersSelectively())
        view.layer().maskedCorners = platform::Layer::kMinXMinYCorner | platform::Layer::kMaxXMaxYCorner;
}

// --- Actions ------------------------------------------------------------------------------

void setTapAction(platform::View& view, std::optional<ViewAction> action) {
    // Labels and image views ignore touches by default, so a recogniser on them would not fire
    // without this. Removing the action does not turn it off again.
    view.setUserInteractionEnabled(true);
    storeAction(view, &kTapActionKey, std::move(action));
    addRecognizer(view, platform::GestureRecognizer::Kind::Tap, handleTapGestureWithSender);
}

std::optional<ViewAction> tapAction(const platform::View& view) { return storedAction(view, &kTapActionKey); }

void setLongPressAction(platform::View& view, std::optional<ViewAction> action) {
    view.setUserInteractionEnabled(true);
    storeAction(view, &kLongPressActionKey, std::move(action));
    addRecognizer(view, platform::GestureRecognizer::Kind::LongPress, handleTapGesture2WithSender);
}

std::optional<ViewAction> longPressAction(const platform::View& view) {
    return storedAction(view, &kLongPressActionKey);
}

void handleTapGestureWithSender(platform::View& view, platform::GestureRecognizer&) {
    if (auto action = tapAction(view)) (*action)();
}

void handleTapGesture2WithSender(platform::View& view, platform::GestureRecognizer& sender) {
    // A long press goes on reporting states while the finger moves and lifts; without this test
    // one press would run the action several times.
    if (sender.state() != platform::GestureRecognizer::State::Began) return;
    if (auto action = longPressAction(view)) (*action)();
}

// --- Dynamic font size --------------------------------------------------------------------

double dynamicPointSize(double value) {
    // On a screen 320 points wide, 15 becomes 320 / 375 * 15 = 12.8. The width is read at each
    // call, and a font already set does not follow a later change.
    return platform::Screen::main().bounds().width() / kDesignScreenWidth * value;
}

void applyDynamicFontSize(platform::Label& label, double value) {
    // The size comes from value, not from the font's present size, so applying it twice does not
    // scale twice.
    label.font = label.font.withSize(dynamicPointSize(value));
}

void applyDynamicFontSize(platform::Button& button, double value) {
    if (auto title = button.titleLabel()) applyDynamicFontSize(*title, value);
}

void UILabelFontClass::setDynamicFontSize(double value) {
    // The unscaled value is kept, so the getter returns what was set and not the size on screen.
    dynamicFontSize_ = value;
    applyDynamicFontSize(value);
}

void UIButtonFontClass::setDynamicFontSize(double value) {
    dynamicFontSize_ = value;
    applyDynamicFontSize(value);
}

// --- ThemedTextField ----------------------------------------------------------------------

ThemedTextField::ThemedTextField() { setUp(); }

ThemedTextField::ThemedTextField(platform::Rect frame) : platform::TextField(frame) { setUp(); }

void ThemedTextField::setUp() {
    font = platform::Font::systemFont(kThemedFontSize);
    // Taken from the font set above, which therefore has to come first: 16 - 2 = 14. A later
    // setDynamicFontSize changes font only.
    placeholderFont = platform::Font::italicSystemFont(font->pointSize - 2);
    setTitleVisible(true, false);
    errorColor = platform::Color::rgba(1, 0, 0);
    textColor = platform::Color::white();
    lineColor = platform::Color::white();
    titleColor = platform::Color::white();
    selectedLineColor = themeColor();
    selectedTitleColor = themeColor();
}

void ThemedTextField::setDynamicFontSize(double value) {
    dynamicFontSize_ = value;
    applyDynamicFontSize(value);
}

void ThemedTextField::applyDynamicFontSize(double value) {
    if (font)
        font = font->withSize(dynamicPointSize(value));
    else
        font = platform::Font::systemFont(kThemedFontSize);
}

void ThemedTextField::setTitleVisible(bool visible, bool animated) {
    titleVisible_ = visible;
    titleAnimated_ = animated;
}

// An empty error message does not count as an error, but an empty title does count as set: it is
// returned as "" and the placeholder is not reached.
std::string ThemedTextField::titleLineText() const {
    if (hasErrorMessage()) return *errorMessage;
    if (isEditing() && selectedTitle) return *selectedTitle;
    if (title) return *title;
    return placeholder;
}

// --- backgroundView -----------------------------------------------------------------------

backgroundView::backgroundView() : gradient_(std::make_shared<platform::GradientLayer>()) { setLayer(gradient_); }

backgroundView::backgroundView(platform::Rect frame)
    : platform::View(frame), gradient_(std::make_shared<platform::GradientLayer>()) {
    setLayer(gradient_);
}

void backgroundView::setStartColor(platform::Color color) {
    startColor_ = color;
    apply();
}

void backgroundView::setEndColor(platform::Color color) {
    endColor_ = color;
    apply();
}

void backgroundView::setIsHorizontal(bool horizontal) {
    isHorizontal_ = horizontal;
    apply();
}

void backgroundView::setRoundness(double roundness) {
    roundness_ = roundness;
    apply();
}

// The first setter called also writes the other fields' initial values: setting just a roundness
// of 8 yields a white-to-black gradient from top to bottom with radius 8.
void backgroundView::apply() {
    gradient_->colors = {startColor_, endColor_};
    gradient_->cornerRadius = roundness_;
    gradient_->endPoint = isHorizontal_ ? platform::Point{1, 0} : platform::Point{0, 1};
    setNeedsDisplay();
}

}  // namespace app
