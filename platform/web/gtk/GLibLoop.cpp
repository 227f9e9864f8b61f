#include "platform/web/gtk/GLibLoop.h"

#include <glib.h>

#include <chrono>
#include <cmath>

namespace platform {

namespace {
// Bound one non-blocking turn, by count and by real time, so that neither a source that keeps
// itself ready nor a flood of the engine's messages (a page calling every few milliseconds,
// each dispatch a batch of them) starves the main queue: its blocks, timers and log flush get
// a turn at least every kMaxTurnSeconds and one dispatch more.
constexpr int kMaxDispatchesPerTurn = 64;
constexpr double kMaxTurnSeconds = 0.02;

gboolean endWait(gpointer) { return G_SOURCE_REMOVE; }
}  // namespace

std::shared_ptr<GLibLoop> GLibLoop::shared() {
    static auto* instance = new std::shared_ptr<GLibLoop>(std::make_shared<GLibLoop>());
    return *instance;
}

void GLibLoop::install() { MainQueue::shared().setExternalLoop(shared()); }

void GLibLoop::iterate(double maxWaitSeconds) {
    GMainContext* context = g_main_context_default();
    if (maxWaitSeconds > 0) {
        // GLib waits without limit unless a source is due; this one bounds the wait.
        const double ms = std::ceil(std::min(maxWaitSeconds, 3600.0) * 1000.0);
        GSource* limit = g_timeout_source_new(static_cast<guint>(ms));
        g_source_set_callback(limit, endWait, nullptr, nullptr);
        g_source_attach(limit, context);
        g_main_context_iteration(context, TRUE);
        g_source_destroy(limit);
        g_source_unref(limit);
    }
    const auto turnEnds = std::chrono::steady_clock::now() +
                          std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                              std::chrono::duration<double>(kMaxTurnSeconds));
    for (int i = 0; i < kMaxDispatchesPerTurn && g_main_context_iteration(context, FALSE); ++i) {
        if (std::chrono::steady_clock::now() >= turnEnds) break;
    }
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
