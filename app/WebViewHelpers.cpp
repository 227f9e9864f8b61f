#include "app/WebViewHelpers.h"

#include <cstdio>

namespace app {

CustomWKWebView::CustomWKWebView(platform::Rect frame, platform::WebViewConfiguration configuration)
    : platform::WebView(frame, std::move(configuration)) {}

CustomWKWebView::~CustomWKWebView() { std::printf("CustomWKWebView - dealloc\n"); }

std::shared_ptr<CustomWKWebView> CustomWKWebView::make(platform::Rect frame,
                                                       platform::WebViewConfiguration configuration) {
    auto view = std::make_shared<CustomWKWebView>(frame, std::move(configuration));
    view->scrollView();
    view->engine();
    return view;
}

LeakAvoider::~LeakAvoider() { std::printf("LeakAvoider - dealloc\n"); }

void LeakAvoider::userContentController(platform::UserContentController& controller,
                                        const platform::ScriptMessage& message) {
    if (auto target = delegate.lock()) target->userContentController(controller, message);
}

}  // namespace app
