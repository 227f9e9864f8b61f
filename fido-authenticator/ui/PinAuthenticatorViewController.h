#pragma once
#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "fido-authenticator/ui/PinRecordStore.h"
#include "platform/ui/CollectionView.h"
#include "platform/ui/Color.h"
#include "platform/ui/Controls.h"
#include "platform/ui/ViewController.h"

namespace fidoasm {

// The one result of a PIN entry: authenticator status (0 OK, 2 access denied, 5 cancelled),
// the record's unique id on success, the detailed code.
class ZOR_FIDO_PinAuthenticatorResultDelegate {
public:
    virtual ~ZOR_FIDO_PinAuthenticatorResultDelegate() = default;
    virtual void onInputFinished(int32_t status, const std::optional<Bytes>& uniqueId, uint32_t vantrellStatusCode) = 0;
};

// What a circle view would draw: its rectangle, filled or a ring, in which colour.
struct CircleDrawing {
    platform::Rect rect;
    bool filled = false;
    platform::Color color;
};

// The circle behind a digit key: filled while selected, a ring otherwise.
class ZOR_FIDO_PinPadButtonView : public platform::View {
public:
    explicit ZOR_FIDO_PinPadButtonView(platform::Rect frame = platform::Rect());
    platform::Color normalColor;
    platform::Color selectedColor;
    bool mIsSelectedStatus = false;
    void setSelectedSataus(bool selected) { mIsSelectedStatus = selected; }
    CircleDrawing drawing() const;
};

// One PIN position: 0 entered (filled, emptyColor), 1 open (ring, fullColor), 2 incorrect
// (filled, incorrectColor).
class ZOR_FIDO_PinCodeDisplayView : public platform::View {
public:
    ZOR_FIDO_PinCodeDisplayView();
    platform::Color emptyColor;
    platform::Color fullColor;
    platform::Color incorrectColor;
    uint8_t mIsStatus = 1;
    void setStatus(uint8_t status) { mIsStatus = status; }
    CircleDrawing drawing() const;
};

// The six-digit PIN screen on a shuffled keypad. Registration (operation 0x3402) takes an
// entry, stores the record at once and asks for the same digits again; any other operation
// verifies against the stored record with five attempts. Everything runs on the main queue;
// one result per presentation.
class ZOR_FIDO_PinAuthenticatorViewController : public platform::ViewController,
                                                public platform::CollectionViewDataSource,
                                                public platform::CollectionViewDelegate {
public:
    // A new screen, observing the application's background, foreground and termination.
    static std::shared_ptr<ZOR_FIDO_PinAuthenticatorViewController> create();
    ZOR_FIDO_PinAuthenticatorViewController();
    ~ZOR_FIDO_PinAuthenticatorViewController() override;

    // Not owned: the connector keeps its screen.
    void setDelegate(std::weak_ptr<ZOR_FIDO_PinAuthenticatorResultDelegate> delegate) { delegate_ = std::move(delegate); }
    void setAppId(std::optional<Bytes> appId) { appId_ = std::move(appId); }
    void setKeyId(std::optional<Bytes> keyId) { keyId_ = std::move(keyId); }
    void setOperationType(uint16_t type) { operationType_ = type; }

    void viewDidLoad() override;

    // The keypad.
    size_t numberOfSections(platform::CollectionView&) override { return 4; }
    size_t numberOfItems(platform::CollectionView&, size_t) override { return 3; }
    std::shared_ptr<platform::CollectionViewCell> cellForItem(platform::CollectionView& view,
                                                              platform::IndexPath indexPath) override;
    void didSelectItem(platform::CollectionView& view, platform::IndexPath indexPath) override;
    std::optional<platform::Size> sizeForItem(platform::CollectionView& view, platform::IndexPath) override;
    std::optional<double> minimumInteritemSpacing(platform::CollectionView&, size_t) override;
    std::optional<double> minimumLineSpacing(platform::CollectionView&, size_t) override { return 10.0; }
    std::string getPinPadNumber(platform::IndexPath indexPath) const;

    // The record operations, with the PIN typed so far.
    std::optional<Bytes> setPinCode(const Bytes& pinDigest);
    std::optional<Bytes> evaluatePinCode(const Bytes& pinDigest);
    bool removePinCode(const std::optional<Bytes>& pinDigest);
    static std::optional<Bytes> generateKey(const std::string& pin, const Bytes& salt);
    std::optional<Bytes> encryptData(const Bytes& plain);
    std::optional<Bytes> decryptData(const Bytes& cipher);

    // Application notifications.
    void applicationDidEnterBackground();
    void willEnterForeground();
    void appWillTerminate();
    // A screen that could not be shown is finished without an answer: its connector has
    // already reported the failure.
    void abandonUnshown();

    // Read by tests (and kept as the screen's fields).
    bool isEnteredBackground = false;
    std::shared_ptr<platform::CollectionView> mCollectionView;
    std::shared_ptr<platform::View> mPinCodeView;
    std::shared_ptr<platform::Label> mTitleLabel;
    std::vector<std::shared_ptr<ZOR_FIDO_PinCodeDisplayView>> mPinCodeArray;
    std::shared_ptr<platform::View> frameView;
    std::optional<platform::Color> pinPadNormalColor, pinPadSelectedColor;
    std::optional<platform::Color> pinPadTextNormalColor, pinPadTextSelectedColor;
    std::optional<platform::Color> pinPadCancelDeleteNormalColor, pinPadCancelDeleteSelectedColor;
    std::string pinPadCancelText = "Cancel";
    std::string pinPadDeleteText = "Delete";
    uint64_t attemptsLeft() const { return mLimitTime_; }
    size_t typedDigits() const { return mPinString_.size(); }
    const std::array<uint8_t, 10>& digitTable() const { return digits_; }

private:
    void shuffleNumber();
    void refreshPinView();
    void sixDigitsTyped();
    void finishInput();
    void finishInput(int32_t status, const std::optional<Bytes>& uniqueId, uint32_t code);
    void updateIncorrectPinView();
    void shakePinCodeView();
    void initializeCustomView();
    void setViewConstraint();
    void cancelFromSystem();
    ZOR_FIDO_PinRecordStore store() const { return ZOR_FIDO_PinRecordStore(appId_, keyId_); }
    std::weak_ptr<ZOR_FIDO_PinAuthenticatorViewController> weakSelf();

    std::weak_ptr<ZOR_FIDO_PinAuthenticatorResultDelegate> delegate_;
    std::optional<Bytes> appId_;
    std::optional<Bytes> keyId_;
    uint16_t operationType_ = 0;
    std::string mPinString_;
    std::optional<Bytes> mUniqueId_;
    uint64_t mLimitTime_ = 5;
    std::array<uint8_t, 10> digits_{0, 1, 2, 3, 4, 5, 6, 7, 8, 9};
    // The first entry of a registration was taken: its record may exist until confirmed.
    bool confirming_ = false;
    std::optional<Bytes> firstDigest_;
    // Between the sixth digit and the check: further presses are ignored.
    bool checking_ = false;
    bool finished_ = false;
};

}  // namespace fidoasm
