/*
 * Bounds how fast lines caused by pages reach the log, in two stages. A view first sums its lines
 * by cause, and its report hands the due ones, under the view's own allowance, to a queue that
 * views can share; that queue writes them in order under a second allowance. Both allowances count
 * over a sliding second. The view's report runs when a line is told and again from a one-shot GLib
 * timer set for the time when something next falls due. Lines still held when a view is destroyed
 * or the program terminates are written at once, past both allowances.
 */
#include "platform/web/gtk/PageLines.h"

#include <algorithm>
#include <chrono>
#include <limits>

#include <glib.h>

#include "platform/foundation/NotificationCenter.h"

namespace platform::webkitgtk {

namespace {

constexpr const char* kPageTag = "webkitgtk";

// As the program's own clock reads monotonic time outside tests (SystemClock).
double realNow() { return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count(); }

}  // namespace

// ---- PageLines ----

std::shared_ptr<PageLines> PageLines::forProgram() {
    // Held through a pointer that is never deleted, so a view released while static objects are
    // being destroyed can still write its last lines.
    static auto* lines = new std::shared_ptr<PageLines>(std::make_shared<PageLines>());
    return *lines;
}

void PageLines::give(const void* view, std::vector<Line> lines, double now) {
    for (auto& line : lines) waiting_.push_back(Waiting{view, std::move(line)});
    write(now);
}

// Writes in the order given, whichever view a line belongs to, until the last second holds
// kPerSecond writes. A line written at 5.0 stops counting at 6.0.
void PageLines::write(double now) {
    // A clock that went back (another test's) starts afresh.
    if (!written_.empty() && now < written_.back()) written_.clear();
    while (!written_.empty() && written_.front() <= now - 1) written_.pop_front();
    while (!waiting_.empty() && written_.size() < kPerSecond) {
        Log::write(waiting_.front().line.level, kPageTag, waiting_.front().line.text);
        waiting_.pop_front();
        written_.push_back(now);
    }
}

bool PageLines::holds(const void* view) const {
    return std::any_of(waiting_.begin(), waiting_.end(), [view](const Waiting& w) { return w.view == view; });
}

// Nothing when no line waits. With room left the answer is a time already past, meaning at once;
// with a full second whose oldest write was at 10.2 it is 11.2.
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
        Log::write(it->line.level, kPageTag, it->line.text);
        it = waiting_.erase(it);
    }
}

// ---- ViewLines ----

std::shared_ptr<ViewLines> ViewLines::forView(std::shared_ptr<PageLines> lines) {
    auto view = std::make_shared<ViewLines>(std::move(lines));
    // Only a view made here reports by itself; one constructed directly just collects in tell()
    // until its report() is called.
    view->timers_ = true;
    // The program's views are not closed when it stops: what they hold is written then.
    std::weak_ptr<ViewLines> weak = view;
    // The observer holds the view weakly: a strong reference would keep it alive, and its
    // destructor, which writes what is left, would not run.
    NotificationCenter::defaultCenter().addObserver(kAppWillTerminate, std::weak_ptr<void>(view),
                                                    [weak](const Notification&) {
                                                        if (auto self = weak.lock()) self->programStops();
                                                    });
    return view;
}

ViewLines::ViewLines(std::shared_ptr<PageLines> lines) : lines_(std::move(lines)) {}

ViewLines::~ViewLines() {
    if (timer_) g_source_remove(timer_);
    writeAllNow();
}

// A cause already untold only grows its count and takes the newest level and text, so a looping
// page costs one entry. Once kCauses causes are held, a line of a new cause is merely counted as
// left out.
void ViewLines::tell(const std::string& cause, LogLevel level, const std::string& text, std::optional<double> now) {
    auto it = std::find_if(untold_.begin(), untold_.end(), [&](const Cause& c) { return c.cause == cause; });
    if (it != untold_.end()) {
        ++it->count;
        it->level = level;
        it->text = text;
    } else if (untold_.size() < kCauses) {
        untold_.push_back(Cause{cause, level, text, 1});
    } else {
        ++leftOut_;
    }
    if (timers_) {
        report(now ? *now : realNow());
        awaitReport();
    }
}

// A cause not told within the remembered time is due at once; otherwise it has to wait kReportGap
// from its last report.
double ViewLines::dueOf(const std::string& cause) const {
    auto it = told_.find(cause);
    return it == told_.end() ? -std::numeric_limits<double>::infinity() : it->second + kReportGap;
}

