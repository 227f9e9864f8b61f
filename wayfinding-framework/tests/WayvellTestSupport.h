#pragma once
#include <httplib.h>

#include <algorithm>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/beaconscanner/BeaconScanner.h"
#include "platform/bluetooth/Bluetooth.h"
#include "platform/foundation/ApplicationHome.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/Http.h"
#include "platform/foundation/Settings.h"
#include "platform/location/Location.h"
#include "platform/testing/PlatformTest.h"
#include "platform/ui/Application.h"
#include "wayfinding-framework/WVHttpRequest.h"
#include "wayfinding-framework/Wayvell.h"
#include "wayfinding-framework/engine/WV_CommonUtil.h"
#include "platform/testing/TestServer.h"

namespace wayvell::testing {

// The resource server: a version answer and files under "upload/<idx>/", each by name;
// a name without content answers 404. Records every request target.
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
    void hold(bool on) {
        {
            std::lock_guard lock(mutex_);
            held_ = on;
        }
        released_.notify_all();
    }
    int inFlight() {
        std::lock_guard lock(mutex_);
        return inFlight_;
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
    int inFlight_ = 0;
    int maxInFlight_ = 0;
};

// Everything the facade tells its delegate, in order, with whether it came on main.
class RecordingDelegate : public WayvellDelegate {
public:
    struct Event {
        std::string name;
        platform::Json value;
        bool onMain = false;
        int seconds = 0;
    };
    void wayvellDidLoad(const std::shared_ptr<void>&) override { add("wayvellDidLoad", nullptr); }
    void wayvellDidUnload(const std::shared_ptr<void>&) override { add("wayvellDidUnload", nullptr); }
    void beaconDidDetect(int seconds, const platform::Json& spots) override { add("beaconDidDetect", spots, seconds); }
    void versionDidCheck(const platform::Json& info) override { add("versionDidCheck", info); }
    void fileDidDownload(const platform::Json& info) override { add("fileDidDownload", info); }

    std::vector<Event> events() {
        std::lock_guard lock(mutex_);
        return events_;
    }
    std::vector<Event> named(const std::string& name) {
        std::vector<Event> out;
        for (auto& e : events())
            if (e.name == name) out.push_back(e);
        return out;
    }
    std::vector<std::string> names() {
        std::vector<std::string> out;
        for (auto& e : events()) out.push_back(e.name);
        return out;
    }
    void clear() {
        std::lock_guard lock(mutex_);
        events_.clear();
    }

private:
    void add(const std::string& name, const platform::Json& value, int seconds = 0) {
        std::lock_guard lock(mutex_);
        events_.push_back({name, value, platform::isMainThread(), seconds});
    }
    std::mutex mutex_;
    std::vector<Event> events_;
};

class WayvellTest : public platform::testing::PlatformTest {
protected:
    void SetUp() override {
        PlatformTest::SetUp();
        platform::LocationDevice::resetForTesting();
        platform::BluetoothDevice::resetForTesting();
        platform::BeaconScanner::resetForTesting();
        platform::Application::resetForTesting();
        platform::HttpSession::resetForTesting();
        WV_CommonUtil::resetForTesting();
        platform::EditionSettings::shared().set("wayvellResourceHost", "127.0.0.1");
        platform::EditionSettings::shared().set("wayvellResourcePort", server.port());
    }
    void TearDown() override {
        platform::BeaconScanner::resetForTesting();
        platform::HttpSession::resetForTesting();
        PlatformTest::TearDown();
    }

    std::string base() const { return "/Wayvell/"; }
    std::string docs(const std::string& name) const {
        return platform::fs::joinPath(platform::ApplicationHome::documentsPath(), name);
    }
    void writeDoc(const std::string& name, const std::string& content) {
        platform::fs::writeFile(docs(name), platform::Bytes(content.begin(), content.end()));
    }
    std::optional<std::string> readDoc(const std::string& name) {
        return platform::fs::readTextFile(docs(name));
    }
    // A resource file of the version in use.
    std::optional<std::string> readResource(const std::string& name) {
        return platform::fs::readTextFile(platform::fs::joinPath(WV_CommonUtil::resourceFolder(), name));
    }
    // Pumps the main queue (and what other threads post to it) until the condition holds.
    bool waitFor(const std::function<bool()>& done) { return main().runUntil(done, 60); }
    // As waitFor, moving the clock on by 0.1 s between short waits (for delayed steps).
    bool settle(const std::function<bool()>& done) {
        for (int i = 0; i < 100; ++i) {
            if (main().runUntil(done, 0.1)) return true;
            advance(0.1);
        }
        return done();
    }

    std::shared_ptr<Wayvell> makeFacade() {
        auto facade = Wayvell::init();
        facade->setDelegate(delegate);
        return facade;
    }

    ResourceServer server;
    std::shared_ptr<RecordingDelegate> delegate = std::make_shared<RecordingDelegate>();
};

}  // namespace wayvell::testing
