#pragma once
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/PlatformExport.h"
#include "platform/ui/Animation.h"
#include "platform/ui/Color.h"
#include "platform/ui/Geometry.h"
#include "platform/ui/Responder.h"

namespace platform {

class ViewController;
class Window;
class GestureRecognizer;
class Image;

// What a view's backing layer records; nothing is drawn.
class PLATFORM_EXPORT Layer : public std::enable_shared_from_this<Layer> {
public:
    // Bits of maskedCorners.
    static constexpr unsigned kMinXMinYCorner = 1;  // top left
    static constexpr unsigned kMaxXMinYCorner = 2;  // top right
    static constexpr unsigned kMinXMaxYCorner = 4;  // bottom left
    static constexpr unsigned kMaxXMaxYCorner = 8;  // bottom right
    static constexpr unsigned kAllCorners = 15;

    virtual ~Layer() = default;

    double cornerRadius = 0;
    double borderWidth = 0;
    std::optional<Color> borderColor;
    std::optional<Color> shadowColor;
    float shadowOpacity = 0;
    Size shadowOffset{0, -3};
    double shadowRadius = 3;
    unsigned maskedCorners = kAllCorners;
    bool masksToBounds = false;
    std::vector<std::shared_ptr<Layer>> sublayers;

    void addSublayer(std::shared_ptr<Layer> layer) {
        if (layer) sublayers.push_back(std::move(layer));
    }
    // How many times the layer was marked for redisplay.
    int displayRequests = 0;

    // Animations added and not removed, by key; adding under a key replaces the one there.
    std::map<std::string, BasicAnimation> animations;
    // Every animation added so far, in order (a replaced one stays here).
    std::vector<BasicAnimation> addedAnimations;
    void addAnimation(const BasicAnimation& animation, const std::string& key) {
        animations[key] = animation;
        addedAnimations.push_back(animation);
    }
    void removeAnimation(const std::string& key);

    // Key-frame animations running or kept (fill forwards and not removed on completion),
    // by key; adding under a key replaces the one there.
    std::map<std::string, KeyframeAnimation> keyframeAnimations;
    // Every key-frame animation added so far, in order.
    std::vector<KeyframeAnimation> addedKeyframeAnimations;
    // Starts it now on the main queue's clock. When its duration has passed it ends: its
    // didStop hears true, and it leaves keyframeAnimations when removedOnCompletion is set.
    void addAnimation(const KeyframeAnimation& animation, const std::string& key);

private:
    uint64_t keyframeSerial_ = 0;
    std::map<std::string, uint64_t> keyframeSerials_;
};

// A layer that fills with a gradient between its colours.
class GradientLayer : public Layer {
public:
    std::vector<Color> colors;
    std::vector<double> locations;
    Point startPoint{0.5, 0};
    Point endPoint{0.5, 1};
};

// Bits of View::accessibilityTraits.
namespace AccessibilityTrait {
constexpr unsigned kNone = 0;
constexpr unsigned kButton = 1;
constexpr unsigned kStaticText = 2;
constexpr unsigned kImage = 4;
constexpr unsigned kHeader = 8;
}  // namespace AccessibilityTrait

// Bits of View::autoresizingMask.
namespace Autoresizing {
constexpr unsigned kNone = 0;
constexpr unsigned kFlexibleLeftMargin = 1;
constexpr unsigned kFlexibleWidth = 2;
constexpr unsigned kFlexibleRightMargin = 4;
constexpr unsigned kFlexibleTopMargin = 8;
constexpr unsigned kFlexibleHeight = 16;
constexpr unsigned kFlexibleBottomMargin = 32;
}  // namespace Autoresizing

enum class ContentMode { ScaleToFill, ScaleAspectFit, ScaleAspectFill, Center, Top, Bottom, Left, Right };

// A rectangle in the tree of views. Views live in std::shared_ptr; a view holds its
// subviews and knows its superview weakly. Frame and bounds are kept as set: with a
// transform other than identity they no longer follow each other.
class PLATFORM_EXPORT View : public Responder {
public:
    View();
    explicit View(Rect frame);
    ~View() override;

    Rect frame() const { return frame_; }
    virtual void setFrame(Rect frame);
    Rect bounds() const { return bounds_; }
    void setBounds(Rect bounds);
    Point center() const { return Point{frame_.midX(), frame_.midY()}; }
    void setCenter(Point center);
    AffineTransform transform() const { return transform_; }
    void setTransform(AffineTransform transform) { transform_ = transform; }

    int tag() const { return tag_; }
    void setTag(int tag) { tag_ = tag; }
    bool isHidden() const { return hidden_; }
    virtual void setHidden(bool hidden) { hidden_ = hidden; }
    double alpha() const { return alpha_; }
    void setAlpha(double alpha);
    std::optional<Color> backgroundColor() const { return backgroundColor_; }
    // A plain colour replaces a pattern.
    void setBackgroundColor(std::optional<Color> color) {
        backgroundColor_ = color;
        backgroundPattern_.reset();
    }
    // A pattern colour: the image tiled over the background (backgroundColor() then answers
    // none). None clears it.
    void setBackgroundPatternImage(std::shared_ptr<const Image> image) {
        backgroundColor_.reset();
        backgroundPattern_ = std::move(image);
    }
    std::shared_ptr<const Image> backgroundPatternImage() const { return backgroundPattern_; }
    std::optional<Color> tintColor() const { return tintColor_; }
    void setTintColor(std::optional<Color> color) { tintColor_ = color; }
    bool isUserInteractionEnabled() const { return userInteractionEnabled_; }
    void setUserInteractionEnabled(bool enabled) { userInteractionEnabled_ = enabled; }
    unsigned autoresizingMask() const { return autoresizingMask_; }
    void setAutoresizingMask(unsigned mask) { autoresizingMask_ = mask; }
    ContentMode contentMode() const { return contentMode_; }
    void setContentMode(ContentMode mode) { contentMode_ = mode; }
    bool clipsToBounds() const { return layer_->masksToBounds; }
    void setClipsToBounds(bool clips) { layer_->masksToBounds = clips; }

