// The application's glue to the positioning library: the start checks and order, the host's
// interfaces, the stop, and the styled map screen.
#include <gtest/gtest.h>

#include <mutex>

#include "app/Arrival/ArrivalServices.h"
#include "app/Arrival/BeaconSystems.h"
#include "app/tests/AppTestFixture.h"
#include "platform/foundation/Log.h"
#include "positioning/Engine/EngineParts.h"
#include "positioning/Engine/TavroPresenceMonService.h"
#include "positioning/Facade/TavroBleWrapperInternal.h"

namespace app::testing {
namespace {

using Strings = std::vector<std::string>;
using Colour = tavro::MapScreenLoader::Colour;

const std::string kGlueSite = "3D7C1A9E-5F2B-4C8D-A6E1-9B0F2D4C6E8A";
// Goes before each refusal message of a start. The correction of floor 0 is logged with the same
// prefix, although that start goes on and returns true, so the prefix alone does not prove a
// failed start.
const std::string kGlueFail = "[ERROR] startTavroLBSServiceWithParam() FAILED !!! : ";

// Alpha comes first, so opaque red reads FFFF0000 and the same red at half strength 80FF0000. An
// unset colour gives "nil" and is never asked for its value.
std::string colourText(const Colour& c) {
    if (!c) return "nil";
    char text[32];
    std::snprintf(text, sizeof text, "%08X", c->argb());
    return text;
}

// What reaches the map screen's loader, one line per call.
class GlueMapLoader : public tavro::MapScreenLoader {
public:
    void setStoryboardName(const std::optional<std::string>& n) override { add("storyboard " + n.value_or("nil")); }
    // Leaves no line in calls. A test empties screen to play a map screen that cannot be made, and
    // then reads from calls how far the glue went.
    std::shared_ptr<platform::ViewController> getMapViewController() override { return screen; }
    // Kept apart from calls, so the order lists say nothing about when the key arrives; its value
    // is compared separately.
    void provideAPIKey(const std::optional<std::string>& k) override { key = k; }
    // Notes that the call came and ignores the argument, so a null engine would leave the same
    // line.
    void setCurrentPresenceService(const std::shared_ptr<tavro::TavroPresenceMonService>&) override { add("engine"); }
    void setMapType(const std::optional<std::string>& t) override { add("mapType " + t.value_or("nil")); }
    void setTitleInfo(const std::optional<std::string>& t) override { add("title " + t.value_or("nil")); }
    void setNaviInfo(const std::optional<std::string>& s, const std::optional<std::string>& d) override {
        add("navi " + s.value_or("nil") + " " + d.value_or("nil"));
    }
    void setNaviFloor(int64_t f) override { add("naviFloor " + std::to_string(f)); }
    // The cast cuts the fraction: 7.0 and 7.5 both read "stroke 7". A test that cares about
    // fractions needs another format here.
    void setNaviPathStrokeWidth(double w) override { add("stroke " + std::to_string(int(w))); }
    void setAutoMoveDelay(double d) override { add("autoMove " + std::to_string(int(d))); }
    void setAutoRotation(bool on) override { add(std::string("autoRotation ") + (on ? "YES" : "NO")); }
    void setNaviTitleColor(const Colour& b, const Colour& t) override { add2("naviTitle", b, t); }
    void setNaviBtnNormalColor(const Colour& b, const Colour& t) override { add2("naviBtnNormal", b, t); }
    void setNaviBtnHighlightedColor(const Colour& b, const Colour& t) override { add2("naviBtnHighlighted", b, t); }
    void setPopupTitleText(const std::optional<std::string>& t) override { add("popupTitle " + t.value_or("nil")); }
    void setPopupBgColor(const Colour& c) override { add("popupBg " + colourText(c)); }
    void setPopupMsgTxtColor(const Colour& c) override { add("popupMsgTxt " + colourText(c)); }
    void setPopupTitleTxtColor(const Colour& c) override { add("popupTitleTxt " + colourText(c)); }
    void setPopupTitleBgColor(const Colour& c) override { add("popupTitleBg " + colourText(c)); }
    void setPopupBtnNormalColor(const Colour& b, const Colour& t) override { add2("popupBtnNormal", b, t); }
    void setPopupBtnHighlightedColor(const Colour& b, const Colour& t) override { add2("popupBtnHighlighted", b, t); }
    void setFloorBtnBgColor(const Colour& c) override { add("floorBtn " + colourText(c)); }

