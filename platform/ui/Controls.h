#pragma once
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/PlatformExport.h"
#include "platform/ui/Font.h"
#include "platform/ui/Image.h"
#include "platform/ui/View.h"

namespace platform {

enum class ControlEvent {
    TouchDown,
    TouchUpInside,
    ValueChanged,
    EditingDidBegin,
    EditingChanged,
    EditingDidEnd,
    EditingDidEndOnExit,
};

// Bits of Control::state(); 0 is the normal state.
namespace ControlState {
constexpr unsigned kNormal = 0;
constexpr unsigned kHighlighted = 1;
constexpr unsigned kDisabled = 2;
constexpr unsigned kSelected = 4;
}  // namespace ControlState

enum class TextAlignment { Natural, Left, Center, Right, Justified };

// A view that sends actions for events.
class PLATFORM_EXPORT Control : public View {
public:
    using Action = std::function<void(Control&)>;
    using View::View;

    void addAction(ControlEvent event, Action action);
    void removeActions(ControlEvent event);
    size_t actionCount(ControlEvent event) const;
    // Runs the actions registered for the event, in order.
    void sendActions(ControlEvent event);

    bool isEnabled() const { return enabled_; }
    virtual void setEnabled(bool enabled) { enabled_ = enabled; }
    bool isSelected() const { return selected_; }
    void setSelected(bool selected) { selected_ = selected; }
    bool isHighlighted() const { return highlighted_; }
    void setHighlighted(bool highlighted) { highlighted_ = highlighted; }
    unsigned state() const;

protected:
    // Whether a touch can reach the control now.
    bool takesTouches() const { return enabled_ && isUserInteractionEnabled() && !isHidden() && alpha() > 0.01; }

private:
    std::vector<std::pair<ControlEvent, Action>> actions_;
    bool enabled_ = true;
    bool selected_ = false;
    bool highlighted_ = false;
};

class PLATFORM_EXPORT Label : public View {
public:
    using View::View;

    const std::string& text() const { return text_; }
    void setText(std::string text) { text_ = std::move(text); }
    Font font = Font::systemFont(17);
    Color textColor = Color::black();
    // The text colour while the label (or the cell it is in) is highlighted; none keeps textColor.
    std::optional<Color> highlightedTextColor;
    TextAlignment textAlignment = TextAlignment::Natural;
    int numberOfLines = 1;
    bool adjustsFontSizeToFitWidth = false;
    bool isAccessibilityHeader = false;

    // The size the text needs (TextMeasure's rule) within the width of the given size (0: no
    // limit) and numberOfLines.
    Size sizeThatFits(Size size) const;
    // Takes the size the text needs within its present width, keeping its origin.
    void sizeToFit();

private:
    std::string text_;
};

// A button with a title, title colour, image and background image per state. A state
// without its own value falls back to the normal state's.
class PLATFORM_EXPORT Button : public Control {
public:
    enum class Type { Custom, System };

    explicit Button(Type type = Type::Custom) : type_(type) {}
    Button(Type type, Rect frame) : Control(frame), type_(type) {}

    Type buttonType() const { return type_; }
    void setTitle(std::optional<std::string> title, unsigned state = ControlState::kNormal);
    std::optional<std::string> title(unsigned state = ControlState::kNormal) const;
    std::optional<std::string> currentTitle() const { return title(currentState()); }
    void setTitleColor(std::optional<Color> color, unsigned state = ControlState::kNormal);
    std::optional<Color> titleColor(unsigned state = ControlState::kNormal) const;
    std::optional<Color> currentTitleColor() const { return titleColor(currentState()); }
    void setImage(std::shared_ptr<Image> image, unsigned state = ControlState::kNormal);
    std::shared_ptr<Image> image(unsigned state = ControlState::kNormal) const;
    void setBackgroundImage(std::shared_ptr<Image> image, unsigned state = ControlState::kNormal);
    std::shared_ptr<Image> backgroundImage(unsigned state = ControlState::kNormal) const;
    // The label that shows the title (its font is the button's title font).
    std::shared_ptr<Label> titleLabel();

