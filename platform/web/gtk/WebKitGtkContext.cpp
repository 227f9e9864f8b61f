/*
 * Mirrors cookies between a store and an ephemeral WebKit context through a small state machine. A
 * change on either side raises needPull_ or needPush_ and calls kick(), which starts one
 * asynchronous step unless busy_ is set. The end of a step goes through finishStep(), which clears
 * busy_ and kicks again, until neither flag is raised and the waiting callbacks run. Pull and push
 * both compare a jar with agreed_, the list left by the exchange before. Contexts come from
 * forStore(), which calls start() only when a shared_ptr owns the object, because the callbacks
 * hold it through weak_from_this().
 */
#include "platform/web/gtk/WebKitGtkContext.h"

#include <cmath>
#include <map>

#include "platform/foundation/Log.h"
#include "platform/foundation/MainQueue.h"

namespace platform::webkitgtk {

namespace {

constexpr const char* kContextTag = "webkitgtk";

// Contexts live as long as an engine uses them; the map only finds a living one again.
std::map<const WebsiteDataStore*, std::weak_ptr<BrowsingContext>>& contextRegistry() {
    // Allocated once and never freed, so that no order of static destruction at exit can take the
    // map from under a caller.
    static auto* map = new std::map<const WebsiteDataStore*, std::weak_ptr<BrowsingContext>>();
    return *map;
}

using Weak = std::weak_ptr<BrowsingContext>;

// What an asynchronous cookie call carries to its answer. The context may be gone by then, so it
// is held weakly; the engine's context, and with it its website data manager, is held until a
// turn of the loop after the answer. The call holds its cookie manager until its answer has
// returned, and the cookie manager, as it goes, reads the data manager that owns it: were the
// data manager freed first (a context's last view gone while a call is on its way), the engine
// would read freed memory.
struct Answer {
    Answer(Weak owner, WebKitWebContext* engineContext)
        : weak(std::move(owner)), context(WEBKIT_WEB_CONTEXT(g_object_ref(engineContext))) {}
    // Each Answer owns one reference to the engine's context and gives it back once; a copy would
    // give it back twice.
    Answer(const Answer&) = delete;
    Answer& operator=(const Answer&) = delete;
    ~Answer() {
        g_idle_add_full(
            G_PRIORITY_DEFAULT,
            +[](gpointer held) -> gboolean {
                g_object_unref(held);
                return G_SOURCE_REMOVE;
            },
            context, nullptr);
    }

