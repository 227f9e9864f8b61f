// The map-screen scenario's waits against a positioning server whose answers come in the order
// a busy machine may give them.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <sstream>

#include "app/scenario/ScenarioPlayer.h"
#include "app/testing/MapSiteFixtures.h"
#include "app/tests/AppTestFixture.h"
#include "platform/bluetooth/Bluetooth.h"
#include "platform/foundation/Http.h"
#include "platform/foundation/LocalServer.h"
#include "platform/foundation/Settings.h"
#include "platform/location/Location.h"
#include "platform/testing/TestServer.h"
#include "positioning/Engine/TavroPresenceMonService.h"
#include "positioning/Facade/TavroBleWrapperInternal.h"
#include "positioning/MapScreen/TavroBleMapWrapper.h"
#include "positioning/MapScreen/TavroMapViewController.h"

namespace app::testing {
namespace {

using scenario::ScenarioPlayer;

// The map-screen scenario's site, with its presence beacons held back until released.
class HeldBeaconsSite {
public:
    HeldBeaconsSite() {
        const std::string site = kMapSiteUuid;
        auto serve = [&server = server_](const std::string& path, std::string body, const char* type) {
            server.Get(path, [body = std::move(body), type](const httplib::Request&, httplib::Response& res) {
                res.set_content(body, type);
            });
        };
        serve("/sync/info/" + site, mapSiteSyncInfo(), "application/json");
        serve("/beacon/node/" + site, mapSiteNodes(), "application/json");
        const auto image = mapSiteFloorImage();
        serve(kMapSiteFloorImagePath, std::string(image.begin(), image.end()), "image/png");
        server_.Get("/floor/info/" + site, [this](const httplib::Request&, httplib::Response& res) {
            res.set_content(mapSiteFloorInfo(base() + kMapSiteFloorImagePath), "application/json");
        });
        server_.Get("/beacon/contents/PRE/" + site, [this](const httplib::Request&, httplib::Response& res) {
            std::unique_lock lock(mutex_);
            // A bound, so that a test that never releases still ends.
            released_.wait_for(lock, std::chrono::seconds(120), [this] { return open_; });
            res.set_content(mapSiteBeacons(), "application/json");
        });
        port_ = platform::testing::startTestServer(server_, loop_);
    }
    ~HeldBeaconsSite() {
        release();
        loop_.stop();
    }
    std::string base() const { return "http://127.0.0.1:" + std::to_string(port_); }
    bool listening() const { return port_ > 0; }
    void release() {
        {
            std::lock_guard lock(mutex_);
            open_ = true;
        }
        released_.notify_all();
    }

private:
    httplib::Server server_;
    platform::LocalServerLoop loop_;
    int port_ = -1;
    std::mutex mutex_;
    std::condition_variable released_;
    bool open_ = false;
};

class MapScreenScenarioTest : public AppTest {
protected:
    void SetUp() override {
        AppTest::SetUp();
        platform::LocationDevice::resetForTesting();
        platform::BluetoothDevice::resetForTesting();
        tavro::TavroBleWrapperInternal::resetSharedInstanceForTesting();
        // The map screen's images.
        platform::Bundle::main().setResourcePath(VELMORA_APP_RESOURCES);
        ASSERT_TRUE(site.listening());
        platform::EditionSettings::shared().set("beaconServerBase", site.base());
        ScenarioPlayer::setJournalSink([](const std::string&) {});
        player = std::make_unique<ScenarioPlayer>();
    }
    void TearDown() override {
        // A map screen still shown keeps the engine, and the engine's location updates, going
        // whatever is reset: it is closed as the patient would close it, and the test ends once
        // the engine is gone, so that no manager of it updates in the tests that follow.
        std::weak_ptr<tavro::TavroPresenceMonService> engine = tavro::TavroBleWrapperInternal::sharedInstance().presenceMonSvc;
        if (auto shown = screen()) shown->closeMapView();
        site.release();
        platform::HttpSession::shared().cancelAll();
        player.reset();
        ScenarioPlayer::setJournalSink({});
        tavro::TavroBleWrapperInternal::resetSharedInstanceForTesting();
        tavro::MapScreenLoader::install(nullptr);
        AppTest::TearDown();
        EXPECT_TRUE(main().runUntil([&] { return engine.expired(); }, 60)) << "the map screen's engine outlived the test";
        platform::LocationDevice::resetForTesting();
        platform::BluetoothDevice::resetForTesting();
    }

    int play(const std::string& text) {
        std::istringstream input(text);
        return player->play(input);
    }
    static std::shared_ptr<tavro::TavroMapViewController> screen() {
        auto loader = std::dynamic_pointer_cast<tavro::TavroBleMapWrapper>(
            tavro::TavroBleWrapperInternal::sharedInstance().tavroBleMap);
        return loader ? loader->gmMapViewController : nullptr;
    }

    HeldBeaconsSite site;
    std::unique_ptr<ScenarioPlayer> player;
};

// The floor plan shows before the engine has the floor's presence beacons: the device hears
// the site's beacons only once the engine can place it with them, and it is placed.
TEST_F(MapScreenScenarioTest, TheBeaconsHeardAfterTheMapAreHeardOnceTheEngineHoldsTheFloorsBeacons) {
    const std::string uuid = kMapSiteUuid;
    ASSERT_EQ(play("launch\npage-finish\nbluetooth on\nmap-open " + uuid + " 1\n"), 0) << player->lastError();
    ASSERT_TRUE(main().runUntil(
        [] {
            auto shown = screen();
            return shown && shown->currentOverlay && shown->currentOverlay->icon;
        },
        60))
        << "the floor plan did not show";
    auto engine = tavro::TavroBleWrapperInternal::sharedInstance().presenceMonSvc;
    ASSERT_FALSE(engine->checkIfPresenceBeacon(uuid + "_60001_2"));
    // The beacons' answer comes a moment of the scenario's clock later.
    main().scheduleTimer(0.05, false, [this](platform::Timer&) { site.release(); });

    const std::string batch = "beacons " + uuid + " 60001 2 -55, 60001 1 -70, 60001 3 -72\n";
    ASSERT_EQ(play("await-map\n" + batch + batch + batch), 0) << player->lastError();
    // Every batch is filtered before anything else happens.
    ASSERT_TRUE(main().runUntil([&] { return engine->bleService().queue().operationCount() == 0; }, 60));
    ASSERT_EQ(play("await-map-position\n"), 0) << player->lastError();
    ASSERT_TRUE(screen()->locMarker);
    EXPECT_EQ(screen()->locMarker->map(), screen()->mapView);
}

}  // namespace
}  // namespace app::testing
