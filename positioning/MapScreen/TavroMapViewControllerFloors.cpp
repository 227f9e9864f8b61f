// The floor-button list beside the map: one button per floor the site serves, the current
// floor and the route's start and arrival floors told apart by colour.
#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <functional>

#include "platform/ui/Device.h"
#include "platform/ui/TextImage.h"
#include "positioning/BaseUtil/MapUtil.h"
#include "positioning/Engine/TavroPresenceMonService.h"
#include "positioning/MapScreen/TavroMapViewController.h"
#include "positioning/MapSite/Location.h"

namespace tavro {

namespace {

// Builds the column of floor buttons, paints each one and keeps the current floor's button in
// view. addFloorBtnsScrollView fills floor_btn_map, keyed by the floor number as text, and the
// painting and scrolling methods look buttons up there. A repaint resets every button, marks the
// route's floors, then the current floor, and finally scrolls. A tap comes back through the
// button's tag to onClickFloorBtn, which pauses or resumes positioning and switches the floor.
constexpr double kFloorBtnWidth = 40;
constexpr double kFloorBtnHeight = 35;
// The floor images are drawn large and shrunk into the button, so the label stays sharp.
constexpr double kFloorImgWidth = 120;
constexpr double kFloorImgHeight = 80;

// Building, painting and lookup must all use this form, such as "-1" for the first basement; the
// painting methods turn it back into a number with atof.
std::string floorKeyText(int64_t floor) { return std::to_string(floor); }

bool floorTextEqualsIgnoringCase(const std::string& a, const std::string& b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](unsigned char x, unsigned char y) {
               return std::tolower(x) == std::tolower(y);
           });
}

// Touching edges count as inside, so a button flush with the edge of the list needs no scrolling.
bool floorRectContains(const platform::Rect& outer, const platform::Rect& inner) {
    return inner.minX() >= outer.minX() && inner.minY() >= outer.minY() && inner.maxX() <= outer.maxX() &&
           inner.maxY() <= outer.maxY();
}

}  // namespace

// Examples: -1 gives "B1", 2.5 gives "2.5F" and 3 gives "3F".
std::string TavroMapViewController::floorButtonLabel(double floor) {
    char buffer[48];
    if (floor < 0) {
        std::snprintf(buffer, sizeof buffer, "B%d", static_cast<int>(std::fabs(floor)));
    } else if (floor != std::floor(floor)) {
        std::snprintf(buffer, sizeof buffer, "%.1fF", floor);
    } else {
        std::snprintf(buffer, sizeof buffer, "%dF", static_cast<int>(floor));
    }
    return buffer;
}

void TavroMapViewController::addFloorBtnsScrollView() {
    if (!floor_btn_map.empty()) clearAllFloorBtns();
    if (!location || !floorScrollView) return;
    auto floors = location->getFloorList();
    if (floors.empty()) return;
    // Top floor first; only the floors the site describes, not every number between its ends.
    std::sort(floors.begin(), floors.end(), std::greater<>());

    int n = 0;
    for (const int64_t floor : floors) {
        // Floor 0 gets no button: updateFloorBtnsBGImages reads 0 as "no floor set" and
        // onClickFloorBtn ignores it. Skipped floors do not advance n, so they leave no gap in the
        // column.
        if (floor == 0 || !Location::isBuildingFloor(floor) || checkFloorException(floor)) continue;
        auto button = std::make_shared<platform::Button>(
            platform::Button::Type::System, platform::Rect(0, kFloorBtnHeight * n, kFloorBtnWidth, kFloorBtnHeight));
        button->layer().borderColor = ObjcUtil::getInstance().getUIColorFromRGBHex(10066329);
        if (auto normal = getFloorBtnImg("I", "N", static_cast<double>(floor)))
            button->setBackgroundImage(normal, platform::ControlState::kNormal);
        if (auto highlighted = getFloorBtnImg("I", "S", static_cast<double>(floor)))
            button->setBackgroundImage(highlighted, platform::ControlState::kHighlighted);
        // The tag is how onClickFloorBtn learns which floor was tapped.
        button->setTag(static_cast<int>(floor));
        // The screen owns the button and the button owns this action, so a strong pointer here
        // would form a cycle that keeps the screen alive.
        std::weak_ptr<TavroMapViewController> weak = self();
        button->addAction(platform::ControlEvent::TouchUpInside, [weak](platform::Control& sender) {
            if (auto screen = weak.lock()) screen->onClickFloorBtn(sender);
        });
        floorScrollView->addSubview(button);
        floor_btn_map[floorKeyText(floor)] = button;
        ++n;
    }
    // Five buttons give a content height of 5 * 35 = 175.
    floorScrollView->contentSize = platform::Size{kFloorBtnWidth, kFloorBtnHeight * n};
}

