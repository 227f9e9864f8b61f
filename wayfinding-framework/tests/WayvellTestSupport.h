/*
 * Gives the wayfinding tests a common fixture and a delegate that records what the facade tells
 * it. Before each test the fixture resets the shared platform objects and points the resource
 * settings at its own local server. A test then prepares documents and a server answer, makes a
 * facade, and pumps the main queue or advances the clock until the expected events are in the
 * recorder.
 */
#pragma once
#include <functional>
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
#include "wayfinding-framework/tests/ResourceServer.h"

namespace wayvell::testing {

// Everything the facade tells its delegate, in order, with whether it came on main.
class RecordingDelegate : public WayvellDelegate {
public:
    // One callback. The value is null for load and unload, and seconds stays 0 except for
    // beaconDidDetect.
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

    // Returns a copy, so callers can go through it while other callbacks are still being added.
    std::vector<Event> events() {
        std::lock_guard lock(mutex_);
        return events_;
    }
    // Filters the copy from events() and must not take the mutex itself: it isn't recursive, and
    // events() locks it.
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
        // The thread is noted inside the callback, the only place where it can be told whether the
        // facade called on main.
        events_.push_back({name, value, platform::isMainThread(), seconds});
    }
    std::mutex mutex_;
    std::vector<Event> events_;
};

class WayvellTest : public platform::testing::PlatformTest {
protected:
    // The base set-up runs first, then the shared objects are cleared of what an earlier test left
    // behind. The server is a member, so it already exists when its port is read here.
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
    // Scanner and HTTP session are reset while the base fixture is still set up, hence before its
    // own TearDown.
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
        // At most 100 rounds, which moves the clock on by 10 s in total.
        for (int i = 0; i < 100; ++i) {
            if (main().runUntil(done, 0.1)) return true;
            advance(0.1);
        }
        // One last check, as the final advance may have met the condition after the loop's last
        // look.
        return done();
    }

    // All facades made in one test report to the same recorder, so their events share one list.
    std::shared_ptr<Wayvell> makeFacade() {
        auto facade = Wayvell::init();
        facade->setDelegate(delegate);
        return facade;
    }

    // Built anew with the fixture for each test, as is the recorder below, so neither carries
    // anything over.
    ResourceServer server;
    std::shared_ptr<RecordingDelegate> delegate = std::make_shared<RecordingDelegate>();
};

}  // namespace wayvell::testing
