#pragma once
// Between the demo portal and the module that serves it (libvelmora_demo_portal.so): the
// module holds the HTTP server and its library, which the program loads only when the portal
// first starts (a headless run never maps them).
#include <string>

#include "app/DemoPortal.h"

namespace app {

// A running portal server; deleting it stops it.
class DemoPortalServer {
public:
    virtual ~DemoPortalServer() = default;
    virtual int port() const = 0;
};

}  // namespace app

// The module's entry: serves the folder's pages on a free port of 127.0.0.1 (see
// DemoPortal::start); none when no port can be had.
extern "C" app::DemoPortalServer* velmora_demo_portal_start(const std::string& folder, bool autoplay,
                                                            const app::DemoPortal::Hooks& hooks);
