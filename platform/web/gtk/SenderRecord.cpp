/*
 * Answers which origin can have sent a navigation in a view and, where that is uncertain, pairs
 * each navigation with its request and response by number. Views that opened one another share a
 * Group: each SenderRecord writes its own ViewState there and reads all of them to answer; a
 * commit or a frame's document that alters a state ends in changed(). In CallsOnTheWay a call goes
 * from navigationLetThrough to file, which hands out a status, and answered gives it back for that
 * status. Calls that drop out are only counted by tell; reportLost, programStops and the
 * destructor turn the counts into lines.
 */
#include "platform/web/gtk/SenderRecord.h"

#include <algorithm>
#include <cctype>
#include <limits>

#include "platform/foundation/Log.h"
#include "platform/foundation/Url.h"

namespace platform::webkitgtk {

namespace {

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
    // The character after the prefix decides: "about:blank#a" matches, "about:blankets" does not.
    // The URL must already be in lower case.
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

}  // namespace

std::string hostAndPortForLog(const std::string& url) {
    auto parsed = Url::parse(url);
    if (parsed && (parsed->scheme == "http" || parsed->scheme == "https") && !parsed->host.empty()) {
        const int port = parsed->port ? *parsed->port : parsed->scheme == "https" ? 443 : 80;
        return lowerAscii(parsed->host) + ":" + std::to_string(port);
    }
    return "(" + schemeText(url) + ":)";
}

std::optional<std::string> webOriginOf(const std::string& url) {
    auto parsed = Url::parse(url);
    if (!parsed || (parsed->scheme != "http" && parsed->scheme != "https") || parsed->host.empty()) return std::nullopt;
    Url origin;
    origin.scheme = parsed->scheme;
    origin.host = lowerAscii(parsed->host);
    // The default port is left out so that origins compare as plain strings: https with port 443
    // and https with none give the same text, while 8443 is kept.
    if (parsed->port && parsed->port != (parsed->scheme == "https" ? 443 : 80)) origin.port = parsed->port;
    origin.hasAuthority = true;
    return origin.absoluteString();
}

// ---- SenderRecord ----

std::shared_ptr<SenderRecord> SenderRecord::forView() {
    std::shared_ptr<SenderRecord> record(new SenderRecord());
    // The group owns the states but holds the records weakly: a closed view's state goes on
    // counting for the others, while the record itself can go.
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
    record->own_->foreignHost = opener.otherHostAndPort();
    // No changed() is needed: the views of a group are certain or uncertain together, and a state
    // that copies the opener's origin and uncertainty does not alter that.
    record->group_->states.push_back(record->own_);
    record->group_->records.push_back(record);
    return record;
}

// A URL without a web origin leaves the view with none, which makes every view of the group
// uncertain at least until this one commits another document.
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
    // Both origins must be present: two documents without one do not count as the same, so in a
    // page without an origin any document that gets this far is foreign.
    if (origin && own_->origin && *origin == *own_->origin) return;
    own_->foreign = true;
    // A blob's host is that of the origin it names.
    own_->foreignHost = hostAndPortForLog(origin ? *origin : url);
    changed();
}

std::optional<std::string> SenderRecord::certainSender() const {
    if (!own_->origin) return std::nullopt;
    for (const auto& state : group_->states)
        if (state->foreign || state->origin != own_->origin) return std::nullopt;
    return own_->origin;
}

std::string SenderRecord::otherHostAndPort() const {
    // Empty does not mean certain here: a page without an origin has no certain sender, and no
    // host is named for it either.
    if (!own_->origin) return {};
    for (const auto& state : group_->states) {
        if (state->foreign) return state->foreignHost;
        if (state->origin != own_->origin) return state->origin ? hostAndPortForLog(*state->origin) : "(no origin)";
    }
    return {};
}

// The view's own state is skipped, since the commit would replace its origin and clear its foreign
// mark. A view alone in its group is therefore certain for any URL that has an origin.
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
    // Expired records are dropped on the way. The pointers collected here keep the others alive
    // until all handlers have run, even if one handler closes another's view.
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

const std::string& lossWaitText() {
    static const std::string text = std::to_string(static_cast<int>(CallsOnTheWay::kLossWait)) + " s";
    return text;
}

}  // namespace

CallsOnTheWay::CallsOnTheWay(std::shared_ptr<PageLines> lines, const void* view)
    : lines_(std::move(lines)), view_(view ? view : this) {}

void CallsOnTheWay::tell(Untold why, const std::string& url) { ++untold_[why][schemeText(url)]; }

// Keeps the earliest due time: a call since 12 gives 17, and one since 13 leaves that as it is. An
// answered call does not raise it again, so the time may come with nothing due; reportLost then
// works it out anew.
void CallsOnTheWay::awaited(double since) {
    const double due = since + kLossWait;
    if (!firstDue_ || due < *firstDue_) firstDue_ = due;
}

