#pragma once
#include <any>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/PlatformExport.h"
#include "platform/ui/Color.h"
#include "platform/ui/Image.h"
#include "platform/ui/Responder.h"
#include "platform/ui/View.h"

namespace platform {

class NavigationController;
class TabBarController;
class ViewController;

enum class ModalPresentationStyle {
    Automatic,  // a page sheet from system version 13, full screen before
    FullScreen,
    PageSheet,
    FormSheet,
    CurrentContext,
    OverFullScreen,
    OverCurrentContext,
    Custom,
};

enum class InterfaceStyle { Unspecified, Light, Dark };
enum class StatusBarStyle { Default, LightContent, DarkContent };

struct TraitCollection {
    InterfaceStyle userInterfaceStyle = InterfaceStyle::Light;
    bool operator==(const TraitCollection&) const = default;
};

// A button of a navigation bar.
class BarButtonItem {
public:
    enum class Style { Plain, Done };
    using Action = std::function<void(BarButtonItem&)>;

    std::string title;
    std::shared_ptr<Image> image;
    std::shared_ptr<View> customView;
    Style style = Style::Plain;
    std::optional<Color> tintColor;
    bool enabled = true;
    int tag = 0;
    Action action;

    // Test surface: runs the action when enabled.
    bool tap() {
        if (!enabled || !action) return false;
        action(*this);
        return true;
    }
};

// What a controller shows in a navigation bar while it is on top.
struct NavigationItem {
    std::string title;
    std::shared_ptr<View> titleView;
    std::shared_ptr<BarButtonItem> leftBarButtonItem;
    std::shared_ptr<BarButtonItem> rightBarButtonItem;
    std::shared_ptr<BarButtonItem> backBarButtonItem;
    bool hidesBackButton = false;
};

struct StoryboardSegue {
    std::string identifier;
    std::shared_ptr<ViewController> source;
    std::shared_ptr<ViewController> destination;
};

// A screen. Applications subclass it and override the life-cycle calls; the model calls
// them in the platform's order: viewDidLoad once when the view is first needed, then
// viewWillAppear / viewDidAppear and viewWillDisappear / viewDidDisappear as the screen
// comes and goes (never twice in a row for the same phase).
//
// Presentation: present() links the chain at once and calls the will-phases; the
// did-phases and the completion run later on the main queue. dismiss() calls the
// will-phases at once; the chain is unlinked, the did-phases and the completion run later
// on the main queue, so during an (animated or not) dismissal presentedViewController()
// still answers the leaving controller.
class PLATFORM_EXPORT ViewController : public Responder {
public:
    explicit ViewController(std::string className = "ViewController");
    ~ViewController() override;

    // The plain class name, as the application's class-name lookups expect it.
    const std::string& className() const { return className_; }

    // --- The view ---
    // Loads the view on first use (loadView, then viewDidLoad).
    std::shared_ptr<View> view();
    bool isViewLoaded() const { return view_ != nullptr; }
    void loadViewIfNeeded() { (void)view(); }
    // Replaces the view; the controller's root view must be set before it loads to skip loadView.
    void setView(std::shared_ptr<View> view);
    // Default: a plain view the size of the main screen.
    virtual void loadView();
    virtual void viewDidLoad() {}
    virtual void viewWillAppear(bool /*animated*/) {}
    virtual void viewDidAppear(bool /*animated*/) {}
    virtual void viewWillDisappear(bool /*animated*/) {}
    virtual void viewDidDisappear(bool /*animated*/) {}
    virtual void viewDidLayoutSubviews() {}
    // Lays out the view and tells the controller, as a layout pass would.
    void layoutView();

    enum class Appearance { Disappeared, Appearing, Appeared, Disappearing };
    Appearance appearance() const { return appearance_; }

    const std::string& title() const { return title_; }
    // Sets the navigation item's title too.
    void setTitle(const std::string& title);
    NavigationItem& navigationItem() { return navigationItem_; }

    // --- Presentation ---
    ModalPresentationStyle modalPresentationStyle() const { return modalStyle_; }
    void setModalPresentationStyle(ModalPresentationStyle style) { modalStyle_ = style; }
    // Automatic resolved for the current device's system version.
    ModalPresentationStyle resolvedPresentationStyle() const;

