#pragma once
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/SMSVerification/SMSVerification.h"
#include "app/SMSVerification/VerificationControls.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/ui/EntryPresenter.h"
#include "platform/ui/TableView.h"
#include "platform/ui/ViewController.h"

namespace platform {
class VelmoraLogger;
}

namespace app {

class ExampleNavigationVC;

// Posted by the SMS code screen after a confirmed verification; the user information is
// the verification result.
inline constexpr const char kSmsCallbackObserver[] = "smsCallbackObserver";

class ItemSelectable {
public:
    virtual ~ItemSelectable() = default;
    virtual void applySelectedCarrier(const std::string& carrier) = 0;
};

// The carrier picker: one row per carrier; a chosen row goes to the delegate.
class telecomVC : public platform::ViewController,
                  public platform::TableViewDataSource,
                  public platform::TableViewDelegate {
public:
    telecomVC();

    std::shared_ptr<platform::TableView> tableView;
    std::vector<TelecomName> telecoms;
    std::weak_ptr<ItemSelectable> delegate;

    std::vector<std::string> rowTexts() const;

    void viewDidLoad() override;
    size_t numberOfRows(platform::TableView&, size_t section) override;
    std::shared_ptr<platform::TableViewCell> cellForRow(platform::TableView&, platform::IndexPath indexPath) override;
    void didSelectRow(platform::TableView&, platform::IndexPath indexPath) override;
};

// A check row of the terms list.
class termCell : public platform::TableViewCell {
public:
    termCell();
    std::shared_ptr<platform::ImageView> checkedView;
    std::shared_ptr<platform::Label> label;
    double DynamicFontSize() const { return dynamicFontSize_; }
    void setDynamicFontSize(double size);
    bool checked = false;
    std::optional<std::string> id, url;
    std::optional<bool> required;
    std::shared_ptr<platform::Image> checkedImage, defaultImage;
    // Shows the checked or plain image and flips `checked` on every call.
    void setSelected(bool selected, bool animated);

private:
    double dynamicFontSize_ = 15.0;
};

class authCell : public platform::TableViewCell {
public:
    authCell();
    std::shared_ptr<platform::ImageView> authIcon;
    std::shared_ptr<platform::Label> authTitle, authDesc;
};

// The identity form: name, registration number, carrier and phone; asks the portal to send
// the SMS code and moves on to the code screen ("SMSVerification" storyboard).
class PhoneAuthVC : public platform::ViewController,
                    public ItemSelectable,
                    public platform::TextFieldDelegate {
public:
    PhoneAuthVC();
    ~PhoneAuthVC() override;

    std::shared_ptr<VerificationTextField> nameTF, dateOfBirthTF, genderTF, carrierTF, phoneNumTF;
    std::shared_ptr<platform::Label> genderMaskingLbl;
    std::shared_ptr<platform::Button> completeBtn;
    std::shared_ptr<platform::Label> nameVaildLbl, juminVaildLbl, telecomValidLbl, phoneValidLbl;
    std::shared_ptr<platform::ActivityIndicator> loadingIndicator;
    std::shared_ptr<platform::Label> verifiyErrorMsgLabel;
    std::shared_ptr<platform::BarButtonItem> rightButton();
    std::shared_ptr<RSAManager> rsaManager;
    std::shared_ptr<SMSVerificationObject> smsVerificationObject;
    std::shared_ptr<telecomVC> telecomViewController;
    const platform::EntryAttributes attributes = platform::EntryAttributes::bottomToast();
    std::shared_ptr<ExampleNavigationVC> nvc;
    // The keyboard's "인증번호 요청" button, shared by four fields.
    std::shared_ptr<platform::Button> keyboardButton;

    void viewDidLoad() override;
    void viewDidAppear(bool animated) override;
    void viewDidDisappear(bool animated) override;
    void prepareForSegue(const platform::StoryboardSegue& segue, const std::any& sender) override;

    // Actions.
    void next();
    void close();
    void selectCarrier();
    void textFieldDidChange(platform::TextField& field);
    void keyboardWillShow();
    void keyboardWillHide();

    void applySelectedCarrier(const std::string& carrier) override;
    bool validateField(VerificationTextField& field);
    bool checkRegistrationNumber() const;
    std::shared_ptr<SMSVerificationObject> makeVerificationObject() const;
    void requestPublicKey(bool allValid);
    void requestSmsAuth(std::shared_ptr<SMSVerificationObject> object);

    // The back part's length: 7 in the full-number mode, 1 otherwise.
    static size_t backPartLength();

    bool shouldChangeCharacters(platform::TextField& field, platform::TextRange range,
                                const std::string& replacement) override;
    bool textFieldShouldReturn(platform::TextField& field) override;

private:
    std::shared_ptr<PhoneAuthVC> selfPointer();
    void showErrorLine(const std::string& message, const std::string& code);
    void hideIndicator();
    void handleSmsAnswer(const QZHttpRequest::Result& result);
    void shaped(platform::TextField& field, std::string text);

    std::shared_ptr<platform::BarButtonItem> rightButton_;
    std::shared_ptr<platform::VelmoraLogger> logger_;
    bool observingKeyboard_ = false;
};

}  // namespace app
