/*
 * Runs the PIN screen for registration and for the other operations. Key taps collect digits in
 * mPinString_, and the sixth hands over to sixDigitsTyped(). Registration stores the first entry
 * and asks for a second, which must evaluate to the same id; other operations evaluate one entry
 * and allow a limited number of failures. Results and cancellations end in the three-argument
 * finishInput(), which finished_ limits to a single report. Screens must come from create(),
 * because the application notifications are registered there.
 */
#include "fido-authenticator/ui/PinAuthenticatorViewController.h"
#include "fido-authenticator/authenticator/OccurredError.h"

#include <cstdio>

#include "fido-authenticator/ui/TCDisplayViewController.h"
#include "platform/crypto/Crypto.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/Json.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/MainQueue.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/ui/Device.h"
#include "platform/ui/Font.h"
#include "platform/ui/SystemSound.h"

namespace fidoasm {

using platform::Color;
using platform::IndexPath;
using platform::Rect;

namespace {

const char* const kPinAuthenticatorViewControllerTag = "PinAuthenticatorViewController";
const char* const kCellIdentifier = "PinCodeNumber";
// The same value as the tag of TagRegisterCmd; operationType_ is compared with it to choose the
// two-entry flow.
constexpr uint16_t kRegisterCommand = 0x3402;
// Sets both the number of dots and the input limit. The fixed widths used for mPinCodeView in
// viewDidLoad() fit six dots and would have to change with it.
constexpr size_t kPinLength = 6;
const Color kPinBlue = Color::rgba(0.1, 0.46, 0.82, 1);

std::string enterTitle() { return fidoScreensUseKorean() ? "PIN 입력" : "Enter your PIN"; }
std::string confirmTitle() { return fidoScreensUseKorean() ? "PIN 확인" : "Confirm your PIN"; }

void logPinCode(uint32_t code) { platform::logError(kPinAuthenticatorViewControllerTag, occurredError(code)); }

struct ScreenSize {
    double w;
    double h;
    double s;
    bool pad;
};

// On a pad the layout uses a fixed 375 by 667 area, which setViewConstraint() later places inside
// the real view; elsewhere it uses the application frame.
ScreenSize screenSize() {
    const Rect frame = platform::Screen::main().applicationFrame();
    const bool pad = platform::Device::current().userInterfaceIdiom() == platform::UserInterfaceIdiom::Pad;
    return {pad ? 375.0 : frame.width(), pad ? 667.0 : frame.height(), platform::Screen::main().scale(), pad};
}

// A missing key and a value that is not a string both give nullopt, so callers fall back in the
// same way.
std::optional<std::string> textValue(const platform::Json& items, const char* key) {
    auto it = items.find(key);
    if (it == items.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

}  // namespace

// ---- the two small views -------------------------------------------------------------------

ZOR_FIDO_PinPadButtonView::ZOR_FIDO_PinPadButtonView(Rect frame)
    : platform::View(frame), normalColor(kPinBlue), selectedColor(kPinBlue) {
    setBackgroundColor(Color::clear());
}

CircleDrawing ZOR_FIDO_PinPadButtonView::drawing() const {
    const Rect area = platform::insetRect(bounds(), platform::EdgeInsets{5, 5, 5, 5});
    return mIsSelectedStatus ? CircleDrawing{area, true, normalColor} : CircleDrawing{area, false, selectedColor};
}

ZOR_FIDO_PinCodeDisplayView::ZOR_FIDO_PinCodeDisplayView()
    : platform::View(Rect(0, 0, 20, 20)),
      emptyColor(kPinBlue),
      fullColor(kPinBlue),
      incorrectColor(Color::rgba(0.93, 0.28, 0.22, 1)) {
    setBackgroundColor(Color::clear());
}

CircleDrawing ZOR_FIDO_PinCodeDisplayView::drawing() const {
    const Rect area = platform::insetRect(bounds(), platform::EdgeInsets{1, 1, 1, 1});
    // refreshPinView() sets 0 for a position already typed and 1 for one still open;
    // updateIncorrectPinView() sets 2 after a rejected entry.
    switch (mIsStatus) {
        case 0: return {area, true, emptyColor};
        case 2: return {area, true, incorrectColor};
        default: return {area, false, fullColor};
    }
}

// ---- the screen ----------------------------------------------------------------------------

ZOR_FIDO_PinAuthenticatorViewController::ZOR_FIDO_PinAuthenticatorViewController()
    : platform::ViewController("ZOR_FIDO_PinAuthenticatorViewController") {
    setModalPresentationStyle(platform::ModalPresentationStyle::FullScreen);
}

ZOR_FIDO_PinAuthenticatorViewController::~ZOR_FIDO_PinAuthenticatorViewController() {
    // Covers a screen destroyed without a result; finishInput() and abandonUnshown() remove the
    // observers earlier.
    platform::NotificationCenter::defaultCenter().removeObservers(static_cast<const void*>(this));
}

// The handlers need a weak pointer to the screen, which exists only once a shared_ptr owns it, so
// registration happens here and not in the constructor. Because they capture it weakly, the
// handlers do not keep the screen alive.
std::shared_ptr<ZOR_FIDO_PinAuthenticatorViewController> ZOR_FIDO_PinAuthenticatorViewController::create() {
    auto screen = std::make_shared<ZOR_FIDO_PinAuthenticatorViewController>();
    std::weak_ptr<ZOR_FIDO_PinAuthenticatorViewController> weak = screen;
    std::weak_ptr<void> owner = screen;
    auto& center = platform::NotificationCenter::defaultCenter();
    center.addObserver(platform::kAppDidEnterBackground, owner, [weak](const platform::Notification&) {
        if (auto self = weak.lock()) self->applicationDidEnterBackground();
    });
    center.addObserver(platform::kAppWillEnterForeground, owner, [weak](const platform::Notification&) {
        if (auto self = weak.lock()) self->willEnterForeground();
    });
    center.addObserver(platform::kAppWillTerminate, owner, [weak](const platform::Notification&) {
        if (auto self = weak.lock()) self->appWillTerminate();
    });
    return screen;
}

std::weak_ptr<ZOR_FIDO_PinAuthenticatorViewController> ZOR_FIDO_PinAuthenticatorViewController::weakSelf() {
    return std::dynamic_pointer_cast<ZOR_FIDO_PinAuthenticatorViewController>(shared_from_this());
}

// Builds the views first, then sets default colours and texts, and then lets
// initializeCustomView() override them. That order matters, as the custom step writes into the
// title label and the dots.
void ZOR_FIDO_PinAuthenticatorViewController::viewDidLoad() {
    const ScreenSize size = screenSize();
    const double w = size.w;
    const double h = size.h;
    const double s = size.s;
    // Failed attempts allowed outside registration; finishInput() counts this down.
    mLimitTime_ = 5;
    view()->setBackgroundColor(Color::white());

    mTitleLabel = std::make_shared<platform::Label>(Rect(0, 60, w, 100));
    mTitleLabel->textAlignment = platform::TextAlignment::Center;
    mTitleLabel->font = platform::Font::systemFont(size.pad ? 30 : 25);
    mTitleLabel->setBackgroundColor(Color::clear());
    mTitleLabel->setText(enterTitle());

    // The dots start 39 apart, so the sixth begins at 195 and ends at 215, the width used for
    // centring. With w = 375 the row starts at x = 80.
    mPinCodeView = std::make_shared<platform::View>(Rect((w - 215) / 2, 200, 234, 100));
    mPinCodeArray.clear();
    for (int i = 0; i < static_cast<int>(kPinLength); ++i) {
        auto dot = std::make_shared<ZOR_FIDO_PinCodeDisplayView>();
        dot->setFrame(Rect(39.0 * i, 0, 20, 20));
        mPinCodeView->addSubview(dot);
        mPinCodeArray.push_back(dot);
    }

    // Side of one key, by the same formula as sizeForItem(), as the collection is w - 80 wide. It
    // places the top of the keypad, so the two must change together.
    const double k = (w - 80 - 30 * s) / 3;
    platform::CollectionViewFlowLayout layout;
    layout.scrollDirection = platform::CollectionViewFlowLayout::ScrollDirection::Vertical;
    layout.sectionInset = platform::EdgeInsets{5, 0, 5, 0};
    mCollectionView =
        std::make_shared<platform::CollectionView>(Rect(40, h - 15 * s - 4 * k - 30, w - 80, h - 15 * s), layout);
    mCollectionView->registerCell(kCellIdentifier, [](const std::string& identifier) {
        return std::make_shared<platform::CollectionViewCell>(identifier);
    });
    mCollectionView->setBackgroundColor(Color::clear());
    mCollectionView->multipleTouchEnabled = false;
    mCollectionView->isScrollEnabled = false;
    // shared_from_this() needs a shared_ptr to own the screen already, so the view must not be
    // loaded before that.
    auto self = std::dynamic_pointer_cast<ZOR_FIDO_PinAuthenticatorViewController>(shared_from_this());
    mCollectionView->setDataSource(std::static_pointer_cast<platform::CollectionViewDataSource>(self));
    mCollectionView->setCollectionDelegate(std::static_pointer_cast<platform::CollectionViewDelegate>(self));

    if (size.pad) {
        // frameView is created here, before setViewConstraint() dereferences it.
        frameView = std::make_shared<platform::View>(Rect(0, 0, 375, 667));
        frameView->addSubview(mTitleLabel);
        frameView->addSubview(mPinCodeView);
        frameView->addSubview(mCollectionView);
        view()->addSubview(frameView);
        setViewConstraint();
    } else {
        view()->addSubview(mTitleLabel);
        view()->addSubview(mPinCodeView);
        view()->addSubview(mCollectionView);
    }

    // These defaults stay in force when initializeCustomView() returns early because the resource
    // is missing, unreadable or empty.
    pinPadNormalColor = kPinBlue;
    pinPadSelectedColor = kPinBlue;
    pinPadTextNormalColor = kPinBlue;
    pinPadTextSelectedColor = Color::white();
    pinPadCancelDeleteNormalColor = kPinBlue;
    pinPadCancelDeleteSelectedColor = Color::lightGray();
    pinPadCancelText = "Cancel";
    pinPadDeleteText = "Delete";
    initializeCustomView();

    mPinString_.clear();
    // The digits must be shuffled before reloadData(), as the cells take their labels from digits_
    // through getPinPadNumber().
    shuffleNumber();
    refreshPinView();
    mCollectionView->reloadData();
}

void ZOR_FIDO_PinAuthenticatorViewController::setViewConstraint() {
    platform::logInfo(kPinAuthenticatorViewControllerTag, "setViewConstraint");
    const Rect root = view()->bounds();
    // Centred horizontally and raised 50 above the vertical centre: in a 768 by 1024 view the
    // origin is (196.5, 128.5).
    frameView->setFrame(Rect((root.width() - 375) / 2, (root.height() - 667) / 2 - 50, 375, 667));
    frameView->widthConstraint = platform::View::SizeConstraint{375, true};
    frameView->heightConstraint = platform::View::SizeConstraint{667, true};
}

// Each early return leaves the defaults untouched. Once a non-empty object is loaded, the
// background, title and dots change just for the keys present, while the keypad settings are all
// assigned anew.
void ZOR_FIDO_PinAuthenticatorViewController::initializeCustomView() {
    auto path = platform::Bundle::main().pathForResource("custom_pincode_authenticator", "plist");
    if (!path) return;
    auto bytes = platform::fs::readFile(*path);
    if (!bytes) return;
    auto loaded = platform::json::parseObject(platform::textOf(*bytes));
    if (!loaded || loaded->empty()) return;
    const platform::Json& items = *loaded;
    auto color = [&](const char* key) { return ZOR_FIDO_TCDisplayView::getCustomizedColor(items, key); };

    if (auto c = color("bgColor")) view()->setBackgroundColor(*c);
    if (auto text = textValue(items, "titleText")) mTitleLabel->setText(*text);
    if (auto c = color("titleTextColor")) mTitleLabel->textColor = *c;
    for (const auto& dot : mPinCodeArray) {
        if (auto c = color("pinCodeEmptyColor")) dot->emptyColor = *c;
        if (auto c = color("pinCodeFullColor")) dot->fullColor = *c;
        if (auto c = color("pinCodeIncorrectColor")) dot->incorrectColor = *c;
    }
    // A keypad colour the resource leaves out stays unset; the keypad then keeps its own.
    pinPadNormalColor = color("pinPadNormalColor");
    pinPadSelectedColor = color("pinPadSelectedColor");
    pinPadTextNormalColor = color("pinPadTextNormalColor");
    pinPadTextSelectedColor = color("pinPadTextSelectedColor");
    pinPadCancelDeleteNormalColor = color("pinPadCancelDeleteNormalColor");
    pinPadCancelDeleteSelectedColor = color("pinPadCancelDeleteSelectedColor");
    // Unlike the keypad colours, the two key texts get a fallback, so a missing entry still leaves
    // a labelled key.
    pinPadCancelText = textValue(items, "pinPadCancelText").value_or("Cancel");
    pinPadDeleteText = textValue(items, "pinPadDeleteText").value_or("Delete");
}

void ZOR_FIDO_PinAuthenticatorViewController::shuffleNumber() {
    for (uint8_t i = 0; i < digits_.size(); ++i) digits_[i] = i;
    // Fisher-Yates over bytes of the secure source; a byte past the last whole multiple of
    // the range is drawn again, so that every arrangement is equally likely.
    for (size_t i = digits_.size() - 1; i > 0; --i) {
        const unsigned range = static_cast<unsigned>(i + 1);
        // For a range of 10 the limit is 250, so bytes 250 to 255 are redrawn. If they were kept,
        // remainders 0 to 5 would come from 26 byte values each and 6 to 9 from 25. An accepted
        // byte of 237 picks index 7.
        const unsigned limit = 256 - 256 % range;
        unsigned b = 0;
        do {
            b = platform::crypto::randomBytes(1).at(0);
        } while (b >= limit);
        std::swap(digits_[i], digits_[b % range]);
    }
}

// Maps a grid position to its label. The fourth row holds cancel, digits_[0] and delete; the rows
// above show the entries from digits_[1] on. didSelectItem() appends this same text, so what is
// shown is what is typed.
std::string ZOR_FIDO_PinAuthenticatorViewController::getPinPadNumber(IndexPath at) const {
    const size_t item = at.row;
    if (at.section == 3) {
        if (item == 0) return pinPadCancelText;
        if (item == 2) return pinPadDeleteText;
        return std::to_string(static_cast<unsigned>(digits_[0]));
    }
    // Section 1, item 2 gives entry 6. An entry past the end gives an empty label instead of
    // reading outside the array.
    const size_t entry = 3 * at.section + item + 1;
    return entry < digits_.size() ? std::to_string(static_cast<unsigned>(digits_[entry])) : std::string();
}

std::shared_ptr<platform::CollectionViewCell> ZOR_FIDO_PinAuthenticatorViewController::cellForItem(
    platform::CollectionView& collection, IndexPath at) {
    auto cell = collection.dequeueReusableCell(kCellIdentifier, at);
    if (!cell) return nullptr;
    auto content = cell->contentView();
    // A reused cell may still hold its old label. The list is copied first because removing a
    // child changes the list being walked.
    for (const auto& child : std::vector<std::shared_ptr<platform::View>>(content->subviews())) child->removeFromSuperview();
    const std::optional<platform::Size> side = sizeForItem(collection, at);
    const Rect area(0, 0, side ? side->width : cell->frame().width(), side ? side->height : cell->frame().height());
    auto label = std::make_shared<platform::Label>(area);
    label->textAlignment = platform::TextAlignment::Center;
    label->setText(getPinPadNumber(at));
    // Cancel and delete are the outer two keys of the last row; the middle one is a digit.
    const bool control = at.section == 3 && at.row != 1;
    if (control) {
        label->font = platform::Font::systemFont(16);
        if (pinPadCancelDeleteNormalColor) label->textColor = *pinPadCancelDeleteNormalColor;
        label->highlightedTextColor = pinPadCancelDeleteSelectedColor;
        // Cleared explicitly, as a reused cell may have served a digit key and still carry its
        // circles.
        cell->backgroundView = nullptr;
        cell->selectedBackgroundView = nullptr;
    } else {
        label->font = platform::Font::systemFont(36);
        if (pinPadTextNormalColor) label->textColor = *pinPadTextNormalColor;
        label->highlightedTextColor = pinPadTextSelectedColor;
        auto circle = [&](bool selected) {
            auto view = std::make_shared<ZOR_FIDO_PinPadButtonView>(area);
            view->setSelectedSataus(selected);
            if (pinPadNormalColor) view->normalColor = *pinPadNormalColor;
            if (pinPadSelectedColor) view->selectedColor = *pinPadSelectedColor;
            return view;
        };
        cell->backgroundView = circle(false);
        cell->selectedBackgroundView = circle(true);
    }
    content->addSubview(label);
    return cell;
}

std::optional<platform::Size> ZOR_FIDO_PinAuthenticatorViewController::sizeForItem(platform::CollectionView& collection,
                                                                                  IndexPath) {
    // Three keys and two gaps of 15 times the scale fill the row. With width 295 and scale 2 the
    // side is about 78.3, and 3 × 78.3 plus 60 gives 295 again.
    const double side = (collection.frame().width() - 30 * platform::Screen::main().scale()) / 3;
    return platform::Size{side, side};
}

std::optional<double> ZOR_FIDO_PinAuthenticatorViewController::minimumInteritemSpacing(platform::CollectionView&,
                                                                                      size_t) {
    return 15 * platform::Screen::main().scale();
}

void ZOR_FIDO_PinAuthenticatorViewController::didSelectItem(platform::CollectionView& collection, IndexPath at) {
    // Done before the guard, so a key loses its selection even when the tap is ignored.
    collection.deselectItem(at, true);
    // Once six digits wait for their check, or the result is out, the keypad is done.
    if (checking_ || finished_) return;
    if (at.section == 3 && at.row == 0) {
        // Between the two registration entries a record from the first is already stored, so
        // cancelling has to remove it.
        if (confirming_) removePinCode(firstDigest_);
        logPinCode(0x10003);
        finishInput(5, std::nullopt, 0x10003);
        refreshPinView();
        return;
    }
    if (at.section == 3 && at.row == 2) {
        // During confirmation this shortens just the second entry, since mPinString_ was emptied
        // after the first. On an empty entry it does nothing.
        if (!mPinString_.empty()) mPinString_.pop_back();
    } else if (mPinString_.size() < kPinLength) {
        mPinString_ += getPinPadNumber(at);
    }
    refreshPinView();
    if (mPinString_.size() == kPinLength) sixDigitsTyped();
}

void ZOR_FIDO_PinAuthenticatorViewController::sixDigitsTyped() {
    auto weak = weakSelf();
    // An unset mUniqueId_ marks the first registration entry; once it is set, the next six digits
    // are taken as the confirmation.
    if (operationType_ == kRegisterCommand && !mUniqueId_) {
        const Bytes digest = platform::crypto::sha256(platform::bytesOf(mPinString_));
        mUniqueId_ = setPinCode(digest);
        firstDigest_ = digest;
        confirming_ = true;
        // Must come after setPinCode(), which passes mPinString_ to the store along with the
        // digest.
        mPinString_.clear();
        // The dots keep showing the full first entry for 0.2 seconds. Input is already open again,
        // so digits typed meanwhile belong to the confirmation, and the delayed refresh shows
        // them.
        platform::MainQueue::shared().asyncAfter(0.2, [weak]() {
            auto self = weak.lock();
            if (!self || self->finished_) return;
            self->refreshPinView();
            self->mTitleLabel->setText(confirmTitle());
        });
        return;
    }
    // Blocks the keypad until finishInput() runs, so that the digits it evaluates are the six just
    // typed.
    checking_ = true;
    platform::MainQueue::shared().asyncAfter(0.3, [weak]() {
        if (auto self = weak.lock()) self->finishInput();
    });
}

void ZOR_FIDO_PinAuthenticatorViewController::finishInput() {
    checking_ = false;
    if (finished_) return;
    // The digest and the lookup both need mPinString_, so they come before
    // updateIncorrectPinView(), which clears it.
    const Bytes digest = platform::crypto::sha256(platform::bytesOf(mPinString_));
    const std::optional<Bytes> found = evaluatePinCode(digest);
    if (operationType_ == kRegisterCommand) {
        // The confirmation counts as matching when evaluating it gives the id that storing the
        // first entry returned.
        if (found && mUniqueId_ && *found == *mUniqueId_) {
            finishInput(0, found, 0x10000);
            return;
        }
        // This also drops mUniqueId_, so registration starts over with a first entry. The attempt
        // limit is not applied here.
        updateIncorrectPinView();
        removePinCode(digest);
        confirming_ = false;
        firstDigest_.reset();
        return;
    }
    if (delegate_.expired()) return;
    if (found) {
        finishInput(0, found, 0x10000);
        return;
    }
    // Starting from 5, four wrong entries each show the incorrect state, and the fifth brings the
    // count to 0 and ends the screen with status 2 and code 0x10002.
    if (mLimitTime_ > 0) --mLimitTime_;
    if (mLimitTime_ == 0) {
        logPinCode(0x10002);
        finishInput(2, std::nullopt, 0x10002);
        return;
    }
    updateIncorrectPinView();
}

void ZOR_FIDO_PinAuthenticatorViewController::finishInput(int32_t status, const std::optional<Bytes>& uniqueId,
                                                          uint32_t code) {
    if (finished_) return;
    // Set before the delegate is called, so a call that comes back in from there reports nothing
    // more. It also stops the delayed callbacks, which check it.
    finished_ = true;
    platform::NotificationCenter::defaultCenter().removeObservers(static_cast<const void*>(this));
    if (auto target = delegate_.lock()) target->onInputFinished(status, uniqueId, code);
}

void ZOR_FIDO_PinAuthenticatorViewController::refreshPinView() {
    for (size_t i = 0; i < mPinCodeArray.size(); ++i) {
        // After two digits, dots 0 and 1 get status 0 and dots 2 to 5 get status 1.
        mPinCodeArray[i]->setStatus(i >= mPinString_.size() ? 1 : 0);
        mPinCodeArray[i]->setNeedsDisplay();
    }
}

// Clears the entry and shows the incorrect state for up to a second. The keypad stays usable
// meanwhile, and a digit or delete key refreshes the dots sooner.
void ZOR_FIDO_PinAuthenticatorViewController::updateIncorrectPinView() {
    mUniqueId_.reset();
    mPinString_.clear();
    for (const auto& dot : mPinCodeArray) {
        dot->setStatus(2);
        dot->setNeedsDisplay();
    }
    shakePinCodeView();
    auto weak = weakSelf();
    platform::MainQueue::shared().asyncAfter(1.0, [weak]() {
        auto self = weak.lock();
        if (!self || self->finished_) return;
        self->refreshPinView();
        // Needed after a failed confirmation, when the title still asks for the second entry.
        self->mTitleLabel->setText(enterTitle());
    });
}

void ZOR_FIDO_PinAuthenticatorViewController::shakePinCodeView() {
    const platform::Point centre = mPinCodeView->center();
    auto shake = platform::BasicAnimation::withKeyPath("position");
    shake.duration = 0.1;
    shake.repeatCount = 2;
    shake.autoreverses = true;
    // The row swings 10 to each side of its centre: with a centre at x = 197 it moves between 187
    // and 207.
    shake.fromValue = platform::Point{centre.x - 10, centre.y};
    shake.toValue = platform::Point{centre.x + 10, centre.y};
    mPinCodeView->layer().addAnimation(shake, "position");
    platform::AudioServicesPlaySystemSound(platform::kSystemSoundID_Vibrate);
}

// Going to the background just sets a flag; the cancellation follows when the application comes
// back.
void ZOR_FIDO_PinAuthenticatorViewController::applicationDidEnterBackground() { isEnteredBackground = true; }

void ZOR_FIDO_PinAuthenticatorViewController::willEnterForeground() {
    // Without an earlier move to the background there is nothing to cancel, so the input goes on.
    if (!isEnteredBackground) return;
    isEnteredBackground = false;
    cancelFromSystem();
}

// No return to the foreground is awaited here, so the cancellation is reported at once.
void ZOR_FIDO_PinAuthenticatorViewController::appWillTerminate() {
    isEnteredBackground = false;
    cancelFromSystem();
}

// Ends the screen without telling the delegate: with finished_ set, later calls to either
// finishInput() report nothing.
void ZOR_FIDO_PinAuthenticatorViewController::abandonUnshown() {
    finished_ = true;
    platform::NotificationCenter::defaultCenter().removeObservers(static_cast<const void*>(this));
}

// Follows the cancel key, including the removal of a record awaiting confirmation, and reports the
// same status 5, but with code 0x10302 in place of 0x10003.
void ZOR_FIDO_PinAuthenticatorViewController::cancelFromSystem() {
    if (finished_) return;
    if (confirming_) removePinCode(firstDigest_);
    logPinCode(0x10302);
    finishInput(5, std::nullopt, 0x10302);
}

// ---- the record, with the digits typed so far ----------------------------------------------

std::optional<Bytes> ZOR_FIDO_PinAuthenticatorViewController::setPinCode(const Bytes& pinDigest) {
    return store().setPinCode(pinDigest, mPinString_);
}

std::optional<Bytes> ZOR_FIDO_PinAuthenticatorViewController::evaluatePinCode(const Bytes& pinDigest) {
    // finishInput() treats nullopt from here as a wrong PIN.
    return store().evaluatePinCode(pinDigest, mPinString_);
}

bool ZOR_FIDO_PinAuthenticatorViewController::removePinCode(const std::optional<Bytes>& pinDigest) {
    return store().removePinCode(pinDigest);
}

std::optional<Bytes> ZOR_FIDO_PinAuthenticatorViewController::generateKey(const std::string& pin, const Bytes& salt) {
    // Takes the PIN as an argument and does not use the digits typed on this screen.
    return ZOR_FIDO_PinRecordStore::generateKey(pin, salt);
}

std::optional<Bytes> ZOR_FIDO_PinAuthenticatorViewController::encryptData(const Bytes& plain) {
    // Uses the digits typed at the moment of the call, so the result of this and of decryptData()
    // depends on mPinString_ not having been cleared or changed in between.
    return store().encryptData(plain, mPinString_);
}

std::optional<Bytes> ZOR_FIDO_PinAuthenticatorViewController::decryptData(const Bytes& cipher) {
    return store().decryptData(cipher, mPinString_);
}

}  // namespace fidoasm