std::vector<PageLines::Line> CallsOnTheWay::untoldLines() {
    std::vector<PageLines::Line> lines;
    for (const auto& [reason, schemes] : untold_) {
        for (const auto& [scheme, count] : schemes) {
            // The count has to stay first in the text: writeAllNow reads it back with std::stoul
            // to sum the lines.
            const std::string calls = std::to_string(count) + " " + scheme + ": call(s) ";
            auto warn = [&](const std::string& text) { lines.push_back({LogLevel::Warning, calls + text}); };
            auto inform = [&](const std::string& text) { lines.push_back({LogLevel::Info, calls + text}); };
            switch (reason) {
                case Untold::TooManyAwaited:
                    warn("are taken as lost: more than " + std::to_string(kNavigationBound) +
                         " awaited their requests at once (their frames went before making them; one whose request "
                         "still comes is served)");
                    break;
                case Untold::Unrequested:
                    warn("are lost: their frames went before their requests were made (none came within " +
                         lossWaitText() + ")");
                    break;
                case Untold::Unasked:
                    warn("are lost: their frames went before the engine asked about their answers (it did not within " +
                         lossWaitText() + ")");
                    break;
                case Untold::TooManyOfOthers:
                    warn("of other senders are dropped: more than " + std::to_string(kOtherSendersBound) +
                         " were on their way at once");
                    break;
                case Untold::TooManyFiled:
                    warn("are dropped: more than " + std::to_string(kNumbers) + " were on their way at once");
                    break;
                case Untold::WithoutRequest: warn("are lost: they came back without a request of their own"); break;
                case Untold::PageChanged:
                    warn("of the page before are lost: their frames went before the engine asked about them");
                    break;
                case Untold::Stopped: warn("on their way are lost: the program stops"); break;
                case Untold::ViewWent: warn("on their way are lost: their view went"); break;
                case Untold::RequestedAfterAll: inform("taken as lost made their requests after all"); break;
                case Untold::ServedAfterAll: inform("taken as lost came back after all; they are served"); break;
            }
        }
    }
    untold_.clear();
    // Asked on every call, even when there are no lines, so the function given to reportUnder must
    // stay callable until the destructor has run.
    const std::string site = pageSite_ ? pageSite_() : std::string();
    for (auto& line : lines) line.site = site.empty() ? "?" : site;
    return lines;
}

void CallsOnTheWay::writeAllNow() {
    lines_->writeAllOf(view_);
    // The view's last lines, as its last report, summed: a few as they are, one line for the
    // rest (a page names as many schemes as it likes). They pass the log's bound as the view's.
    auto lines = untoldLines();
    if (lines.size() > kLastLines) {
        size_t calls = 0;
        for (size_t i = kLastLines - 1; i < lines.size(); ++i) calls += std::stoul(lines[i].text);
        const std::string latest = lines.back().text;
        const size_t kinds = lines.size() - (kLastLines - 1);
        lines.resize(kLastLines - 1, PageLines::Line(LogLevel::Warning, {}));
        lines.emplace_back(LogLevel::Warning, std::to_string(calls) + " call(s) of " + std::to_string(kinds) +
                                                  " more reasons and schemes are summed as the view goes; the latest: " +
                                                  latest);
    }
    for (const auto& line : lines) PageLines::writeOut(line);
}

void CallsOnTheWay::navigationLetThrough(const std::string& url, NavigationType type, double now) {
    navigations_.push_back(Awaited{url, type, now, false});
    awaited(now);
    // The entry just added counts too, so the 257th pushes out the oldest. One already told as
    // lost goes without a second telling.
    if (navigations_.size() <= kNavigationBound) return;
    if (!navigations_.front().reportedLost) tell(Untold::TooManyAwaited, navigations_.front().url);
    navigations_.pop_front();
}

std::optional<int> CallsOnTheWay::file(Call call, bool navigation, bool trusted, double now) {
    if (!navigation) return std::nullopt;
    // Its navigation: the oldest of this URL still awaited, or else one already taken as lost.
    auto match = navigations_.end();
    // If the first entry of a URL was told as lost and a second still waits, the second is taken;
    // the first is kept as the match only while no waiting one is found.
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
        if (match->reportedLost) tell(Untold::RequestedAfterAll, call.url);
        navigations_.erase(match);
    }
    // Dropping the oldest frees a number; with all of them taken, the search below would never
    // end.
    if (filed_.size() >= static_cast<size_t>(kNumbers)) forget(order_.front(), Untold::TooManyFiled);
    while (filed_.count(next_)) next_ = (next_ + 1) % kNumbers;
    const int number = next_;
    // Going on from the last number, rather than back to the lowest free one, makes it unlikely
    // that a late response to a dropped call meets a new call under the same number.
    next_ = (next_ + 1) % kNumbers;
    filed_[number] = Filed{std::move(call), trusted, now, false};
    order_.push_back(number);
    awaited(now);
    // The count goes up only for a call that is not trusted. The new one is already at the end of
    // order_, so the 65th such call drops the oldest of them and stays itself.
    if (!trusted && ++others_ > kOtherSendersBound) {
        for (int oldest : order_) {
            if (filed_.at(oldest).trusted) continue;
            // This erases from order_, which the loop is walking, so the loop has to end right
            // after it.
            forget(oldest, Untold::TooManyOfOthers);
            break;
        }
    }
    // Numbers 0 to 29999 become statuses 2000 to 31999; answered subtracts the same base.
    return kFirstStatus + number;
}

