/*
 * Installs two process-wide GLib hooks that both end in Log::write. Structured messages go through
 * toTheLog, which finds the domain and text, applies GLib's drop rule and maps the level. Printed
 * text carries neither level nor domain, so it is logged as a warning under a fixed tag.
 */
#include "platform/web/gtk/LibraryMessages.h"

#include <glib.h>

#include <cstring>
#include <mutex>
#include <string>
#include <string_view>

#include "platform/foundation/Log.h"

namespace platform {

namespace {

constexpr const char* kPrintedTag = "glib";

// The flags are a bit mask, so bits are tested, not compared, with the most severe first.
LogLevel levelOf(GLogLevelFlags flags) {
    if (flags & (G_LOG_LEVEL_ERROR | G_LOG_LEVEL_CRITICAL)) return LogLevel::Error;
    if (flags & G_LOG_LEVEL_WARNING) return LogLevel::Warning;
    return LogLevel::Info;
}

GLogWriterOutput toTheLog(GLogLevelFlags flags, const GLogField* fields, gsize count, gpointer) {
    std::string_view domain, message;
    for (gsize i = 0; i < count; ++i) {
        // A field's length of -1: a text ended by NUL.
        const auto text = [&] {
            const char* value = static_cast<const char*>(fields[i].value);
            if (!value) return std::string_view();
            return fields[i].length < 0 ? std::string_view(value) : std::string_view(value, static_cast<size_t>(fields[i].length));
        };
        if (std::strcmp(fields[i].key, "GLIB_DOMAIN") == 0) domain = text();
        else if (std::strcmp(fields[i].key, "MESSAGE") == 0) message = text();
    }
    // Dropped as GLib's own writer drops it: debug and info, unless G_MESSAGES_DEBUG asks.
    const std::string domainText(domain);
    // Needs a NUL-ended domain, which a view does not promise, hence the copy; no domain is passed
    // as null.
    if (g_log_writer_default_would_drop(flags, domain.empty() ? nullptr : domainText.c_str())) return G_LOG_WRITER_HANDLED;
    Log::write(levelOf(flags), domain.empty() ? std::string_view(kPrintedTag) : domain, message);
    return G_LOG_WRITER_HANDLED;
}

void printedToTheLog(const gchar* text) {
    std::string_view line = text ? text : "";
    if (!line.empty() && line.back() == '\n') line.remove_suffix(1);
    Log::write(LogLevel::Warning, kPrintedTag, line);
}

}  // namespace

void routeLibraryMessagesToTheLog() {
    static std::once_flag once;
    // GLib allows the writer function to be set only once in a process, so repeated calls must not
    // reach it.
    std::call_once(once, [] {
        g_log_set_writer_func(toTheLog, nullptr, nullptr);
        g_set_printerr_handler(printedToTheLog);
    });
}

}  // namespace platform
