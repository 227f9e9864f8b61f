#pragma once
#include <memory>

#include "platform/PlatformExport.h"
#include "platform/ui/View.h"
#include "platform/ui/ViewController.h"

namespace platform {

// A window: the root of a view tree, showing its root controller's view as its first
// subview. Presented controllers' views are added above it while they are shown.
class PLATFORM_EXPORT Window : public View {
public:
    // The main screen's bounds.
    Window();
    explicit Window(Rect frame);

    std::shared_ptr<ViewController> rootViewController() const { return root_; }
    // The old root's view leaves and the new root's view becomes the first subview; while
    // the window is visible the two controllers disappear and appear.
    void setRootViewController(std::shared_ptr<ViewController> controller);

    // Shows the window, makes it the application's key window and lets the root appear.
    void makeKeyAndVisible();
    void makeKey();
    bool isKeyWindow() const;
    bool isShown() const { return shown_ && !isHidden(); }
    void setHidden(bool hidden) override;

    // The insets of the device's unsafe edges (a notch, a home indicator).
    EdgeInsets windowSafeAreaInsets() const { return safeInsets_; }
    void setSafeAreaInsets(EdgeInsets insets) { safeInsets_ = insets; }
    EdgeInsets safeAreaInsets() const override { return safeInsets_; }

    // Windows stand above those of a lower level.
    static constexpr double kLevelNormal = 0;
    static constexpr double kLevelStatusBar = 1000;
    static constexpr double kLevelAlert = 2000;
    double windowLevel = kLevelNormal;

    // A key, visible window on the main screen with this root.
    static std::shared_ptr<Window> makeKeyWindow(std::shared_ptr<ViewController> root);

private:
    std::shared_ptr<ViewController> root_;
    bool shown_ = false;
    EdgeInsets safeInsets_;
};

}  // namespace platform
