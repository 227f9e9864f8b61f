/*
 * Collects a person's name, registration number, carrier and phone number and turns them into a
 * request for an SMS code. Edits pass through shouldChangeCharacters, which shapes the text and
 * moves the focus on, while the carrier arrives from the picker through applySelectedCarrier. A
 * press on a request button checks the five fields, fetches a public key and only then sends the
 * encrypted request. The answer leads to the code screen or to an error line. The verification
 * object and the RSAManager are kept in members on the way, because prepareForSegue hands both to
 * the code screen.
 */
#include "app/SMSVerification/PhoneAuthVC.h"

#include "app/SMSVerification/phonePassCodeVC.h"

#include "app/AppConfig.h"
#include "app/AppLog.h"
#include "app/VelmoraUtil.h"
#include "platform/maker/VelmoraLogger.h"
#include "platform/ui/Alert.h"
#include "platform/ui/Device.h"
#include "platform/ui/GestureRecognizer.h"
#include "platform/ui/Image.h"

namespace app {
namespace {


std::shared_ptr<platform::Label> noticeLabel(const std::string& text) {
    auto label = std::make_shared<platform::Label>();
    label->setText(text);
    label->textColor = platform::Color::rgba(1, 0.23, 0.19);
    // Notices start hidden. Later code switches only their visibility, except for the error line,
    // whose text showErrorLine fills in.
    label->setHidden(true);
    return label;
}

std::shared_ptr<VerificationTextField> field(const std::string& title) {
    auto made = std::make_shared<VerificationTextField>();
    // The title is also the error text: validateField copies it into errorMessage when the field
    // fails.
    made->title = title;
    made->placeholder = title;
    return made;
}

std::string prefixUnits(const std::string& text, size_t units) {
    // Cut at a UTF-16 boundary: the whole characters within the first `units` units.
    std::string out;
    size_t i = 0, count = 0;
    while (i < text.size()) {
        const auto lead = static_cast<unsigned char>(text[i]);
        // The lead byte of a UTF-8 sequence tells its length: 110xxxxx starts two bytes, 1110xxxx
        // three, 11110xxx four. Any other byte is taken as a single one, so the loop moves forward
        // on malformed text too.
        const size_t n = lead < 0x80 ? 1 : (lead >> 5) == 0x6 ? 2 : (lead >> 4) == 0xE ? 3 : (lead >> 3) == 0x1E ? 4 : 1;
        // A four-byte character lies outside the basic plane and takes a surrogate pair, two
        // units, in UTF-16.
        const size_t width = n == 4 ? 2 : 1;
        // A character that would cross the limit is left out whole. With a limit of 2, a letter
        // followed by an emoji gives just the letter, since 1 + 2 is more than 2.
        if (count + width > units) break;
        out += text.substr(i, n);
        count += width;
        i += n;
    }
    return out;
}

}  // namespace

// ---- Carrier picker ----

telecomVC::telecomVC() : platform::ViewController("telecomVC"), telecoms(allTelecoms()) {}

std::vector<std::string> telecomVC::rowTexts() const {
    std::vector<std::string> texts;
    for (auto name : telecoms) texts.push_back(rawText(name));
    return texts;
}

void telecomVC::viewDidLoad() {
    tableView = std::make_shared<platform::TableView>();
    view()->addSubview(tableView);
    tableView->registerCell("GenericCell", [](const std::string& identifier) {
        return std::make_shared<platform::TableViewCell>(platform::TableViewCell::Style::Default, identifier);
    });
    auto self = std::dynamic_pointer_cast<telecomVC>(selfController());
    tableView->setDataSource(self);
    tableView->setTableDelegate(self);
    setTitle("통신사 선택");
}

size_t telecomVC::numberOfRows(platform::TableView&, size_t) { return telecoms.size(); }

std::shared_ptr<platform::TableViewCell> telecomVC::cellForRow(platform::TableView& table, platform::IndexPath index) {
    auto cell = table.dequeueReusableCell("GenericCell");
    if (cell && index.row < telecoms.size()) cell->textLabel()->setText(rawText(telecoms[index.row]));
    return cell;
}

void telecomVC::didSelectRow(platform::TableView&, platform::IndexPath index) {
    if (index.row >= telecoms.size()) return;
    // The delegate is held weakly, so a choice made after the form has gone does nothing. The
    // carrier travels as its display text, which makeVerificationObject later matches back to a
    // TelecomName.
    if (auto target = delegate.lock()) target->applySelectedCarrier(rawText(telecoms[index.row]));
}

// ---- Cells ----

termCell::termCell()
    : platform::TableViewCell(Style::Default, "termCell"),
      checkedView(std::make_shared<platform::ImageView>()),
      label(std::make_shared<platform::Label>()),
      checkedImage(platform::Image::named("chk_rv")),
      defaultImage(platform::Image::named("chk_default")) {
    contentView()->addSubview(checkedView);
    contentView()->addSubview(label);
}

void termCell::setDynamicFontSize(double size) {
    dynamicFontSize_ = size;
    // The size is meant for a screen 375 wide and grows in proportion: 15 on a screen 414 wide
    // becomes 16.56. The member keeps the unscaled value, which is what DynamicFontSize returns.
    label->font = label->font.withSize(platform::Screen::main().bounds().width() / 375.0 * size);
}

void termCell::setSelected(bool selected, bool) {
    platform::TableViewCell::setSelected(selected);
    // If the image for the new state could not be loaded, the previous picture stays and the miss
    // is logged.
    auto image = selected ? checkedImage : defaultImage;
    if (image)
        checkedView->setImage(image);
    else
        APP_LOG(std::make_shared<platform::VelmoraLogger>(), "setSelected(_:animated:)", "이미지 리소스가 없습니다.");
    checked = !checked;
}

authCell::authCell()
    : platform::TableViewCell(Style::Default, "authCell"),
      authIcon(std::make_shared<platform::ImageView>()),
      authTitle(std::make_shared<platform::Label>()),
      authDesc(std::make_shared<platform::Label>()) {}

// ---- The form ----

PhoneAuthVC::PhoneAuthVC()
    : platform::ViewController("PhoneAuthVC"), logger_(std::make_shared<platform::VelmoraLogger>()) {}

// The notification center outlives the form, so the form's observers are taken out before the
// object is gone.
PhoneAuthVC::~PhoneAuthVC() { platform::NotificationCenter::defaultCenter().removeObservers(this); }

std::shared_ptr<PhoneAuthVC> PhoneAuthVC::selfPointer() {
    return std::dynamic_pointer_cast<PhoneAuthVC>(selfController());
}

size_t PhoneAuthVC::backPartLength() { return AppConfig::USE_DIGIT7_VERIFICATION() ? 7 : 1; }

std::shared_ptr<platform::BarButtonItem> PhoneAuthVC::rightButton() {
    // Built on the first call and kept, so later calls return the same item with the same action.
    if (!rightButton_) {
        rightButton_ = std::make_shared<platform::BarButtonItem>();
        rightButton_->title = "닫기";
        rightButton_->style = platform::BarButtonItem::Style::Plain;
        std::weak_ptr<PhoneAuthVC> weak = selfPointer();
        rightButton_->action = [weak](platform::BarButtonItem&) {
            if (auto self = weak.lock()) self->close();
        };
    }
    return rightButton_;
}

void PhoneAuthVC::viewDidLoad() {
    // The layout.
    nameTF = field("이름");
    dateOfBirthTF = field("생년월일");
    genderTF = field("주민등록번호 뒷자리");
    carrierTF = field("통신사");
    phoneNumTF = field("휴대폰번호");
    genderMaskingLbl = std::make_shared<platform::Label>();
    // The six dots stand for the digits that are not asked for when only one back digit is typed:
    // 1 + 6 makes the full seven.
    genderMaskingLbl->setText("●●●●●●");
    nameVaildLbl = noticeLabel("이름을 입력해 주세요.");
    juminVaildLbl = noticeLabel("주민등록번호를 확인해 주세요.");
    telecomValidLbl = noticeLabel("통신사를 선택해 주세요.");
    phoneValidLbl = noticeLabel("휴대폰번호를 확인해 주세요.");
    verifiyErrorMsgLabel = noticeLabel("");
    // Zero lifts the line limit, which the error line needs because one of its messages contains a
    // line break.
    verifiyErrorMsgLabel->numberOfLines = 0;
    completeBtn = std::make_shared<platform::Button>();
    completeBtn->setTitle("인증번호 요청");
    auto root = view();
    for (const auto& f : {nameTF, dateOfBirthTF, genderTF, carrierTF, phoneNumTF}) root->addSubview(f);
    for (const auto& l : {genderMaskingLbl, nameVaildLbl, juminVaildLbl, telecomValidLbl, phoneValidLbl,
                          verifiyErrorMsgLabel})
        root->addSubview(l);
    root->addSubview(completeBtn);
    // The handlers below capture this weak pointer. The controller owns the controls and they own
    // their handlers, so a strong capture would form a cycle and neither would be freed.
    std::weak_ptr<PhoneAuthVC> weak = selfPointer();
    completeBtn->addAction(platform::ControlEvent::TouchUpInside, [weak](platform::Control&) {
        if (auto self = weak.lock()) self->next();
    });

    // 1. Delegates, back image, indicator, close button.
    for (const auto& f : {nameTF, dateOfBirthTF, genderTF, carrierTF, phoneNumTF}) f->setDelegate(selfPointer());
    if (auto navigation = navigationController()) {
        navigation->navigationBar()->backIndicatorImage = platform::Image::named("backButton");
        navigation->navigationBar()->backIndicatorTransitionMaskImage = platform::Image::named("backButton");
        navigationItem().title = "";
    }
    loadingIndicator = std::make_shared<platform::ActivityIndicator>(platform::ActivityIndicator::Style::Gray);
    // Half of the 20 by 20 size is taken off each midpoint to centre the indicator. The position
    // comes from the bounds at load time.
    loadingIndicator->setFrame(platform::Rect{root->bounds().midX() - 10, root->bounds().midY() - 10, 20, 20});
    loadingIndicator->setHidden(true);
    root->addSubview(loadingIndicator);
    navigationItem().rightBarButtonItem = rightButton();

    // 2. Every edit clears the field's notice.
    nameTF->autocorrection = false;
    for (const auto& f : {nameTF, dateOfBirthTF, genderTF, carrierTF, phoneNumTF})
        f->addAction(platform::ControlEvent::EditingChanged, [weak](platform::Control& control) {
            // The handler is attached to text fields alone, which is what makes the cast from
            // Control valid.
            if (auto self = weak.lock()) self->textFieldDidChange(static_cast<platform::TextField&>(control));
        });

    // 3. The carrier field opens the picker.
    carrierTF->setUserInteractionEnabled(true);
    // A tap stands in for typing here: the carrier can only be one of the picker's rows, whose
    // texts telecomNamed recognises.
    carrierTF->addGestureRecognizer(std::make_shared<platform::GestureRecognizer>(
        platform::GestureRecognizer::Kind::Tap, [weak](platform::GestureRecognizer&) {
            if (auto self = weak.lock()) self->selectCarrier();
        }));

    // 4. The keyboard's request button.
    keyboardButton = std::make_shared<platform::Button>(platform::Button::Type::Custom,
                                                        platform::Rect{0, 0, root->bounds().width(), 50});
    keyboardButton->setBackgroundColor(kThemeBlue);
    keyboardButton->setTitle("인증번호 요청");
    keyboardButton->setTitleColor(platform::Color::white());
    keyboardButton->addAction(platform::ControlEvent::TouchUpInside, [weak](platform::Control&) {
        if (auto self = weak.lock()) self->next();
    });
    // The carrier field is left out, as its tap opens the picker instead of the keyboard.
    for (const auto& f : {nameTF, dateOfBirthTF, genderTF, phoneNumTF}) f->inputAccessoryView = keyboardButton;

    // 5. The picker.
    telecomViewController = std::make_shared<telecomVC>();
    // One picker serves the form for its whole life; selectCarrier wraps it in a new navigation
    // controller each time. The delegate has to be set before the first display, or a chosen row
    // would go nowhere.
    telecomViewController->delegate = selfPointer();

    // 6. The back part by mode.
    const bool fullNumber = AppConfig::USE_DIGIT7_VERIFICATION();
    // In the full-number mode all seven digits are typed and the field masks them itself, so the
    // dots are hidden. In the other mode the single digit stays readable next to the dots.
    genderMaskingLbl->setHidden(fullNumber);
    genderTF->keyboardType = platform::KeyboardType::NumberPad;
    genderTF->isSecureTextEntry = fullNumber;

    // A touch on the background ends editing.
    endEditingOnBackgroundTap(*root, weak);
}

void PhoneAuthVC::viewDidAppear(bool) {
    // The view can appear again, for example on return from the code screen. The flag keeps the
    // keyboard observers from being registered a second time.
    if (observingKeyboard_) return;
    observingKeyboard_ = true;
    followKeyboard(selfPointer());
}

void PhoneAuthVC::viewDidDisappear(bool) {
    // The flag is true when the form is leaving its parent and false when another screen merely
    // covers it, so only the first case is logged.
    if (isMovingFromParent()) APP_LOG(logger_, "viewDidDisappear(_:)", "이전 화면으로 이동합니다.");
}

// The pair passes fixed positions and not differences: repeated show notices give the same -100,
// and hiding gives 0.
void PhoneAuthVC::keyboardWillShow() { setViewTop(*view(), -100); }

void PhoneAuthVC::keyboardWillHide() { setViewTop(*view(), 0); }

// The field takes the shaped text as the accepted edit: the platform would otherwise apply
// the typed replacement a second time on top of it.
void PhoneAuthVC::shaped(platform::TextField& field, std::string text) {
    // Setting the text from code does not raise the editing action by itself, so it is sent by
    // hand; without it textFieldDidChange would miss the edit and leave the notice standing.
    field.setText(std::move(text));
    field.sendActions(platform::ControlEvent::EditingChanged);
}

bool PhoneAuthVC::shouldChangeCharacters(platform::TextField& field, platform::TextRange range,
                                         const std::string& replacement) {
    // The decision rests on the text as it would be after the edit, so typing, pasting and
    // deleting are treated alike. Returning true lets the platform apply the edit. Returning false
    // means that it is refused, or that shaped() has already put the final text in place.
    auto would = platform::replacingUtf16Range(field.text(), range, replacement);
    if (!would) return false;
    const size_t length = platform::utf16Length(*would);
    // A deletion arrives as an empty replacement and has to pass. Otherwise only the inserted
    // piece is checked, not the whole name.
    if (&field == nameTF.get()) return replacement.empty() || isValidName(replacement);
    if (&field == dateOfBirthTF.get()) {
        // Up to five characters the platform applies the edit. The sixth completes the date and
        // moves the focus to the back part; a pasted 9001011 is cut to 900101.
        if (length < 6) return true;
        genderTF->becomeFirstResponder();
        shaped(field, prefixUnits(*would, 6));
        return false;
    }
    if (&field == genderTF.get()) {
        const size_t n = backPartLength();
        // With a one-digit back part the first digit already completes the field and opens the
        // picker; in the full-number mode the seventh does.
        if (length < n) return true;
        selectCarrier();
        shaped(field, prefixUnits(*would, n));
        return false;
    }
    if (&field == phoneNumTF.get()) {
        // The first three characters pass unchecked, so the prefix test starts with the fourth.
        // This also guarantees that index 2 exists when it is read below.
        if (length <= 3) return true;
        if (would->rfind("01", 0) != 0) {
            phoneValidLbl->setHidden(false);
            return false;
        }
        phoneValidLbl->setHidden(true);
        // The prefix test has shown the first two bytes to be plain digits, so byte 2 is where the
        // third character starts.
        const char third = (*would)[2];
        // A number starting with 010 is complete at eleven digits, as in 01012345678. At ten
        // digits it falls through to the final return and typing goes on.
        if (length >= 11 && third == '0') {
            shaped(field, prefixUnits(*would, 11));
            field.resignFirstResponder();
            return false;
        }
        // With another third digit, as in 0111234567, the number is complete at ten. A longer
        // paste is cut to ten, and the keyboard goes away in both cases.
        if ((length >= 11 || length == 10) && third != '0') {
            shaped(field, prefixUnits(*would, 10));
            field.resignFirstResponder();
            return false;
        }
        return true;
    }
    return true;
}

bool PhoneAuthVC::textFieldShouldReturn(platform::TextField& field) {
    if (&field == nameTF.get())
        dateOfBirthTF->becomeFirstResponder();
    else
        field.resignFirstResponder();
    return true;
}

void PhoneAuthVC::textFieldDidChange(platform::TextField& edited) {
    // The cast holds because viewDidLoad attaches this handler only to the five fields, and
    // field() builds each of them as a VerificationTextField.
    auto& f = static_cast<VerificationTextField&>(edited);
    const size_t length = platform::utf16Length(f.text());
    std::shared_ptr<platform::Label> notice;
    size_t minimum = 1;
    if (&f == nameTF.get()) minimum = 3, notice = nameVaildLbl;
    else if (&f == dateOfBirthTF.get()) minimum = 6, notice = juminVaildLbl;
    else if (&f == genderTF.get()) minimum = backPartLength(), notice = juminVaildLbl;
    else if (&f == carrierTF.get()) minimum = 1, notice = telecomValidLbl;
    else if (&f == phoneNumTF.get()) minimum = 1, notice = phoneValidLbl;
    if (length < minimum) f.errorMessage.clear();
    if (notice) notice->setHidden(true);
}

bool PhoneAuthVC::checkRegistrationNumber() const {
    const std::string& front = dateOfBirthTF->text();
    const std::string& back = genderTF->text();
    // Both parts must be filled and the back part must begin with a digit. In the one-digit mode
    // this is the whole check.
    if (front.empty() || back.empty() || back[0] < '0' || back[0] > '9') return false;
    if (!AppConfig::USE_DIGIT7_VERIFICATION()) return true;
    const char d = back[0];
    // In the full-number mode the first back digit picks the rule: 5 to 8 go to the foreign number
    // check, which takes both parts joined, and 1 to 4 to the ordinary one. 0 and 9 fail.
    if (d >= '5' && d <= '8') return isValidForeignRegistrationNumber(front + back);
    if (d >= '1' && d <= '4') return isValidRegistrationNumber(front, back);
    return false;
}

bool PhoneAuthVC::validateField(VerificationTextField& f) {
    bool valid = false;
    if (&f == nameTF.get() || &f == carrierTF.get())
        valid = !f.text().empty();
    else if (&f == dateOfBirthTF.get() || &f == genderTF.get())
        valid = checkRegistrationNumber();
    else if (&f == phoneNumTF.get())
        valid = isValidPhoneNumber(f.text());
    // A valid field loses its earlier error text here, so one call both sets and clears the mark.
    f.errorMessage = valid ? "" : f.title;
    return valid;
}

void PhoneAuthVC::next() {
    const std::pair<std::shared_ptr<VerificationTextField>, std::shared_ptr<platform::Label>> checks[] = {
        {nameTF, nameVaildLbl},       {dateOfBirthTF, juminVaildLbl},  {genderTF, juminVaildLbl},
        {carrierTF, telecomValidLbl}, {phoneNumTF, phoneValidLbl},
    };
    // The loop does not stop at the first failure, so the notices of all faulty fields appear
    // together.
    bool allValid = true;
    for (const auto& [f, notice] : checks) {
        // The date and the back part both get the result of checkRegistrationNumber, so the second
        // write to their shared notice repeats the first and cannot undo it.
        const bool valid = validateField(*f);
        notice->setHidden(valid);
        allValid = allValid && valid;
    }
    requestPublicKey(allValid);
}

void PhoneAuthVC::hideIndicator() {
    loadingIndicator->stopAnimating();
    loadingIndicator->setHidden(true);
}

void PhoneAuthVC::requestPublicKey(bool allValid) {
    // An invalid form ends here, with its notices already showing and nothing sent.
    if (!allValid) return;
    std::weak_ptr<PhoneAuthVC> weak = selfPointer();
    QZHttpRequest::request(publicKeyUrl(), "POST", std::nullopt, [weak](const QZHttpRequest::Result& result) {
        // The form may have been closed while the call was under way; the answer is then dropped.
        auto self = weak.lock();
        if (!self) return;
        if (auto failure = std::get_if<HttpFailure>(&result)) {
            self->loadingIndicator->setHidden(true);
            APP_LOG(self->logger_, "requestPublicKey(_:)", failure->description);
            return;
        }
        auto key = publicKeyOfAnswer(std::get<HttpAnswer>(result).value);
        if (!key) {
            APP_LOG(self->logger_, "requestPublicKey(_:)", "publicKey is nil..");
            return;
        }
        // The manager must be in place before requestSmsAuth runs, which encrypts the fields with
        // it. Each request fetches a key and builds a new manager.
        self->rsaManager = std::make_shared<RSAManager>(*key);
        self->requestSmsAuth(self->makeVerificationObject());
    });
}

std::shared_ptr<SMSVerificationObject> PhoneAuthVC::makeVerificationObject() const {
    auto carrier = telecomNamed(carrierTF->text());
    // The carrier is looked up by the text shown in the field. Without a match the result is null,
    // and requestSmsAuth then returns before sending anything.
    if (!carrier) return nullptr;
    return std::make_shared<SMSVerificationObject>(nameTF->text(), dateOfBirthTF->text(), genderTF->text(),
                                                   TelecomInfo{*carrier}, phoneNumTF->text());
}

void PhoneAuthVC::requestSmsAuth(std::shared_ptr<SMSVerificationObject> object) {
    if (!object) return;
    // Stored before the call goes out, because handleSmsAnswer writes the sequence numbers into
    // this object and prepareForSegue passes it on.
    smsVerificationObject = object;
    const QZSMSRequest request = makeSmsRequest(*object, rsaManager.get());
    loadingIndicator->setHidden(false);
    loadingIndicator->startAnimating();
    std::weak_ptr<PhoneAuthVC> weak = selfPointer();
    QZHttpRequest::request(smsRequestUrl(), "POST", QZClassConverter::toDictionary(request),
                           [weak](const QZHttpRequest::Result& result) {
                               if (auto self = weak.lock()) self->handleSmsAnswer(result);
                           });
}

void PhoneAuthVC::handleSmsAnswer(const QZHttpRequest::Result& result) {
    // Each branch stops the indicator, directly or through showErrorLine, so the form never stays
    // in its waiting state after an answer.
    if (auto failure = std::get_if<HttpFailure>(&result)) {
        hideIndicator();
        APP_LOG(logger_, "requestSmsAuth(_:)", failure->description);
        return;
    }
    auto response = QZClassConverter::toObject<QZSMSResponse>(std::get<HttpAnswer>(result).body);
    if (!response || !response->responseCode) {
        // Not an answer of the portal's kind: the form stays usable.
        hideIndicator();
        APP_LOG(logger_, "requestSmsAuth(_:)", "unreadable answer");
        return;
    }
    const std::string& code = *response->responseCode;
    if (code == "0000") {
        hideIndicator();
        // Without a data record there are no sequence numbers for the later confirmation, so the
        // code screen is not opened.
        if (!response->data || !smsVerificationObject) return;
        // makeConfirmRequest sends both sequence numbers back along with the typed code, so they
        // have to be stored before the segue starts.
        smsVerificationObject->smsRequestSeq = response->data->smsRequestSeq;
        smsVerificationObject->smsResponseSeq = response->data->smsResponseSeq;
        verifiyErrorMsgLabel->setHidden(true);
        performSegue("phonePassCode", selfPointer());
    } else if (code == "0001") {
        showErrorLine("본인정보를 확인후 다시 입력해 주세요.", code);
    } else {
        showErrorLine("예기치 못한 본인인증 오류가 발생하였습니다.\n" + customerServicePhone() + "로 문의해 주세요.", code);
    }
}

void PhoneAuthVC::showErrorLine(const std::string& message, const std::string& code) {
    hideIndicator();
    // The code is appended to the message, so an answer with 0001 ends in "(에러코드: 0001)".
    verifiyErrorMsgLabel->setText(message + " (에러코드: " + code + ")");
    verifiyErrorMsgLabel->setHidden(false);
}

void PhoneAuthVC::prepareForSegue(const platform::StoryboardSegue& segue, const std::any&) {
    if (segue.identifier != "phonePassCode") return;
    auto destination = std::dynamic_pointer_cast<phonePassCodeVC>(segue.destination);
    if (!destination) return;
    destination->setModalPresentationStyle(platform::ModalPresentationStyle::FullScreen);
    // The code screen gets the object that now holds the sequence numbers, and the manager whose
    // key encrypted this request.
    destination->smsVerificationObject = smsVerificationObject;
    destination->rsaManager = rsaManager;
}

void PhoneAuthVC::selectCarrier() {
    // The keyboard is put away first, since it would share the lower edge of the screen with the
    // sheet.
    view()->endEditing(true);
    nvc = ExampleNavigationVC::make(telecomViewController);
    platform::EntryAttributes sheet = platform::EntryAttributes::bottomSheet();
    // The sheet has no time limit. It goes when the user touches outside it, or when
    // applySelectedCarrier displays the content again with the other attributes.
    sheet.displayDuration = platform::EntryAttributes::kForever;
    sheet.widthRatio = 1.0;
    sheet.heightRatio = 0.4;
    sheet.outsideTouch = platform::EntryAttributes::OutsideTouch::Dismiss;
    sheet.absorbsTouchesOnEntry = true;
    sheet.shadowColor = platform::Color::black();
    sheet.shadowOpacity = 0.3;
    sheet.shadowRadius = 6;
    sheet.entrance = {0.5, 1.0, 0.0};
    sheet.exit = {0.35, std::nullopt, std::nullopt};
    sheet.popOut = {0.35, std::nullopt, std::nullopt};
    platform::EntryPresenter::display(nvc, sheet);
}

void PhoneAuthVC::applySelectedCarrier(const std::string& carrier) {
    carrierTF->setText(carrier);
    // The picker's choice does not pass through shouldChangeCharacters, so the field is checked
    // here, which also removes an error left by an earlier next().
    const bool valid = validateField(*carrierTF);
    telecomValidLbl->setHidden(valid);
    // The sheet gives way to a short display of the same content.
    platform::EntryPresenter::display(nvc, attributes);
    phoneNumTF->becomeFirstResponder();
}

void PhoneAuthVC::close() {
    auto alert = platform::AlertController::make(std::nullopt, "입력한 정보가 초기화 됩니다. \n 이전 화면으로 돌아가시겠습니까?");
    std::weak_ptr<PhoneAuthVC> weak = selfPointer();
    alert->addAction(platform::AlertAction::make("확인", platform::AlertAction::Style::Default,
                                                 [weak](platform::AlertAction&) {
                                                     // Only the confirming button closes the form. The
                                                     // cancel button has no handler, so the typed entries
                                                     // stay as they are.
                                                     if (auto self = weak.lock()) self->dismiss(true);
                                                 }));
    alert->addAction(platform::AlertAction::make("취소", platform::AlertAction::Style::Cancel, {}));
    present(alert, false);
}

}  // namespace app
