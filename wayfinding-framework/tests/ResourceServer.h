#pragma once
// The wayfinding resource server of a test, on 127.0.0.1: what the facade's version check and
// downloads talk to.
#include <gtest/gtest.h>
#include <httplib.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "platform/testing/TestServer.h"

namespace wayvell::testing {

// The resource server: a version answer and files under "upload/<idx>/", each by name;
// a name without content answers 404. Records every request target. Trickling, it answers any
// file slowly instead.
class ResourceServer {
public:
    ResourceServer() {
        server_.Get(R"(/Wayvell/pages/getversion\.jsp)", [this](const httplib::Request& req, httplib::Response& res) {
            std::lock_guard lock(mutex_);
            targets_.push_back(req.target);
            res.status = versionStatus_;
            res.set_content(versionBody_, "application/json");
        });
        server_.Get(R"(/Wayvell/upload/(\d+)/(.+))", [this](const httplib::Request& req, httplib::Response& res) {
            std::unique_lock lock(mutex_);
            targets_.push_back(req.target);
            if (trickling_) return answerSlowly(res);
            ++inFlight_;
            maxInFlight_ = std::max(maxInFlight_, inFlight_);
            released_.wait(lock, [this] { return !held_; });
            --inFlight_;
            auto it = files_.find(req.matches[2]);
            if (it == files_.end()) {
                res.status = 404;
                return;
            }
            res.set_content(it->second, "application/octet-stream");
        });
        port_ = platform::testing::startTestServer(server_, loop_);
        EXPECT_GT(port_, 0);
    }
    ~ResourceServer() {
        hold(false);
        trickle(false);
        loop_.stop();
    }
    int port() const { return port_; }
    void answer(const std::string& body, int status = 200) {
        std::lock_guard lock(mutex_);
        versionBody_ = body;
        versionStatus_ = status;
    }
    void serve(const std::string& name, const std::string& content) {
        std::lock_guard lock(mutex_);
        files_[name] = content;
    }
    void remove(const std::string& name) {
        std::lock_guard lock(mutex_);
        files_.erase(name);
    }
    // While held, file requests wait (counted as in flight) until released.
    void hold(bool on) { setAndWake(held_, on); }
    int inFlight() {
        std::lock_guard lock(mutex_);
        return inFlight_;
    }
    // While on, a file is answered a byte every 20 ms and never ends; turned off, the answers on
    // their way end, what they sent being the whole file.
    void trickle(bool on) { setAndWake(trickling_, on); }
    // File answers on their way: from the request until the answer ends, whole or with its
    // client gone.
    int streaming() {
        std::lock_guard lock(mutex_);
        return streaming_;
    }
    size_t fileRequests() {
        std::lock_guard lock(mutex_);
        return size_t(std::count_if(targets_.begin(), targets_.end(),
                                    [](const std::string& t) { return t.rfind("/Wayvell/upload/", 0) == 0; }));
    }
    int maxInFlight() {
        std::lock_guard lock(mutex_);
        return maxInFlight_;
    }
    std::vector<std::string> targets() {
        std::lock_guard lock(mutex_);
        return targets_;
    }
    void clearTargets() {
        std::lock_guard lock(mutex_);
        targets_.clear();
    }

private:
    void setAndWake(bool& flag, bool on) {
        {
            std::lock_guard lock(mutex_);
            flag = on;
        }
        released_.notify_all();
    }
    // Called with the lock held.
    void answerSlowly(httplib::Response& res) {
        ++streaming_;
        res.set_chunked_content_provider(
            "application/octet-stream",
            [this](size_t, httplib::DataSink& sink) {
                std::unique_lock lock(mutex_);
                if (released_.wait_for(lock, std::chrono::milliseconds(20), [this] { return !trickling_; })) {
                    sink.done();
                    return true;
                }
                lock.unlock();
                return sink.write("x", 1);
            },
            [this](bool) {
                std::lock_guard lock(mutex_);
                --streaming_;
            });
    }

    httplib::Server server_;
    platform::LocalServerLoop loop_;
    int port_ = 0;
    std::mutex mutex_;
    std::string versionBody_ = "{}";
    int versionStatus_ = 200;
    std::map<std::string, std::string> files_;
    std::vector<std::string> targets_;
    std::condition_variable released_;
    bool held_ = false;
    bool trickling_ = false;
    int streaming_ = 0;
    int inFlight_ = 0;
    int maxInFlight_ = 0;
};

}  // namespace wayvell::testing
