/*
 * Runs a local web server that lives in a separately loaded shared library. start() checks the
 * folder, gets the library's entry function from portalEntry(), and keeps the server it returns in
 * server_. From then on baseUrl() reads the port through server_ and stop() ends the server by
 * releasing it. The two free functions at the end read and write the portal host setting and do
 * not touch a running server.
 */
#include "app/DemoPortal.h"

#include <dlfcn.h>

#include <memory>
#include <mutex>

#include "app/AppConfig.h"
#include "app/DemoPortalServer.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/Settings.h"

namespace app {

namespace {

constexpr const char* kPortalModule = "libvelmora_demo_portal.so";
using PortalEntry = DemoPortalServer* (*)(const std::string&, bool, const DemoPortal::Hooks&);

// The module beside the platform library (a build tree, an installed bundle), then wherever
// the dynamic loader looks; loaded once and kept.
PortalEntry portalEntry() {
    static std::once_flag once;
    static PortalEntry entry = nullptr;
    // The first attempt is final, a failure included: entry then stays null and later calls return
    // null without another dlopen. The handle is never closed, so the function pointer stays
    // valid.
    std::call_once(once, [] {
        void* module = nullptr;
        Dl_info platformLibrary{};
        // dladdr names the file that holds fileExists. From "/opt/lib/libx.so" the path tried is
        // "/opt/lib/" plus the module name; a name without a slash gives "./" plus it.
        if (dladdr(reinterpret_cast<void*>(&platform::fs::fileExists), &platformLibrary) != 0 &&
            platformLibrary.dli_fname) {
            std::string path = platformLibrary.dli_fname;
            const auto slash = path.rfind('/');
            const std::string besides =
                (slash == std::string::npos ? std::string(".") : path.substr(0, slash)) + "/" + kPortalModule;
            if (platform::fs::fileExists(besides)) module = dlopen(besides.c_str(), RTLD_NOW | RTLD_LOCAL);
        }
        if (!module) module = dlopen(kPortalModule, RTLD_NOW | RTLD_LOCAL);
        if (!module) {
            const char* why = dlerror();
            platform::logError("DemoPortal", std::string("the portal module cannot be loaded: ") + (why ? why : "?"));
            return;
        }
        entry = reinterpret_cast<PortalEntry>(dlsym(module, "velmora_demo_portal_start"));
        if (!entry) platform::logError("DemoPortal", "the portal module has no entry");
    });
    return entry;
}

}  // namespace

struct DemoPortal::Server {
    std::unique_ptr<DemoPortalServer> served;
};

DemoPortal::DemoPortal() = default;

DemoPortal::~DemoPortal() { stop(); }

bool DemoPortal::start(const std::string& folder, bool autoplay, Hooks hooks) {
    // Runs before the checks, so a start that fails also leaves the portal stopped.
    stop();
    if (!platform::fs::fileExists(platform::fs::joinPath(folder, "login.html"))) return false;
    PortalEntry entry = portalEntry();
    if (!entry) return false;
    std::unique_ptr<DemoPortalServer> served(entry(folder, autoplay, hooks));
    if (!served) return false;
    // Set only once a server exists, so baseUrl() can use served without a null test.
    server_ = std::make_unique<Server>();
    server_->served = std::move(served);
    return true;
}

void DemoPortal::stop() {
    if (!server_) return;
    server_.reset();
}

std::string DemoPortal::baseUrl() const {
    if (!server_) return "";
    return "http://127.0.0.1:" + std::to_string(server_->served->port());
}

bool usesEmbeddedPortalHost() {
    return platform::EditionSettings::shared().string(AppConfig::kPortalHostKey, AppConfig::kDefaultPortalHost) ==
           AppConfig::kDefaultPortalHost;
}

void usePortalAt(const std::string& baseUrl) {
    platform::EditionSettings::shared().set(AppConfig::kPortalHostKey, baseUrl);
}

}  // namespace app