    // Test surface, as the patient's tap: touch down, then touch up inside. False when the
    // button takes no touches (disabled, hidden, not interactive).
    bool tap();

private:
    unsigned currentState() const;
    template <class T>
    static std::optional<T> lookup(const std::map<unsigned, T>& table, unsigned state);

    Type type_;
    std::map<unsigned, std::string> titles_;
    std::map<unsigned, Color> titleColors_;
    std::map<unsigned, std::shared_ptr<Image>> images_;
    std::map<unsigned, std::shared_ptr<Image>> backgroundImages_;
    std::shared_ptr<Label> titleLabel_;
};

// A range of a text in UTF-16 code units, as text-editing delegates count.
struct TextRange {
    size_t location = 0;
    size_t length = 0;
    bool operator==(const TextRange&) const = default;
};

PLATFORM_EXPORT size_t utf16Length(std::string_view utf8);
// The text with the UTF-16 range replaced; none when the range is outside the text or cuts
// a character in two.
PLATFORM_EXPORT
std::optional<std::string> replacingUtf16Range(const std::string& text, TextRange range,
                                               const std::string& replacement);

class TextField;

class TextFieldDelegate {
public:
    virtual ~TextFieldDelegate() = default;
    virtual bool textFieldShouldBeginEditing(TextField&) { return true; }
    virtual void textFieldDidBeginEditing(TextField&) {}
    virtual bool textFieldShouldEndEditing(TextField&) { return true; }
    virtual void textFieldDidEndEditing(TextField&) {}
    virtual bool shouldChangeCharacters(TextField&, TextRange /*range*/, const std::string& /*replacement*/) {
        return true;
    }
    virtual bool textFieldShouldReturn(TextField&) { return true; }
};

enum class KeyboardType { Default, ASCIICapable, NumberPad, PhonePad, DecimalPad, EmailAddress, URL };
enum class ReturnKeyType { Default, Go, Next, Done, Search, Send };

// A text field. Setting text in code asks nobody; the typing surface below goes through
// the delegate and the editing-changed actions as the keyboard does. Editing shows the
// keyboard (the keyboard will-show and will-hide notifications are posted).
class PLATFORM_EXPORT TextField : public Control {
public:
    using Control::Control;

    const std::string& text() const { return text_; }
    void setText(std::string text) { text_ = std::move(text); }
    std::string placeholder;
    std::optional<Font> font = Font::systemFont(17);
    std::optional<Font> placeholderFont;
    Color textColor = Color::black();
    TextAlignment textAlignment = TextAlignment::Natural;
    bool isSecureTextEntry = false;
    KeyboardType keyboardType = KeyboardType::Default;
    ReturnKeyType returnKeyType = ReturnKeyType::Default;
    bool autocorrection = true;
    std::shared_ptr<View> inputAccessoryView;

    std::shared_ptr<TextFieldDelegate> delegate() const { return delegate_.lock(); }
    void setDelegate(std::weak_ptr<TextFieldDelegate> delegate) { delegate_ = std::move(delegate); }
    bool isEditing() const { return editing_; }

    bool canBecomeFirstResponder() const override { return isEnabled() && isUserInteractionEnabled(); }
    bool becomeFirstResponder() override;
    bool resignFirstResponder() override;

    // --- Test surface (each starts editing first when needed; false when refused) ---
    // Types one character at a time at the end of the text.
    bool typeText(const std::string& text);
    // Replaces a range (paste, autocorrection); the delegate sees the whole replacement.
    bool replaceText(TextRange range, const std::string& replacement);
    // Deletes the last character.
    bool deleteBackward();
    // The return key: asks the delegate; answers its answer.
    bool pressReturn();

    // Whether a text field's editing keeps the keyboard up.
    static bool isKeyboardShown();
    static void resetKeyboardForTesting();

private:
    bool ensureEditing();

    std::string text_;
    std::weak_ptr<TextFieldDelegate> delegate_;
    bool editing_ = false;
};

class PLATFORM_EXPORT ImageView : public View {
public:
    using View::View;
    explicit ImageView(std::shared_ptr<Image> image);

