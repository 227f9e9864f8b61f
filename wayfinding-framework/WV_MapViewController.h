#pragma once
#include <memory>
#include <string>

#include "platform/foundation/Json.h"
#include "platform/foundation/MainQueue.h"
#include "platform/ui/Controls.h"
#include "platform/ui/TableView.h"
#include "platform/ui/ViewController.h"

namespace wayvell {

class Wayvell;

// The framework's wayfinding screen: a full-screen map with start and destination search,
// a place list, a floor list, a guide banner and buttons for the current position, rotation,
// accessible routes, the simulated walking speed and closing. Everything goes through the
// facade, which presents the screen and calls back into it during a guidance.
class WV_MapViewController : public platform::ViewController,
                             public platform::TableViewDataSource,
                             public platform::TableViewDelegate,
                             public platform::TextFieldDelegate {
public:
    static constexpr const char* kStoryboard = "WV_MapViewController";
    static constexpr const char* kCurrentPosition = "현위치";
    // Makes the screen available from the framework's storyboard.
    static void registerScene();

    WV_MapViewController();

    // --- called by the facade ---
    // Held weakly: the facade keeps its screen, and the client keeps the facade.
    void setWayvell(const std::shared_ptr<Wayvell>& wayvell) { wayvell_ = wayvell; }
    std::shared_ptr<Wayvell> wayvell() const { return wayvell_.lock(); }
    void setPlaceInfo(int startIdx, int endIdx, bool startNow);
    void setPlaceName(const std::string& startName, const std::string& endName, bool startNow);
    void mapChanged(int mapCode);
    void displayGuide(const platform::Json& guide);
    void naviFinished();

    // --- actions ---
    void startNavi();
    void stopNavi();
    void setCurrentLocation();
    void setRotation();
    void setHandicapped();
    void setSpeed();
    void closeMapView();
    void callFunction();
    void stop();
    void releaseMap();
    void startNaviFromMyPos();
    void changeMap();
    void searchPlace();
    void tapHandler();
    void checkMyPos();

    // --- the layout's controls ---
    std::shared_ptr<platform::View> mainView, searchView, guideView, speedView, loadingView;
    std::shared_ptr<platform::Label> lbName, lbGuide;
    std::shared_ptr<platform::Button> btnSearch, btnLocation, btnRotation, btnHandicapped, btnSpeed, btnClose;
    std::shared_ptr<platform::TextField> inputStart, inputEnd;
    std::shared_ptr<platform::TableView> listView, floorView;
    std::shared_ptr<platform::ImageView> ivGuide;

    // --- state (read by tests) ---
    platform::Json listArray = platform::Json::array();
    platform::Json floorArray = platform::Json::array();
    int mapIdx = 0, nowType = 0, nowFloor = 0;
    int startIdx = -1, endIdx = -1;
    bool isNaviMode = false, isRotation = false, isHandicapped = false;
    int checkCount = 0;
    std::shared_ptr<platform::Timer> checkTimer;

    // ViewController
    void loadView() override;
    void viewDidLoad() override;
    // TableViewDataSource / TableViewDelegate
    size_t numberOfRows(platform::TableView& table, size_t section) override;
    std::shared_ptr<platform::TableViewCell> cellForRow(platform::TableView& table, platform::IndexPath indexPath) override;
    std::optional<double> heightForRow(platform::TableView&, platform::IndexPath) override { return 50.0; }
    void didSelectRow(platform::TableView& table, platform::IndexPath indexPath) override;
    // TextFieldDelegate
    bool textFieldShouldBeginEditing(platform::TextField& field) override;
    bool textFieldShouldReturn(platform::TextField& field) override;
    void textFieldDidChange(platform::TextField& field);

    void showFloorView(int mapCode);
    // The map frame and the floor list's frame on the current screen.
    static platform::Rect mapFrame();
    static bool hasNotch();

private:
    std::shared_ptr<WV_MapViewController> self();
    void mapInitialized();
    size_t getMapNo() const;
    void showAlert(const std::string& title, const std::string& message);
    void showUnknownPosition();
    void hideList();
    void waitAndStart(bool startNow);

    std::weak_ptr<Wayvell> wayvell_;
};

}  // namespace wayvell
