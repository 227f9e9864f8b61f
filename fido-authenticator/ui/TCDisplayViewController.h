#pragma once
#include <memory>
#include <optional>
#include <string>

#include "platform/foundation/Base64.h"
#include "platform/foundation/Json.h"
#include "platform/ui/Color.h"
#include "platform/ui/Controls.h"
#include "platform/ui/ViewController.h"

namespace fidoasm {

using platform::Bytes;

class ZOR_FIDO_TransactionConfirmationDelegate {
public:
    virtual ~ZOR_FIDO_TransactionConfirmationDelegate() = default;
    virtual void onTransactionCompleted(bool accepted) = 0;
};

class ZOR_FIDO_ButtonEventDelegate {
public:
    virtual ~ZOR_FIDO_ButtonEventDelegate() = default;
    virtual void onButtonSelected(bool accepted) = 0;
};

// Title bar, the transaction content and Cancel / Accept. Content that is a PNG image is
// drawn; content that is UTF-8 text is shown in a read-only label, so the patient never
// confirms a blank screen.
class ZOR_FIDO_TCDisplayView : public platform::View {
public:
    enum class ContentKind { Image, Text, Unrenderable };
    static ContentKind contentKind(const Bytes& data);

    static std::shared_ptr<ZOR_FIDO_TCDisplayView> initWithFrame(platform::Rect frame);
    void setTransactionData(const Bytes& data);
    void transactionAccepted(platform::Control* sender);
    void transactionCanceled(platform::Control* sender);

    static std::optional<platform::Json> getCustomViewItems();
    static std::optional<platform::Color> getCustomizedColor(const platform::Json& items, const std::string& key);

    void setDelegate(std::weak_ptr<ZOR_FIDO_ButtonEventDelegate> delegate) { delegate_ = std::move(delegate); }

    std::shared_ptr<platform::View> titleView;
    std::shared_ptr<platform::Label> titleLabel;
    std::shared_ptr<platform::Button> cancelButton;
    std::shared_ptr<platform::Button> acceptButton;
    std::shared_ptr<platform::ImageView> contentImage;  // set when the content is an image
    std::shared_ptr<platform::Label> contentLabel;      // set when the content is text

    using platform::View::View;

private:
    void build();
    void applyCustomisation();
    std::weak_ptr<ZOR_FIDO_ButtonEventDelegate> delegate_;
};

class ZOR_FIDO_TCDisplayViewController : public platform::ViewController, public ZOR_FIDO_ButtonEventDelegate {
public:
    ZOR_FIDO_TCDisplayViewController();
    ~ZOR_FIDO_TCDisplayViewController() override;

    // Held weakly: the command processor keeps itself alive while its screen is up, and a
    // press after it has gone reaches nothing.
    void setDelegate(std::weak_ptr<ZOR_FIDO_TransactionConfirmationDelegate> delegate) { delegate_ = std::move(delegate); }
    void setTcData(Bytes data) { tcData_ = std::move(data); }

    void viewDidLoad() override;
    void onButtonSelected(bool accepted) override;
    void didEnterBackground();
    void didBecomeActivie();

    std::shared_ptr<ZOR_FIDO_TCDisplayView> tcView;

private:
    std::weak_ptr<ZOR_FIDO_TransactionConfirmationDelegate> delegate_;
    Bytes tcData_;
    // The screen answers once: a second press on a leaving screen is ignored.
    bool answered_ = false;
};

// "ko" or "ko-KR" first among the preferred languages.
bool fidoScreensUseKorean();

}  // namespace fidoasm
