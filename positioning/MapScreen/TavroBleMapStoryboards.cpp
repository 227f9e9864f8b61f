/*
 * Builds the map screen in code and puts it in the storyboard registry, so that it can be loaded
 * by name like a screen from a layout file. Registration stores factories and makes no screen.
 * Later the navigation scene's factory asks its own storyboard for the map scene, which comes back
 * as a screen carrying a layout callback. That callback runs when the screen loads its view: it
 * creates the views, stores them in the screen's outlets, connects the controls and sets the
 * finished root view.
 */
#include "positioning/MapScreen/TavroBleMapStoryboards.h"

#include "platform/ui/ContainerControllers.h"
#include "platform/ui/Device.h"
#include "platform/ui/Storyboard.h"
#include "positioning/MapScreen/EightPatternPopup.h"
#include "positioning/MapScreen/TavroMapViewController.h"

namespace tavro {

namespace {

// The parent takes the view as a subview and the caller gets the same shared pointer, so an outlet
// and the view tree share ownership. The frame is in the parent's coordinates.
template <class T>
std::shared_ptr<T> mapLayoutView(const std::shared_ptr<platform::View>& parent, platform::Rect frame) {
    auto view = std::make_shared<T>();
    view->setFrame(frame);
    parent->addSubview(view);
    return view;
}

std::shared_ptr<platform::Button> mapLayoutButton(const std::shared_ptr<platform::View>& parent, platform::Rect frame) {
    auto button = std::make_shared<platform::Button>(platform::Button::Type::Custom, frame);
    parent->addSubview(button);
    return button;
}

}  // namespace

// The layout a layout file would hold: title bar, route input (or the direction box in its
// place during guidance), the map below, floor buttons on the left, map controls on the right.
std::shared_ptr<TavroMapViewController> TavroBleMapStoryboards::makeMapScreen() {
    auto screen = std::make_shared<TavroMapViewController>();
    // The callback gets the screen by reference when the view loads and captures nothing, so the
    // screen does not hold a shared pointer to itself.
    screen->sceneLayout = [](TavroMapViewController& s) { layOut(s); };
    return screen;
}

void TavroBleMapStoryboards::layOut(TavroMapViewController& target) {
    using platform::Rect;
    auto* screen = &target;
    const auto bounds = platform::Screen::main().bounds();
    const double w = bounds.width();
    const double h = bounds.height();
    // The layout starts below the status bar. With a top of 20 the title bar covers 20 to 70, the
    // route box 70 to 160, and the map begins at 160.
    const double top = platform::Screen::main().applicationFrame().y();

    auto root = std::make_shared<platform::View>(Rect(0, 0, w, h));
    root->setBackgroundColor(platform::Color::white());

    screen->titleView = mapLayoutView<platform::View>(root, Rect(0, top, w, 50));
    screen->prevBtn = mapLayoutButton(screen->titleView, Rect(0, 0, 50, 50));
    screen->titleLabel = mapLayoutView<platform::Label>(screen->titleView, Rect(50, 0, w - 100, 50));
    screen->titleLabel->textAlignment = platform::TextAlignment::Center;
    screen->titleLabel->textColor = platform::Color::white();
    screen->menuBtn = mapLayoutButton(screen->titleView, Rect(w - 50, 0, 50, 50));

    const double inputTop = top + 50;
    screen->naviContainView = mapLayoutView<platform::View>(root, Rect(0, inputTop, w, 90));
    auto input = screen->naviContainView;
    screen->startLabel = mapLayoutView<platform::Label>(input, Rect(10, 8, 40, 30));
    screen->startLabel->setText("출발");
    // For a width of 320 the field is 180 wide and ends at 235, which leaves 5 points before the
    // buttons at 240. The buttons end at 310, 10 points from the edge.
    screen->startPosTxtEdit = mapLayoutView<platform::TextField>(input, Rect(55, 8, w - 140, 30));
    screen->arriveLabel = mapLayoutView<platform::Label>(input, Rect(10, 48, 40, 30));
    screen->arriveLabel->setText("도착");
    screen->endPosTxtEdit = mapLayoutView<platform::TextField>(input, Rect(55, 48, w - 140, 30));
    screen->clearPosNaviBtn = mapLayoutButton(input, Rect(w - 80, 8, 70, 30));
    screen->clearPosNaviBtn->setTitle("길찾기");
    screen->startNaviBtn = mapLayoutButton(input, Rect(w - 80, 48, 70, 30));
    screen->startNaviBtn->setTitle("안내");

    // This box has the same frame as the route input box, so showing both at once would make them
    // overlap.
    screen->directionContainView = mapLayoutView<platform::View>(root, Rect(0, inputTop, w, 90));
    auto direction = screen->directionContainView;
    screen->directionImg = mapLayoutView<platform::ImageView>(direction, Rect(10, 10, 70, 70));
    screen->directionLabel = mapLayoutView<platform::Label>(direction, Rect(90, 10, w - 100, 40));
    screen->naviDestLabel = mapLayoutView<platform::Label>(direction, Rect(90, 50, w - 100, 30));

    const double mapTop = inputTop + 90;
    screen->mapView = platform::MapView::make(Rect(0, mapTop, w, h - mapTop));

    screen->floorBtnTopMargin = std::make_shared<platform::LayoutConstraint>(10.0, "floorBtnTopMargin");
    screen->floorScrollView = mapLayoutView<platform::ScrollView>(root, Rect(10, mapTop + 10, 50, 300));
    screen->areaInfoLabel = mapLayoutView<platform::Label>(root, Rect(70, mapTop + 10, w - 140, 30));
    // Hidden at the start; the screen fits this label's width during layout only while it is
    // shown.
    screen->areaInfoLabel->setHidden(true);

    // The controls are 50 wide, so starting 60 from the right edge leaves a margin of 10. The
    // vertical offsets below must leave room for the heights: the tilt buttons fill 130 to 210
    // below the map's top and the zoom box 220 to 310.
    const double right = w - 60;
    screen->wheelchairBtn = mapLayoutButton(root, Rect(right, mapTop + 10, 50, 50));
    screen->autoRotateBtn = mapLayoutButton(root, Rect(right, mapTop + 70, 50, 50));
    screen->tiltCtlUpBtn = mapLayoutButton(root, Rect(right, mapTop + 130, 50, 40));
    screen->tiltCtlDownBtn = mapLayoutButton(root, Rect(right, mapTop + 170, 50, 40));
    screen->zoomLevelCtlContainView = mapLayoutView<platform::View>(root, Rect(right, mapTop + 220, 50, 90));
    screen->zoomLevelCtlUpBtn = mapLayoutButton(screen->zoomLevelCtlContainView, Rect(0, 0, 50, 45));
    screen->zoomLevelCtlDownBtn = mapLayoutButton(screen->zoomLevelCtlContainView, Rect(0, 45, 50, 45));
    screen->curLocationBtn = mapLayoutButton(root, Rect(right, h - 80, 50, 50));

    // The message ends 100 above the bottom edge, 20 points clear of the location button, which
    // starts 80 above it.
    screen->toastMsgLabel = mapLayoutView<platform::Label>(root, Rect(20, h - 140, w - 40, 40));
    screen->toastMsgLabel->textAlignment = platform::TextAlignment::Center;
    screen->toastMsgLabel->setHidden(true);

    // This comes after the outlets are filled, because it works on the buttons created above.
    screen->connectControlActions();
    screen->setView(root);
}

void TavroBleMapStoryboards::registerStoryboard(const std::string& name) {
    platform::Storyboard::registerScene(name, kMapScene, [] { return makeMapScreen(); });
    // The name is captured by value because the factory runs long after this call has returned.
    platform::Storyboard::registerScene(name, kNavigationScene, [name]() -> std::shared_ptr<platform::ViewController> {
        // The root screen comes from the storyboard's own scene, so that it knows its
        // storyboard: the calibration popup is made from there.
        auto board = platform::Storyboard::named(name);
        auto root = board ? board->instantiateViewController(kMapScene) : nullptr;
        // Without the map scene there is no navigation controller either, so a caller gets null
        // and not an empty container.
        if (!root) return nullptr;
        return platform::NavigationController::make(root);
    });
    EightPatternPopup::registerScene(name);
    platform::Storyboard::setInitialScene(name, kNavigationScene);
}

void TavroBleMapStoryboards::registerStoryboards() {
    registerStoryboard(kBaseName);
    // A wrapper whose name suffix is "HLDN" asks for this second name, which has the same scenes
    // as the first.
    registerStoryboard(std::string(kBaseName) + "_" + kHostSuffix);
}

}  // namespace tavro
