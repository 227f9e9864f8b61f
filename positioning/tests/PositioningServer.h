#pragma once
#include <httplib.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>
#include "platform/testing/TestServer.h"

namespace tavro::testing {

// A positioning server on 127.0.0.1: fixed answers per path, every request recorded.
template <typename ServerType = httplib::Server>
class PositioningServer {
public:
    struct Seen {
        std::string method;
        std::string path;
        std::string body;
        httplib::Headers headers;
    };
    struct Reply {
        std::string body;
        std::string contentType = "application/json";
        int status = 200;
    };

    template <typename... Args>
    explicit PositioningServer(Args&&... args) : server(std::forward<Args>(args)...) {
        auto handler = [this](const httplib::Request& req, httplib::Response& res) {
            Reply reply;
            bool found = false;
            {
                std::lock_guard lock(mutex);
                seen.push_back({req.method, req.path, req.body, req.headers});
                auto it = replies.find(req.path);
                if (it != replies.end()) {
                    reply = it->second;
                    found = true;
                }
            }
            if (!found) {
                res.status = 404;
                res.set_content("<html>not here</html>", "text/html");
                return;
            }
            res.status = reply.status;
            res.set_content(reply.body, reply.contentType);
        };
        server.Get(".*", handler);
        server.Post(".*", handler);
        port = platform::testing::startTestServer(server, loop);
        EXPECT_GT(port, 0);
    }
    ~PositioningServer() {
        loop.stop();
    }

    void answer(const std::string& path, std::string body, std::string contentType = "application/json") {
        std::lock_guard lock(mutex);
        replies[path] = Reply{std::move(body), std::move(contentType)};
    }
    std::vector<Seen> requests() const {
        std::lock_guard lock(mutex);
        return seen;
    }
    size_t count(const std::string& path) const {
        std::lock_guard lock(mutex);
        size_t n = 0;
        for (const auto& s : seen) n += s.path == path;
        return n;
    }
    std::string base() const {
        return std::string(std::is_same_v<ServerType, httplib::SSLServer> ? "https" : "http") + "://127.0.0.1:" +
               std::to_string(port);
    }
    std::string url(const std::string& path) const { return base() + path; }

    ServerType server;
    int port = 0;

private:
    mutable std::mutex mutex;
    std::map<std::string, Reply> replies;
    std::vector<Seen> seen;
    platform::LocalServerLoop loop;
};

// An address on 127.0.0.1 where nothing listens: connections are refused.
inline std::string closedPortUrl() {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    ::close(fd);
    return "http://127.0.0.1:" + std::to_string(ntohs(address.sin_port)) + "/x";
}

}  // namespace tavro::testing