void TavroMapViewController::clearAllFloorBtns() {
    if (floorScrollView) {
        // Works on a copy, since removing a view changes the list being walked. Everything in the
        // scroll view is removed, not just the floor buttons.
        auto subviews = floorScrollView->subviews();
        for (auto& v : subviews) v->removeFromSuperview();
    }
    floor_btn_map.clear();
}

// Kind "I" is opaque in the highlight colour when selected is "S" and a faint black otherwise. Any
// other kind, such as the route's "P", gets a darker black and ignores selected.
std::shared_ptr<platform::Image> TavroMapViewController::getFloorBtnImg(const std::string& kind,
                                                                        const std::string& selected, double floor) {
    platform::Color fill = platform::Color::black().withAlpha(0.4);
    if (kind == "I") {
        if (selected == "S") {
            fill = floorBtnBgColor ? *floorBtnBgColor : platform::Color::rgba(5 / 255.0, 55 / 255.0, 133 / 255.0, 1);
        } else {
            fill = platform::Color::black().withAlpha(0.2);
        }
    }
    auto background = platform::Image::drawn(platform::Size{kFloorImgWidth, kFloorImgHeight},
                                             platform::Screen::main().scale(),
                                             {platform::Image::Drawing{nullptr, fill,
                                                                       platform::Rect(0, 0, kFloorImgWidth, kFloorImgHeight)}});
    return drawText(floorButtonLabel(floor), background, platform::Point{0, 0});
}

// Drawings are painted in order, so the background must come first and the label second. Without
// an image there is nothing to draw on and the null is returned; without a label the result is the
// bare background.
std::shared_ptr<platform::Image> TavroMapViewController::drawText(const std::string& text,
                                                                  const std::shared_ptr<platform::Image>& image,
                                                                  platform::Point point) {
    if (!image) return image;
    const platform::Size size = image->size();
    const platform::Rect into(point.x, point.y, size.width, size.height);
    std::vector<platform::Image::Drawing> drawings{{image, std::nullopt, platform::Rect(0, 0, size.width, size.height)}};
    // White bold 60-point type, centred in the rectangle from the point on.
    if (auto label = platform::drawTextImage(text, platform::Font::boldSystemFont(60), platform::Color::white(),
                                             into.size, image->scale()))
        drawings.push_back({label, std::nullopt, into});
    return platform::Image::drawn(size, image->scale(), std::move(drawings));
}

void TavroMapViewController::clearFloorbtnsBGImages() {
    for (auto& [key, button] : floor_btn_map) {
        const double floor = std::atof(key.c_str());
        button->setBackgroundImage(getFloorBtnImg("I", "N", floor), platform::ControlState::kNormal);
        button->setBackgroundImage(getFloorBtnImg("I", "S", floor), platform::ControlState::kHighlighted);
    }
}

// Both control states get the same image, so a marked button looks the same while pressed. A floor
// without a button is skipped.
void TavroMapViewController::setChangedBtnStyle(const std::string& floorText, const std::string& kind,
                                                const std::string& selected) {
    auto it = floor_btn_map.find(floorText);
    if (it == floor_btn_map.end()) return;
    auto image = getFloorBtnImg(kind, selected, std::atof(floorText.c_str()));
    it->second->setBackgroundImage(image, platform::ControlState::kNormal);
    it->second->setBackgroundImage(image, platform::ControlState::kHighlighted);
}

void TavroMapViewController::updateFloorBtnsBGImages() {
    // The reset comes first, otherwise the floor that was current before would keep its highlight.
    clearFloorbtnsBGImages();
    if (btnFlagFloorStart != 0) setChangedBtnStyle(floorKeyText(btnFlagFloorStart), "P", "N");
    if (btnFlagFloorArrival != 0) setChangedBtnStyle(floorKeyText(btnFlagFloorArrival), "P", "N");
    // The current floor wins over the route's marks.
    setChangedBtnStyle(floorKeyText(currentFloor), "I", "S");
    checkAndScrollCurrentFloorBtn();
}

// Returns 1 when the button lies above the visible part, 2 when below, and 0 when it is fully
// visible or cannot be judged. The values match the argument of scrollFloorScrollViewTo, where 1
// is the top and 2 the bottom.
int TavroMapViewController::currentFloorBtnIsShowing() {
    auto it = floor_btn_map.find(floorKeyText(currentFloor));
    if (it == floor_btn_map.end() || !floorScrollView) return 0;
    const platform::Rect v = floorScrollView->convertToRoot(floorScrollView->bounds());
    const platform::Rect b = it->second->convertToRoot(it->second->bounds());
    // A height of zero means the list has no layout yet, so positions would say nothing.
    if (v.height() == 0 || floorRectContains(v, b)) return 0;
    const double t = std::trunc(b.y());
    const double bottom = std::trunc(b.y() + b.height());
    if (v.y() > t) return 1;
    if (v.y() + v.height() < bottom) return 2;
    return 0;
}

