/*
 * Keeps what pages can reach in the application, message handlers by name and user scripts, in the
 * order they were added and behind one mutex. Readers get copies or a shared pointer, so what they
 * hold outlives a later removal and is used without the lock. The sender settings are separate:
 * one process-wide provider, asked afresh at each call and outside the mutex, so it relies on
 * main-thread use.
 */
#include "platform/web/WebViewConfiguration.h"

#include <algorithm>

namespace platform {

bool UserContentController::addScriptMessageHandler(std::shared_ptr<ScriptMessageHandler> handler,
                                                    const std::string& name) {
    if (!handler) return false;
    std::lock_guard<std::mutex> lock(mutex_);
    for (auto& entry : handlers_)
        if (entry.first == name) return false;
    handlers_.emplace_back(name, std::move(handler));
    return true;
}

void UserContentController::removeScriptMessageHandler(const std::string& name) {
    // Declared outside the locked block so that the last reference drops after the unlock: a
    // handler whose destructor calls this controller would otherwise deadlock, as the mutex is not
    // recursive.
    std::shared_ptr<ScriptMessageHandler> released;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        auto it = std::find_if(handlers_.begin(), handlers_.end(), [&](const auto& e) { return e.first == name; });
        if (it == handlers_.end()) return;
        released = std::move(it->second);
        handlers_.erase(it);
    }
    // The handler may go away here, outside the lock.
}

void UserContentController::removeAllScriptMessageHandlers() {
    // Comes before the lock because locals are destroyed in reverse order: the mutex is released
    // first, then the handlers go.
    decltype(handlers_) released;
    std::lock_guard<std::mutex> lock(mutex_);
    released.swap(handlers_);
}

std::shared_ptr<ScriptMessageHandler> UserContentController::handler(const std::string& name) const {
    std::lock_guard<std::mutex> lock(mutex_);
    for (auto& entry : handlers_)
        if (entry.first == name) return entry.second;
    return nullptr;
}

std::vector<std::string> UserContentController::handlerNames() const {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<std::string> names;
    for (auto& entry : handlers_) names.push_back(entry.first);
    return names;
}

void UserContentController::addUserScript(UserScript script) {
    std::lock_guard<std::mutex> lock(mutex_);
    scripts_.push_back(std::move(script));
}

void UserContentController::removeAllUserScripts() {
    std::lock_guard<std::mutex> lock(mutex_);
    scripts_.clear();
}

std::vector<UserContentController::UserScript> UserContentController::userScripts() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return scripts_;
}

namespace {
std::function<NavigationSenderSettings()>& senderSettingsProvider() {
    // Never deleted, so it stays usable while other statics are destroyed at exit.
    static auto* provider = new std::function<NavigationSenderSettings()>();
    return *provider;
}
}  // namespace

void setNavigationSenderSettings(std::function<NavigationSenderSettings()> provider) {
    senderSettingsProvider() = std::move(provider);
}

NavigationSenderSettings navigationSenderSettings() {
    auto& provider = senderSettingsProvider();
    return provider ? provider() : NavigationSenderSettings();
}

}  // namespace platform