namespace {

// A count of 3 turns "failed" into "failed (3 times)"; a count of 1 leaves the text as it is.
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
    // While earlier lines of this view still wait in the queue, no more are handed over. The
    // causes go on being summed here instead, which keeps a busy page from filling the queue.
    if (lines_->holds(key())) return nextReport();
    // A clock that went back (another test's) starts afresh.
    if (!given_.empty() && now < given_.back()) given_.clear();
    while (!given_.empty() && given_.front() <= now - 1) given_.pop_front();
    // Forgets causes whose gap has passed, so the map does not grow with every cause ever told,
    // and those stamped later than now, which a clock set back would otherwise hold up.
    for (auto it = told_.begin(); it != told_.end();) {
        if (it->second <= now - kReportGap || it->second > now) it = told_.erase(it);
        else ++it;
    }
    std::vector<PageLines::Line> lines;
    for (auto it = untold_.begin(); it != untold_.end() && given_.size() + lines.size() < kViewPerSecond;) {
        // The small tolerance keeps rounding in the sum from putting off a cause whose time has
        // just come.
        if (dueOf(it->cause) > now + 1e-9) {
            ++it;
            continue;
        }
        lines.push_back({it->level, countedText(it->text, it->count)});
        told_[it->cause] = now;
        it = untold_.erase(it);
    }
    // Told only after the untold causes have all been handed over, and it takes a place in the
    // view's second like other lines.
    if (leftOut_ > 0 && untold_.empty() && given_.size() + lines.size() < kViewPerSecond) {
        lines.push_back({LogLevel::Warning, leftOutText(leftOut_)});
        leftOut_ = 0;
    }
    if (!lines.empty()) {
        given_.insert(given_.end(), lines.size(), now);
        lines_->give(key(), std::move(lines), now);
    }
    return nextReport();
}

std::optional<double> ViewLines::nextReport() const {
    // Its lines that wait are written as soon as there is room, whichever view writes them.
    if (lines_->holds(key())) return lines_->nextFree();
    if (untold_.empty() && leftOut_ == 0) return std::nullopt;
    double next = leftOut_ > 0 ? -std::numeric_limits<double>::infinity() : std::numeric_limits<double>::infinity();
    for (const auto& cause : untold_) next = std::min(next, dueOf(cause.cause));
    // The view's own second.
    if (given_.size() >= kViewPerSecond) next = std::max(next, given_[given_.size() - kViewPerSecond] + 1);
    return next;
}

void ViewLines::awaitReport() {
    const auto at = nextReport();
    // A pending timer that fires no later than needed is kept, since its callback works out the
    // next time afresh; a later one is replaced.
    if (!at || (timer_ && timerAt_ <= *at)) return;
    if (timer_) g_source_remove(timer_);
    timerAt_ = *at;
    const double delay = std::max(0.0, *at - realNow());
    // The delay is rounded up to whole milliseconds, 0.2504 s becoming 251, so the timer does not
    // fire just before the line is due. The callback owns a weak reference on the heap, freed by
    // the destroy function also when the timer is removed early.
    timer_ = g_timeout_add_full(
        G_PRIORITY_DEFAULT, static_cast<guint>(delay * 1000 + 0.999),
        +[](gpointer data) -> gboolean {
            if (auto self = static_cast<std::weak_ptr<ViewLines>*>(data)->lock()) {
                // Cleared first, because this source ends on return: awaitReport() would otherwise
                // take it for a pending timer or remove it.
                self->timer_ = 0;
                self->report(realNow());
                self->awaitReport();
            }
            return G_SOURCE_REMOVE;
        },
        new std::weak_ptr<ViewLines>(weak_from_this()),
        +[](gpointer data) { delete static_cast<std::weak_ptr<ViewLines>*>(data); });
}

// The queue's lines go first, as they were handed over before the causes still untold here.
void ViewLines::writeAllNow() {
    lines_->writeAllOf(key());
    for (const auto& cause : untold_) Log::write(cause.level, kPageTag, countedText(cause.text, cause.count));
    untold_.clear();
    if (leftOut_ > 0) Log::write(LogLevel::Warning, kPageTag, leftOutText(leftOut_));
    leftOut_ = 0;
}

void ViewLines::programStops() { writeAllNow(); }

}  // namespace platform::webkitgtk
