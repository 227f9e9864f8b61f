#include "platform/web/gtk/GLibLoop.h"

#include <glib.h>

#include <chrono>
#include <cmath>
#include <vector>

namespace platform {

namespace {
// Bound one turn, by count and by real time from the start of its first dispatch, so that
// neither a source that keeps itself ready nor a flood of the engine's messages (a page calling
// every few milliseconds, each dispatch a batch of them) starves the main queue: its blocks,
// timers and log flush get a turn once kMaxTurnSeconds of dispatches have run, after one batch
// at most that runs longer.
constexpr int kMaxDispatchesPerTurn = 64;
constexpr double kMaxTurnSeconds = 0.02;

gboolean endWait(gpointer) { return G_SOURCE_REMOVE; }

// Waits up to `maxWaitMs` for a source to be ready, as g_main_context_iteration does, and
// dispatches what is ready, if anything; the wait is not part of the turn, so the time is
// read once it ends. Returns whether anything was dispatched.
bool waitThenDispatch(GMainContext* context, int maxWaitMs, std::chrono::steady_clock::time_point& turnStarts) {
    if (!g_main_context_acquire(context)) {
        // Another thread turns this context (none does in the program): GLib waits for it and
        // dispatches at once; this source bounds the wait.
        GSource* limit = g_timeout_source_new(static_cast<guint>(maxWaitMs));
        g_source_set_callback(limit, endWait, nullptr, nullptr);
        g_source_attach(limit, context);
        turnStarts = std::chrono::steady_clock::now();
        g_main_context_iteration(context, TRUE);
        g_source_destroy(limit);
        g_source_unref(limit);
        return true;
    }
    gint priority = 0;
    g_main_context_prepare(context, &priority);
    std::vector<GPollFD> fds(16);
    gint timeout = -1;
    gint count = 0;
    while ((count = g_main_context_query(context, priority, &timeout, fds.data(), static_cast<gint>(fds.size()))) >
           static_cast<gint>(fds.size()))
        fds.resize(static_cast<size_t>(count));
    if (timeout < 0 || timeout > maxWaitMs) timeout = maxWaitMs;
    g_main_context_get_poll_func(context)(fds.data(), static_cast<guint>(count), timeout);
    const bool ready = g_main_context_check(context, priority, fds.data(), count);
    turnStarts = std::chrono::steady_clock::now();
    if (ready) g_main_context_dispatch(context);
    g_main_context_release(context);
    return ready;
}
}  // namespace

std::shared_ptr<GLibLoop> GLibLoop::shared() {
    static auto* instance = new std::shared_ptr<GLibLoop>(std::make_shared<GLibLoop>());
    return *instance;
}

void GLibLoop::install() { MainQueue::shared().setExternalLoop(shared()); }

void GLibLoop::iterate(double maxWaitSeconds) {
    GMainContext* context = g_main_context_default();
    auto turnStarts = std::chrono::steady_clock::now();
    int dispatches = 0;
    if (maxWaitSeconds > 0) {
        const double ms = std::ceil(std::min(maxWaitSeconds, 3600.0) * 1000.0);
        if (waitThenDispatch(context, static_cast<int>(ms), turnStarts)) ++dispatches;
    }
    const auto turnEnds = turnStarts + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                           std::chrono::duration<double>(kMaxTurnSeconds));
    while (dispatches < kMaxDispatchesPerTurn && std::chrono::steady_clock::now() < turnEnds &&
           g_main_context_iteration(context, FALSE))
        ++dispatches;
}

void GLibLoop::wake() { g_main_context_wakeup(g_main_context_default()); }

ReportTimers glibReportTimers() {
    ReportTimers timers;
    timers.now = [] {
        return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
    };
    timers.after = [](double seconds, std::function<void()> fire) -> std::function<void()> {
        const guint id = g_timeout_add_full(
            G_PRIORITY_DEFAULT, static_cast<guint>(seconds * 1000 + 0.999),
            +[](gpointer data) -> gboolean {
                (*static_cast<std::function<void()>*>(data))();
                return G_SOURCE_REMOVE;
            },
            new std::function<void()>(std::move(fire)),
            +[](gpointer data) { delete static_cast<std::function<void()>*>(data); });
        // Called only before it fires (the callback forgets it first).
        return [id] { g_source_remove(id); };
    };
    return timers;
}

}  // namespace platform
