/*
 * Lays out a title above a message on a dark rounded panel and hands it to EntryPresenter for
 * display. show turns its arguments into entry attributes, while loadView builds the labels and
 * panel. No record of the visible toast is kept here: current asks the presenter.
 */
#include "platform/ui/Toast.h"

#include <algorithm>

#include "platform/ui/Device.h"
#include "platform/ui/EntryPresenter.h"

namespace platform {

namespace {
constexpr double kToastMargin = 16;
constexpr double kToastPadding = 10;
}  // namespace

Toast::Toast(std::string title, std::string message)
    : ViewController("Toast"), title_(std::move(title)), message_(std::move(message)) {}

void Toast::loadView() {
    const double width = Screen::main().bounds().width() - 2 * kToastMargin;
    // On a screen 320 wide the panel is 288 and the labels are 268.
    const double inner = width - 2 * kToastPadding;
    titleLabel = std::make_shared<Label>(Rect(kToastPadding, kToastPadding, inner, 0));
    titleLabel->setText(title_);
    titleLabel->font = Font::boldSystemFont(15);
    titleLabel->textColor = Color::white();
    titleLabel->numberOfLines = 0;
    // Must follow the text, font and line settings, and come before the message is placed, because
    // the message's top is read from the fitted title frame.
    titleLabel->sizeToFit();
    // The gap of 4 is left out when there is no title.
    const double messageTop = titleLabel->frame().maxY() + (title_.empty() ? 0 : 4);
    messageLabel = std::make_shared<Label>(Rect(kToastPadding, messageTop, inner, 0));
    messageLabel->setText(message_);
    messageLabel->font = Font::systemFont(14);
    messageLabel->textColor = Color::white();
    messageLabel->numberOfLines = 0;
    messageLabel->sizeToFit();
    auto root = std::make_shared<View>(Rect(kToastMargin, 0, width, messageLabel->frame().maxY() + kToastPadding));
    root->setBackgroundColor(Color::black().withAlpha(0.8));
    root->layer().cornerRadius = 8;
    root->addSubview(titleLabel);
    root->addSubview(messageLabel);
    setView(root);
}

std::shared_ptr<Toast> Toast::show(const std::string& title, const std::string& message, double seconds,
                                   const std::string& position) {
    auto toast = std::make_shared<Toast>(title, message);
    auto attributes = EntryAttributes::bottomToast();
    // Negative durations become 0.
    attributes.displayDuration = std::max(0.0, seconds);
    attributes.position = position == "top"      ? EntryAttributes::Position::Top
                          : position == "center" ? EntryAttributes::Position::Center
                                                 : EntryAttributes::Position::Bottom;
    EntryPresenter::display(toast, attributes);
    return toast;
}

// Null as well when the presenter's entry is something other than a toast.
std::shared_ptr<Toast> Toast::current() { return std::dynamic_pointer_cast<Toast>(EntryPresenter::currentEntry()); }

}  // namespace platform
