#pragma once
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "fido-client/Policy.h"
#include "fido-client/UafMessages.h"
#include "platform/foundation/Json.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/ui/Color.h"
#include "platform/ui/Controls.h"
#include "platform/ui/Image.h"
#include "platform/ui/TableView.h"
#include "platform/ui/ViewController.h"

// The screen on which the patient picks one of several authenticator groups that satisfy a
// registration or authentication policy.
namespace fidoclient {

// Told, on the main thread and after the screen has gone, what the patient chose.
class ZOR_FIDO_AuthenticatorSelectorDelegate {
public:
    virtual ~ZOR_FIDO_AuthenticatorSelectorDelegate() = default;
    virtual void onAuthenticatorSelectCompleted(bool accepted, int64_t index) = 0;
};

class SelectButtonEventDelegate {
public:
    virtual ~SelectButtonEventDelegate() = default;
    // True for Accept, false for Cancel.
    virtual void onButtonSelected(bool accepted) = 0;
};

// One row: the group's descriptions by AAID.
using AuthenticatorRow = std::map<std::string, std::shared_ptr<ZOR_FIDO_AuthenticatorInfo>>;

// The five icons, as base64 PNG texts.
class AuthenticatorIconProvider {
public:
    static constexpr int kFingerprint = 0;
    static constexpr int kFace = 1;
    static constexpr int kVoice = 2;
    static constexpr int kFaceAndVoice = 3;
    static constexpr int kPincode = 4;

    // The bundle's "<name>.png" when it loads as an image, else the built-in icon; none for
    // a kind outside 0-4.
    static std::optional<std::string> getIconResourceData(int kind);
    // The resource name of a kind ("ic_fingerprint_authenticator", ...); empty outside 0-4.
    static std::string resourceName(int kind);
    // The built-in icon: an 8-bit RGBA PNG, 325 x 272 pixels for fingerprint and face,
    // 244 x 204 for the others.
    static std::optional<std::string> builtInIcon(int kind);
};

// The Accept and Cancel buttons below the list.
class SelectButtonsView : public platform::View {
public:
    // A bar of the frame's width with both buttons; the delegate is not retained.
    static std::shared_ptr<SelectButtonsView> initWithFrame(platform::Rect frame);

    std::shared_ptr<SelectButtonEventDelegate> delegate() const { return delegate_.lock(); }
    void setDelegate(std::weak_ptr<SelectButtonEventDelegate> delegate) { delegate_ = std::move(delegate); }

    std::shared_ptr<platform::Button> buttonAccept;
    std::shared_ptr<platform::Button> buttonCancel;

    void transactionAccepted();
    void transactionCanceled();
    // Tablet layout: both buttons centred vertically, each taking half the width.
    void setViewConstraint();

