/*
 * Puts a dimmed, screen-sized alert over a host view and turns a button press into its removal and
 * one callback. The constructor makes the labels and buttons but attaches nothing; the first
 * show() adds them and wires the buttons, and each show() fits the alert to its host. A press,
 * from the user or through pressButton(), reaches buttonPressed(), which leaves the screen before
 * it runs the action. Being shown is no separate flag: it is read from the superview.
 */
#include "platform/maker/VelmoraCustomAlerview.h"

#include "platform/foundation/Log.h"
#include "platform/ui/Application.h"
#include "platform/ui/Device.h"
#include "platform/ui/Window.h"

namespace platform {
namespace {

// The key window's first subview counts as its root; null without a key window or when that window
// has no subviews.
std::shared_ptr<View> keyRootView() {
    auto window = Application::shared().keyWindow();
    if (!window || window->subviews().empty()) return nullptr;
    return window->subviews().front();
}

}  // namespace

VelmoraCustomAlerview::VelmoraCustomAlerview(int tag, std::optional<std::string> title, std::string message,
                                             std::string firstButtonTitle,
                                             std::optional<std::string> secondButtonTitle,
                                             std::string titleIconImageName, Action firstAction, Action secondAction)
    : View(Screen::main().bounds()),
      title_(std::move(title)),
      message_(std::move(message)),
      iconName_(std::move(titleIconImageName)),
      firstAction_(std::move(firstAction)),
      secondAction_(std::move(secondAction)) {
    setTag(tag);
    setBackgroundColor(Color::black().withAlpha(0.4));
    titleLabel_ = std::make_shared<Label>();
    titleLabel_->setText(title_.value_or(""));
    messageLabel_ = std::make_shared<Label>();
    messageLabel_->setText(message_);
    messageLabel_->numberOfLines = 0;
    first_ = std::make_shared<Button>(Button::Type::Custom);
    first_->setTitle(firstButtonTitle);
    // A one-button alert leaves second_ null, which setColor(), show() and pressButton() test.
    if (secondButtonTitle) {
        second_ = std::make_shared<Button>(Button::Type::Custom);
        second_->setTitle(*secondButtonTitle);
    }
}

void VelmoraCustomAlerview::setColor(Color color) {
    color_ = color;
    titleLabel_->setBackgroundColor(color);
    first_->setBackgroundColor(color);
    if (second_) second_->setBackgroundColor(color);
}

std::string VelmoraCustomAlerview::firstButtonTitle() const { return first_->title().value_or(""); }

std::optional<std::string> VelmoraCustomAlerview::secondButtonTitle() const {
    if (!second_) return std::nullopt;
    return second_->title();
}

void VelmoraCustomAlerview::show() { show(nullptr); }

void VelmoraCustomAlerview::show(const std::shared_ptr<View>& view) {
    auto host = view ? view : keyRootView();
    if (!host) {
        logWarning("VelmoraCustomAlerview", "no key window to show the alert in");
        return;
    }
    // Done once: a second round would add the press handlers again. It waits for show() because
    // shared_from_this() does not work in a constructor, so the alert must be held by a
    // shared_ptr.
    if (!built_) {
        // The buttons know the alert weakly: the alert owns them.
        built_ = true;
        std::weak_ptr<VelmoraCustomAlerview> weakSelf =
            std::static_pointer_cast<VelmoraCustomAlerview>(shared_from_this());
        addSubview(titleLabel_);
        addSubview(messageLabel_);
        addSubview(first_);
        first_->addAction(ControlEvent::TouchUpInside, [weakSelf](Control&) {
            if (auto self = weakSelf.lock()) self->buttonPressed(1);
        });
        if (second_) {
            addSubview(second_);
            second_->addAction(ControlEvent::TouchUpInside, [weakSelf](Control&) {
                if (auto self = weakSelf.lock()) self->buttonPressed(2);
            });
        }
    }
    setFrame(host->bounds());
    host->addSubview(std::static_pointer_cast<View>(shared_from_this()));
}

// Taps the real button, so the press takes the same path as a user's; the answer is what tap()
// returns.
bool VelmoraCustomAlerview::pressButton(int number) {
    if (!isShown()) return false;
    if (number == 1) return first_->tap();
    if (number == 2 && second_) return second_->tap();
    return false;
}

void VelmoraCustomAlerview::buttonPressed(int number) {
    // Keep ourselves alive while leaving the screen, then act.
    auto keep = shared_from_this();
    // Off screen first, so that an action which shows another alert or asks shownAlerts() no
    // longer finds this one.
    removeFromSuperview();
    const Action& action = number == 1 ? firstAction_ : secondAction_;
    // An empty action just closes the alert.
    if (action) action();
}

// Looks at the root's direct subviews only, so an alert shown inside some other view is not
// listed.
std::vector<std::shared_ptr<VelmoraCustomAlerview>> VelmoraCustomAlerview::shownAlerts() {
    std::vector<std::shared_ptr<VelmoraCustomAlerview>> alerts;
    auto root = keyRootView();
    if (!root) return alerts;
    for (const auto& view : root->subviews()) {
        if (auto alert = std::dynamic_pointer_cast<VelmoraCustomAlerview>(view)) alerts.push_back(alert);
    }
    return alerts;
}

}  // namespace platform
