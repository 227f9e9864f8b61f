/*
 * Shows the screen on which a user picks one of several authenticator groups, and reports the
 * choice to a delegate. presentAuthenticatorSelector turns the groups into rows, finds the topmost
 * controller on the main queue and presents the screen there. viewDidLoad builds title, list and
 * button bar with built-in texts and colours, then lays a property list's overrides on top. A tap
 * on a row stores selectedIndex and enables the accept button, and a button press dismisses the
 * screen and then calls the delegate. The answered_ flag is shared by the button path and the
 * disappearance path, so one screen gives one answer. Delegate, operation and rows have to be set
 * before the screen is presented.
 */
#include "fido-client/AuthenticatorSelector.h"

#include <cctype>
#include <cstdio>

#include "fido-client/ClientState.h"
#include "fido-client/FidoStatus.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/MainQueue.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/ui/Application.h"
#include "platform/ui/Device.h"
#include "platform/ui/Font.h"
#include "platform/ui/Window.h"

namespace fidoclient {

using platform::Color;
using platform::Rect;

namespace {

// The inset is the title height plus the button bar height: 63.33 + 116.67 = 180. Title, list and
// bar therefore fill the frame exactly, and a change to one of the three values needs a matching
// change to another.
constexpr double kTitleHeight = 63.33;
constexpr double kListHeightInset = 180;
constexpr double kButtonBarHeight = 116.67;
constexpr double kSideMargin = 18.67;
constexpr double kIconHeight = 52;

// The two tables below fill this struct by position, so a new or moved field must be moved in
// both. PIN comes before voice here, unlike the order of the cases in rowName.
struct Texts {
    const char* title;
    const char* fingerprint;
    const char* face;
    const char* pin;
    const char* voice;
    const char* faceAndVoice;
    const char* accept;
    const char* cancel;
};

constexpr Texts kEnglish{"Select Authenticator", "Fingerprint", "Face",  "PIN", "Voice",
                         "Face+Voice",           "Accept",      "Cancel"};
constexpr Texts kKorean{"인증수단 선택", "지문", "얼굴", "PIN", "음성", "얼굴&음성", "확인", "취소"};

// The language is asked for on each call and not cached. The button bar and the screen both go
// through here, so they pick the same table while the device's language setting stays the same.
const Texts& texts() {
    return AuthenticatorSelectorViewController::isKorean() ? kKorean : kEnglish;
}

// The icon kind of an AAID, or -1 for an authenticator the screen has no icon for.
int iconKind(const std::string& aaid) {
    // AAIDs are compared as exact, case-sensitive text. An authenticator that is not listed here
    // gets no icon from rowIcons and no name from rowName, so a new one has to be added here
    // first.
    if (aaid == "7E2A#2300") return AuthenticatorIconProvider::kFingerprint;
    if (aaid == "7E2A#2320" || aaid == "7E2A#2321" || aaid == "7E2A#2322" || aaid == "7E2A#2323")
        return AuthenticatorIconProvider::kFace;
    if (aaid == "7E2A#2331") return AuthenticatorIconProvider::kVoice;
    if (aaid == "7E2A#2341") return AuthenticatorIconProvider::kFaceAndVoice;
    if (aaid == "7E2A#2350") return AuthenticatorIconProvider::kPincode;
    return -1;
}

// Scans a hexadecimal number the way the property list's colours are written: blanks
// first, an optional "0x", then at least one hexadecimal digit; what follows the digits is
// not read. Values beyond 32 bits read as 0xFFFFFFFF.
std::optional<uint32_t> scanHex(const std::string& text) {
    size_t at = 0;
    while (at < text.size() && std::isspace(static_cast<unsigned char>(text[at]))) ++at;
    // The prefix is skipped only when a hexadecimal digit follows it. "0x1F" starts reading at
    // "1F", while "0xZ" keeps its leading zero as the number and reads as 0 rather than as no
    // value.
    if (at + 1 < text.size() && text[at] == '0' && (text[at + 1] == 'x' || text[at + 1] == 'X') &&
        at + 2 < text.size() && std::isxdigit(static_cast<unsigned char>(text[at + 2])))
        at += 2;
    uint64_t value = 0;
    size_t digits = 0;
    bool overflow = false;
    // One digit is added per turn: "1F" gives 1, then 1 * 16 + 15 = 31. Lower-casing first leaves
    // a single letter range to convert, and '9' sorts below 'a', so one comparison tells digits
    // from letters.
    while (at < text.size() && std::isxdigit(static_cast<unsigned char>(text[at]))) {
        const char c = static_cast<char>(std::tolower(static_cast<unsigned char>(text[at])));
        value = value * 16 + static_cast<uint64_t>(c <= '9' ? c - '0' : c - 'a' + 10);
        // The sum restarts at 0 so that a very long run of digits cannot wrap the 64-bit value,
        // and the flag remembers that the limit was passed. "123456789" passes it at the ninth
        // digit; leading zeros do not count towards it.
        if (value > 0xFFFFFFFFull) {
            overflow = true;
            value = 0;
        }
        ++digits;
        ++at;
    }
    // Zero digits is different from the number 0: blank text or text such as "red" gives no value,
    // so the built-in colour stays in place.
    if (digits == 0) return std::nullopt;
    return overflow ? 0xFFFFFFFFu : static_cast<uint32_t>(value);
}

// A missing key and a value of another type are treated alike, as no override. A string that is
// present but empty is still returned, so it replaces the built-in text with nothing.
std::optional<std::string> textValue(const platform::Json& properties, const char* key) {
    auto it = properties.find(key);
    if (it == properties.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

// A resource that is absent, unreadable, not parsed as an object or empty gives no value.
// initializeCustomView then leaves the whole built-in look as it is, without reporting an error.
std::optional<platform::Json> loadPropertyList() {
    auto path =
        platform::Bundle::main().pathForResource(AuthenticatorSelectorViewController::kPropertyListName, "plist");
    if (!path) return std::nullopt;
    auto bytes = platform::fs::readFile(*path);
    if (!bytes) return std::nullopt;
    auto properties = platform::json::parseObject(platform::textOf(*bytes));
    if (!properties || properties->empty()) return std::nullopt;
    return properties;
}

bool isPad() {
    return platform::Device::current().userInterfaceIdiom() == platform::UserInterfaceIdiom::Pad;
}

}  // namespace

// --- Icons --------------------------------------------------------------------------------

std::string AuthenticatorIconProvider::resourceName(int kind) {
    // The names are those of the PNG resources an app can bundle to replace a built-in icon. The
    // empty name marks an unknown kind, which getIconResourceData turns into no icon at all.
    switch (kind) {
        case kFingerprint:
            return "ic_fingerprint_authenticator";
        case kFace:
            return "ic_face_authenticator";
        case kVoice:
            return "ic_voice_authenticator";
        case kFaceAndVoice:
            return "ic_face_voice_authenticator";
        case kPincode:
            return "ic_pincode_authenticator";
        default:
            return "";
    }
}

std::optional<std::string> AuthenticatorIconProvider::getIconResourceData(int kind) {
    const std::string name = resourceName(kind);
    if (name.empty()) return std::nullopt;
    // A bundled PNG wins over the drawn icon, but only if it can be read, decoded and written out
    // as PNG again. A failure at any of these steps falls through to the built-in icon, so a
    // damaged resource does not leave the row without a picture.
    if (auto path = platform::Bundle::main().pathForResource(name, "png")) {
        if (auto bytes = platform::fs::readFile(*path)) {
            if (auto image = platform::Image::fromData(*bytes); image && image->pngData()) {
                return platform::base64Encode(*image->pngData());
            }
        }
    }
    return builtInIcon(kind);
}

// --- Button bar ----------------------------------------------------------------------------

std::shared_ptr<SelectButtonsView> SelectButtonsView::initWithFrame(Rect frame) {
    auto bar = std::make_shared<SelectButtonsView>(frame);
    bar->setBackgroundColor(Color::white());
    const Texts& words = texts();
    const double width = frame.width();
    // The bar owns its buttons and they hold these actions, so an action with a strong pointer to
    // the bar would keep the bar alive for good. The weak pointer is locked for the length of one
    // press.
    std::weak_ptr<SelectButtonsView> weakBar = bar;

    const Color blue = Color::rgba(0.01, 0.46, 0.82);
    // The buttons share the width with a gap of 10 in the middle. For a bar 360 wide, cancel runs
    // from 18.67 to 175 and accept from 185 to 341.33, which leaves 18.67 free on both sides.
    bar->buttonCancel = std::make_shared<platform::Button>(platform::Button::Type::System,
                                                           Rect(kSideMargin, 33.33, width / 2 - 23.67, 50));
    bar->buttonCancel->setTitle(std::string(words.cancel));
    bar->buttonCancel->setTitleColor(blue);
    bar->buttonCancel->layer().borderColor = blue;
    bar->buttonCancel->layer().borderWidth = 1;
    bar->buttonCancel->addAction(platform::ControlEvent::TouchUpInside, [weakBar](platform::Control&) {
        if (auto self = weakBar.lock()) self->transactionCanceled();
    });

    bar->buttonAccept = std::make_shared<platform::Button>(platform::Button::Type::System,
                                                           Rect(width / 2 + 5, 33.33, width / 2 - 23.67, 50));
    bar->buttonAccept->setTitle(std::string(words.accept));
    bar->buttonAccept->setTitleColor(Color::white());
    // The disabled colour has its own state because the screen opens with this button disabled;
    // the normal white title returns once a row has been chosen.
    bar->buttonAccept->setTitleColor(Color::rgba(0.87, 0.93, 0.96), platform::ControlState::kDisabled);
    bar->buttonAccept->setBackgroundColor(Color::rgba(0.08, 0.42, 0.74));
    bar->buttonAccept->addAction(platform::ControlEvent::TouchUpInside, [weakBar](platform::Control&) {
        if (auto self = weakBar.lock()) self->transactionAccepted();
    });

    bar->addSubview(bar->buttonCancel);
    bar->addSubview(bar->buttonAccept);
    if (isPad()) bar->setViewConstraint();
    return bar;
}

// The bar decides nothing itself. Both buttons end in the delegate's onButtonSelected, where the
// screen checks whether a row is selected, and a press does nothing when there is no delegate.
void SelectButtonsView::transactionAccepted() {
    if (auto target = delegate()) target->onButtonSelected(true);
}

void SelectButtonsView::transactionCanceled() {
    if (auto target = delegate()) target->onButtonSelected(false);
}

// Works out the same margins and gap as initWithFrame, but from the current bounds, so it has to
// run again after the bar's frame changes. The buttons keep their height and are centred: in a bar
// 116.67 high, a button of 50 starts at about 33.33.
void SelectButtonsView::setViewConstraint() {
    const double width = bounds().width();
    const double height = buttonAccept->frame().height();
    const double top = (bounds().height() - height) / 2;
    buttonCancel->setFrame(Rect(kSideMargin, top, width / 2 - 5 - kSideMargin, height));
    buttonAccept->setFrame(Rect(width / 2 + 5, top, width - kSideMargin - (width / 2 + 5), height));
}

// --- The screen ------------------------------------------------------------------------------

AuthenticatorSelectorViewController::AuthenticatorSelectorViewController()
    : platform::ViewController("AuthenticatorSelectorViewController") {}

AuthenticatorSelectorViewController::~AuthenticatorSelectorViewController() = default;

bool AuthenticatorSelectorViewController::answersNobody() const {
    // The question is asked inside a scope for this screen's own operation. Without it the answer
    // would concern whatever operation the calling thread is working on, such as the one about to
    // present a new screen.
    ZOR_FIDO_OperationScope scope(operation_);
    return !ZOR_FIDO_ReturnCallback::sharedObject().isCurrent();
}

bool AuthenticatorSelectorViewController::isKorean() {
    auto languages = platform::Device::current().preferredLanguages();
    // Only the first preferred language counts, and it must be exactly "ko" or "ko-KR". Korean in
    // second place, another regional tag or an empty list gives the English texts.
    return !languages.empty() && (languages.front() == "ko" || languages.front() == "ko-KR");
}

void AuthenticatorSelectorViewController::viewDidLoad() {
    // shared_from_this requires the screen to be owned by a std::shared_ptr, as
    // presentAuthenticatorSelector makes it.
    auto self = std::dynamic_pointer_cast<AuthenticatorSelectorViewController>(shared_from_this());
    const Rect frame = platform::Screen::main().applicationFrame();
    const double width = frame.width();
    const double height = frame.height();
    const Texts& words = texts();

    // These names start as built-in texts and are read again each time a row is built, so
    // initializeCustomView can replace them later without touching the cells.
    textFingerPrint = words.fingerprint;
    textFace = words.face;
    textPincode = words.pin;
    textVoice = words.voice;
    textFaceAndVoice = words.faceAndVoice;
    // The row height follows from what cellForRow places in it: the icon takes 15 + 52 + 15 = 82
    // and the round mark 26 + 30 + 26 = 82. Change them together to keep both centred.
    cellRowHeight = 82;
    // -1 means that no row is chosen. No row index equals it, so no mark is drawn as checked, and
    // onButtonSelected refuses to accept while it stands.
    selectedIndex = -1;
    view()->setBackgroundColor(Color::white());

    authenticatorSelectView = std::make_shared<platform::TableView>(
        Rect(frame.x(), frame.y() + kTitleHeight, width, height - kListHeightInset), platform::TableView::Style::Plain);
    authenticatorSelectView->setAutoresizingMask(platform::Autoresizing::kFlexibleWidth |
                                                 platform::Autoresizing::kFlexibleHeight);
    authenticatorSelectView->setDataSource(self);
    authenticatorSelectView->setTableDelegate(self);
    authenticatorSelectView->rowHeight = cellRowHeight;
    authenticatorSelectView->separatorStyle = platform::TableView::SeparatorStyle::None;

    titleView = std::make_shared<platform::View>(Rect(0, frame.y(), width, kTitleHeight));
    titleView->setBackgroundColor(Color::rgba(0.08, 0.39, 0.75));
    titleLabel = std::make_shared<platform::Label>(Rect(kSideMargin, 0, width - 2 * kSideMargin, kTitleHeight));
    titleLabel->setBackgroundColor(Color::clear());
    titleLabel->textAlignment = platform::TextAlignment::Left;
    titleLabel->font = platform::Font::boldSystemFont(22.67);
    titleLabel->textColor = Color::rgba(0.98, 0.98, 0.98);
    titleLabel->setText(words.title);
    titleView->addSubview(titleLabel);

    view()->addSubview(titleView);
    view()->addSubview(authenticatorSelectView);
    authenticatorSelectView->reloadData();

    // The bar starts where the list ends. With a frame 800 high at y = 0, the list covers 63.33 to
    // 683.33 and the bar 683.33 to 800.
    buttonsView = SelectButtonsView::initWithFrame(
        Rect(0, frame.y() + kTitleHeight + height - kListHeightInset, width, kButtonBarHeight));
    buttonsView->setDelegate(self);
    view()->addSubview(buttonsView);

    // The observers capture a weak pointer, because a strong one would keep the screen alive for
    // as long as the notification centre held the closure. A notification that arrives after the
    // screen has gone finds nothing to lock and does nothing.
    std::weak_ptr<AuthenticatorSelectorViewController> weakSelf = self;
    std::weak_ptr<void> owner = self;
    auto& center = platform::NotificationCenter::defaultCenter();
    center.addObserver(platform::kAppDidEnterBackground, owner, [weakSelf](const platform::Notification& note) {
        if (auto screen = weakSelf.lock()) screen->didEnterBackground(&note);
    });
    center.addObserver(platform::kAppDidBecomeActive, owner, [weakSelf](const platform::Notification& note) {
        if (auto screen = weakSelf.lock()) screen->didBecomeActive(&note);
    });

    // This has to follow the building of the views, since the overrides are written straight into
    // the title, the list and the buttons. The accept button is disabled afterwards and stays so
    // until didSelectRow enables it.
    initializeCustomView();
    buttonsView->buttonAccept->setEnabled(false);

    if (isPad()) setViewConstraint();
}

void AuthenticatorSelectorViewController::viewDidLayoutSubviews() {
    // cellForRow takes widths from the table and the cell at the moment a row is built, so the
    // rows are built again after a layout pass on a tablet. The pointer check covers a pass that
    // comes before viewDidLoad has made the list.
    if (isPad() && authenticatorSelectView) authenticatorSelectView->reloadData();
}

// Places the parts by the view's own bounds instead of the application frame that viewDidLoad
// used. The order matters: the list is hung on the title's new lower edge, and the bar needs its
// new frame before it arranges its buttons by its width.
void AuthenticatorSelectorViewController::setViewConstraint() {
    const Rect bounds = view()->bounds();
    const double titleHeight = titleView->frame().height();
    titleView->setFrame(Rect(0, bounds.y() + 20, bounds.width(), titleHeight));
    authenticatorSelectView->setFrame(
        Rect(0, titleView->frame().maxY(), bounds.width(), authenticatorSelectView->frame().height()));
    const double barHeight = buttonsView->frame().height();
    buttonsView->setFrame(Rect(0, bounds.maxY() - barHeight, bounds.width(), barHeight));
    buttonsView->setViewConstraint();
}

// The colour is written as hexadecimal text with the alpha byte first, such as "0xFF1464BF". Six
// digits alone, "1464BF", scan to 0x001464BF with an alpha byte of 0, so the alpha digits must be
// written out.
std::optional<Color> AuthenticatorSelectorViewController::getCustomizedColor(const platform::Json& properties,
                                                                             const std::string& key) {
    if (!properties.is_object()) return std::nullopt;
    auto text = textValue(properties, key.c_str());
    if (!text) return std::nullopt;
    auto argb = scanHex(*text);
    if (!argb) return std::nullopt;
    return Color::fromARGB(*argb);
}

void AuthenticatorSelectorViewController::initializeCustomView() {
    auto properties = loadPropertyList();
    if (!properties) return;
    const platform::Json& p = *properties;

    // Each key stands alone: one that is missing or unusable leaves its built-in value, and the
    // others still apply.
    if (auto text = textValue(p, "titleText")) titleLabel->setText(*text);
    if (auto color = getCustomizedColor(p, "titleTextColor")) titleLabel->textColor = *color;
    if (auto color = getCustomizedColor(p, "titleBgColor")) titleView->setBackgroundColor(*color);

    if (auto text = textValue(p, "fingerprintText")) textFingerPrint = *text;
    if (auto text = textValue(p, "faceText")) textFace = *text;
    if (auto text = textValue(p, "voiceText")) textVoice = *text;
    if (auto text = textValue(p, "faceVoiceText")) textFaceAndVoice = *text;
    if (auto text = textValue(p, "pinText")) textPincode = *text;

    if (auto text = textValue(p, "acceptButtonText")) buttonsView->buttonAccept->setTitle(*text);
    if (auto text = textValue(p, "cancelButtonText")) buttonsView->buttonCancel->setTitle(*text);

    // The setters take an optional and ignore an empty one, so the result of the lookup can be
    // handed on without a check here.
    setAcceptButtonNormalTextColor(getCustomizedColor(p, "acceptButtonNormalTextColor"));
    setAcceptButtonPressedTextColor(getCustomizedColor(p, "acceptButtonPressedTextColor"));
    setAcceptButtonDisabledTextColor(getCustomizedColor(p, "acceptButtonDisabledTextColor"));
    setAcceptButtonBgColor(getCustomizedColor(p, "acceptButtonBgColor"));
    setAcceptButtonBorderColor(getCustomizedColor(p, "acceptButtonBorderColor"));
    setCancelButtonNormalTextColor(getCustomizedColor(p, "cancelButtonNormalTextColor"));
    setCancelButtonPressedTextColor(getCustomizedColor(p, "cancelButtonPressedTextColor"));
    setCancelButtonBgColor(getCustomizedColor(p, "cancelButtonBgColor"));
    setCancelButtonBorderColor(getCustomizedColor(p, "cancelButtonBorderColor"));

    if (auto color = getCustomizedColor(p, "selectedRadioButtonColor")) checkedButtonColor = *color;
    if (auto color = getCustomizedColor(p, "unselectedRadioButtonColor")) uncheckedButtonColor = *color;

    // The rows were made with the built-in names and colours; the platform builds cells when
    // the list is first laid out, after the overrides, so they show from the start.
    authenticatorSelectView->reloadData();
}

void AuthenticatorSelectorViewController::setAcceptButtonNormalTextColor(std::optional<Color> color) {
    if (color) buttonsView->buttonAccept->setTitleColor(*color, platform::ControlState::kNormal);
}

void AuthenticatorSelectorViewController::setAcceptButtonPressedTextColor(std::optional<Color> color) {
    if (color) buttonsView->buttonAccept->setTitleColor(*color, platform::ControlState::kHighlighted);
}

void AuthenticatorSelectorViewController::setAcceptButtonDisabledTextColor(std::optional<Color> color) {
    if (color) buttonsView->buttonAccept->setTitleColor(*color, platform::ControlState::kDisabled);
}

void AuthenticatorSelectorViewController::setAcceptButtonBgColor(std::optional<Color> color) {
    if (!color) return;
    // The colour is kept as well as applied, because didSelectRow sets the background again when
    // it enables the button. Without the stored copy the first tap on a row would replace the
    // custom colour with the built-in blue.
    acceptedBackgroundColor = *color;
    buttonsView->buttonAccept->setBackgroundColor(*color);
}

void AuthenticatorSelectorViewController::setAcceptButtonBorderColor(std::optional<Color> color) {
    if (!color) return;
    buttonsView->buttonAccept->layer().borderColor = *color;
    // The accept button is made without a border width, so the colour alone is not enough and the
    // width is set with it. The cancel button's border likewise goes from 1 to 2 when its colour
    // is customised.
    buttonsView->buttonAccept->layer().borderWidth = 2;
}

void AuthenticatorSelectorViewController::setCancelButtonNormalTextColor(std::optional<Color> color) {
    if (color) buttonsView->buttonCancel->setTitleColor(*color, platform::ControlState::kNormal);
}

void AuthenticatorSelectorViewController::setCancelButtonPressedTextColor(std::optional<Color> color) {
    if (color) buttonsView->buttonCancel->setTitleColor(*color, platform::ControlState::kHighlighted);
}

void AuthenticatorSelectorViewController::setCancelButtonBgColor(std::optional<Color> color) {
    if (color) buttonsView->buttonCancel->setBackgroundColor(*color);
}

void AuthenticatorSelectorViewController::setCancelButtonBorderColor(std::optional<Color> color) {
    if (!color) return;
    buttonsView->buttonCancel->layer().borderColor = *color;
    buttonsView->buttonCancel->layer().borderWidth = 2;
}

// --- Rows ----------------------------------------------------------------------------------

size_t AuthenticatorSelectorViewController::numberOfRows(platform::TableView&, size_t) {
    // The rows must be in place before the list is loaded, so presentAuthenticatorSelector assigns
    // them before it presents the screen.
    return authenticatorInfoList.size();
}

// A row stands for a group whose authenticators are used together, so their names are joined, for
// example "Fingerprint + PIN". The names come from the members rather than from the text tables,
// which lets the property list's overrides show.
std::string AuthenticatorSelectorViewController::rowName(const AuthenticatorRow& row) const {
    std::string name;
    bool first = true;
    for (const auto& [aaid, info] : row) {
        if (!first) name += " + ";
        first = false;
        switch (iconKind(aaid)) {
            case AuthenticatorIconProvider::kFingerprint:
                name += textFingerPrint;
                break;
            case AuthenticatorIconProvider::kFace:
                name += textFace;
                break;
            case AuthenticatorIconProvider::kVoice:
                name += textVoice;
                break;
            case AuthenticatorIconProvider::kFaceAndVoice:
                name += textFaceAndVoice;
                break;
            case AuthenticatorIconProvider::kPincode:
                name += textPincode;
                break;
            default:
                break;
        }
    }
    return name;
}

// The result can be shorter than the row, or empty, since authenticators without a known kind or
// without icon data are left out. mergeIcon turns an empty list into no image.
std::vector<std::string> AuthenticatorSelectorViewController::rowIcons(const AuthenticatorRow& row) const {
    std::vector<std::string> icons;
    for (const auto& entry : row) {
        const int kind = iconKind(entry.first);
        if (kind < 0) continue;
        if (auto icon = AuthenticatorIconProvider::getIconResourceData(kind)) icons.push_back(*icon);
    }
    return icons;
}

std::shared_ptr<platform::TableViewCell> AuthenticatorSelectorViewController::cellForRow(
    platform::TableView& table, platform::IndexPath indexPath) {
    auto cell = std::make_shared<platform::TableViewCell>(platform::TableViewCell::Style::Default, kReuseIdentifier);
    // An index past the end gets a bare cell instead of reading outside the list.
    if (indexPath.row >= authenticatorInfoList.size()) return cell;
    const AuthenticatorRow& row = authenticatorInfoList[indexPath.row];
    auto merged = mergeIcon(rowIcons(row), kIconHeight);
    auto content = cell->contentView();

    auto mark = std::make_shared<platform::View>(Rect(kSideMargin, 26, 30, 30));
    mark->setClipsToBounds(true);
    mark->layer().cornerRadius = 15;
    // The mark is settled when the cell is built. A change of selectedIndex shows only after the
    // list has been reloaded, which is why didSelectRow ends with a reload.
    if (static_cast<int64_t>(indexPath.row) == selectedIndex) {
        mark->layer().borderColor = checkedButtonColor.value_or(Color::rgba(0.06, 0.44, 0.82));
        mark->layer().borderWidth = 2;
        auto dot = std::make_shared<platform::View>(Rect(5, 5, 20, 20));
        dot->layer().cornerRadius = 10;
        dot->setBackgroundColor(checkedButtonColor.value_or(Color::rgba(0.08, 0.40, 0.75)));
        mark->addSubview(dot);
    } else {
        mark->layer().borderColor = uncheckedButtonColor.value_or(Color::rgba(0.76, 0.76, 0.76));
        mark->layer().borderWidth = 1.5;
    }

    // The icon is set off from the mark: the mark ends at 18.67 + 30 = 48.67, the icon runs from
    // 30 + 29.34 = 59.34 to 111.34, and the name starts at 126.67.
    auto icon =
        std::make_shared<platform::ImageView>(Rect(mark->frame().width() + 29.34, 15, kIconHeight, kIconHeight));
    icon->setBackgroundColor(Color::clear());
    icon->layer().cornerRadius = 8;
    icon->setClipsToBounds(true);
    icon->setImage(merged);

    const double contentWidth = content->bounds().width();
    auto name = std::make_shared<platform::Label>(Rect(126.67, 15, contentWidth - 100.67, kIconHeight));
    name->font = platform::Font::boldSystemFont(17.33);
    name->textColor = Color::black();
    name->setText(rowName(row));

    auto line = std::make_shared<platform::View>(
        Rect(kSideMargin, cellRowHeight - 1, table.bounds().width() - 2 * kSideMargin, 1));
    line->layer().borderWidth = 1;
    line->layer().borderColor = Color::rgba(0.85, 0.85, 0.85);

    content->addSubview(mark);
    content->addSubview(icon);
    content->addSubview(name);
    content->addSubview(line);
    return cell;
}

void AuthenticatorSelectorViewController::didSelectRow(platform::TableView&, platform::IndexPath indexPath) {
    auto accept = buttonsView->buttonAccept;
    // This happens on the first tap only. From then on a row remains selected, so the button stays
    // enabled and later taps just move the mark.
    if (!accept->isEnabled()) {
        accept->setEnabled(true);
        accept->setBackgroundColor(acceptedBackgroundColor.value_or(Color::rgba(0.01, 0.46, 0.82)));
    }
    selectedIndex = static_cast<int64_t>(indexPath.row);
    authenticatorSelectView->reloadData();
}

std::shared_ptr<platform::Image> AuthenticatorSelectorViewController::mergeIcon(
    const std::optional<std::vector<std::string>>& icons, double height) {
    if (!icons || icons->empty()) return nullptr;
    auto decode = [](const std::string& text) -> std::shared_ptr<platform::Image> {
        auto bytes = platform::base64Decode(text);
        return bytes ? platform::Image::fromData(*bytes) : nullptr;
    };
    // A single icon is returned at its own size and the image view fits it in. Only groups with
    // several icons are drawn into a new square.
    if (icons->size() == 1) return decode(icons->front());
    const double count = static_cast<double>(icons->size());
    // The icons overlap along the diagonal. With two icons and a height of 52, each side is 52 / 2
    // + 12 = 38 and the step is 38 - 26 = 12, so the second covers 12 to 50 and stays within the
    // square.
    const double side = height / count + 12;
    std::vector<platform::Image::Drawing> drawings;
    for (size_t k = 0; k < icons->size(); ++k) {
        auto image = decode((*icons)[k]);
        // An icon that cannot be decoded is left out, but its place is kept, because the offset
        // depends on the position in the list and not on the number drawn.
        if (!image) continue;
        const double offset = static_cast<double>(k) * (side - 26);
        drawings.push_back({image, std::nullopt, Rect(offset, offset, side, side)});
    }
    return platform::Image::drawn(platform::Size{height, height}, platform::Screen::main().scale(),
                                  std::move(drawings));
}

// --- Finishing -------------------------------------------------------------------------------

void AuthenticatorSelectorViewController::onButtonSelected(bool accepted) {
    // Presses after the first answer are dropped, for instance a second tap while the dismissal is
    // still being animated. A delegate that has gone away also makes a press do nothing.
    if (!delegate() || answered_) return;
    std::weak_ptr<ZOR_FIDO_AuthenticatorSelectorDelegate> target = delegate_;
    // This test comes before answered_ is set, so accepting without a selection leaves the screen
    // open and still able to answer.
    if (accepted && selectedIndex < 0) return;
    // Set before the dismissal starts, because viewDidDisappear runs as part of it and would
    // otherwise send a cancel on top of this answer.
    answered_ = true;
    if (accepted) {
        const int64_t index = selectedIndex;
        char line[48];
        std::snprintf(line, sizeof line, "selected : %ld", static_cast<long>(index));
        logFido(line);
        // The delegate is called once the dismissal has completed, so whatever it does next does
        // not meet this screen still on its way out. The index is copied and the delegate held
        // weakly, so the closure depends on neither the screen nor the operation staying alive.
        dismiss(true, [target, index] {
            if (auto d = target.lock()) d->onAuthenticatorSelectCompleted(true, index);
        });
    } else {
        dismiss(true, [target] {
            // The 0 is not a choice: row 0 is a valid index too, so the receiver has to look at
            // the flag first.
            if (auto d = target.lock()) d->onAuthenticatorSelectCompleted(false, 0);
        });
    }
}

void AuthenticatorSelectorViewController::viewDidDisappear(bool animated) {
    platform::ViewController::viewDidDisappear(animated);
    // Anything but the screen's own buttons took it away: the waiting operation hears a
    // cancel instead of keeping the client busy for ever.
    if (answered_ || !isBeingDismissed()) return;
    answered_ = true;
    logFido("AuthenticatorSelector dismissed without a choice");
    if (auto target = delegate()) target->onAuthenticatorSelectCompleted(false, 0);
}

// Hides the list and the buttons while the app is in the background and leaves the title bar
// visible. didBecomeActive shows them again; the selection is not touched, so the user continues
// where they left off.
void AuthenticatorSelectorViewController::didEnterBackground(const platform::Notification* notification) {
    if (!notification) return;
    if (authenticatorSelectView) authenticatorSelectView->setHidden(true);
    if (buttonsView) buttonsView->setHidden(true);
}

void AuthenticatorSelectorViewController::didBecomeActive(const platform::Notification* notification) {
    if (!notification) return;
    if (authenticatorSelectView) authenticatorSelectView->setHidden(false);
    if (buttonsView) buttonsView->setHidden(false);
}

void AuthenticationViewController::viewDidLoad() {
    // The cover takes the size the view has at load time and is given no resizing mask here.
    auto cover = std::make_shared<platform::View>(view()->bounds());
    cover->setBackgroundColor(Color::black());
    view()->addSubview(cover);
}

// --- Presenting ------------------------------------------------------------------------------

std::vector<AuthenticatorRow> authenticatorRows(const MatchedAuthenticatorsList& groups) {
    std::vector<AuthenticatorRow> rows;
    // A row is added for each group, even for a null one, so that a row's index is also its
    // group's index. The delegate receives that index, and skipping a group would make later rows
    // point at the wrong one.
    for (const auto& group : groups) {
        AuthenticatorRow row;
        if (group) {
            for (const auto& info : group->getAuthenticatorInfoSet()) {
                // Rows are keyed by AAID, so authenticators with the same AAID share one entry and
                // the last one stays. Those without an AAID all fall under the empty key.
                if (info) row[info->aaid().value_or("")] = info;
            }
        }
        rows.push_back(std::move(row));
    }
    return rows;
}

std::shared_ptr<AuthenticatorSelectorViewController> presentAuthenticatorSelector(
    const MatchedAuthenticatorsList& groups, std::weak_ptr<ZOR_FIDO_AuthenticatorSelectorDelegate> delegate) {
    std::vector<AuthenticatorRow> rows = authenticatorRows(groups);
    // Read on the calling thread, before the work moves to the main queue, and stored in the
    // screen so that answersNobody can later tell whether its operation is still the current one.
    const uint64_t operation = ZOR_FIDO_OperationScope::current();
    std::shared_ptr<AuthenticatorSelectorViewController> screen;
    bool shown = false;
    // A screen still going away (the one of an operation given up a moment ago) is no place to
    // present on: what is presented there goes with it, and the operation would wait on a screen
    // nobody sees. Its dismissal ends in a main-queue turn already queued, so the next turn finds
    // it gone.
    constexpr int kTurnsForADismissal = 50;
    bool settling = true;
    for (int turn = 0; settling && turn < kTurnsForADismissal; ++turn) {
        // Each round is a separate turn of the main queue, which gives a dismissal under way the
        // chance to finish in between. The topmost controller is looked up afresh every time,
        // because it may have changed since the last round.
        platform::MainQueue::shared().sync([&] {
            auto window = platform::Application::shared().keyWindow();
            std::shared_ptr<platform::ViewController> top = window ? window->rootViewController() : nullptr;
            while (top && top->presentedViewController()) top = top->presentedViewController();
            // The screen of an operation given up a moment ago, whose worker has not looked yet:
            // put up on it, this one would go with it when that worker takes its screen away.
            // It goes now, and this one goes up where it was.
            if (auto given = std::dynamic_pointer_cast<AuthenticatorSelectorViewController>(top);
                given && !given->isBeingDismissed() && given->answersNobody()) {
                given->dismiss(true);
            }
            // This is read after the dismissal above, so a screen that was just sent away also
            // counts as settling and leads to another round. Without a window or root controller
            // the loop ends at once and nothing is shown.
            settling = top && top->isBeingDismissed();
            if (!top || settling) return;
            screen = std::make_shared<AuthenticatorSelectorViewController>();
            screen->setDelegate(delegate);
            screen->setOperation(operation);
            // Delegate, operation and rows go in before present, since presenting loads the view
            // and the list then asks for its rows.
            screen->authenticatorInfoList = rows;
            top->present(screen, true);
            // Presenting can fail without an error, so success is judged by whether the screen now
            // has a presenting controller. The result decides whether the delegate hears a cancel
            // below.
            shown = screen->presentingViewController() != nullptr;
        });
    }
    if (!shown) {
        // Nobody can choose: the operation hears a cancel rather than waiting for ever.
        logFido("AuthenticatorSelector cannot be presented");
        // The cancel is delivered on the calling thread before this function returns, so the
        // delegate must be ready for an answer before the caller has received the screen pointer.
        if (auto target = delegate.lock()) target->onAuthenticatorSelectCompleted(false, 0);
    }
    return screen;
}

namespace {

// How long a take-away waits before it looks again whether its screen is still covered.
constexpr double kCoveredTakeAwayRetrySeconds = 0.5;

// Must run on the main queue, as it reads and changes what is presented. Calling it again does no
// harm: a screen that is gone or already going is left alone.
void takeAwayOnMain(const std::shared_ptr<AuthenticatorSelectorViewController>& screen) {
    if (!screen->presentingViewController() || screen->isBeingDismissed()) return;
    // Asked of a controller that presents another, a dismissal takes that other one and leaves
    // this one up. What covers the screen is someone else's: the screen goes once it has gone.
    if (screen->presentedViewController()) {
        // The closure holds the screen strongly, so it stays alive until the next look, and the
        // look is repeated every half second while something covers it. The checks at the top end
        // the repetition once the screen has gone by another way.
        platform::MainQueue::shared().asyncAfter(kCoveredTakeAwayRetrySeconds,
                                                 [screen] { takeAwayOnMain(screen); });
        return;
    }
    screen->dismiss(true);
}

}  // namespace

void takeAwayAuthenticatorSelector(const std::shared_ptr<AuthenticatorSelectorViewController>& screen) {
    if (!screen) return;
    // The caller does not wait for the dismissal. Whether the screen is still up is checked when
    // the turn runs and not here, so a button press that dismisses it in the meantime is no
    // problem.
    platform::MainQueue::shared().async([screen] { takeAwayOnMain(screen); });
}

}  // namespace fidoclient