    Weak weak;
    WebKitWebContext* context;
};

}  // namespace

// Drops the entries of dead contexts first, then looks the store up by its address and makes a
// context only when no living one serves it.
std::shared_ptr<BrowsingContext> BrowsingContext::forStore(const std::shared_ptr<WebsiteDataStore>& store) {
    auto& map = contextRegistry();
    for (auto it = map.begin(); it != map.end();) {
        if (it->second.expired()) it = map.erase(it);
        else ++it;
    }
    // An address can be used again: a context may outlive its store, and a new store may then be
    // allocated in the same place. Comparing store_ as well keeps the new store from getting the
    // old one's context.
    if (auto it = map.find(store.get()); it != map.end())
        if (auto found = it->second.lock(); found && found->store_.lock() == store) return found;
    std::shared_ptr<BrowsingContext> made(new BrowsingContext(store));
    // Not part of the constructor: weak_from_this() is empty until a shared_ptr owns the object,
    // and the first push already hands it to its calls.
    made->start();
    map[store.get()] = made;
    return made;
}

BrowsingContext::BrowsingContext(std::shared_ptr<WebsiteDataStore> store) : store_(store) {
    // WebKit keeps nothing on disk: the store's jar is the one that lasts.
    WebKitWebsiteDataManager* manager = webkit_website_data_manager_new_ephemeral();
    context_ = webkit_web_context_new_with_website_data_manager(manager);
    // Borrowed from the data manager, which the context keeps alive after our own reference is
    // dropped below. So cookies_ is valid just as long as context_ is.
    cookies_ = webkit_website_data_manager_get_cookie_manager(manager);
    g_object_unref(manager);
    webkit_web_context_set_sandbox_enabled(context_, FALSE);
}

void BrowsingContext::start() {
    // The handler gets a bare pointer, which holds because the destructor disconnects it.
    changedHandler_ = g_signal_connect(cookies_, "changed", G_CALLBACK(+[](WebKitCookieManager*, gpointer data) {
                                           auto* self = static_cast<BrowsingContext*>(data);
                                           self->needPull_ = true;
                                           self->kick();
                                       }),
                                       this);
    auto store = store_.lock();
    // A store with a jar of its own gets no observer: its changes reach the engine with the next
    // push, such as the one pushThenRun() asks for.
    if (store && store->httpCookieStore().isSharedStorage()) {
        Weak weak = weak_from_this();
        // Called on whichever thread changed the storage.
        sharedObserver_ = HTTPCookieStorage::shared().addChangeObserver([weak] {
            // The flags and kick() have no lock, so the change is taken to the main queue. The
            // context may go before that turn comes, hence the second weak.lock().
            MainQueue::shared().async([weak] {
                if (auto self = weak.lock()) {
                    self->needPush_ = true;
                    self->kick();
                }
            });
        });
    }
    // agreed_ is still empty, so this first push adds whatever the store already holds.
    needPush_ = true;
    kick();
}

BrowsingContext::~BrowsingContext() {
    if (sharedObserver_) HTTPCookieStorage::shared().removeChangeObserver(sharedObserver_);
    // Before the unref below, which may free the cookie manager along with the context.
    if (changedHandler_) g_signal_handler_disconnect(cookies_, changedHandler_);
    g_object_unref(context_);
}

// With no step under way and nothing to carry, push() finishes at once and done runs before this
// call returns. Otherwise it runs from a later answer, so callers must be ready for both.
void BrowsingContext::pushThenRun(std::function<void()> done) {
    if (done) waiters_.push_back(std::move(done));
    needPush_ = true;
    kick();
}

namespace {

// A weak hold on a context for a signal handler, let go with the handler.
gpointer holdWeakly(const Weak& weak) { return new Weak(weak); }
void letGo(gpointer held, GClosure*) { delete static_cast<Weak*>(held); }

}  // namespace

void BrowsingContext::watchRequests(WebKitWebView* view) {
    g_signal_connect_data(
        view, "resource-load-started",
        G_CALLBACK(+[](WebKitWebView*, WebKitWebResource* resource, WebKitURIRequest* request, gpointer held) {
            auto self = static_cast<Weak*>(held)->lock();
            if (!self) return;
            self->requestSent(webkit_uri_request_get_uri(request));
            // The resource says where a server redirected its request to.
            g_signal_connect_data(
                resource, "sent-request",
                G_CALLBACK(+[](WebKitWebResource*, WebKitURIRequest* next, WebKitURIResponse* redirect, gpointer weak) {
                    // Without a redirect response this is the first sending of the request, which
                    // resource-load-started has already counted.
                    if (!redirect) return;
                    if (auto context = static_cast<Weak*>(weak)->lock()) context->requestSent(webkit_uri_request_get_uri(next));
                }),
                holdWeakly(*static_cast<Weak*>(held)), letGo, GConnectFlags(0));
        }),
        holdWeakly(weak_from_this()), letGo, GConnectFlags(0));
}

void BrowsingContext::requestSent(const char* url) {
    if (!url) return;
    if (auto store = store_.lock()) store->httpCookieStore().markSentTo(url);
}

// Pulling goes first, so a cookie changed on both sides takes the page's value. With a=1 agreed,
// a=2 in the engine and a=3 in the store, the pull sets a=2 in the store, and the push then finds
// no difference.
void BrowsingContext::kick() {
    if (busy_) return;
    if (needPull_) {
        needPull_ = false;
        busy_ = true;
        pull();
        return;
    }
    if (needPush_) {
        needPush_ = false;
        busy_ = true;
        push();
        return;
    }
    // Moved out before they run, because a callback may call pushThenRun() and add to waiters_
    // during the loop.
    auto waiters = std::move(waiters_);
    waiters_.clear();
    for (auto& w : waiters) w();
}

// Every path that ends a step while the context lives must come here once: with busy_ left set,
// kick() would start nothing more and the waiters would never run.
void BrowsingContext::finishStep() {
    busy_ = false;
    kick();
}

void BrowsingContext::pull() {
    webkit_cookie_manager_get_all_cookies(
        cookies_, nullptr,
        +[](GObject* source, GAsyncResult* result, gpointer data) {
            std::unique_ptr<Answer> answer(static_cast<Answer*>(data));
            GError* error = nullptr;
            GList* list = webkit_cookie_manager_get_all_cookies_finish(WEBKIT_COOKIE_MANAGER(source), result, &error);
            std::vector<Cookie> engineSide;
            for (GList* l = list; l; l = l->next) engineSide.push_back(cookieFromSoup(static_cast<SoupCookie*>(l->data)));
            g_list_free_full(list, reinterpret_cast<GDestroyNotify>(soup_cookie_free));
            auto self = answer->weak.lock();
            if (error) {
                logError(kContextTag, std::string("reading the engine's cookies failed: ") + error->message);
                g_error_free(error);
                // agreed_ stays as it was, so the next reading that succeeds still finds these
                // differences.
                if (self) self->finishStep();
                return;
            }
            if (!self) return;
            auto store = self->store_.lock();
            if (store) {
                auto& jar = store->httpCookieStore();
                const CookieChanges changes = cookieChanges(self->agreed_, engineSide);
                for (const auto& c : changes.set) jar.setCookie(c);
                for (const auto& c : changes.removed) jar.deleteCookie(c);
                // The jar evicts past its bounds what the engine still holds: the engine's
                // copy goes too, so that both stay bounded.
                if (!changes.set.empty()) self->needPush_ = true;
            }
            // Takes the engine's list, not the store's. If the store evicted x to make room for a
            // page's new cookie, agreed_ still has x, and the push that follows removes it from
            // the engine.
            self->agreed_ = std::move(engineSide);
            self->finishStep();
        },
        new Answer(weak_from_this(), context_));
}

void BrowsingContext::push() {
    auto store = store_.lock();
    // With the store gone there is nothing to carry, but the waiters still have to run.
    if (!store) {
        finishStep();
        return;
    }
    const std::vector<Cookie> storeSide = store->httpCookieStore().allCookies();
    auto answered = +[](GObject* source, GAsyncResult* result, gpointer data) {
        std::unique_ptr<Answer> answer(static_cast<Answer*>(data));
        GError* error = nullptr;
        // Both calls finish the same way: a Boolean and an error.
        webkit_cookie_manager_add_cookie_finish(WEBKIT_COOKIE_MANAGER(source), result, &error);
        if (error) {
            logError(kContextTag, std::string("changing the engine's cookies failed: ") + error->message);
            g_error_free(error);
        }
        // Adds and removals share one count, and a failed call counts as answered too, so the step
        // ends with the last answer whatever its result.
        if (auto self = answer->weak.lock())
            if (--self->outstanding_ == 0) self->finishStep();
    };
    auto deleted = +[](GObject* source, GAsyncResult* result, gpointer data) {
        std::unique_ptr<Answer> answer(static_cast<Answer*>(data));
        GError* error = nullptr;
        webkit_cookie_manager_delete_cookie_finish(WEBKIT_COOKIE_MANAGER(source), result, &error);
        if (error) g_error_free(error);
        if (auto self = answer->weak.lock())
            if (--self->outstanding_ == 0) self->finishStep();
    };
    std::vector<SoupCookie*> adds, removes;
    const CookieChanges changes = cookieChanges(agreed_, storeSide);
    for (const auto& c : changes.set) adds.push_back(soupFromCookie(c));
    for (const auto& c : changes.removed) removes.push_back(soupFromCookie(c));
    // Set before the calls go out, because they make the engine signal a change. If a=1 was agreed
    // and the store has a=2 and b=1, both are added; the pull that follows reads a=2 and b=1,
    // equal to agreed_, and changes nothing in the store.
    agreed_ = storeSide;
    outstanding_ = static_cast<int>(adds.size() + removes.size());
    // Without a call no answer would come to end the step.
    if (outstanding_ == 0) {
        finishStep();
        return;
    }
    for (SoupCookie* c : adds) {
        // Each call gets an Answer of its own, since its callback deletes the one it is handed.
        webkit_cookie_manager_add_cookie(cookies_, c, nullptr, answered, new Answer(weak_from_this(), context_));
        soup_cookie_free(c);
    }
    for (SoupCookie* c : removes) {
        webkit_cookie_manager_delete_cookie(cookies_, c, nullptr, deleted, new Answer(weak_from_this(), context_));
        soup_cookie_free(c);
    }
}

Cookie BrowsingContext::cookieFromSoup(SoupCookie* soup) {
    Cookie cookie;
    cookie.name = soup_cookie_get_name(soup);
    cookie.value = soup_cookie_get_value(soup);
    cookie.domain = soup_cookie_get_domain(soup);
    const char* path = soup_cookie_get_path(soup);
    cookie.path = path && *path ? path : "/";
    // A session cookie has no expiry date, and expiresWallSeconds then stays unset.
    if (GDateTime* expires = soup_cookie_get_expires(soup))
        cookie.expiresWallSeconds = static_cast<double>(g_date_time_to_unix(expires));
    cookie.secure = soup_cookie_get_secure(soup);
    cookie.httpOnly = soup_cookie_get_http_only(soup);
    return cookie;
}

SoupCookie* BrowsingContext::soupFromCookie(const Cookie& cookie) {
    // The age of -1 makes a session cookie; an expiry is set below only if the cookie has one.
    SoupCookie* soup = soup_cookie_new(cookie.name.c_str(), cookie.value.c_str(), cookie.domain.c_str(),
                                       cookie.path.c_str(), -1);
    if (cookie.expiresWallSeconds) {
        // Rounded to whole seconds, the unit of the engine's dates: 1000.6 becomes 1001.
        GDateTime* expires = g_date_time_new_from_unix_utc(static_cast<gint64>(std::llround(*cookie.expiresWallSeconds)));
        soup_cookie_set_expires(soup, expires);
        g_date_time_unref(expires);
    }
    soup_cookie_set_secure(soup, cookie.secure);
    soup_cookie_set_http_only(soup, cookie.httpOnly);
    return soup;
}

}  // namespace platform::webkitgtk
