#pragma once
#include <array>
#include <string>

namespace platform {
class WebView;
}

namespace app {

// What the three web view controllers share: how a URL that is no web page leaves the
// application or reaches the controller's bridge, and two settings of their web views.
class QZWebKitFunction {
public:
    virtual ~QZWebKitFunction() = default;

    // Hands the URL to the system (telephone, mail, store and other-app links); nothing
    // is reported back.
    virtual void openExternally(const std::string& url);
    // A URL that must not load in the web view: "jscall:" URLs go to the controller's
    // message processor, anything else to openExternally.
    virtual void parseToNativeFunctions(const std::string& url) = 0;
    // No dragging, text selection or link callout in the page.
    virtual void disableWebGestures(platform::WebView& webView);
    // A new process pool for the web view, then clearWebsiteData().
    virtual void resetWebData(platform::WebView& webView);

    // Removes disk and memory caches of the default data store, whatever their age.
    static void clearWebsiteData();

    static const std::array<const char*, 3> kDisableWebGestureScripts;
};

}  // namespace app
