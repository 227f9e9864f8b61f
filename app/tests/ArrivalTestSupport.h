#pragma once
#include <httplib.h>

#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "app/testing/ArrivalFixtures.h"
#include "platform/foundation/Json.h"
#include "platform/testing/TestServer.h"

namespace app::testing {

// The hospital's portal and arrival servers in one: the arrival-target query, the reception
// request and the arrival push notice, each answering what the test scripts. Records every
// request with its headers and body.
class ArrivalServer {
public:
    struct Seen {
        std::string method;
        std::string path;
        std::string body;
        std::string cookie;
        std::string contentType;
        std::string accept;
    };
    struct Answer {
        int status = 200;
        std::string body;
    };

    ArrivalServer() {
        auto handler = [this](const httplib::Request& req, httplib::Response& res) {
            std::lock_guard lock(mutex_);
            seen_.push_back({req.method, req.path, req.body, req.get_header_value("Cookie"),
                             req.get_header_value("Content-Type"), req.get_header_value("Accept")});
            Answer answer;
            for (const auto& [prefix, scripted] : answers_)
                if (req.path.rfind(prefix, 0) == 0) answer = scripted;
            res.status = answer.status;
            res.set_content(answer.body, "application/json");
        };
        server_.Get(".*", handler);
        server_.Post(".*", handler);
        port_ = platform::testing::startTestServer(server_, loop_);
    }
    ~ArrivalServer() { loop_.stop(); }
    std::string base() const { return "http://127.0.0.1:" + std::to_string(port_); }
    // The answer to every path that starts with the prefix.
    void answer(const std::string& pathPrefix, const std::string& body, int status = 200) {
        std::lock_guard lock(mutex_);
        answers_[pathPrefix] = Answer{status, body};
    }
    std::vector<Seen> seen() {
        std::lock_guard lock(mutex_);
        return seen_;
    }
    std::vector<Seen> seenAt(const std::string& pathPrefix) {
        std::vector<Seen> found;
        for (auto& s : seen())
            if (s.path.rfind(pathPrefix, 0) == 0) found.push_back(s);
        return found;
    }
    void clear() {
        std::lock_guard lock(mutex_);
        seen_.clear();
    }

private:
    httplib::Server server_;
    platform::LocalServerLoop loop_;
    int port_ = 0;
    std::mutex mutex_;
    std::map<std::string, Answer> answers_;
    std::vector<Seen> seen_;
};

// A peer that answers a byte every 50 ms and never ends its answer: no idle time-out fires,
// only an overall deadline ends the exchange.
class TricklingServer {
public:
    TricklingServer() {
        server_.Get(".*", [this](const httplib::Request&, httplib::Response& res) {
            res.set_chunked_content_provider("application/json", [this](size_t, httplib::DataSink& sink) {
                std::unique_lock lock(mutex_);
                if (wake_.wait_for(lock, std::chrono::milliseconds(50), [this] { return stopping_; })) return false;
                sink.write(" ", 1);
                return true;
            });
        });
        port_ = platform::testing::startTestServer(server_, loop_);
    }
    ~TricklingServer() {
        {
            std::lock_guard lock(mutex_);
            stopping_ = true;
        }
        wake_.notify_all();
        loop_.stop();
    }
    std::string base() const { return "http://127.0.0.1:" + std::to_string(port_); }

private:
    std::mutex mutex_;
    std::condition_variable wake_;
    bool stopping_ = false;
    httplib::Server server_;
    platform::LocalServerLoop loop_;
    int port_ = 0;
};

}  // namespace app::testing