    Layer& layer() { return *layer_; }
    const Layer& layer() const { return *layer_; }
    std::shared_ptr<Layer> layerPointer() const { return layer_; }
    void setNeedsDisplay() { ++layer_->displayRequests; }

    // Subviews, back to front.
    const std::vector<std::shared_ptr<View>>& subviews() const { return subviews_; }
    std::shared_ptr<View> superview() const { return superview_.lock(); }
    // Takes the view out of its old superview first; a view already here moves to the front.
    void addSubview(std::shared_ptr<View> view);
    void insertSubview(std::shared_ptr<View> view, size_t index);
    void bringSubviewToFront(const std::shared_ptr<View>& view);
    void sendSubviewToBack(const std::shared_ptr<View>& view);
    void removeFromSuperview();
    // This view or the first descendant (depth first, back to front) with the tag.
    std::shared_ptr<View> viewWithTag(int tag);
    bool isDescendant(const View& ancestor) const;
    // The window at the root of this view's tree, if any.
    std::shared_ptr<Window> window() const;
    // Not hidden, not transparent, and the same for every ancestor up to a window.
    bool isVisibleInWindow() const;
    // The rectangle (in this view's coordinates) in the coordinates of its window, or of
    // the root of its tree; transforms are not applied.
    Rect convertToRoot(Rect rect) const;

    // The window's safe-area insets for views in a window; zero otherwise.
    virtual EdgeInsets safeAreaInsets() const;
    Rect safeAreaLayoutFrame() const { return insetRect(bounds_, safeAreaInsets()); }

    const std::vector<std::shared_ptr<GestureRecognizer>>& gestureRecognizers() const { return recognizers_; }
    void addGestureRecognizer(std::shared_ptr<GestureRecognizer> recognizer);
    void removeGestureRecognizer(const std::shared_ptr<GestureRecognizer>& recognizer);
    // Test surface: fires every enabled tap recogniser of this view as a recognised tap.
    // False when the view does not take touches (hidden, not interactive) or has none.
    bool simulateTap();

    // A constraint that fixes one side of the view to a constant (its width or height
    // anchor), as a bar button's custom view is sized.
    struct SizeConstraint {
        double constant = 0;
        bool isActive = false;
    };
    std::optional<SizeConstraint> widthConstraint;
    std::optional<SizeConstraint> heightConstraint;

    // What a screen reader finds: whether it stops at this view, and what it says it is.
    bool isAccessibilityElement = false;
    unsigned accessibilityTraits = AccessibilityTrait::kNone;

    // Runs the changes at once (nothing moves in between), then the completion with true on
    // the main queue when the duration has passed on its clock. Each call is recorded.
    static void animateWithDuration(double duration, const std::function<void()>& animations,
                                    std::function<void(bool finished)> completion = {});
    struct ViewAnimation {
        double duration = 0;
        bool hasCompletion = false;
    };
    static std::vector<ViewAnimation> recordedViewAnimations();
    static void resetAnimationsForTesting();

    // Resigns the first responder when it is this view or inside it.
    bool endEditing(bool force);

    void setNeedsLayout() { needsLayout_ = true; }
    void layoutIfNeeded();
    virtual void layoutSubviews() {}

    // The controller whose root view this is.
    std::shared_ptr<ViewController> owningViewController() const { return controller_.lock(); }

    // Values that code outside the view keeps with it for the view's lifetime, one per key
    // (the key is the address of something the caller owns); an empty value removes it.
    void setAssociatedObject(const void* key, std::shared_ptr<void> value) {
        if (value)
            associated_[key] = std::move(value);
        else
            associated_.erase(key);
    }
    std::shared_ptr<void> associatedObject(const void* key) const {
        auto it = associated_.find(key);
        return it == associated_.end() ? nullptr : it->second;
    }

    std::shared_ptr<Responder> nextResponder() const override;

protected:
    void setLayer(std::shared_ptr<Layer> layer) {
        if (layer) layer_ = std::move(layer);
    }
    virtual void didMoveToSuperview() {}

private:
    friend class ViewController;
    std::shared_ptr<View> self();
    void detachChild(const View* child);

    Rect frame_;
    Rect bounds_;
    AffineTransform transform_;
    int tag_ = 0;
    bool hidden_ = false;
    double alpha_ = 1;
    std::optional<Color> backgroundColor_;
    std::shared_ptr<const Image> backgroundPattern_;
    std::optional<Color> tintColor_;
    bool userInteractionEnabled_ = true;
    unsigned autoresizingMask_ = Autoresizing::kNone;
    ContentMode contentMode_ = ContentMode::ScaleToFill;
    bool needsLayout_ = false;
    std::shared_ptr<Layer> layer_;
    std::vector<std::shared_ptr<View>> subviews_;
    std::weak_ptr<View> superview_;
    std::vector<std::shared_ptr<GestureRecognizer>> recognizers_;
    std::weak_ptr<ViewController> controller_;
    std::map<const void*, std::shared_ptr<void>> associated_;
};

}  // namespace platform
