#pragma once
// Header only: the platform library itself does not link cpp-httplib; the program's demo portal
// and the tests' servers, which do, share this one way of running a local server.
#include <httplib.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>

namespace platform {

// Runs a cpp-httplib server's loop on a thread of its own, on a free port of a local address.
//
// start() returns only once the loop runs: a server's stop() before that is missed and the
// loop, once it starts, waits in accept() for ever, so a stop right after the start (a test
// that makes no call, a portal closed at once) would hang. stop() waits the same way, so it
// ends the loop even when start() failed half-way. Neither wait has a deadline: after a
// successful bind the loop's thread either starts listening or returns, both within the time
// the scheduler takes to run it.
class LocalServerLoop {
public:
    LocalServerLoop() = default;
    ~LocalServerLoop() { stop(); }
    LocalServerLoop(const LocalServerLoop&) = delete;
    LocalServerLoop& operator=(const LocalServerLoop&) = delete;

    // Binds `server` to a free port of `host` and runs its loop. The port, or -1 when no port
    // could be bound or the loop ended at once. The server must outlive stop().
    int start(httplib::Server& server, const std::string& host = "127.0.0.1") {
        stop();
        const int port = server.bind_to_any_port(host.c_str());
        if (port <= 0) return -1;
        server_ = &server;
        ended_ = std::make_shared<std::atomic<bool>>(false);
        thread_ = std::thread([&server, ended = ended_] {
            server.listen_after_bind();
            ended->store(true);
        });
        if (!waitForLoop()) {
            stop();
            return -1;
        }
        port_ = port;
        return port;
    }

    // Ends the loop and waits for its thread; idle connections end with the server's
    // keep-alive time-out at the latest. Safe to call when nothing runs.
    void stop() {
        if (thread_.joinable()) {
            // stop() of a server whose loop is not running does nothing (and a second one would
            // meet a closed socket), hence once, and only once the loop runs.
            if (waitForLoop()) server_->stop();
            thread_.join();
        }
        server_ = nullptr;
        port_ = -1;
    }

    bool running() const { return thread_.joinable(); }
    int port() const { return port_; }

private:
    // True once the loop runs, false when its thread ended without running it.
    bool waitForLoop() {
        while (!server_->is_running()) {
            if (ended_->load()) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return true;
    }

    httplib::Server* server_ = nullptr;
    std::shared_ptr<std::atomic<bool>> ended_;
    std::thread thread_;
    int port_ = -1;
};

}  // namespace platform
