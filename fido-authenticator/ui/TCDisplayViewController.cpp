/*
 * Shows a transaction for confirmation, takes one Cancel or Accept press and passes the answer on
 * before leaving. The controller builds the view in viewDidLoad, hands it the stored content and
 * registers itself as the view's delegate, so the content has to be set on the controller
 * beforehand. A press travels from the button to the view, then to the controller's
 * onButtonSelected, then to the controller's own delegate. The references back along that path are
 * weak, so a button never keeps its screen alive. Texts and colours start from built-in defaults,
 * which entries of a bundled resource can replace.
 */
#include "fido-authenticator/ui/TCDisplayViewController.h"

#include <cctype>

#include "platform/foundation/Bundle.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/MainQueue.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/Url.h"
#include "platform/ui/Device.h"
#include "platform/ui/Font.h"
#include "platform/ui/Image.h"

namespace fidoasm {

using platform::Color;
using platform::Rect;

namespace {

const Color kButtonBlue = Color::rgba(0.01, 0.46, 0.82, 1);

// Accepts hex digits in either case, with or without a 0x prefix, and gives none for empty text, a
// stray character or a value above 32 bits. "0xFF0000FF" gives 0xFF0000FF. A bare "0x" is too
// short to count as a prefix, so its x is read as a digit and rejected.
std::optional<uint32_t> scanHex(const std::string& text) {
    size_t at = 0;
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) at = 2;
    if (at == text.size()) return std::nullopt;
    uint64_t value = 0;
    for (; at < text.size(); ++at) {
        const unsigned char c = static_cast<unsigned char>(text[at]);
        if (!std::isxdigit(c)) return std::nullopt;
        value = value * 16 + static_cast<uint64_t>(std::isdigit(c) ? c - '0' : std::tolower(c) - 'a' + 10);
        // Testing after each digit keeps the 64-bit value from wrapping however long the text is:
        // "100000000" reaches 0x100000000 at its ninth digit and is refused, while leading zeros
        // do no harm.
        if (value > 0xFFFFFFFFull) return std::nullopt;
    }
    return static_cast<uint32_t>(value);
}

// A missing key and a value of another type both give none, so a number in the resource is ignored
// instead of raising an error in get.
std::optional<std::string> tcTextValue(const platform::Json& items, const char* key) {
    auto it = items.find(key);
    if (it == items.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

}  // namespace

// The match is exact: "ko-US" first, or Korean in second place, gives English. The emptiness test
// has to come before front(), which needs at least one element.
bool fidoScreensUseKorean() {
    auto languages = platform::Device::current().preferredLanguages();
    return !languages.empty() && (languages.front() == "ko" || languages.front() == "ko-KR");
}

// ---- the view ------------------------------------------------------------------------------

ZOR_FIDO_TCDisplayView::ContentKind ZOR_FIDO_TCDisplayView::contentKind(const Bytes& data) {
    // The image test comes first, so bytes that decode as an image are never treated as text.
    // Empty text is excluded explicitly because an empty string would otherwise pass as valid
    // UTF-8.
    if (platform::Image::fromData(data)) return ContentKind::Image;
    const std::string text = platform::textOf(data);
    if (!text.empty() && platform::isValidUtf8(text)) return ContentKind::Text;
    return ContentKind::Unrenderable;
}

// Building is a separate step because build() calls shared_from_this, which works only once a
// shared_ptr owns the view. A view made directly through the constructor has no subviews.
std::shared_ptr<ZOR_FIDO_TCDisplayView> ZOR_FIDO_TCDisplayView::initWithFrame(Rect frame) {
    auto view = std::make_shared<ZOR_FIDO_TCDisplayView>(frame);
    view->build();
    return view;
}

void ZOR_FIDO_TCDisplayView::build() {
    const double w = frame().width();
    const double h = frame().height();
    const double y = frame().y();
    const bool korean = fidoScreensUseKorean();

    titleView = std::make_shared<platform::View>(Rect(0, 0, w, 63.33));
    titleView->setBackgroundColor(Color::rgba(0.08, 0.39, 0.75, 1));
    titleLabel = std::make_shared<platform::Label>(Rect(18.67, 0, w - 37.34, 63.33));
    titleLabel->setBackgroundColor(Color::clear());
    titleLabel->textAlignment = platform::TextAlignment::Left;
    titleLabel->font = platform::Font::boldSystemFont(22.67);
    titleLabel->textColor = Color::rgba(0.98, 0.98, 0.98, 1);
    titleLabel->setText(korean ? "내용확인" : "Transaction Confirmation");
    titleView->addSubview(titleLabel);
    addSubview(titleView);

    // The view owns its buttons and the buttons own these actions, so a strong pointer here would
    // form a cycle and the view would never be released.
    std::weak_ptr<ZOR_FIDO_TCDisplayView> weak =
        std::static_pointer_cast<ZOR_FIDO_TCDisplayView>(shared_from_this());
    // Both buttons are w / 2 - 23.67 wide, which leaves 18.67 at each side and a gap of 10. With w
    // = 375, Cancel runs from 18.67 to 182.5 and Accept from 192.5 to 356.33.
    cancelButton = std::make_shared<platform::Button>(platform::Button::Type::System,
                                                      Rect(18.67, h - (y + 66.66), w / 2 - 23.67, 50));
    cancelButton->setTitle(std::string(korean ? "취소" : "Cancel"));
    cancelButton->setTitleColor(kButtonBlue);
    cancelButton->layer().borderColor = kButtonBlue;
    cancelButton->layer().borderWidth = 1;
    cancelButton->addAction(platform::ControlEvent::TouchUpInside, [weak](platform::Control& sender) {
        if (auto view = weak.lock()) view->transactionCanceled(&sender);
    });
    addSubview(cancelButton);

    acceptButton = std::make_shared<platform::Button>(platform::Button::Type::System,
                                                      Rect(w / 2 + 5, h - (y + 66.66), w / 2 - 23.67, 50));
    acceptButton->setTitle(std::string(korean ? "확인" : "Accept"));
    acceptButton->setTitleColor(Color::white());
    acceptButton->setBackgroundColor(kButtonBlue);
    acceptButton->addAction(platform::ControlEvent::TouchUpInside, [weak](platform::Control& sender) {
        if (auto view = weak.lock()) view->transactionAccepted(&sender);
    });
    addSubview(acceptButton);

    // Has to stay last: it writes to the title bar, the label and both buttons without null
    // checks, and its values must override the defaults set above.
    applyCustomisation();
}

void ZOR_FIDO_TCDisplayView::setTransactionData(const Bytes& data) {
    const double w = frame().width();
    const double h = frame().height();
    const double y = frame().y();
    // The content sits between title bar and buttons with 18.6 free on both sides. With h = 647
    // and y = 20 it starts at 81.93 and is 459.81 high, ending at 541.74, while the buttons start
    // at 560.34.
    const Rect area(18.67, 81.93, w - 37.34, h - (y + 66.66) - 63.33 - 37.2);
    switch (contentKind(data)) {
        case ContentKind::Image:
            contentImage = std::make_shared<platform::ImageView>(platform::Image::fromData(data));
            contentImage->setFrame(area);
            contentImage->setContentMode(platform::ContentMode::ScaleToFill);
            addSubview(contentImage);
            break;
        case ContentKind::Text:
            contentLabel = std::make_shared<platform::Label>(area);
            contentLabel->setText(platform::textOf(data));
            // Zero lifts the line limit, as in UIKit, so longer text can wrap within the area.
            contentLabel->numberOfLines = 0;
            contentLabel->textAlignment = platform::TextAlignment::Left;
            contentLabel->setUserInteractionEnabled(false);
            addSubview(contentLabel);
            break;
        case ContentKind::Unrenderable: break;
    }
}

// Needs both a sender and a live delegate; otherwise the press is dropped. The view keeps no
// record of presses, so ignoring a second one is left to the controller.
void ZOR_FIDO_TCDisplayView::transactionAccepted(platform::Control* sender) {
    auto target = delegate_.lock();
    if (sender && target) target->onButtonSelected(true);
}

void ZOR_FIDO_TCDisplayView::transactionCanceled(platform::Control* sender) {
    auto target = delegate_.lock();
    if (sender && target) target->onButtonSelected(false);
}

// Gives none when the resource is absent, unreadable, does not parse or has no entries;
// applyCustomisation then keeps every default.
std::optional<platform::Json> ZOR_FIDO_TCDisplayView::getCustomViewItems() {
    auto path = platform::Bundle::main().pathForResource("custom_transaction_confirmation", "plist");
    if (!path) return std::nullopt;
    auto bytes = platform::fs::readFile(*path);
    if (!bytes) return std::nullopt;
    auto items = platform::json::parseObject(platform::textOf(*bytes));
    if (!items || items->empty()) return std::nullopt;
    return items;
}

// Passes on the scanned number without filling in missing digits: "FF0000" becomes 0x00FF0000 with
// a zero top byte, so a colour needs all eight digits to carry its own alpha.
std::optional<Color> ZOR_FIDO_TCDisplayView::getCustomizedColor(const platform::Json& items, const std::string& key) {
    if (!items.is_object()) return std::nullopt;
    auto text = tcTextValue(items, key.c_str());
    if (!text) return std::nullopt;
    auto argb = scanHex(*text);
    if (!argb) return std::nullopt;
    return Color::fromARGB(*argb);
}

// Each entry is optional and replaces just its own default. The keys are matched letter for
// letter, so their spelling here is part of the resource's format and must not be changed on one
// side alone.
void ZOR_FIDO_TCDisplayView::applyCustomisation() {
    auto loaded = getCustomViewItems();
    if (!loaded) return;
    const platform::Json& items = *loaded;
    if (auto text = tcTextValue(items, "transcationConfirmationTitleString")) titleLabel->setText(*text);
    if (auto text = tcTextValue(items, "transcationConfirmationAcceptString")) acceptButton->setTitle(*text);
    if (auto text = tcTextValue(items, "transcationConfirmationCancelString")) cancelButton->setTitle(*text);
    if (auto color = getCustomizedColor(items, "transactionConfirmationBgColor")) setBackgroundColor(*color);
    if (auto color = getCustomizedColor(items, "transcationConfirmationTitleStringColor")) titleLabel->textColor = *color;
    if (auto color = getCustomizedColor(items, "transactionConfirmationTitleBgColor")) titleView->setBackgroundColor(*color);
    if (auto color = getCustomizedColor(items, "transcationConfirmationAcceptStringColor")) acceptButton->setTitleColor(*color);
    // A background colour also recolours the border, so the button looks uniform. The border entry
    // is applied afterwards because it must win when both are present; it also sets the width to
    // 1.5.
    if (auto color = getCustomizedColor(items, "transactionConfirmationAcceptBgColor")) {
        acceptButton->setBackgroundColor(*color);
        acceptButton->layer().borderColor = *color;
    }
    if (auto color = getCustomizedColor(items, "transactionConfrimationAcceptBorderColor")) {
        acceptButton->layer().borderColor = *color;
        acceptButton->layer().borderWidth = 1.5;
    }
    if (auto color = getCustomizedColor(items, "transcationConfirmationCancelStringColor")) cancelButton->setTitleColor(*color);
    if (auto color = getCustomizedColor(items, "transactionConfirmationCancelBgColor")) {
        cancelButton->setBackgroundColor(*color);
        cancelButton->layer().borderColor = *color;
    }
    if (auto color = getCustomizedColor(items, "transactionConfirmationCancelBorderColor")) {
        cancelButton->layer().borderColor = *color;
        cancelButton->layer().borderWidth = 1.5;
    }
}

// ---- the controller ------------------------------------------------------------------------

ZOR_FIDO_TCDisplayViewController::ZOR_FIDO_TCDisplayViewController()
    : platform::ViewController("ZOR_FIDO_TCDisplayViewController") {}

// The address passed here must equal the owner registered in viewDidLoad. That owner is made from
// a pointer to this class, not to one of its two bases, whose address may differ.
ZOR_FIDO_TCDisplayViewController::~ZOR_FIDO_TCDisplayViewController() {
    platform::NotificationCenter::defaultCenter().removeObservers(static_cast<const void*>(this));
}

void ZOR_FIDO_TCDisplayViewController::viewDidLoad() {
    view()->setBackgroundColor(Color::white());
    tcView = ZOR_FIDO_TCDisplayView::initWithFrame(platform::Screen::main().applicationFrame());
    // The content is read once, at this point; a later setTcData does not change what is on the
    // screen.
    tcView->setTransactionData(tcData_);
    auto self = std::dynamic_pointer_cast<ZOR_FIDO_TCDisplayViewController>(shared_from_this());
    tcView->setDelegate(std::static_pointer_cast<ZOR_FIDO_ButtonEventDelegate>(self));
    view()->addSubview(tcView);

    std::weak_ptr<ZOR_FIDO_TCDisplayViewController> weak = self;
    std::weak_ptr<void> owner = self;
    auto& center = platform::NotificationCenter::defaultCenter();
    center.addObserver(platform::kAppDidEnterBackground, owner, [weak](const platform::Notification&) {
        if (auto screen = weak.lock()) screen->didEnterBackground();
    });
    center.addObserver(platform::kAppDidBecomeActive, owner, [weak](const platform::Notification&) {
        if (auto screen = weak.lock()) screen->didBecomeActivie();
    });
}

// The flag is set before the delegate is called, so a press arriving during that call is already
// ignored. The delegate hears the answer before the dismissal is queued, and the screen leaves
// even when the delegate is gone.
void ZOR_FIDO_TCDisplayViewController::onButtonSelected(bool accepted) {
    if (answered_) return;
    answered_ = true;
    if (auto delegate = delegate_.lock()) delegate->onTransactionCompleted(accepted);
    auto self = shared_from_this();
    // The strong capture keeps the controller alive until the queued dismissal has run, even if
    // the delegate lets go of it in onTransactionCompleted.
    platform::MainQueue::shared().async([self]() {
        std::static_pointer_cast<platform::ViewController>(self)->dismiss(true);
    });
}

// Title, content and buttons are all subviews of tcView, so hiding it leaves only the white
// background until the app becomes active again.
void ZOR_FIDO_TCDisplayViewController::didEnterBackground() {
    if (tcView) tcView->setHidden(true);
}

void ZOR_FIDO_TCDisplayViewController::didBecomeActivie() {
    if (tcView) tcView->setHidden(false);
}

}  // namespace fidoasm
