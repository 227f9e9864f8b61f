#pragma once
#include <string>

#include "platform/PlatformExport.h"

namespace platform {

struct WebKitGtkOptions {
    // A toplevel window on the display instead of an offscreen one.
    bool showWindow = false;
    std::string windowTitle = "Velmora";
    int width = 390;
    int height = 844;
    // Tests only (the program never sets it): a server certificate (PEM file) the engine
    // accepts for 127.0.0.1 and localhost, so that a test's own https server can play a site.
    std::string testServerCertificate;
};

// The real engine (WebKitGTK) lives in a module of its own, "libvelmora_webkitgtk.so" beside
// the platform library, loaded only when a program asks for it here: a program on the
// headless engine, and the framework library, never load the toolkit and its hundreds of
// libraries. Loads the module and installs its engine for the web views made from now on
// (WebKitGtkEngine::install). False, with the reason in *error, when the module is missing or
// no display can be opened; nothing changes then.
PLATFORM_EXPORT
bool installRealWebEngine(const WebKitGtkOptions& options = WebKitGtkOptions(), std::string* error = nullptr);

// For a program's end, once its loop has ended: ends the processes the real engine started
// for its pages and its network (WebKit's helpers, children of this process) and waits until
// they are gone. Left alone, each ends only once it notices that the program has gone, and
// meanwhile may still write to the program's standard error or, if it was still starting,
// fail to open a display that ended with the program. They run with the program's stop
// signals blocked, so they are killed; a stuck one is waited for no longer than
// ProgramEnd::kHelperProcessSeconds. Nothing to do when none runs.
PLATFORM_EXPORT
void endRealWebEngineProcesses();

}  // namespace platform
