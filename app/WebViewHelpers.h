#pragma once
#include <memory>

#include "platform/web/WebView.h"
#include "platform/web/WebViewConfiguration.h"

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

}  // namespace app
