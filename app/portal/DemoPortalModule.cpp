// The demo portal's server: a module of its own (see DemoPortalServer.h), linked with
// cpp-httplib so that the program is not.
#include "app/DemoPortalServer.h"

#include <httplib.h>

#include <memory>
#include <optional>

#include "platform/crypto/Crypto.h"
#include "platform/foundation/Base64.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/LocalServer.h"
#include "platform/foundation/Log.h"

namespace app {

namespace {

constexpr const char kTokenPlaceholder[] = "__DEMO_REPORT_TOKEN__";
constexpr const char kTokenHeader[] = "X-Demo-Report-Token";

std::optional<std::string> readText(const std::string& path) {
    auto bytes = platform::fs::readFile(path);
    if (!bytes) return std::nullopt;
    return std::string(bytes->begin(), bytes->end());
}

class PortalServer : public DemoPortalServer {
public:
    ~PortalServer() override { loop.stop(); }
    int port() const override { return port_; }

    httplib::Server http;
    platform::LocalServerLoop loop;  // after http: ends before it
    int port_ = 0;
};

}  // namespace

}  // namespace app

extern "C" app::DemoPortalServer* velmora_demo_portal_start(const std::string& folder, bool autoplay,
                                                            const app::DemoPortal::Hooks& hooks) {
    using namespace app;
    auto server = std::make_unique<PortalServer>();
    // Reports end a --demo run and fill the journal: only the pages served in this run, which
    // hold this token, may send them (not any local process or another site's page).
    const std::string token = platform::hexEncode(platform::crypto::randomBytes(16));
    // Only these addresses are served: nothing of the request's path reaches the disk.
    auto page = [folder, token](const std::string& file, const std::string& type, const std::string& prefix = "") {
        return [folder, file, type, prefix, token](const httplib::Request&, httplib::Response& res) {
            auto text = readText(platform::fs::joinPath(folder, file));
            if (!text) {
                res.status = 404;
                return;
            }
            const std::string placeholder = kTokenPlaceholder;
            for (size_t at = text->find(placeholder); at != std::string::npos; at = text->find(placeholder, at))
                text->replace(at, placeholder.size(), token);
            res.set_header("Cache-Control", "no-store");
            res.set_content(prefix + *text, type);
        };
    };
    server->http.Get("/mobile/login", page("login.html", "text/html; charset=utf-8"));
    server->http.Get("/index", page("index.html", "text/html; charset=utf-8"));
    server->http.Get("/portal.css", page("portal.css", "text/css; charset=utf-8"));
    server->http.Get("/portal.js", page("portal.js", "text/javascript; charset=utf-8",
                                        std::string("window.demoAutoplay = ") + (autoplay ? "true" : "false") + ";\n"));
    server->http.Post("/demo/report", [hooks, token](const httplib::Request& req, httplib::Response& res) {
        if (req.get_header_value(kTokenHeader) != token) {
            platform::logWarning("DemoPortal", "refused a report without this run's token");
            res.status = 403;
            return;
        }
        std::string line = req.body;
        for (auto& c : line)
            if (c == '\n' || c == '\r') c = ' ';
        if (hooks.report) hooks.report(line);
        if (line == "done" && hooks.finished) hooks.finished();
        res.status = 204;
    });
    // A page of another site that renames itself to 127.0.0.1 (DNS rebinding) would read the
    // token: only requests addressed to this server by its own address are answered.
    PortalServer* addressed = server.get();
    server->http.set_pre_routing_handler([addressed](const httplib::Request& req, httplib::Response& res) {
        if (req.get_header_value("Host") == "127.0.0.1:" + std::to_string(addressed->port_))
            return httplib::Server::HandlerResponse::Unhandled;
        platform::logWarning("DemoPortal", "refused a request addressed to another host");
        res.status = 421;
        return httplib::Server::HandlerResponse::Handled;
    });
    // One request a connection: stopping does not wait for the engine's idle connections.
    server->http.set_keep_alive_max_count(1);
    // Listening before it returns: a stop() that came first would be missed.
    server->port_ = server->loop.start(server->http);
    if (server->port_ <= 0) return nullptr;
    return server.release();
}