    std::shared_ptr<Image> image() const { return image_; }
    void setImage(std::shared_ptr<Image> image) { image_ = std::move(image); }
    std::vector<std::shared_ptr<Image>> animationImages;
    double animationDuration = 0;
    int animationRepeatCount = 0;
    void startAnimating() { animating_ = !animationImages.empty(); }
    void stopAnimating() { animating_ = false; }
    bool isAnimating() const { return animating_; }

private:
    std::shared_ptr<Image> image_;
    bool animating_ = false;
};

// A spinner: hidden while stopped when hidesWhenStopped (the default).
class PLATFORM_EXPORT ActivityIndicator : public View {
public:
    enum class Style { Medium, Large, White, WhiteLarge, Gray };
    explicit ActivityIndicator(Style style = Style::Medium);

    Style style() const { return style_; }
    void setStyle(Style style) { style_ = style; }
    std::optional<Color> color;
    bool hidesWhenStopped() const { return hidesWhenStopped_; }
    void setHidesWhenStopped(bool hides);
    void startAnimating();
    void stopAnimating();
    bool isAnimating() const { return animating_; }

private:
    Style style_;
    bool hidesWhenStopped_ = true;
    bool animating_ = false;
};

class PLATFORM_EXPORT RefreshControl : public Control {
public:
    RefreshControl() = default;
    bool isRefreshing() const { return refreshing_; }
    void beginRefreshing() { refreshing_ = true; }
    void endRefreshing();
    int endRefreshingCount() const { return endCount_; }
    // Test surface: the patient pulls the list down; starts refreshing and sends
    // value-changed. False when already refreshing or disabled.
    bool simulatePull();

private:
    bool refreshing_ = false;
    int endCount_ = 0;
};

class ScrollView;

class ScrollViewDelegate {
public:
    virtual ~ScrollViewDelegate() = default;
    virtual void scrollViewDidScroll(ScrollView&) {}
    virtual void scrollViewWillBeginDecelerating(ScrollView&) {}
    virtual void scrollViewDidEndDecelerating(ScrollView&) {}
    virtual std::shared_ptr<View> viewForZooming(ScrollView&) { return nullptr; }
    virtual void scrollViewDidZoom(ScrollView&) {}
    virtual void scrollViewDidEndZooming(ScrollView&, double /*scale*/) {}
};

enum class ContentInsetAdjustment { Automatic, ScrollableAxes, Never, Always };

class PLATFORM_EXPORT ScrollView : public View {
public:
    using View::View;

    Point contentOffset() const { return offset_; }
    // Tells the delegate that it scrolled.
    void setContentOffset(Point offset, bool animated = false);
    bool lastOffsetChangeAnimated() const { return lastAnimated_; }
    Size contentSize;
    EdgeInsets contentInset;
    bool bounces = true;
    bool alwaysBounceVertical = false;
    bool isScrollEnabled = true;
    bool showsVerticalScrollIndicator = true;
    bool showsHorizontalScrollIndicator = true;
    ContentInsetAdjustment contentInsetAdjustmentBehavior = ContentInsetAdjustment::Automatic;
    double minimumZoomScale = 1;
    double maximumZoomScale = 1;
    double zoomScale() const { return zoom_; }
    // Clamped to the minimum and maximum; the delegate hears of it.
    void setZoomScale(double scale, bool animated = false);

    std::shared_ptr<ScrollViewDelegate> delegate() const { return delegate_.lock(); }
    void setDelegate(std::weak_ptr<ScrollViewDelegate> delegate) { delegate_ = std::move(delegate); }
    std::shared_ptr<RefreshControl> refreshControl() const { return refresh_; }
    void setRefreshControl(std::shared_ptr<RefreshControl> control);

    // Test surface: a drag that ends at the offset and decelerates.
    void simulateDrag(Point offset);

private:
    Point offset_;
    bool lastAnimated_ = false;
    double zoom_ = 1;
    std::weak_ptr<ScrollViewDelegate> delegate_;
    std::shared_ptr<RefreshControl> refresh_;
};

}  // namespace platform
