#pragma once
// Inside the WebKitGTK engine only: the browsing context of one website data store.
#include <webkit2/webkit2.h>

#include <functional>
#include <memory>
#include <vector>

#include "platform/foundation/Cookies.h"
#include "platform/web/WebsiteDataStore.h"

namespace platform::webkitgtk {

// A WebKit context for one website data store, with the store's cookies mirrored into the
// context's cookie manager and back. Both jars may change at any time (native requests on
// one side, pages on the other); each change is carried over by comparing with the cookies
// both sides last agreed on, so that carrying one over does not echo back. One exchange
// runs at a time, and changes signalled meanwhile are carried by the next. The engine says
// only that its jar changed, so each exchange reads its whole jar; that and the store are
// compared by one reading of each (cookieChanges), and both stay within the store's bounds
// (HTTPCookieStorage): what the store evicts of what a page set goes from the engine's jar too.
//
// The store evicts by last access, and the engine sends its own jar's cookies without saying
// so. What the program sees is each request of a view's pages (a document, a frame's, a
// resource's, and each address a server redirects one to): each counts as an access of the
// cookies the store holds for its address, which are those the engine's jar sends there.
class BrowsingContext : public std::enable_shared_from_this<BrowsingContext> {
public:
    // The context of this store, shared by every engine that uses it while one lives.
    static std::shared_ptr<BrowsingContext> forStore(const std::shared_ptr<WebsiteDataStore>& store);
    ~BrowsingContext();

    WebKitWebContext* context() const { return context_; }

    // Carries the store's cookies into the engine, then runs done (on the main thread)
    // once nothing is left to carry either way.
    void pushThenRun(std::function<void()> done);
    // The requests of this view's pages count as accesses of the store's cookies from now on.
    void watchRequests(WebKitWebView* view);

    static Cookie cookieFromSoup(SoupCookie* cookie);
    // A new SoupCookie (free with soup_cookie_free).
    static SoupCookie* soupFromCookie(const Cookie& cookie);

private:
    explicit BrowsingContext(std::shared_ptr<WebsiteDataStore> store);
    void start();
    void kick();
    void pull();
    void push();
    void finishStep();
    void requestSent(const char* url);

    std::weak_ptr<WebsiteDataStore> store_;
    WebKitWebContext* context_ = nullptr;
    WebKitCookieManager* cookies_ = nullptr;
    gulong changedHandler_ = 0;
    HTTPCookieStorage::ObserverToken sharedObserver_ = 0;

    std::vector<Cookie> agreed_;
    bool busy_ = false;
    bool needPull_ = false;
    bool needPush_ = false;
    int outstanding_ = 0;
    std::vector<std::function<void()>> waiters_;
};

}  // namespace platform::webkitgtk
