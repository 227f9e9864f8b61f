#pragma once
// What the toolkit and the web engine say in this process (GLib's log messages: a domain's
// warnings and criticals, GTK's and WebKit's among them; and g_printerr) goes to the program's
// log through its one gate, as a line tagged with the message's domain: escaped, cut and
// bounded like every other line (platform/foundation/Log.h), never written to standard error
// beside it. What GLib's own writer would drop (debug and info messages unless G_MESSAGES_DEBUG
// asks for them) stays dropped. The helper processes the engine starts write on their own.

namespace platform {

// Once for the process, before the toolkit starts (it may already have a word to say).
void routeLibraryMessagesToTheLog();

}  // namespace platform
