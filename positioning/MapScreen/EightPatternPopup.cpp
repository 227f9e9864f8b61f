/*
 * Shows a compass calibration picture in a centred box over the host's screen and limits how often
 * it appears. The offer creates the popup from a storyboard scene, which must have been registered
 * under the host's storyboard name, and presents it only if the stored time is old enough. Loading
 * the view builds the box and then writes the current time, which later offers are checked
 * against.
 */
#include "positioning/MapScreen/EightPatternPopup.h"

#include "platform/foundation/Clock.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/ui/Device.h"
#include "platform/ui/Image.h"
#include "platform/ui/Storyboard.h"

namespace tavro {

using platform::Rect;

namespace {
constexpr double kPopupBoxWidth = 280;
constexpr double kPopupBoxHeight = 330;
constexpr double kPopupPictureSide = 220;
}  // namespace

// Presented over the full screen, the host stays visible through the half-transparent black set in
// viewDidLoad.
EightPatternPopup::EightPatternPopup() : platform::ViewController("EightPatternPopup") {
    setModalPresentationStyle(platform::ModalPresentationStyle::OverFullScreen);
}

void EightPatternPopup::registerScene(const std::string& storyboard) {
    platform::Storyboard::registerScene(storyboard, kStoryboardIdentifier,
                                        [] { return std::make_shared<EightPatternPopup>(); });
}

bool EightPatternPopup::offerOnRotationSwitchOn(platform::ViewController& host) {
    auto board = platform::Storyboard::named(host.storyboardName());
    auto popup =
        std::dynamic_pointer_cast<EightPatternPopup>(board ? board->instantiateViewController(kStoryboardIdentifier) : nullptr);
    // The popup is created before the time check because the result tells whether the scene
    // exists, not whether anything was shown. One that isn't due is simply dropped.
    if (!popup) return false;
    if (popup->isPopupAvailable()) host.present(popup, true);
    return true;
}

bool EightPatternPopup::isPopupAvailable() const {
    const auto shown = platform::UserDefaults::standard().date(kConfirmTimeKey);
    // The limit itself still counts as quiet: shown at second 1000, the popup is due again only
    // after second 44200.
    if (!shown) return true;
    // A date ahead of now (the clock was moved back) keeps the popup quiet until it is
    // 12 hours past.
    return platform::Clock::current().wallSeconds() - *shown > kQuietSeconds;
}

// Stores nothing, since the time was already written when the view loaded.
void EightPatternPopup::clickOkButton() { dismiss(true); }

void EightPatternPopup::loadView() {
    const Rect screen = platform::Screen::main().bounds();
    auto root = std::make_shared<platform::View>(screen);

    auto box = std::make_shared<platform::View>(Rect((screen.width() - kPopupBoxWidth) / 2,
                                                     (screen.height() - kPopupBoxHeight) / 2, kPopupBoxWidth,
                                                     kPopupBoxHeight));
    box->setBackgroundColor(platform::Color::white());
    root->addSubview(box);

    // The picture is centred at (280 - 220) / 2 = 30 and ends at 240, above the button that starts
    // at 330 - 64 = 266. Its image is set in viewDidLoad.
    auto picture = std::make_shared<platform::ImageView>(
        Rect((kPopupBoxWidth - kPopupPictureSide) / 2, 20, kPopupPictureSide, kPopupPictureSide));
    picture->setContentMode(platform::ContentMode::ScaleAspectFit);
    box->addSubview(picture);

    auto ok = std::make_shared<platform::Button>(platform::Button::Type::System,
                                                 Rect(20, kPopupBoxHeight - 64, kPopupBoxWidth - 40, 44));
    ok->setTitle(std::string("확인"));
    // Weak, because the popup owns the view, the view the button, and the button this action.
    std::weak_ptr<EightPatternPopup> weak = std::static_pointer_cast<EightPatternPopup>(shared_from_this());
    ok->addAction(platform::ControlEvent::TouchUpInside, [weak](platform::Control&) {
        if (auto popup = weak.lock()) popup->clickOkButton();
    });
    box->addSubview(ok);

    // These members are weak; after this method only the view tree under root keeps the box,
    // picture and button alive.
    popUpView_ = box;
    eightPatternImage_ = picture;
    okButton_ = ok;
    setView(root);
}

void EightPatternPopup::viewDidLoad() {
    view()->setBackgroundColor(platform::Color::black().withAlpha(0.6));
    if (auto box = popUpView()) {
        box->layer().cornerRadius = 5.0;
        box->layer().shadowOpacity = 0.8f;
        box->layer().shadowOffset = platform::Size{0, 0};
    }
    platform::ViewController::viewDidLoad();
    if (auto picture = eightPatternImage()) picture->setImage(platform::Image::named(kPatternImage));
    // Wall time is used because the value outlives the app run and is compared with the clock of a
    // later one.
    platform::UserDefaults::standard().setDate(kConfirmTimeKey, platform::Clock::current().wallSeconds());
}

}  // namespace tavro
