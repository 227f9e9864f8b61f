#include "platform/web/gtk/GLibLoop.h"

#include <glib.h>

#include <cmath>

namespace platform {

namespace {
// Bounds one non-blocking turn, so that a source that keeps itself ready cannot starve the
// main queue.
constexpr int kMaxDispatchesPerTurn = 64;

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
    for (int i = 0; i < kMaxDispatchesPerTurn && g_main_context_iteration(context, FALSE); ++i) {
    }
}

void GLibLoop::wake() { g_main_context_wakeup(g_main_context_default()); }

}  // namespace platform