void TavroMapViewController::checkAndScrollCurrentFloorBtn() {
    auto it = floor_btn_map.find(floorKeyText(currentFloor));
    if (it == floor_btn_map.end() || !floorScrollView) return;
    // Both rectangles are converted to root coordinates, because the button's own frame is
    // relative to the scrolled content.
    const platform::Rect v = floorScrollView->convertToRoot(floorScrollView->bounds());
    const platform::Rect b = it->second->convertToRoot(it->second->bounds());
    if (v.height() == 0 || floorRectContains(v, b)) return;
    const double c = v.y() + v.height() / 2;
    const double t = std::trunc(b.y());
    const double bottom = std::trunc(b.y() + b.height());
    const double offset = floorScrollView->contentOffset().y;
    if (v.y() > t) {
        // Brings the button's lower edge to the middle of the list. With the middle at 200, the
        // lower edge at 95 and the offset at 150, the target is 150 - 105 = 45.
        scrollFloorView(offset - (c - bottom));
    } else if (v.y() + v.height() < bottom) {
        // Brings the button's upper edge to the middle. With the edge at 320, the middle at 200
        // and the offset at 50, the target is 170.
        scrollFloorView((t - c) + offset);
    }
}

void TavroMapViewController::scrollFloorView(double target) {
    if (!floorScrollView) return;
    if (target < 0) {
        target = 0;
    } else if (target > floorScrollView->contentSize.height - floorScrollView->bounds().height()) {
        // The largest offset shows the end of the content: 350 of content in a list 200 high stops
        // at 150.
        target = floorScrollView->contentSize.height - floorScrollView->bounds().height();
    }
    floorScrollView->setContentOffset(platform::Point{floorScrollView->contentOffset().x, target}, true);
}

void TavroMapViewController::scrollFloorScrollViewTo(int where) {
    if (!floorScrollView) return;
    const double x = floorScrollView->contentOffset().x;
    if (where == 1) {
        floorScrollView->setContentOffset(platform::Point{x, 0}, true);
    } else if (where == 2) {
        floorScrollView->setContentOffset(
            platform::Point{x, floorScrollView->contentSize.height - floorScrollView->bounds().height()}, true);
    }
}

void TavroMapViewController::rearangeFloorBtns() {
    clearAllFloorBtns();
    addFloorBtnsScrollView();
}

// Takes its height from contentSize, so it has to run after addFloorBtnsScrollView has set that.
void TavroMapViewController::rearrangeFloorScrollView() {
    if (!floorScrollView || !isViewLoaded()) return;
    auto root = view();
    const platform::Rect frame = floorScrollView->frame();
    double h = floorScrollView->contentSize.height;
    const double e = std::trunc(frame.y() + h);
    const platform::Rect rootFrame = root->frame();
    const double d = std::trunc(rootFrame.y() + rootFrame.height());
    // Shortens the list so that it ends FLOOR_VIEW_BOTTOM_MARGIN above the screen's bottom. From y
    // 100 with height 700 on a screen ending at 600, the result is 500 less the margin, and the
    // remaining floors are reached by scrolling.
    if (e > d) h = std::trunc(h - (e - (d - FLOOR_VIEW_BOTTOM_MARGIN)));
    floorScrollView->setFrame(platform::Rect(frame.x(), frame.y(), frame.width(), h));
}

void TavroMapViewController::onClickFloorBtn(platform::Control& sender) {
    const int64_t floor = sender.tag();
    // Browsing another floor than the detected one would have the position drag the camera
    // back; positioning pauses until the patient returns to the detected floor.
    if (lastChangedFloor == floor) {
        resumeLocationUpdate();
    } else if (presenceMonSvc) {
        presenceMonSvc->setPausePresenceService(true);
    }
    if (floor == 0) return;
    if (changeFloor(floor, false)) {
        // After a floor is chosen by hand, a start field that still names the current position is
        // emptied; a place the user entered stays.
        if (startPosTxtEdit && floorTextEqualsIgnoringCase(startPosTxtEdit->text(), kCurrentPositionName))
            startPosTxtEdit->setText("");
    } else {
        char message[160];
        std::snprintf(message, sizeof message, "현재 %d 층에 대한 서비스는 지원하지 않습니다.", static_cast<int>(floor));
        showToast("알림", message, 1.0);
    }
}

}  // namespace tavro