    // Presents over this controller (over the outermost container of it). Refused, with a
    // warning in the log and no completion, when that controller already presents one,
    // when its view is not in a window, or when the controller is already shown elsewhere.
    void present(std::shared_ptr<ViewController> controller, bool animated, std::function<void()> completion = {});
    // Dismisses what this controller presents or, when it presents nothing, this controller
    // itself, together with everything presented above it. Nothing to dismiss: nothing
    // happens and the completion does not run.
    void dismiss(bool animated, std::function<void()> completion = {});
    std::shared_ptr<ViewController> presentedViewController() const;
    std::shared_ptr<ViewController> presentingViewController() const;
    bool isBeingPresented() const { return beingPresented_; }
    bool isBeingDismissed() const { return beingDismissed_; }
    // Test surface, main thread only: a dismissal that begins while held goes half-way (the
    // will-phases, isBeingDismissed(), the leaving controller still presented) and ends only
    // when finishHeldDismissalsForTesting() queues its end on the main queue, behind what is
    // queued by then. Finishing also stops the holding; reset drops what is held.
    static void holdDismissalsForTesting();
    static void finishHeldDismissalsForTesting();
    static void resetForTesting();

    // --- Segues ---
    // Makes the destination registered for (class name, identifier), calls prepareForSegue,
    // then performs the segue's kind. An unknown identifier is logged and ignored.
    void performSegue(const std::string& identifier, const std::any& sender = {});
    virtual void prepareForSegue(const StoryboardSegue& /*segue*/, const std::any& /*sender*/) {}
    // Name of the storyboard this controller was made from; empty when made in code.
    const std::string& storyboardName() const { return storyboardName_; }

    // --- Containment ---
    std::shared_ptr<ViewController> parent() const { return parent_.lock(); }
    const std::vector<std::shared_ptr<ViewController>>& children() const { return children_; }
    void addChild(std::shared_ptr<ViewController> child);
    void removeFromParent();
    virtual void willMoveToParent(const std::shared_ptr<ViewController>& /*parent*/) {}
    virtual void didMoveToParent(const std::shared_ptr<ViewController>& /*parent*/) {}
    bool isMovingToParent() const { return movingToParent_; }
    bool isMovingFromParent() const { return movingFromParent_; }
    // The nearest navigation or tab bar controller among the ancestors.
    std::shared_ptr<NavigationController> navigationController() const;
    std::shared_ptr<TabBarController> tabBarController() const;

    // --- Traits, rotation, status bar ---
    const TraitCollection& traitCollection() const { return traits_; }
    // Stores the traits and calls traitCollectionDidChange (with the old value) when they changed;
    // children follow.
    void updateTraitCollection(const TraitCollection& traits);
    virtual void traitCollectionDidChange(const TraitCollection& /*previous*/) {}
    virtual bool shouldAutorotate() { return true; }
    virtual StatusBarStyle preferredStatusBarStyle() { return StatusBarStyle::Default; }

    std::shared_ptr<Responder> nextResponder() const override;

    // Drives the appearance calls; containers and the window use them.
    void beginAppearanceTransition(bool appearing, bool animated);
    void endAppearanceTransition();

protected:
    // The children that follow this controller's appearance: all of them by default.
    virtual std::vector<std::shared_ptr<ViewController>> appearanceChildren() const { return children_; }
    // The controller that hosts presentations made from this one.
    std::shared_ptr<ViewController> presentationHost() const;
    std::shared_ptr<ViewController> selfController() const;

private:
    friend class Storyboard;
    friend class NavigationController;
    friend class TabBarController;
    friend class Window;

    std::string className_;
    std::string title_;
    std::string storyboardName_;
    NavigationItem navigationItem_;
    std::shared_ptr<View> view_;
    bool loadingView_ = false;
    Appearance appearance_ = Appearance::Disappeared;
    bool appearanceAnimated_ = false;
    ModalPresentationStyle modalStyle_ = ModalPresentationStyle::Automatic;
    std::shared_ptr<ViewController> presented_;
    std::weak_ptr<ViewController> presenting_;
    bool beingPresented_ = false;
    bool beingDismissed_ = false;
    std::weak_ptr<ViewController> parent_;
    std::vector<std::shared_ptr<ViewController>> children_;
    bool movingToParent_ = false;
    bool movingFromParent_ = false;
    TraitCollection traits_;
};

// The controller on top: follows presented controllers from root, and into a navigation
// controller's visible controller and a tab bar controller's selected one.
PLATFORM_EXPORT std::shared_ptr<ViewController> topMostViewController(std::shared_ptr<ViewController> root);

}  // namespace platform
