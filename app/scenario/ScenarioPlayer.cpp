#include "app/scenario/ScenarioPlayer.h"

#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>

namespace app::scenario {
namespace {

struct Registry {
    std::mutex mutex;
    std::map<std::string, ScenarioPlayer::Handler> events;
    ScenarioPlayer::Sink sink;
};

Registry& registry() {
    static Registry* instance = new Registry;  // outlives every static registrar and user
    return *instance;
}

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

std::string trimmed(const std::string& text) {
    size_t begin = 0, end = text.size();
    while (begin < end && isBlank(text[begin])) ++begin;
    while (end > begin && isBlank(text[end - 1])) --end;
    return text.substr(begin, end - begin);
}

}  // namespace

bool ScenarioPlayer::registerEvent(const std::string& name, Handler handler) {
    auto& r = registry();
    std::lock_guard lock(r.mutex);
    r.events[name] = std::move(handler);
    return true;
}

bool ScenarioPlayer::hasEvent(const std::string& name) {
    auto& r = registry();
    std::lock_guard lock(r.mutex);
    return r.events.count(name) > 0;
}

std::vector<std::string> ScenarioPlayer::eventNames() {
    auto& r = registry();
    std::lock_guard lock(r.mutex);
    std::vector<std::string> names;
    for (const auto& [name, handler] : r.events) names.push_back(name);
    return names;
}

void ScenarioPlayer::journal(const std::string& kind, const std::string& text) {
    auto& r = registry();
    std::lock_guard lock(r.mutex);
    std::string line = text.empty() ? kind : kind + " " + text;
    if (r.sink) {
        r.sink(line);
        return;
    }
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

void ScenarioPlayer::setJournalSink(Sink sink) {
    auto& r = registry();
    std::lock_guard lock(r.mutex);
    r.sink = std::move(sink);
}

std::pair<std::string, std::string> splitFirstWord(const std::string& text) {
    std::string t = trimmed(text);
    size_t end = 0;
    while (end < t.size() && !isBlank(t[end])) ++end;
    return {t.substr(0, end), trimmed(t.substr(end))};
}

std::optional<platform::Json> parseJson(const std::string& text) {
    auto value = platform::Json::parse(text, nullptr, false);
    if (value.is_discarded()) return std::nullopt;
    return value;
}

std::optional<double> parseNumber(const std::string& text) {
    std::string t = trimmed(text);
    if (t.empty()) return std::nullopt;
    char* end = nullptr;
    double value = std::strtod(t.c_str(), &end);
    if (!end || *end != '\0') return std::nullopt;
    return value;
}

}  // namespace app::scenario
