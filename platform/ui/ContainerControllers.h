#pragma once
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "platform/PlatformExport.h"
#include "platform/ui/Font.h"
#include "platform/ui/ViewController.h"

namespace platform {

class NavigationController;

struct TitleTextAttributes {
    std::optional<Color> foregroundColor;
    std::optional<Font> font;
    bool operator==(const TitleTextAttributes&) const = default;
};

enum class BarStyle { Default, Black };

// The bar of a navigation controller; its items are those of the controllers on the stack.
class PLATFORM_EXPORT NavigationBar : public View {
public:
    std::optional<Color> barTintColor;
    bool isTranslucent = true;
    BarStyle barStyle = BarStyle::Default;
    TitleTextAttributes titleTextAttributes;
    std::shared_ptr<Image> backIndicatorImage;
    std::shared_ptr<Image> backIndicatorTransitionMaskImage;

    // The navigation item of the top controller; none for an empty stack.
    NavigationItem* topItem() const;
    std::vector<NavigationItem*> items() const;

private:
    friend class NavigationController;
    std::weak_ptr<NavigationController> controller_;
};

// A stack of controllers; the top one is shown and follows the container's appearance.
// Push and pop change the stack at once; the did-phases and completions run on the main queue.
class PLATFORM_EXPORT NavigationController : public ViewController {
public:
    explicit NavigationController(std::string className = "NavigationController");
    static std::shared_ptr<NavigationController> make(std::shared_ptr<ViewController> root);

    std::vector<std::shared_ptr<ViewController>> viewControllers() const { return children(); }
    void setViewControllers(std::vector<std::shared_ptr<ViewController>> controllers, bool animated);
    void pushViewController(std::shared_ptr<ViewController> controller, bool animated,
                            std::function<void()> completion = {});
    // None when only the root is left.
    virtual std::shared_ptr<ViewController> popViewController(bool animated, std::function<void()> completion = {});
    std::vector<std::shared_ptr<ViewController>> popToRootViewController(bool animated);
    std::shared_ptr<ViewController> topViewController() const;
    // What this container presents, or else the top controller.
    std::shared_ptr<ViewController> visibleViewController() const;

    std::shared_ptr<NavigationBar> navigationBar();
    bool isNavigationBarHidden() const { return barHidden_; }
    void setNavigationBarHidden(bool hidden, bool animated);

    void loadView() override;

protected:
    std::vector<std::shared_ptr<ViewController>> appearanceChildren() const override;

private:
    void showTop();
    void transition(const std::vector<std::shared_ptr<ViewController>>& leaving,
                    const std::vector<std::shared_ptr<ViewController>>& entering,
                    const std::shared_ptr<ViewController>& oldTop, bool animated, std::function<void()> completion);

    std::shared_ptr<NavigationBar> bar_;
    bool barHidden_ = false;
};

// A row of controllers of which one, the selected one, is shown.
class PLATFORM_EXPORT TabBarController : public ViewController {
public:
    explicit TabBarController(std::string className = "TabBarController");

    std::vector<std::shared_ptr<ViewController>> viewControllers() const { return children(); }
    void setViewControllers(std::vector<std::shared_ptr<ViewController>> controllers);
    size_t selectedIndex() const { return selected_; }
    void setSelectedIndex(size_t index);
    std::shared_ptr<ViewController> selectedViewController() const;

protected:
    std::vector<std::shared_ptr<ViewController>> appearanceChildren() const override;

private:
    size_t selected_ = 0;
};

}  // namespace platform
