#pragma once
#include <functional>
#include <memory>
#include <string>

#include "platform/web/WebView.h"
#include "platform/web/WebViewConfiguration.h"

namespace platform {
class ViewController;
}

namespace app {

// A web view of the popup screen: no behaviour beyond the platform's web view.
class CustomWKWebView : public platform::WebView {
public:
    explicit CustomWKWebView(platform::Rect frame = platform::Rect(),
                             platform::WebViewConfiguration configuration = platform::WebViewConfiguration());
    ~CustomWKWebView() override;
    static std::shared_ptr<CustomWKWebView> make(platform::Rect frame = platform::Rect(),
                                                 platform::WebViewConfiguration configuration =
                                                     platform::WebViewConfiguration());
};

// Stands between a user content controller, which keeps its handlers strongly, and the
// real handler, so that the handler can go away while the web view lives.
class LeakAvoider : public platform::ScriptMessageHandler {
public:
    explicit LeakAvoider(std::weak_ptr<platform::ScriptMessageHandler> delegate) : delegate(std::move(delegate)) {}
    ~LeakAvoider() override;

    void userContentController(platform::UserContentController& controller,
                               const platform::ScriptMessage& message) override;

    std::weak_ptr<platform::ScriptMessageHandler> delegate;
};

// The page's alert and confirm panels, titled with the bundle's display name and shown over
// `presenter` on main. Each answers exactly once: with the patient's choice, or with false
// when the panel could not be shown or went away without a choice.
void presentAlertPanel(std::weak_ptr<platform::ViewController> presenter, const std::string& message,
                       std::function<void()> completionHandler);
void presentConfirmPanel(std::weak_ptr<platform::ViewController> presenter, const std::string& message,
                         std::function<void(bool)> completionHandler);

}  // namespace app
