#include "app/DemoPortal.h"

#include <httplib.h>

#include "app/AppConfig.h"
#include "platform/crypto/Crypto.h"
#include "platform/foundation/Base64.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/LocalServer.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/Settings.h"

namespace app {

namespace {

constexpr const char kTokenPlaceholder[] = "__DEMO_REPORT_TOKEN__";
constexpr const char kTokenHeader[] = "X-Demo-Report-Token";

std::optional<std::string> readText(const std::string& path) {
    auto bytes = platform::fs::readFile(path);
    if (!bytes) return std::nullopt;
    return std::string(bytes->begin(), bytes->end());
}

}  // namespace

struct DemoPortal::Server {
    httplib::Server http;
    platform::LocalServerLoop loop;  // after http: ends before it
    int port = 0;
};

DemoPortal::DemoPortal() = default;

DemoPortal::~DemoPortal() { stop(); }

bool DemoPortal::start(const std::string& folder, bool autoplay, Hooks hooks) {
    stop();
    if (!platform::fs::fileExists(platform::fs::joinPath(folder, "login.html"))) return false;
    auto server = std::make_unique<Server>();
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
    Server* addressed = server.get();
    server->http.set_pre_routing_handler([addressed](const httplib::Request& req, httplib::Response& res) {
        if (req.get_header_value("Host") == "127.0.0.1:" + std::to_string(addressed->port))
            return httplib::Server::HandlerResponse::Unhandled;
        platform::logWarning("DemoPortal", "refused a request addressed to another host");
        res.status = 421;
        return httplib::Server::HandlerResponse::Handled;
    });
    // One request a connection: stopping does not wait for the engine's idle connections.
    server->http.set_keep_alive_max_count(1);
    // Listening before it returns: a stop() that came first would be missed.
    server->port = server->loop.start(server->http);
    if (server->port <= 0) return false;
    server_ = std::move(server);
    return true;
}

void DemoPortal::stop() {
    if (!server_) return;
    server_->loop.stop();
    server_.reset();
}

std::string DemoPortal::baseUrl() const {
    if (!server_) return "";
    return "http://127.0.0.1:" + std::to_string(server_->port);
}

bool usesEmbeddedPortalHost() {
    return platform::EditionSettings::shared().string(AppConfig::kPortalHostKey, AppConfig::kDefaultPortalHost) ==
           AppConfig::kDefaultPortalHost;
}

void usePortalAt(const std::string& baseUrl) {
    platform::EditionSettings::shared().set(AppConfig::kPortalHostKey, baseUrl);
}

}  // namespace app
