/*
 * Gives each website data store a cookie jar and passes cookie calls on to it, either the store's
 * own or the process's shared storage. Changes reach the jar before the call returns, while
 * completions are queued on the main queue. One mutex guards the default store's slot and another,
 * in each store, the list of removals; neither covers the jar.
 */
#include "platform/web/WebsiteDataStore.h"

#include <atomic>
#include <strings.h>

#include "platform/foundation/Clock.h"
#include "platform/foundation/MainQueue.h"

namespace platform {

namespace {
// Atomic, so pools made on different threads get different identifiers; counting starts at 1.
std::atomic<uint64_t> nextPool{1};

std::mutex defaultMutex;
// The caller holds defaultMutex for as long as it uses the reference.
std::shared_ptr<WebsiteDataStore>& defaultSlot() {
    static auto* slot = new std::shared_ptr<WebsiteDataStore>();
    return *slot;
}

void onMain(std::function<void()> block) {
    // An empty completion is dropped here, so callers pass theirs on unchecked.
    if (block) MainQueue::shared().async(std::move(block));
}
}  // namespace

ProcessPool::ProcessPool() : identifier_(nextPool++) {}

HTTPCookieStore::HTTPCookieStore() = default;

HTTPCookieStore::HTTPCookieStore(std::unique_ptr<HTTPCookieStorage> own) : own_(std::move(own)) {}

HTTPCookieStorage& HTTPCookieStore::storage() const { return own_ ? *own_ : HTTPCookieStorage::shared(); }

void HTTPCookieStore::setCookie(const Cookie& cookie, std::function<void()> completion) {
    storage().setCookie(cookie);
    onMain(std::move(completion));
}

void HTTPCookieStore::getAllCookies(std::function<void(std::vector<Cookie>)> completion) const {
    if (!completion) return;
    // Read now, not when the completion runs: a cookie set in between is missing from the result.
    auto cookies = storage().cookies();
    onMain([completion = std::move(completion), cookies = std::move(cookies)] { completion(cookies); });
}

void HTTPCookieStore::deleteCookie(const Cookie& cookie, std::function<void()> completion) {
    storage().deleteCookie(cookie);
    onMain(std::move(completion));
}

std::vector<Cookie> HTTPCookieStore::allCookies() const { return storage().cookies(); }

std::string HTTPCookieStore::cookieHeaderForUrl(const std::string& url) const {
    return storage().cookieHeaderForUrl(url);
}

void HTTPCookieStore::markSentTo(const std::string& url) { storage().markSentTo(url); }

void HTTPCookieStore::storeFromResponse(const std::vector<std::pair<std::string, std::string>>& headerFields,
                                        const std::string& url) {
    // Each field stays a value of its own, since a cookie's Expires date may contain a comma and
    // joined fields could not be split reliably.
    std::vector<std::string> values;
    for (const auto& [name, value] : headerFields)
        if (strcasecmp(name.c_str(), "Set-Cookie") == 0) values.push_back(value);
    if (!values.empty()) storage().setCookiesFromHeaders(values, url);
}

void HTTPCookieStore::deleteAll() { storage().deleteAll(); }

std::set<WebsiteDataType> allWebsiteDataTypes() {
    return {WebsiteDataType::DiskCache,      WebsiteDataType::MemoryCache,     WebsiteDataType::OfflineWebApplicationCache,
            WebsiteDataType::Cookies,        WebsiteDataType::SessionStorage,  WebsiteDataType::LocalStorage,
            WebsiteDataType::WebSQLDatabases, WebsiteDataType::IndexedDBDatabases};
}

WebsiteDataStore::WebsiteDataStore(bool persistent)
    : persistent_(persistent),
      cookies_(persistent ? HTTPCookieStore() : HTTPCookieStore(std::make_unique<HTTPCookieStorage>())) {}

std::shared_ptr<WebsiteDataStore> WebsiteDataStore::defaultDataStore() {
    std::lock_guard<std::mutex> lock(defaultMutex);
    auto& slot = defaultSlot();
    if (!slot) slot = std::make_shared<WebsiteDataStore>(true);
    return slot;
}

std::shared_ptr<WebsiteDataStore> WebsiteDataStore::nonPersistentDataStore() {
    return std::make_shared<WebsiteDataStore>(false);
}

void WebsiteDataStore::resetForTesting() {
    std::lock_guard<std::mutex> lock(defaultMutex);
    // Drops just the slot's reference: configurations made earlier keep the old store, and the
    // next defaultDataStore call makes another with no removals recorded.
    defaultSlot().reset();
}

void WebsiteDataStore::removeData(const std::set<WebsiteDataType>& types, double modifiedSinceWallSeconds,
                                  std::function<void()> completion) {
    {
        // Held for the record alone, so the jar is emptied without this lock.
        std::lock_guard<std::mutex> lock(mutex_);
        removals_.push_back(Removal{types, modifiedSinceWallSeconds});
    }
    // With the clock at 1000, a date of 0 or 1000 empties the whole jar and 1001 leaves it
    // untouched; the removal is recorded in each case.
    if (types.count(WebsiteDataType::Cookies) && modifiedSinceWallSeconds <= Clock::current().wallSeconds())
        cookies_.deleteAll();
    onMain(std::move(completion));
}

std::vector<WebsiteDataStore::Removal> WebsiteDataStore::removals() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return removals_;
}

}  // namespace platform
