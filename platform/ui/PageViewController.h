#pragma once
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/PlatformExport.h"
#include "platform/ui/Controls.h"
#include "platform/ui/ViewController.h"

namespace platform {

// The dots under a paged view: how many pages, which one is shown, and their colours.
class PLATFORM_EXPORT PageControl : public Control {
public:
    int numberOfPages = 0;
    int currentPage = 0;
    std::optional<Color> pageIndicatorTintColor;
    std::optional<Color> currentPageIndicatorTintColor;

    // What page controls shown inside a controller of a class look like (the platform's
    // appearance proxy for a containing class). Only the values set are applied.
    struct Appearance {
        std::optional<Color> pageIndicatorTintColor;
        std::optional<Color> currentPageIndicatorTintColor;
        std::optional<Color> backgroundColor;
    };
    static void setAppearanceWhenContainedIn(const std::string& containerClassName, Appearance appearance);
    static std::optional<Appearance> appearanceWhenContainedIn(const std::string& containerClassName);
    static void resetAppearanceForTesting();
    // Applies the appearance of the nearest controller, from this one up its parents, whose
    // class has one.
    void applyAppearance(const ViewController& container);
};

class PageViewController;

class PageViewControllerDataSource {
public:
    virtual ~PageViewControllerDataSource() = default;
    // The neighbours of a page; none where the pages end.
    virtual std::shared_ptr<ViewController> viewControllerBefore(PageViewController& pageViewController,
                                                                 const std::shared_ptr<ViewController>& page) = 0;
    virtual std::shared_ptr<ViewController> viewControllerAfter(PageViewController& pageViewController,
                                                                const std::shared_ptr<ViewController>& page) = 0;
    // A data source that answers a count gets a page indicator with that many dots, the
    // index selected when pages are set.
    virtual std::optional<int> presentationCount(PageViewController&) { return std::nullopt; }
    virtual int presentationIndex(PageViewController&) { return 0; }
};

class PageViewControllerDelegate {
public:
    virtual ~PageViewControllerDelegate() = default;
    // After a swipe: `previousViewControllers` are the pages shown when it started;
    // `completed` is false for a swipe that was abandoned (the old page stays).
    virtual void didFinishAnimating(PageViewController&, bool /*finished*/,
                                    const std::vector<std::shared_ptr<ViewController>>& /*previousViewControllers*/,
                                    bool /*completed*/) {}
};

// Shows one page controller at a time as its child; the patient swipes between pages that
// the data source gives.
class PLATFORM_EXPORT PageViewController : public ViewController {
public:
    enum class NavigationDirection { Forward, Reverse };

    explicit PageViewController(std::string className = "PageViewController");

    std::shared_ptr<PageViewControllerDataSource> dataSource() const { return dataSource_.lock(); }
    void setDataSource(std::weak_ptr<PageViewControllerDataSource> source) { dataSource_ = std::move(source); }
    std::shared_ptr<PageViewControllerDelegate> delegate() const { return delegate_.lock(); }
    void setDelegate(std::weak_ptr<PageViewControllerDelegate> delegate) { delegate_ = std::move(delegate); }

    const std::vector<std::shared_ptr<ViewController>>& viewControllers() const { return pages_; }
    // Shows the pages at once (no delegate call); the completion runs on the main queue.
    void setViewControllers(std::vector<std::shared_ptr<ViewController>> pages, NavigationDirection direction,
                            bool animated, std::function<void(bool)> completion = {});
    NavigationDirection lastDirection() const { return lastDirection_; }
    bool lastChangeAnimated() const { return lastAnimated_; }

    // The page indicator; none while the data source answers no count.
    std::shared_ptr<PageControl> pageControl();

    // Test surface, the patient's swipe: the data source is asked for the neighbour in that
    // direction; without one nothing happens (false). A completed swipe shows it, an
    // abandoned one leaves the page; either way the delegate hears of it.
    bool swipe(NavigationDirection direction, bool completes = true);

protected:
    std::vector<std::shared_ptr<ViewController>> appearanceChildren() const override { return pages_; }

private:
    void show(std::vector<std::shared_ptr<ViewController>> pages, bool animated);
    void refreshPageControl(bool resetIndex);

    std::weak_ptr<PageViewControllerDataSource> dataSource_;
    std::weak_ptr<PageViewControllerDelegate> delegate_;
    std::vector<std::shared_ptr<ViewController>> pages_;
    std::shared_ptr<PageControl> pageControl_;
    NavigationDirection lastDirection_ = NavigationDirection::Forward;
    bool lastAnimated_ = false;
};

}  // namespace platform
