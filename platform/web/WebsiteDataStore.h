#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "platform/PlatformExport.h"
#include "platform/foundation/Cookies.h"

namespace platform {

// The pool of content processes web views share; replacing it only starts a fresh one.
class PLATFORM_EXPORT ProcessPool {
public:
    ProcessPool();
    uint64_t identifier() const { return identifier_; }

private:
    uint64_t identifier_;
};

// The cookie jar of one website data store. The default store's jar is the process's
// shared HTTP cookie storage, so that cookies set by pages reach native requests and back;
// a non-persistent store has a jar of its own. Completions run on the main queue.
class PLATFORM_EXPORT HTTPCookieStore {
public:
    // A view onto the shared storage.
    HTTPCookieStore();
    // A jar of its own.
    explicit HTTPCookieStore(std::unique_ptr<HTTPCookieStorage> own);

    void setCookie(const Cookie& cookie, std::function<void()> completion = {});
    void getAllCookies(std::function<void(std::vector<Cookie>)> completion) const;
    void deleteCookie(const Cookie& cookie, std::function<void()> completion = {});

    // At once, for engines and tests.
    std::vector<Cookie> allCookies() const;
    std::string cookieHeaderForUrl(const std::string& url) const;
    // A page's request to this URL went with the engine's copy of the jar's cookies for it:
    // they count as accessed (HTTPCookieStorage::markSentTo).
    void markSentTo(const std::string& url);
    // What a page's response sets ("Set-Cookie" fields, any case).
    void storeFromResponse(const std::vector<std::pair<std::string, std::string>>& headerFields,
                           const std::string& url);
    void deleteAll();
    bool isSharedStorage() const { return own_ == nullptr; }

private:
    HTTPCookieStorage& storage() const;
    std::unique_ptr<HTTPCookieStorage> own_;
};

enum class WebsiteDataType {
    DiskCache,
    MemoryCache,
    OfflineWebApplicationCache,
    Cookies,
    SessionStorage,
    LocalStorage,
    WebSQLDatabases,
    IndexedDBDatabases,
};

std::set<WebsiteDataType> allWebsiteDataTypes();

class PLATFORM_EXPORT WebsiteDataStore {
public:
    // The one persistent store; its cookies are the shared storage's.
    static std::shared_ptr<WebsiteDataStore> defaultDataStore();
    // A new store that keeps nothing beyond its life, with its own cookie jar.
    static std::shared_ptr<WebsiteDataStore> nonPersistentDataStore();
    // A fresh default store (the shared cookie storage is left to its own reset).
    static void resetForTesting();

    explicit WebsiteDataStore(bool persistent);

    bool isPersistent() const { return persistent_; }
    HTTPCookieStore& httpCookieStore() { return cookies_; }

    // Caches hold nothing here, so removing them only records the request; removing
    // cookies empties the jar when the date is not in the future (cookies carry no
    // modification date). The completion runs on the main queue.
    void removeData(const std::set<WebsiteDataType>& types, double modifiedSinceWallSeconds,
                    std::function<void()> completion = {});
    struct Removal {
        std::set<WebsiteDataType> types;
        double modifiedSinceWallSeconds;
    };
    std::vector<Removal> removals() const;

private:
    bool persistent_;
    HTTPCookieStore cookies_;
    mutable std::mutex mutex_;
    std::vector<Removal> removals_;
};

}  // namespace platform
