#pragma once
#include <functional>
#include <memory>
#include <string>

namespace app {

// The demo portal: the static pages bundled under the bundle's "portal" folder, served on
// 127.0.0.1 so that the program has a hospital portal to show when its portal host is the
// embedded default. The login page is "/mobile/login", the main page "/index" (with
// "?hospitalCd=..."). The pages tell the program what they show by posting lines to
// "/demo/report"; with autoplay, the main page presses each of its buttons in turn and
// reports "done" at the end.
class DemoPortal {
public:
    struct Hooks {
        // A line the page reported (on the server's thread).
        std::function<void(const std::string& line)> report;
        // The autoplay run is over (on the server's thread).
        std::function<void()> finished;
    };

    DemoPortal();
    ~DemoPortal();
    DemoPortal(const DemoPortal&) = delete;
    DemoPortal& operator=(const DemoPortal&) = delete;

    // Serves the pages of the folder on a free port of 127.0.0.1. False when the folder has
    // no login page or no port can be had.
    bool start(const std::string& folder, bool autoplay, Hooks hooks);
    void stop();
    // "http://127.0.0.1:PORT"; empty while stopped.
    std::string baseUrl() const;

private:
    struct Server;
    std::unique_ptr<Server> server_;
};

// Whether the edition's portal host is the embedded default (no portal configured).
bool usesEmbeddedPortalHost();
// Points the portal host at the demo portal (before the build settings are first read).
void usePortalAt(const std::string& baseUrl);

}  // namespace app
