/*
 * Opens permitted URLs outside the application and adjusts a web view, by running page scripts in
 * it, by giving it a new process pool or by emptying the default data store's caches.
 */
#include "app/QZWebKitFunction.h"

#include "app/WebOrigins.h"

#include <memory>

#include "platform/ui/Application.h"
#include "platform/ui/Device.h"
#include "platform/web/WebView.h"
#include "platform/web/WebsiteDataStore.h"

namespace app {

// The first three literals have no commas between them and join into one script, so the array has
// three entries.
const std::array<const char*, 3> QZWebKitFunction::kDisableWebGestureScripts = {
    "document.addEventListener('dragstart', function(e){ e.preventDefault(); e.stopPropagation(); }, false); "
    "document.addEventListener('drag', function(e){ e.preventDefault(); e.stopPropagation(); }, false); "
    "document.addEventListener('drop', function(e){ e.preventDefault(); e.stopPropagation(); }, false)",
    "document.documentElement.style.webkitUserSelect='none';",
    "document.documentElement.style.webkitTouchCallout='none';",
};

void QZWebKitFunction::openExternally(const std::string& url) {
    if (!mayOpenExternally(url)) return;
    auto& application = platform::Application::shared();
    // The call that takes options exists from system version 10.0; older systems get the
    // one-argument call.
    if (platform::Device::current().systemVersionAtLeast("10.0"))
        application.open(url, platform::Json::object());
    else
        application.openURL(url);
}

void QZWebKitFunction::disableWebGestures(platform::WebView& webView) {
    // The scripts change the document loaded at this moment, so a newly loaded page needs this
    // call again.
    for (const char* script : kDisableWebGestureScripts) webView.evaluateJavaScript(script);
}

void QZWebKitFunction::resetWebData(platform::WebView& webView) {
    webView.configuration().processPool = std::make_shared<platform::ProcessPool>();
    clearWebsiteData();
}

void QZWebKitFunction::clearWebsiteData() {
    // Only the two cache types are named, so cookies and local storage stay. The empty completion
    // means a caller can't tell when removal has finished.
    platform::WebsiteDataStore::defaultDataStore()->removeData(
        {platform::WebsiteDataType::DiskCache, platform::WebsiteDataType::MemoryCache}, 0, [] {});
}

}  // namespace app
