#pragma once
#include <memory>
#include <string>

#include "platform/ui/Controls.h"
#include "platform/ui/ViewController.h"

namespace tavro {

// Asks the patient to calibrate the compass by moving the phone in a figure eight. It is
// offered when the map's compass rotation is switched on, at most once in any 12 hours; the
// moment of its last showing is kept in the user defaults. Main thread only.
class EightPatternPopup : public platform::ViewController {
public:
    static constexpr const char* kStoryboardIdentifier = "EightPatternPopup";
    static constexpr const char* kConfirmTimeKey = "EIGHT_PATTERN_POPUP_CONFIRM_TIME";
    static constexpr const char* kPatternImage = "TavroBleMap.bundle/eight_pattern";
    static constexpr double kQuietSeconds = 43200;

    EightPatternPopup();

    // Adds the popup's scene to the storyboard of that name.
    static void registerScene(const std::string& storyboard);
    // Compass rotation is being switched on over the host: the popup is made from the host's
    // storyboard and presented when it is due. False when the scene makes no popup, in which
    // case rotation stays off; true otherwise, shown or not.
    static bool offerOnRotationSwitchOn(platform::ViewController& host);

    // Due when it was never shown or was last shown more than 12 hours ago.
    bool isPopupAvailable() const;
    void clickOkButton();

    void loadView() override;
    // Records the showing: the next 12-hour quiet period starts now.
    void viewDidLoad() override;

    std::shared_ptr<platform::ImageView> eightPatternImage() const { return eightPatternImage_.lock(); }
    void setEightPatternImage(std::weak_ptr<platform::ImageView> view) { eightPatternImage_ = std::move(view); }
    std::shared_ptr<platform::View> popUpView() const { return popUpView_.lock(); }
    void setPopUpView(std::weak_ptr<platform::View> view) { popUpView_ = std::move(view); }
    std::shared_ptr<platform::Button> okButton() const { return okButton_.lock(); }

private:
    std::weak_ptr<platform::ImageView> eightPatternImage_;
    std::weak_ptr<platform::View> popUpView_;
    std::weak_ptr<platform::Button> okButton_;
};

}  // namespace tavro