    using platform::View::View;

private:
    std::weak_ptr<SelectButtonEventDelegate> delegate_;
};

class AuthenticatorSelectorViewController : public platform::ViewController,
                                            public platform::TableViewDataSource,
                                            public platform::TableViewDelegate,
                                            public SelectButtonEventDelegate {
public:
    static constexpr const char* kReuseIdentifier = "AuthenticatorSelector";
    static constexpr const char* kPropertyListName = "custom_authenticator_selector";

    AuthenticatorSelectorViewController();
    ~AuthenticatorSelectorViewController() override;

    std::shared_ptr<ZOR_FIDO_AuthenticatorSelectorDelegate> delegate() const { return delegate_.lock(); }
    void setDelegate(std::weak_ptr<ZOR_FIDO_AuthenticatorSelectorDelegate> delegate) {
        delegate_ = std::move(delegate);
    }
    // The client operation the screen is put up for; 0 (the start value) for none in particular.
    void setOperation(uint64_t operation) { operation_ = operation; }
    // True once that operation has been given up: the screen's buttons reach nobody.
    bool answersNobody() const;

    std::vector<AuthenticatorRow> authenticatorInfoList;
    int64_t selectedIndex = -1;
    std::string textFingerPrint;
    std::string textFace;
    std::string textPincode;
    std::string textVoice;
    std::string textFaceAndVoice;
    double cellRowHeight = 82;
    std::shared_ptr<platform::TableView> authenticatorSelectView;
    std::shared_ptr<SelectButtonsView> buttonsView;
    std::shared_ptr<platform::View> titleView;
    std::shared_ptr<platform::Label> titleLabel;
    std::optional<platform::Color> acceptedBackgroundColor;
    std::optional<platform::Color> checkedButtonColor;
    std::optional<platform::Color> uncheckedButtonColor;

    void viewDidLoad() override;
    void viewDidLayoutSubviews() override;

    // Applies the property list of the bundle, when there is one with members.
    void initializeCustomView();
    // The colour of a text AARRGGBB under the key; none when absent or not hexadecimal.
    static std::optional<platform::Color> getCustomizedColor(const platform::Json& properties, const std::string& key);

    void setAcceptButtonNormalTextColor(std::optional<platform::Color> color);
    void setAcceptButtonPressedTextColor(std::optional<platform::Color> color);
    void setAcceptButtonDisabledTextColor(std::optional<platform::Color> color);
    void setAcceptButtonBgColor(std::optional<platform::Color> color);
    void setAcceptButtonBorderColor(std::optional<platform::Color> color);
    void setCancelButtonNormalTextColor(std::optional<platform::Color> color);
    void setCancelButtonPressedTextColor(std::optional<platform::Color> color);
    void setCancelButtonBgColor(std::optional<platform::Color> color);
    void setCancelButtonBorderColor(std::optional<platform::Color> color);

    // Table data source and delegate.
    size_t numberOfRows(platform::TableView&, size_t section) override;
    std::shared_ptr<platform::TableViewCell> cellForRow(platform::TableView&, platform::IndexPath indexPath) override;
    void didSelectRow(platform::TableView&, platform::IndexPath indexPath) override;

    // One image of the icons (base64 PNG texts), drawn diagonally into a height x height
    // square when there are several; none for no icons.
    static std::shared_ptr<platform::Image> mergeIcon(const std::optional<std::vector<std::string>>& icons,
                                                      double height);

    void onButtonSelected(bool accepted) override;
    // Dismissed without a choice (by other code, or with the screen under it): a cancel.
    void viewDidDisappear(bool animated) override;

    void didEnterBackground(const platform::Notification* notification);
    void didBecomeActive(const platform::Notification* notification);

    // Tablet layout of the title bar, the list and the button bar.
    void setViewConstraint();

    // The row's name ("Fingerprint + PIN") and icons, in the row's AAID order.
    std::string rowName(const AuthenticatorRow& row) const;
    std::vector<std::string> rowIcons(const AuthenticatorRow& row) const;

    // True when the first preferred language is Korean ("ko" or "ko-KR").
    static bool isKorean();

private:
    std::weak_ptr<ZOR_FIDO_AuthenticatorSelectorDelegate> delegate_;
    uint64_t operation_ = 0;
    // The delegate has its answer (or is about to get it after the dismissal).
    bool answered_ = false;
};

// Only covers its view with black; nothing in the client shows it.
class AuthenticationViewController : public platform::ViewController {
public:
    AuthenticationViewController() : platform::ViewController("AuthenticationViewController") {}
    void viewDidLoad() override;
};

// The rows of the screen: for each matched group, its descriptions by AAID (a later
// description of the same AAID replaces an earlier one).
std::vector<AuthenticatorRow> authenticatorRows(const MatchedAuthenticatorsList& groups);

// Makes the screen for the groups with the delegate, for the calling thread's operation, and
// presents it on the top-most controller of the key window, synchronously on the main queue.
// A screen of an operation given up already that is still on top is taken away first, so that
// the new one is never put up on it. When there is nothing to present on, or the presentation
// is refused, the delegate hears a cancel instead, so that the waiting operation still ends.
std::shared_ptr<AuthenticatorSelectorViewController> presentAuthenticatorSelector(
    const MatchedAuthenticatorsList& groups, std::weak_ptr<ZOR_FIDO_AuthenticatorSelectorDelegate> delegate);

// Takes away, on the main queue, a screen whose operation no longer waits for it: its buttons
// would reach nobody. The delegate hears a cancel as after any other dismissal. Only the screen
// itself goes: one that has gone already is left alone, and one with another controller
// presented over it goes only once that one has gone.
void takeAwayAuthenticatorSelector(const std::shared_ptr<AuthenticatorSelectorViewController>& screen);

}  // namespace fidoclient