    void add(const std::string& line) { calls.push_back(line); }
    // Writes both colours on one line in the order of the arguments, so a swapped pair shows up as
    // a different line.
    void add2(const std::string& name, const Colour& b, const Colour& t) {
        add(name + " " + colourText(b) + " " + colourText(t));
    }
    Strings calls;
    std::optional<std::string> key;
    std::shared_ptr<platform::ViewController> screen = std::make_shared<platform::ViewController>("TavroMapViewController");
};

// Implements one of the five optional interfaces, so a start has four to warn about.
struct InOutOnlyHost : TavroLBSServiceDelegate, tavro::InOutDelegate {};
// Implements the five optional interfaces, so a start with this host must log no [WARN] line.
struct AllInterfacesHost : TavroLBSServiceDelegate,
                           tavro::LocationListenerDelegate,
                           tavro::InOutDelegate,
                           tavro::FloorDetectedDelegate,
                           tavro::GeofenceInfoDelegate,
                           tavro::BeaconContentDetectDelegate {};

// Runs the real manager over a facade built with inert engine parts and the recording loader.
// Tests read results in three places: the captured log, the loader's calls and the engine inside
// the facade.
class PositioningGlueTest : public AppTest {
protected:
    // The sink is set before the facade is built, so lines logged during construction are captured
    // too. Tests that compare exact lines therefore call logged() once to drop them. The manager
    // is reset before it gets the new facade, so that nothing set by an earlier test is left in
    // it.
    void SetUp() override {
        AppTest::SetUp();
        platform::Log::setSink([this](platform::LogLevel, const std::string&, const std::string& message) {
            std::lock_guard lock(mutex);
            lines.push_back(message);
        });
        TavroSDKManager::resetForTesting();
        facade = std::make_unique<tavro::TavroBleWrapperInternal>(tavro::EngineParts::inert(), loader);
        // The manager gets a plain pointer while the fixture keeps ownership, so the facade has to
        // outlive the manager's use of it.
        manager().setFacadeForTesting(facade.get());
    }
    // The order matters. The stop needs a living facade, and the manager is reset before the
    // facade it points to is destroyed. The first pump runs queued work while the facade still
    // exists, the second runs what its destruction may have queued. The sink goes after that
    // because it captures this fixture and must not be called once the fixture is gone.
    void TearDown() override {
        manager().stopTavroLBSService();
        TavroSDKManager::resetForTesting();
        pump();
        facade.reset();
        pump();
        tavro::TavroPresenceMonService::resetProcessValues();
        platform::Log::setSink({});
        AppTest::TearDown();
    }
    TavroSDKManager& manager() { return TavroSDKManager::sharedInstance(); }
    // Hands over the lines gathered since the last call and empties the store, so each call opens
    // a new window. The flush comes before the lock: the sink takes the same mutex, and holding it
    // while waiting for the sink could block for good.
    Strings logged() {
        platform::Log::flush();
        std::lock_guard lock(mutex);
        auto copy = lines;
        lines.clear();
        return copy;
    }
    // Filters what logged() drains, so lines that do not match are lost as well. Call it once for
    // a stretch of log, or take logged() and search the copy.
    Strings loggedWith(const std::string& part) {
        Strings found;
        for (const auto& line : logged())
            if (line.find(part) != std::string::npos) found.push_back(line);
        return found;
    }

