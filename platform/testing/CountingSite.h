#pragma once
// A site that a real-engine test serves itself and counts: the requests each of its pages had
// (counted on the server's threads) and the engine's refusals to send a form again (read from
// the log), for the test to read and wait for on the main thread. A fixture holds one:
//
//   platform::testing::CountingSite site{kWait};
//   site.servePages(*server);  // "/form", "/pay", "/after", "/next"; add the test's own
//   site.base = "http://127.0.0.1:" + std::to_string(port);
//   site.watchRefusals();      // the log's sink, until the site goes
//   ASSERT_TRUE(site.shows(*view, "/form", "/form"));
//   ASSERT_TRUE(site.refusedStep(*view, [&] { view->goBack(); }));
//   EXPECT_EQ(site.counted("POST /pay"), 1) << "a form was sent again";
//
// Declare it before the server and the loop, so that it outlives their threads.
#include <httplib.h>

#include <cstddef>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "platform/foundation/Log.h"
#include "platform/foundation/MainQueue.h"
#include "platform/web/WebView.h"

namespace platform::testing {

class CountingSite {
public:
    // What the engine logs when it will not load a page again because that would post its form.
    static constexpr const char* kResentFormLine = "would send its form again";

    // waitSeconds: real seconds, the bound of every wait below.
    explicit CountingSite(double waitSeconds) : waitSeconds_(waitSeconds) {}
    ~CountingSite() {
        if (watching_) ::platform::Log::setSink({});
    }
    CountingSite(const CountingSite&) = delete;
    CountingSite& operator=(const CountingSite&) = delete;

    // Where the site is served ("https://127.0.0.1:port"); shows() takes paths below it.
    std::string base;

    // "/form" (its form "f" posts to "/pay"), "/pay" (titled with how many posts it has had:
    // "paid 1") and "/after" and "/next" (titled with their path), each counted as
    // "GET /form", "POST /pay", "GET /after", "GET /next".
    void servePages(httplib::Server& server) {
        server.Get("/form", [this](const httplib::Request& req, httplib::Response& res) {
            count("GET " + req.path);
            res.set_content("<html><head><title>/form</title></head><body>"
                            "<form id=\"f\" method=\"post\" action=\"/pay\"><input name=\"a\" value=\"1\"></form>"
                            "</body></html>",
                            "text/html");
        });
        server.Post("/pay", [this](const httplib::Request& req, httplib::Response& res) {
            const int posts = count("POST " + req.path);
            res.set_content("<html><head><title>paid " + std::to_string(posts) + "</title></head></html>", "text/html");
        });
        server.Get(R"(/(after|next))", [this](const httplib::Request& req, httplib::Response& res) {
            count("GET " + req.path);
            res.set_content("<html><head><title>" + req.path + "</title></head></html>", "text/html");
        });
    }

    // One more request of this kind ("POST /pay"), from any thread; how many there have been.
    int count(const std::string& what) {
        std::lock_guard<std::mutex> lock(mutex_);
        return ++counts_[what];
    }
    int counted(const std::string& what) {
        std::lock_guard<std::mutex> lock(mutex_);
        return counts_[what];
    }

    // Takes the log's sink and keeps its lines, the engine's refusals to send a form again apart.
    void watchRefusals() {
        watching_ = true;
        ::platform::Log::setSink([this](::platform::LogLevel, const std::string&, const std::string& message) {
            std::lock_guard<std::mutex> lock(mutex_);
            lines_.push_back(message);
            if (message.find(kResentFormLine) != std::string::npos) refusals_.push_back(message);
        });
    }
    // The log lines that hold this text.
    std::vector<std::string> logged(const std::string& what) {
        std::lock_guard<std::mutex> lock(mutex_);
        std::vector<std::string> found;
        for (const auto& line : lines_)
            if (line.find(what) != std::string::npos) found.push_back(line);
        return found;
    }
    // Waits until `count` lines hold this text (a page's lines keep a bound in time: one may come
    // a second after what caused it, or later on a busy machine); how many hold it then.
    size_t awaitLogged(const std::string& what, size_t count) {
        waitFor([&] { return logged(what).size() >= count; });
        return logged(what).size();
    }
    size_t refused() {
        std::lock_guard<std::mutex> lock(mutex_);
        return refusals_.size();
    }
    std::string lastRefusal() {
        std::lock_guard<std::mutex> lock(mutex_);
        return refusals_.empty() ? std::string() : refusals_.back();
    }

    // Runs the main queue until done holds; false when the wait ran out.
    bool waitFor(const std::function<bool()>& done) {
        return ::platform::MainQueue::shared().runUntil(done, waitSeconds_);
    }

    // Waits until the view shows the page of this path, loaded and titled.
    bool shows(WebView& view, const std::string& path, const std::string& title) {
        return waitFor([&] { return view.url() == base + path && !view.isLoading() && view.title() == title; });
    }
    // Runs the history step and waits for its refusal, and for the history to be as it was:
    // the engine moves to the refused page's entry until the page's process puts it back.
    bool refusedStep(WebView& view, const std::function<void()>& step) {
        const size_t before = refused();
        const auto back = view.backItem(), forward = view.forwardItem();
        step();
        return waitFor([&] { return refused() > before && view.backItem() == back && view.forwardItem() == forward; });
    }

private:
    double waitSeconds_;
    bool watching_ = false;
    std::mutex mutex_;
    std::map<std::string, int> counts_;
    std::vector<std::string> refusals_;
    std::vector<std::string> lines_;
};

}  // namespace platform::testing
