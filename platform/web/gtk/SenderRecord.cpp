#include "platform/web/gtk/SenderRecord.h"

#include <algorithm>
#include <cctype>

#include "platform/foundation/Log.h"
#include "platform/foundation/Url.h"

namespace platform::webkitgtk {

namespace {

constexpr const char* kSenderTag = "webkitgtk";

std::string lowerAscii(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
    return s;
}

std::string schemeText(const std::string& url) {
    const size_t colon = url.find(':');
    return colon == std::string::npos ? std::string("(no scheme)") : lowerAscii(url.substr(0, colon));
}

// "about:blank" and "about:srcdoc", with a query or fragment or none.
bool isAboutDocument(const std::string& lower, const char* name) {
    const std::string prefix = std::string("about:") + name;
    if (lower.rfind(prefix, 0) != 0) return false;
    return lower.size() == prefix.size() || lower[prefix.size()] == '?' || lower[prefix.size()] == '#';
}

// The origin of the document a URL makes, for the URLs whose documents have one of their own.
std::optional<std::string> documentOrigin(const std::string& url) {
    const std::string lower = lowerAscii(url.substr(0, std::min<size_t>(url.size(), 5)));
    if (lower == "blob:") return webOriginOf(url.substr(5));
    return webOriginOf(url);
}

// A host as the log may name it: the host of a web URL, else the URL's scheme alone.
std::string hostForLog(const std::string& url) {
    auto parsed = Url::parse(url);
    if (parsed && (parsed->scheme == "http" || parsed->scheme == "https") && !parsed->host.empty())
        return lowerAscii(parsed->host);
    return "(" + schemeText(url) + ":)";
}

}  // namespace

std::optional<std::string> webOriginOf(const std::string& url) {
    auto parsed = Url::parse(url);
    if (!parsed || (parsed->scheme != "http" && parsed->scheme != "https") || parsed->host.empty()) return std::nullopt;
    Url origin;
    origin.scheme = parsed->scheme;
    origin.host = lowerAscii(parsed->host);
    if (parsed->port && parsed->port != (parsed->scheme == "https" ? 443 : 80)) origin.port = parsed->port;
    origin.hasAuthority = true;
    return origin.absoluteString();
}

// ---- SenderRecord ----

std::shared_ptr<SenderRecord> SenderRecord::forView() {
    std::shared_ptr<SenderRecord> record(new SenderRecord());
    record->group_ = std::make_shared<Group>();
    record->own_ = std::make_shared<ViewState>();
    record->group_->states.push_back(record->own_);
    record->group_->records.push_back(record);
    return record;
}

std::shared_ptr<SenderRecord> SenderRecord::openedBy(SenderRecord& opener) {
    std::shared_ptr<SenderRecord> record(new SenderRecord());
    record->group_ = opener.group_;
    record->own_ = std::make_shared<ViewState>();
    record->own_->origin = opener.own_->origin;
    record->own_->foreign = !opener.certainSender();
    record->own_->foreignHost = opener.otherHost();
    record->group_->states.push_back(record->own_);
    record->group_->records.push_back(record);
    return record;
}

void SenderRecord::mainFrameCommitted(const std::string& url) {
    own_->origin = documentOrigin(url);
    own_->foreign = false;
    own_->foreignHost.clear();
    changed();
}

void SenderRecord::frameDocument(const std::string& url) {
    const std::string lower = lowerAscii(url);
    if (isAboutDocument(lower, "blank") || isAboutDocument(lower, "srcdoc") || lower.rfind("data:", 0) == 0) return;
    if (own_->foreign) return;
    const auto origin = documentOrigin(url);
    if (origin && own_->origin && *origin == *own_->origin) return;
    own_->foreign = true;
    // A blob's host is that of the origin it names.
    own_->foreignHost = origin ? hostForLog(*origin) : hostForLog(url);
    changed();
}

std::optional<std::string> SenderRecord::certainSender() const {
    if (!own_->origin) return std::nullopt;
    for (const auto& state : group_->states)
        if (state->foreign || state->origin != own_->origin) return std::nullopt;
    return own_->origin;
}

std::string SenderRecord::otherHost() const {
    if (!own_->origin) return {};
    for (const auto& state : group_->states) {
        if (state->foreign) return state->foreignHost;
        if (state->origin != own_->origin) return state->origin ? hostForLog(*state->origin) : "(no origin)";
    }
    return {};
}

bool SenderRecord::certainOnceCommitted(const std::string& url) const {
    const auto origin = documentOrigin(url);
    if (!origin) return false;
    for (const auto& state : group_->states)
        if (state != own_ && (state->foreign || state->origin != origin)) return false;
    return true;
}

void SenderRecord::changed() {
    // Handlers may make or drop views of the group: call them on a copy.
    std::vector<std::shared_ptr<SenderRecord>> records;
    for (auto it = group_->records.begin(); it != group_->records.end();) {
        if (auto record = it->lock()) {
            records.push_back(std::move(record));
            ++it;
        } else {
            it = group_->records.erase(it);
        }
    }
    for (const auto& record : records)
        if (record->onChange_) record->onChange_();
}

// ---- CallsOnTheWay ----

namespace {

// One line for each scheme: "N scheme: call(s) " and why.
void logLost(const std::map<std::string, size_t>& lost, const std::string& why) {
    for (const auto& [scheme, count] : lost) logWarning(kSenderTag, std::to_string(count) + " " + scheme + ": call(s) " + why);
}

const std::string& lossWaitText() {
    static const std::string text = std::to_string(static_cast<int>(CallsOnTheWay::kLossWait)) + " s";
    return text;
}

}  // namespace

void CallsOnTheWay::navigationLetThrough(const std::string& url, NavigationType type, double now) {
    navigations_.push_back(Awaited{url, type, now, false});
    if (navigations_.size() <= kNavigationBound) return;
    if (!navigations_.front().reportedLost)
        logWarning(kSenderTag, "a " + schemeText(navigations_.front().url) +
                                   ": navigation is no longer awaited: too many on their way (its request is still served)");
    navigations_.pop_front();
}

std::optional<int> CallsOnTheWay::file(Call call, bool navigation, bool trusted, double now) {
    if (!navigation) return std::nullopt;
    // Its navigation: the oldest of this URL still awaited, or else one already taken as lost.
    auto match = navigations_.end();
    for (auto it = navigations_.begin(); it != navigations_.end(); ++it) {
        if (it->url != call.url) continue;
        if (match == navigations_.end()) match = it;
        if (!it->reportedLost) {
            match = it;
            break;
        }
    }
    if (match != navigations_.end()) {
        call.navigationType = match->type;
        if (match->reportedLost)
            logInfo(kSenderTag, "a " + schemeText(call.url) + ": call taken as lost made its request after all");
        navigations_.erase(match);
    }
    if (filed_.size() >= static_cast<size_t>(kNumbers)) forget(order_.front(), "too many calls on their way");
    while (filed_.count(next_)) next_ = (next_ + 1) % kNumbers;
    const int number = next_;
    next_ = (next_ + 1) % kNumbers;
    filed_[number] = Filed{std::move(call), trusted, now, false};
    order_.push_back(number);
    if (!trusted && ++others_ > kOtherSendersBound) {
        for (int oldest : order_) {
            if (filed_.at(oldest).trusted) continue;
            forget(oldest, "too many calls of other senders on their way");
            break;
        }
    }
    return kFirstStatus + number;
}

std::optional<CallsOnTheWay::Call> CallsOnTheWay::answered(int status, const std::string& url) {
    auto it = filed_.find(status - kFirstStatus);
    if (it == filed_.end()) {
        logWarning(kSenderTag, "a " + schemeText(url) + ": navigation came back without a request of its own; it is lost");
        return std::nullopt;
    }
    Call call = std::move(it->second.call);
    if (it->second.reportedLost)
        logInfo(kSenderTag, "a " + schemeText(call.url) + ": call taken as lost came back after all; it is served");
    if (!it->second.trusted) --others_;
    order_.erase(std::find(order_.begin(), order_.end(), it->first));
    filed_.erase(it);
    return call;
}

void CallsOnTheWay::forget(int number, const char* why) {
    auto it = filed_.find(number);
    if (it == filed_.end()) return;
    const Call& call = it->second.call;
    if (!it->second.reportedLost)
        logWarning(kSenderTag, "a " + schemeText(call.url) + ": call from " +
                                   (call.sender.empty() ? std::string("a sender the engine did not name") : call.sender) +
                                   " is dropped: " + why);
    if (!it->second.trusted) --others_;
    order_.erase(std::find(order_.begin(), order_.end(), number));
    filed_.erase(it);
}

std::optional<double> CallsOnTheWay::reportLost(double now) {
    std::map<std::string, size_t> unrequested, unasked;
    std::optional<double> next;
    auto check = [&](const std::string& url, double since, bool& reported, std::map<std::string, size_t>& lost) {
        if (reported) return;
        const double due = since + kLossWait;
        if (due <= now + 1e-9) {
            reported = true;
            ++lost[schemeText(url)];
        } else if (!next || due < *next) {
            next = due;
        }
    };
    for (auto& navigation : navigations_) check(navigation.url, navigation.since, navigation.reportedLost, unrequested);
    for (auto& [number, filed] : filed_) check(filed.call.url, filed.since, filed.reportedLost, unasked);
    logLost(unrequested, "are lost: their frames went before their requests were made (none came within " +
                             lossWaitText() + ")");
    logLost(unasked, "are lost: their frames went before the engine asked about their answers (it did not within " +
                         lossWaitText() + ")");
    return next;
}

void CallsOnTheWay::loseAll(const char* why) {
    std::map<std::string, size_t> lost;
    for (const auto& navigation : navigations_)
        if (!navigation.reportedLost) ++lost[schemeText(navigation.url)];
    for (const auto& [number, filed] : filed_)
        if (!filed.reportedLost) ++lost[schemeText(filed.call.url)];
    logLost(lost, why);
    navigations_.clear();
    filed_.clear();
    order_.clear();
    others_ = 0;
}

void CallsOnTheWay::pageChanged() {
    loseAll("of the page before are lost: their frames went before the engine asked about them");
}

void CallsOnTheWay::programStops() { loseAll("on their way are lost: the program stops"); }

CallsOnTheWay::~CallsOnTheWay() { loseAll("on their way are lost: their view went"); }

}  // namespace platform::webkitgtk