    // Shared with the facade, so a test can change screen or clear calls between two requests and
    // the facade sees it.
    std::shared_ptr<GlueMapLoader> loader = std::make_shared<GlueMapLoader>();
    std::unique_ptr<tavro::TavroBleWrapperInternal> facade;
    std::mutex mutex;
    Strings lines;
};

// Five refused starts come first, then two that succeed on the same manager.
TEST_F(PositioningGlueTest, StartChecksItsParametersInOrder) {
    auto host = std::make_shared<AllInterfacesHost>();
    const std::string base = "https://beacon.example:8401";
    struct Case {
        std::shared_ptr<TavroLBSParams> params;
        std::string message;
    };
    // The row with an empty site also has an empty domain, yet only the site is reported: checking
    // stops at the first failure, and an empty site counts as a missing one. Each later row
    // repairs what the row before it lacked, which is how the order of the checks is pinned.
    const std::vector<Case> cases = {
        {nullptr, "TavroBLSParams cannot be NULL"},
        {std::make_shared<TavroLBSParams>(), "TavroBLSParams.siteUUID cannot be NULL"},
        {std::make_shared<TavroLBSParams>("", "", true, 1, host), "TavroBLSParams.siteUUID cannot be NULL"},
        {std::make_shared<TavroLBSParams>(kGlueSite, std::nullopt, true, 1, host), "TavroBLSParams.apiDomain cannot be NULL"},
        {std::make_shared<TavroLBSParams>(kGlueSite, base, true, 1, nullptr),
         "TavroBLSParams.tavroLBSServiceDelegate cannot be NULL"},
    };
    for (const auto& c : cases) {
        // Drops lines left by set-up or the row before, since the comparison below allows exactly
        // one line.
        logged();
        EXPECT_FALSE(manager().startTavroLBSServiceWithParam(c.params));
        EXPECT_EQ(logged(), Strings{kGlueFail + c.message});
    }
    // None of the refused starts may have handed the host to the engine, even where the parameters
    // carried one.
    EXPECT_EQ(facade->presenceMonSvc->inOutDelegate(), nullptr);

    // Floor 0 becomes 1 in the caller's own parameters; a basement floor stays.
    auto params = std::make_shared<TavroLBSParams>(kGlueSite, base, false, 0, host);
    EXPECT_TRUE(manager().startTavroLBSServiceWithParam(params));
    EXPECT_EQ(params->defaultFloor, 1);
    EXPECT_EQ(facade->presenceMonSvc->getCurrentFloor(), 1);
    auto lines = logged();
    ASSERT_FALSE(lines.empty());
    // The match is exact, including the space at the end of the message.
    EXPECT_EQ(lines[0], kGlueFail + "TavroBLSParams.defaultFloor cannot be 0 -> default floor changed to : 1 ");
    for (const auto& line : lines) EXPECT_EQ(line.find("[WARN]"), std::string::npos) << line;
    // A host with several bases can hold its InOutDelegate part at an address other than its own;
    // the cast yields the address the engine stores.
    EXPECT_EQ(facade->presenceMonSvc->inOutDelegate().get(), static_cast<tavro::InOutDelegate*>(host.get()));
    // Starts again without a stop in between: the new parameters take effect and the engine's
    // floor goes from 1 to -1.
    params = std::make_shared<TavroLBSParams>(kGlueSite, base, true, -1, host);
    EXPECT_TRUE(manager().startTavroLBSServiceWithParam(params));
    EXPECT_EQ(params->defaultFloor, -1);
    EXPECT_EQ(facade->presenceMonSvc->getCurrentFloor(), -1);
}

TEST_F(PositioningGlueTest, HostGetsOnlyTheInterfacesItImplementsAndStopClearsThem) {
    auto host = std::make_shared<InOutOnlyHost>();
    logged();
    EXPECT_TRUE(manager().startTavroLBSServiceWithParam(
        std::make_shared<TavroLBSParams>(kGlueSite, "https://beacon.example:8401", true, 2, host)));
    Strings sequence;
    // rfind with position 0 matches only at the start of a line. The filter leaves the warnings
    // and the facade's call traces in their logged order, so one list checks both.
    for (const auto& line : logged())
        if (line.rfind("[WARN]", 0) == 0 || line.rfind(">>>>>> -[", 0) == 0) sequence.push_back(line);
    auto warn = [](const std::string& name) {
        return "[WARN] startTavroLBSServiceWithParam() : tavroLBSServiceDelegate did not implement " + name +
               ". You Wouldn't get any event From " + name;
    };
    // The presence service starts first, the missing interfaces are reported next, and the branch
    // and floor are set last. InOutDelegate has no warning because this host implements it.
    EXPECT_EQ(sequence, (Strings{">>>>>> -[TavroBleWrapperInternal startPresenceService]", warn("LocationListenerDelegate"),
                                 warn("FloorDetectedDelegate"), warn("GeofenceInfoDelegate"),
                                 warn("BeaconContentDetectDelegate"), ">>>>>> -[TavroBleWrapperInternal changeBranch:floor:]"}));
    // A reference into the facade, good until TearDown; it lets the test look at the same engine
    // before and after the stop.
    auto& engine = *facade->presenceMonSvc;
    EXPECT_EQ(engine.inOutDelegate().get(), static_cast<tavro::InOutDelegate*>(host.get()));
    EXPECT_EQ(engine.locationDelegate(), nullptr);
    EXPECT_EQ(engine.floorDetectedDelegate(), nullptr);
    EXPECT_EQ(engine.contentDetectDelegate(), nullptr);
    EXPECT_EQ(engine.getCurrentFloor(), 2);
    // The library holds the host while it runs; stop lets it go.
    EXPECT_GT(host.use_count(), 1);
    manager().stopTavroLBSService();
    // The stop makes two traced calls in this order, the second dealing with the content delegate
    // separately.
    EXPECT_EQ(loggedWith(">>>>>> -["), (Strings{">>>>>> -[TavroBleWrapperInternal stopPresenceService]",
                                              ">>>>>> -[TavroBleWrapperInternal setBeaconContentDetectDelegate:]"}));
    EXPECT_EQ(engine.inOutDelegate(), nullptr);
}

TEST_F(PositioningGlueTest, MapScreenIsStyledInOrderWithTheBuiltInKeyAndColourOptions) {
    // These four values come back below as "title 본관", "navi node:12 내과" and "naviFloor -1"; the
    // basement floor keeps its sign.
    auto params = std::make_shared<TavroLBSMapParams>("본관", "node:12", "내과", -1);
    params->addExtraParamsWith("title_BgColor", std::string("#FF0000"));  // not a colour: skipped
    // Red for the normal button also changes the highlighted one: its background becomes the same
    // red at alpha 80, while both text colours keep their defaults.
    params->setExtraParamsWith({{"naviBtn_nor_BgColor", platform::Color::rgba(1, 0, 0)},
                                {"floorBtn_sel_BgColor", platform::Color::rgba(0, 0, 1)}});
    // An empty key counts as none, so the built-in one is used.
    manager().setGMSApiKey(std::string());
    logged();
    auto screen = manager().getTavroLBSMapViewControllerWithParam(params);
    EXPECT_EQ(screen, loader->screen);
    EXPECT_EQ(loader->key, AppConfig::TAVRO_DEFAULT_MAP_API_KEY());
    // The literal is repeated on purpose: comparing with the constant alone would still pass if
    // the constant changed.
    EXPECT_EQ(loader->key, "Xq7Lm2Vt9Rp4Kw8Nz3Hc6Jd1Bf5Gs0Ya-Ue_Tio");
    // Defaults are applied first and the caller's colours last, so the later call wins. That is
    // why naviBtnNormal and naviBtnHighlighted appear twice, while naviTitle appears once: its
    // only option was skipped.
    EXPECT_EQ(loader->calls,
              (Strings{"storyboard TavroBleMap_HLDN", "engine", "mapType normal", "autoMove 10000", "autoRotation NO",
                       "naviTitle FF04A1D5 FFFFFFFF", "naviBtnNormal FF58B531 FFFFFFFF",
                       "naviBtnHighlighted FF3E7626 FF808080", "popupTitle 알 림", "popupBg FFFFFFFF",
                       "popupTitleBg FF007AFF", "popupTitleTxt FFFFFFFF", "popupMsgTxt FF000000",
                       "popupBtnNormal FF3897F5 FFFFFFFF", "popupBtnHighlighted FF3897F5 FFFFFFFF", "stroke 7",
                       "title 본관", "navi node:12 내과", "naviFloor -1", "floorBtn FF0000FF",
                       "naviBtnNormal FFFF0000 FFFFFFFF", "naviBtnHighlighted 80FF0000 FF808080"}));
    auto lines = logged();
    EXPECT_NE(std::find(lines.begin(), lines.end(), "Title = 본관, Source = node:12, Dest = 내과"), lines.end());
    // Looks for the leading part of the key, so a line that logs it cut short after that part
    // fails as well.
    for (const auto& line : lines) EXPECT_EQ(line.find("Xq7Lm2Vt9Rp4Kw8Nz3Hc6Jd1Bf5Gs0Ya"), std::string::npos) << line;

    // A key handed over wins; no screen, none.
    manager().setGMSApiKey(std::string("K-OWN"));
    loader->calls.clear();
    manager().getTavroLBSMapViewControllerWithParam(params);
    EXPECT_EQ(loader->key, "K-OWN");
    loader->screen.reset();
    loader->calls.clear();
    logged();
    EXPECT_EQ(manager().getTavroLBSMapViewControllerWithParam(params), nullptr);
    // Without a screen the glue stops after naming the storyboard; neither the engine nor any
    // style reaches the loader.
    EXPECT_EQ(loader->calls, Strings{"storyboard TavroBleMap_HLDN"});
    EXPECT_EQ(loggedWith("[FAIL]"),
              Strings{"[FAIL] : getTavroLBSMapViewControllerWithParam() .. Couldn't get TavroLBSMapViewController.!"});

    // The container shows the screen as its only controller, or stays as it was.
    auto container = VelmoraNaviViewController::make();
    EXPECT_EQ(container->currentFloor, 1);
    container->showMapViewWithParams(params);
    // The loader still has no screen here, so the request must leave the container empty and not
    // add a null controller.
    EXPECT_TRUE(container->viewControllers().empty());
    loader->screen = std::make_shared<platform::ViewController>("TavroMapViewController");
    // Missing parameters do not prevent the screen from being shown.
    container->showMapViewWithParams(nullptr);
    pump();
    EXPECT_EQ(container->viewControllers(), std::vector<std::shared_ptr<platform::ViewController>>{loader->screen});
    // The only controller is the root and cannot be popped, so the user cannot end up with an
    // empty container.
    EXPECT_EQ(container->popViewController(true), nullptr);
}

}  // namespace
}  // namespace app::testing
