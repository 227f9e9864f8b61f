#include "platform/web/PageLines.h"

#include <algorithm>
#include <limits>

#include "platform/foundation/Clock.h"
#include "platform/foundation/MainQueue.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/ProgramEnd.h"

namespace platform {

namespace {

constexpr const char* kPageTag = "webkitgtk";

}  // namespace

void PageLines::writeOut(const Line& line) {
    // A line of the pages that caused it, whichever place writes it and whenever: it takes their
    // share of the log, and no other cause's.
    Log::OfSite of(line.site);
    if (line.writer) line.writer(line.level, line.text);
    else Log::write(line.level, kPageTag, line.text);
}

std::string PageLines::siteOfLine(const std::function<std::string()>& pageSite) {
    if (!Log::site().empty()) return Log::site();
    std::string site = pageSite ? pageSite() : std::string();
    return site.empty() ? "?" : site;
}

// ---- PageLines ----

std::shared_ptr<PageLines> PageLines::forProgram() {
    static auto* lines = new std::shared_ptr<PageLines>(std::make_shared<PageLines>());
    return *lines;
}

void PageLines::give(const void* view, std::vector<Line> lines, double now, Written written) {
    for (auto& line : lines) waiting_.push_back(Waiting{view, std::move(line), written});
    write(now);
}

void PageLines::write(double now) {
    // A clock that went back (another test's) starts afresh.
    if (!written_.empty() && now < written_.back()) written_.clear();
    while (!written_.empty() && written_.front() <= now - 1) written_.pop_front();
    while (!waiting_.empty() && written_.size() < kPerSecond) {
        const Waiting line = std::move(waiting_.front());
        waiting_.pop_front();
        writeOut(line.line);
        written_.push_back(now);
        if (line.written) line.written(now);
    }
}

bool PageLines::holds(const void* view) const {
    return std::any_of(waiting_.begin(), waiting_.end(), [view](const Waiting& w) { return w.view == view; });
}

std::optional<double> PageLines::nextFree() const {
    if (waiting_.empty()) return std::nullopt;
    if (written_.size() < kPerSecond) return written_.empty() ? -std::numeric_limits<double>::infinity() : written_.back();
    return written_.front() + 1;
}

void PageLines::writeAllOf(const void* view) {
    for (auto it = waiting_.begin(); it != waiting_.end();) {
        if (it->view != view) {
            ++it;
            continue;
        }
        const Line line = std::move(it->line);
        it = waiting_.erase(it);
        writeOut(line);
    }
}

// ---- ViewLines ----

ReportTimers ReportTimers::ofMainQueue() {
    ReportTimers timers;
    timers.now = [] { return Clock::current().monotonicSeconds(); };
    timers.after = [](double seconds, std::function<void()> fire) -> std::function<void()> {
        auto timer = MainQueue::shared().scheduleTimer(seconds, false, [fire = std::move(fire)](Timer&) { fire(); });
        return [timer] { timer->invalidate(); };
    };
    return timers;
}

std::shared_ptr<ViewLines> ViewLines::forView(std::shared_ptr<PageLines> lines, ReportTimers timers,
                                              std::function<std::string()> pageSite) {
    auto view = std::make_shared<ViewLines>(std::move(lines));
    view->timers_ = std::move(timers);
    view->pageSite_ = std::move(pageSite);
    // The program's views are not closed when it ends: what they hold is written then.
    std::weak_ptr<ViewLines> weak = view;
    NotificationCenter::defaultCenter().addObserver(kProgramWillEnd, std::weak_ptr<void>(view),
                                                    [weak](const Notification&) {
                                                        if (auto self = weak.lock()) self->programStops();
                                                    });
    return view;
}

ViewLines::ViewLines(std::shared_ptr<PageLines> lines) : lines_(std::move(lines)) {}

ViewLines::~ViewLines() {
    if (cancelTimer_) cancelTimer_();
    writeAllNow();
}

void ViewLines::tell(PageLine line, std::optional<double> now) {
    if (line.site.empty()) line.site = PageLines::siteOfLine(pageSite_);
    lastSite_ = line.site;
    const bool ofAKind = !line.kind.empty();
    const bool pages = ofAKind || line.askedByThePage;
    if (ofAKind) {
        const double at = now ? *now : timers_ ? timers_->now() : 0;
        auto& firsts = firstOfKind_[line.kind];
        for (auto it = firsts.begin(); it != firsts.end();) {
            if (it->second <= at - kKindWindow || it->second > at) it = firsts.erase(it);
            else ++it;
        }
        const std::string first = cutText(line.cause, kLineBytes);
        if (firsts.count(first) > 0 || firsts.size() < (line.matters ? kFirstOfAKind : kFirstOfARoutineKind)) {
            firsts[first] = at;
        } else {
            // One of many a page made: summed with the others beyond the first few, routine.
            line.cause = line.kind;
            line.text = line.kind;
            line.matters = false;
        }
    }
    const std::string cause = cutText(line.cause, kLineBytes);
    auto it = std::find_if(untold_.begin(), untold_.end(),
                           [&](const Cause& c) { return c.cause == cause && c.site == line.site; });
    if (it != untold_.end()) {
        ++it->count;
        it->level = line.level;
        it->text = cutText(line.text, kLineBytes);
        it->matters = it->matters || line.matters;
        // A page's cause never takes the turn of the view's own.
        it->pages = it->pages || pages;
        it->writer = std::move(line.writer);
    } else {
        if (untold_.size() >= kCauses && line.matters) {
            // The latest routine cause makes room: routine lines are left out first.
            auto routine = std::find_if(untold_.rbegin(), untold_.rend(), [](const Cause& c) { return !c.matters; });
            if (routine != untold_.rend()) {
                leftOut_ += routine->count;
                untold_.erase(std::next(routine).base());
            }
        }
        if (untold_.size() < kCauses)
            untold_.push_back(Cause{cause, std::move(line.site), line.level, cutText(line.text, kLineBytes), line.matters,
                                    pages, std::move(line.writer), 1});
        else
            ++leftOut_;
    }
    if (timers_) {
        report(now ? *now : timers_->now());
        awaitReport();
    }
}

double ViewLines::dueOf(const std::string& cause) const {
    auto it = told_.find(cause);
    return it == told_.end() ? -std::numeric_limits<double>::infinity() : it->second + kReportGap;
}

namespace {

std::string countedText(const std::string& text, size_t count) {
    return count > 1 ? text + " (" + std::to_string(count) + " times)" : text;
}

std::string leftOutText(size_t count) {
    return std::to_string(count) + " lines the view's pages caused are left out: more than " +
           std::to_string(ViewLines::kCauses) + " causes were untold at once";
}

}  // namespace

std::optional<double> ViewLines::report(double now) {
    lines_->write(now);
    if (lines_->holds(key())) return nextReport();
    // Writing what waited took its time: what is given now is given at the time it is.
    if (timers_) now = std::max(now, timers_->now());
    // A clock that went back (another test's) starts afresh.
    if (!given_.empty() && now < given_.back().at) given_.clear();
    while (!given_.empty() && given_.front().at <= now - 1) given_.pop_front();
    for (auto it = told_.begin(); it != told_.end();) {
        if (it->second <= now - kReportGap || it->second > now) it = told_.erase(it);
        else ++it;
    }
    std::vector<PageLines::Line> lines;
    // The cause of each line given, in order (none for the count of lines left out).
    auto causes = std::make_shared<std::deque<GivenCause>>();
    // The view's own causes untold, and the page's lines of the last second.
    size_t own = static_cast<size_t>(std::count_if(untold_.begin(), untold_.end(), [](auto& c) { return !c.pages; }));
    size_t pages = static_cast<size_t>(std::count_if(given_.begin(), given_.end(), [](auto& g) { return g.pages; }));
    // Those that matter first, then the view's own routine ones, then the page's routine ones,
    // each in the order they came; while one of its own is untold, the page's leave it a line of
    // the view's second.
    enum class Turn { Matters, Own, Pages };
    for (const Turn turn : {Turn::Matters, Turn::Own, Turn::Pages}) {
        for (auto it = untold_.begin(); it != untold_.end() && given_.size() + lines.size() < kViewPerSecond;) {
            const Turn its = it->matters ? Turn::Matters : it->pages ? Turn::Pages : Turn::Own;
            const bool leavesOwnALine = it->pages && own > 0 && pages + 1 >= kViewPerSecond;
            if (its != turn || dueOf(it->cause) > now + 1e-9 || leavesOwnALine) {
                ++it;
                continue;
            }
            lines.emplace_back(it->level, countedText(it->text, it->count), std::move(it->writer), it->site);
            told_[it->cause] = now;
            causes->push_back(GivenCause{it->cause, it->pages});
            if (it->pages) ++pages;
            else --own;
            it = untold_.erase(it);
        }
    }
    if (leftOut_ > 0 && untold_.empty() && given_.size() + lines.size() < kViewPerSecond) {
        lines.emplace_back(LogLevel::Warning, leftOutText(leftOut_), PageLines::Writer{}, lastSite_);
        causes->push_back(GivenCause{{}, false});
        leftOut_ = 0;
    }
    if (!lines.empty()) {
        // The view's second, and a cause's gap, count from when its line was written, late or
        // not, and from once the log took it: a line held up on its way to the log (a busy
        // machine, the log's lock) lets the next one out no sooner. The view's lines that wait
        // go with it (writeAllOf), so none is written after it.
        lines_->give(key(), std::move(lines), now, [this, causes](double at) {
            const double written = timers_ ? std::max(at, timers_->now()) : at;
            if (causes->empty()) return;
            const GivenCause given = std::move(causes->front());
            causes->pop_front();
            given_.push_back(Given{written, given.pages});
            if (!given.cause.empty()) {
                double& told = told_[given.cause];
                told = std::max(told, written);
            }
        });
    }
    return nextReport();
}

std::optional<double> ViewLines::nextReport() const {
    // Its lines that wait are written as soon as there is room, whichever view writes them.
    if (lines_->holds(key())) return lines_->nextFree();
    if (untold_.empty() && leftOut_ == 0) return std::nullopt;
    // The count of lines left out goes once nothing is untold.
    double next = untold_.empty() ? -std::numeric_limits<double>::infinity() : std::numeric_limits<double>::infinity();
    // While one of the view's own causes is untold, the page's wait until the page's lines of the
    // last second leave the view's own a line.
    double pagesFree = -std::numeric_limits<double>::infinity();
    if (std::any_of(untold_.begin(), untold_.end(), [](const Cause& c) { return !c.pages; })) {
        size_t seen = 0;
        for (auto it = given_.rbegin(); it != given_.rend(); ++it)
            if (it->pages && ++seen == kViewPerSecond - 1) {
                pagesFree = it->at + 1;
                break;
            }
    }
    for (const auto& cause : untold_)
        next = std::min(next, cause.pages ? std::max(dueOf(cause.cause), pagesFree) : dueOf(cause.cause));
    // The view's own second.
    if (given_.size() >= kViewPerSecond) next = std::max(next, given_[given_.size() - kViewPerSecond].at + 1);
    return next;
}

void ViewLines::awaitReport() {
    const auto at = nextReport();
    if (!at || (cancelTimer_ && timerAt_ <= *at)) return;
    if (cancelTimer_) cancelTimer_();
    timerAt_ = *at;
    const double delay = std::max(0.0, *at - timers_->now());
    std::weak_ptr<ViewLines> weak = weak_from_this();
    cancelTimer_ = timers_->after(delay, [weak] {
        if (auto self = weak.lock()) {
            self->cancelTimer_ = nullptr;
            self->report(self->timers_->now());
            self->awaitReport();
        }
    });
}

void ViewLines::writeAllNow() {
    lines_->writeAllOf(key());
    // What it holds goes as its last report, summed: those that matter each (a page cannot
    // multiply them), the routine ones each up to a few and one line for the rest. All pass the
    // log's bound as the view's lines: a view that goes holding hundreds of causes writes a few
    // lines, and those only in its share of the log.
    auto untold = std::move(untold_);
    untold_.clear();
    size_t routine = 0, summedCauses = 0, summedTimes = 0;
    const Cause* latest = nullptr;
    for (auto& cause : untold) {
        if (!cause.matters && routine++ >= kLastRoutine) {
            ++summedCauses;
            summedTimes += cause.count;
            latest = &cause;
            continue;
        }
        PageLines::writeOut(
            PageLines::Line(cause.level, countedText(cause.text, cause.count), std::move(cause.writer), cause.site));
    }
    if (latest)
        PageLines::writeOut(PageLines::Line(LogLevel::Warning,
                                            cutText(std::to_string(summedTimes) + " lines of " +
                                                        std::to_string(summedCauses) +
                                                        " more causes the view's pages caused are summed as it "
                                                        "goes; the latest: " + latest->text,
                                                    kLineBytes),
                                            PageLines::Writer{}, latest->site));
    if (leftOut_ > 0)
        PageLines::writeOut(PageLines::Line(LogLevel::Warning, leftOutText(leftOut_), PageLines::Writer{}, lastSite_));
    leftOut_ = 0;
}

void ViewLines::programStops() { writeAllNow(); }

}  // namespace platform