std::optional<CallsOnTheWay::Call> CallsOnTheWay::answered(int status, const std::string& url) {
    auto it = filed_.find(status - kFirstStatus);
    if (it == filed_.end()) {
        tell(Untold::WithoutRequest, url);
        return std::nullopt;
    }
    Call call = std::move(it->second.call);
    if (it->second.reportedLost) tell(Untold::ServedAfterAll, call.url);
    if (!it->second.trusted) --others_;
    // order_ and filed_ hold the same numbers, so the find succeeds. Every removal has to keep
    // order_, filed_ and others_ in step.
    order_.erase(std::find(order_.begin(), order_.end(), it->first));
    filed_.erase(it);
    return call;
}

void CallsOnTheWay::forget(int number, Untold why) {
    auto it = filed_.find(number);
    if (it == filed_.end()) return;
    if (!it->second.reportedLost) tell(why, it->second.call.url);
    if (!it->second.trusted) --others_;
    order_.erase(std::find(order_.begin(), order_.end(), number));
    filed_.erase(it);
}

std::optional<double> CallsOnTheWay::reportLost(double now) {
    if (firstDue_ && *firstDue_ <= now + 1e-9) {
        // Built again from the calls still waiting: with calls since 10 and 12, at 15 the first is
        // taken as lost and awaited sets 17 for the second. Lost entries stay in place, so a late
        // request or response can still be matched.
        firstDue_.reset();
        auto check = [&](const std::string& url, double since, bool& reported, Untold why) {
            if (reported) return;
            if (since + kLossWait <= now + 1e-9) {
                reported = true;
                tell(why, url);
            } else {
                awaited(since);
            }
        };
        for (auto& navigation : navigations_)
            check(navigation.url, navigation.since, navigation.reportedLost, Untold::Unrequested);
        for (auto& [number, filed] : filed_) check(filed.call.url, filed.since, filed.reportedLost, Untold::Unasked);
    }
    // A view's next report waits until its last one is written, its losses summed meanwhile.
    lines_->write(now);
    if (!untold_.empty() && now + 1e-9 >= lastReport_ + kReportGap && !lines_->holds(view_)) {
        lines_->give(view_, untoldLines(), now);
        lastReport_ = now;
    }
    return nextReport();
}

std::optional<double> CallsOnTheWay::nextReport() const {
    std::optional<double> next = navigations_.empty() && filed_.empty() ? std::nullopt : firstDue_;
    const bool waiting = lines_->holds(view_);
    if (!untold_.empty() && !waiting && (!next || lastReport_ + kReportGap < *next)) next = lastReport_ + kReportGap;
    // A loss can fall due inside the gap: with the last report at 16.8 and a loss due at 17, the
    // next call is wanted at 17.8.
    if (next) next = std::max(*next, lastReport_ + kReportGap);
    // Its lines that wait are written as soon as there is room, whichever view writes them.
    if (waiting) {
        // This may come before the gap is over, since writing lines already handed over is not a
        // new report.
        const auto free = lines_->nextFree();
        if (free && (!next || *free < *next)) next = free;
    }
    return next;
}

void CallsOnTheWay::loseAll(Untold why) {
    for (const auto& navigation : navigations_)
        if (!navigation.reportedLost) tell(why, navigation.url);
    for (const auto& [number, filed] : filed_)
        if (!filed.reportedLost) tell(why, filed.call.url);
    navigations_.clear();
    filed_.clear();
    order_.clear();
    others_ = 0;
    // Nothing is awaited any more, but untold_ is kept, as its counts are still to be written.
    firstDue_.reset();
}

void CallsOnTheWay::pageChanged() { loseAll(Untold::PageChanged); }

void CallsOnTheWay::programStops() {
    loseAll(Untold::Stopped);
    // The last lines the program writes: none waits.
    writeAllNow();
}

// Calls already lost in programStops are no longer held, so they are not told a second time as
// lost with the view.
CallsOnTheWay::~CallsOnTheWay() {
    loseAll(Untold::ViewWent);
    writeAllNow();
}

}  // namespace platform::webkitgtk
