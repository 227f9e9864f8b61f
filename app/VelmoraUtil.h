#pragma once
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/ui/ContainerControllers.h"
#include "platform/ui/View.h"
#include "platform/ui/ViewController.h"

namespace app {

// The one way the application shows its own alerts: the maker's custom alert view in the
// theme colour, shown on the main queue, one at a time per non-zero tag, and one at a time of
// all those a page's calls ask for.
class VelmoraUtil {
public:
    using Action = std::function<void()>;

    static VelmoraUtil& shared();

    // Returns at once; the alert is shown later on the main queue, in call order. A title
    // of none shows the application's display name; a second button title of none makes a
    // one-button alert. While an alert with the same non-zero tag is on screen the call is
    // dropped; so is one asked for by a page's call (a bridge operation's work) while another
    // alert a page's call asked for is on screen, whatever the tags: those are counted in the log.
    void showCustomAlert(int tag, std::optional<std::string> title, std::string message, std::string firstButtonTitle,
                         std::optional<std::string> secondButtonTitle, std::string icon, Action firstAction = {},
                         Action secondAction = {});
    // The same, shown inside the view (none: as showCustomAlert).
    void showCustomAlertOnView(int tag, std::optional<std::string> title, std::string message,
                               std::string firstButtonTitle, std::optional<std::string> secondButtonTitle,
                               std::string icon, Action firstAction, Action secondAction,
                               std::shared_ptr<platform::View> view);

    // None, or nothing left once spaces and tabs are taken off both ends. Line breaks count
    // as text.
    static bool isBlank(const std::optional<std::string>& text);
    // Whether a direct subview of the key window's root view carries the tag. Main thread.
    bool isAlertShown(int tag) const;
    // Forgets the pages' alert on screen and the count of those not shown. Main thread.
    static void resetForTesting();

private:
    VelmoraUtil() = default;
    void show(int tag, std::optional<std::string> title, std::string message, std::string firstButtonTitle,
              std::optional<std::string> secondButtonTitle, std::string icon, Action firstAction, Action secondAction,
              bool inView, std::shared_ptr<platform::View> view);
};

// The identity-verification notice pop-up; its button closes it.
class NoticePopupview : public platform::ViewController {
public:
    NoticePopupview() : platform::ViewController("NoticePopupview") {}
    void closeAction();
};

// A navigation controller whose bar tint follows the light or dark interface style.
class ExampleNavigationVC : public platform::NavigationController {
public:
    ExampleNavigationVC() : platform::NavigationController("ExampleNavigationVC") {}
    static std::shared_ptr<ExampleNavigationVC> make(std::shared_ptr<platform::ViewController> root);

    static platform::Color darkTint();
    static platform::Color lightTint();

    void traitCollectionDidChange(const platform::TraitCollection& previous) override;
};

}  // namespace app
