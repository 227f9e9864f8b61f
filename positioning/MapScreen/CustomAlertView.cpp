/*
 * Shows a modal popup with a title, an optional message and up to two buttons, and reports the
 * answer to a weakly held delegate. initWithTitle() chooses between two forms: the platform's own
 * alert when the screen reader is running, otherwise a box built by layout(). show() presents
 * whichever exists. For the built box, a button press or the close notification leads through
 * animateHide() to removeView(), and answered_ lets only the first of them reach the delegate.
 * Colours set between creation and show() are applied by show().
 */
#include "positioning/MapScreen/CustomAlertView.h"

#include <algorithm>

#include "platform/foundation/MainQueue.h"
#include "platform/ui/Application.h"
#include "platform/ui/Device.h"
#include "platform/ui/Font.h"

namespace tavro {

using platform::Rect;

namespace {

std::shared_ptr<platform::Image> alertBundleImage(const std::string& name) {
    return platform::Image::named(std::string(CustomAlertView::kImagePrefix) + name);
}

// Standard alerts standing in for custom ones stay alive until they are answered, as the
// platform keeps an alert on screen.
std::vector<std::shared_ptr<CustomAlertView>>& alertsAwaitingAnswer() {
    static auto* list = new std::vector<std::shared_ptr<CustomAlertView>>();
    return *list;
}

// Does nothing if the alert is not in the list. Erasing may drop the last owner, so the caller
// must hold its own reference if it still needs the alert.
void forgetAwaitingAlert(const CustomAlertView* alert) {
    auto& list = alertsAwaitingAnswer();
    list.erase(std::remove_if(list.begin(), list.end(), [alert](const auto& a) { return a.get() == alert; }),
               list.end());
}

// Hands the standard alert's answer on as the custom alert's.
class StandardAlertAnswer : public platform::AlertViewDelegate {
public:
    // Holds the alert weakly because the alert keeps this object in standardAnswer_; a strong
    // pointer back would be a cycle.
    explicit StandardAlertAnswer(std::weak_ptr<CustomAlertView> alert) : alert_(std::move(alert)) {}
    void clickedButtonAtIndex(platform::AlertView&, int buttonIndex) override {
        // The local strong reference keeps the alert alive through the delegate call and its
        // removal from the waiting list.
        auto alert = alert_.lock();
        if (!alert) return;
        if (auto d = alert->m_delegate.lock()) d->alertView(*alert, buttonIndex);
        forgetAwaitingAlert(alert.get());
    }

private:
    std::weak_ptr<CustomAlertView> alert_;
};

}  // namespace

// Has no effect if the observer is already gone or layout() never ran, because stopObserving()
// checks its flag first.
CustomAlertView::~CustomAlertView() { stopObserving(); }

std::shared_ptr<CustomAlertView> CustomAlertView::alloc() { return std::make_shared<CustomAlertView>(); }

// Uses a height limit of 300 for the message layout.
std::shared_ptr<CustomAlertView> CustomAlertView::initWithTitle(std::optional<std::string> title,
                                                                std::optional<std::string> message,
                                                                std::weak_ptr<CustomAlertViewDelegate> delegate,
                                                                std::optional<std::string> cancelButtonTitle,
                                                                std::vector<std::string> otherButtonTitles) {
    return initWithTitle(std::move(title), std::move(message), std::move(delegate), std::move(cancelButtonTitle),
                         std::move(otherButtonTitles), 300);
}

// Only the first entry of otherButtonTitles is used, in both forms of the alert; further titles
// are ignored.
std::shared_ptr<CustomAlertView> CustomAlertView::initWithTitle(std::optional<std::string> title,
                                                                std::optional<std::string> message,
                                                                std::weak_ptr<CustomAlertViewDelegate> delegate,
                                                                std::optional<std::string> cancelButtonTitle,
                                                                std::vector<std::string> otherButtonTitles,
                                                                float withMaxHeight) {
    auto alert = alloc();
    alert->m_delegate = delegate;
    std::optional<std::string> other;
    if (!otherButtonTitles.empty()) other = otherButtonTitles.front();
    // Decided once, at creation. This branch returns before layout(), so the alert has no views of
    // its own and no close observer, which is why later methods test their views for null.
    if (platform::Application::shared().isVoiceOverRunning()) {
        // The screen reader knows the platform's alert: it stands in with the same texts.
        alert->standardAnswer_ = std::make_shared<StandardAlertAnswer>(alert);
        std::vector<std::string> others;
        if (other) others.push_back(*other);
        alert->standardAlert_ =
            platform::AlertView::make(title, message, alert->standardAnswer_, cancelButtonTitle, std::move(others));
        return alert;
    }
    // Zero stands for "no limit given" and becomes 360.
    alert->m_fMaxHeight = withMaxHeight == 0 ? 360 : withMaxHeight;
    alert->layout(title, message, cancelButtonTitle, other);
    return alert;
}

// The tag is how onBtnPressed() later tells the buttons apart. The alert must already have a
// shared owner, because shared_from_this() is used here.
std::shared_ptr<platform::Button> CustomAlertView::makeButton(const std::string& title, int tag) {
    auto button = std::make_shared<platform::Button>(platform::Button::Type::Custom);
    button->setTag(tag);
    button->titleLabel()->font = platform::Font::boldSystemFont(14);
    button->setTitleColor(platform::Color::white());
    button->setTitle(title);
    // The alert owns the button and the button keeps this action, so the capture is weak to avoid
    // a cycle.
    std::weak_ptr<CustomAlertView> weak = std::static_pointer_cast<CustomAlertView>(shared_from_this());
    button->addAction(platform::ControlEvent::TouchUpInside, [weak](platform::Control& sender) {
        if (auto self = weak.lock()) self->onBtnPressed(sender);
    });
    button->isAccessibilityElement = true;
    button->accessibilityTraits = platform::AccessibilityTrait::kButton;
    return button;
}

// Builds the box from top to bottom. y is the running height: each section places its views at y
// and then advances it, and the final value becomes the height of the box. Views are therefore
// measured first and attached to their parent only at the end.
void CustomAlertView::layout(const std::optional<std::string>& titleText, const std::optional<std::string>& message,
                             const std::optional<std::string>& cancelTitle, const std::optional<std::string>& otherTitle) {
    using platform::Color;
    using platform::ImageView;
    // Nothing in the system posts it; kept for whoever wants every alert closed.
    std::weak_ptr<CustomAlertView> weak = std::static_pointer_cast<CustomAlertView>(shared_from_this());
    // The callback holds the alert weakly, so waiting for the notification does not keep it alive.
    // The token is needed by stopObserving() to remove the observer again.
    observerToken_ = platform::NotificationCenter::defaultCenter().addObserver(
        kCloseNotification, std::weak_ptr<void>(weak.lock()), [weak](const platform::Notification& n) {
            if (auto self = weak.lock()) self->closeView(n);
        });
    observing_ = true;

    Rect screen = platform::Screen::main().bounds();
    // Swaps the sides in landscape, so bounds of 320 by 568 give a frame of 568 by 320.
    if (platform::Application::shared().isStatusBarLandscape()) screen = Rect(0, 0, screen.height(), screen.width());
    setFrame(Rect(0, 0, screen.width(), screen.height()));
    setAlpha(1.0);
    setBackgroundColor(Color::rgba(0, 0, 0, 0.6));
    setAutoresizingMask(platform::Autoresizing::kFlexibleWidth | platform::Autoresizing::kFlexibleHeight);

    m_imgView = std::make_shared<ImageView>(Rect(0, 0, 276, 174));
    m_imgView->setImage(alertBundleImage("pop_beacon_def"));
    // Only the width of 276 lasts, as W, the width of the whole box; the height is replaced once y
    // is final.
    m_imgViewAlertBg = std::make_shared<ImageView>(Rect(0, 0, 276, 174));
    m_imgViewAlertBg->setImage(alertBundleImage("popup_bg_body"));
    const double W = m_imgViewAlertBg->frame().width();

    // Only a missing title gets the default; an empty string stays an empty title.
    const std::string title = titleText.value_or(kDefaultTitle);
    // The title ends at 266 either way: 10 + 256 without an icon, 50 + 216 with one.
    double titleX = 10, titleWidth = W - 20;
    if (auto icon = alertBundleImage("popup_title_icon")) {
        m_imgTitleIcon = std::make_shared<ImageView>(Rect(10, 8, 30, 30));
        m_imgTitleIcon->setImage(icon);
        titleX = 50;
        titleWidth = W - 20 - 30 - 10;
    }
    m_labelTitle = std::make_shared<platform::Label>(Rect(titleX, 8, titleWidth, 30));
    m_labelTitle->adjustsFontSizeToFitWidth = true;
    m_labelTitle->font = platform::Font::named("AppleSDGothicNeo-Bold", 17);
    m_labelTitle->textAlignment = m_imgTitleIcon ? platform::TextAlignment::Left : platform::TextAlignment::Center;
    m_labelTitle->setBackgroundColor(Color::clear());
    m_labelTitle->textColor = Color::white();
    m_labelTitle->setText(title);
    m_labelTitle->isAccessibilityElement = true;
    m_labelTitle->accessibilityTraits = platform::AccessibilityTrait::kStaticText;

    // Gives 58: the title's height of 30, its top offset of 8 and a gap of 20.
    double y = m_labelTitle->frame().height() + 20 + 8;
    double bodyHeight = 0;
    if (message) {
        // Height left for the message once the title and the bottom area are taken off. With a
        // limit of 300 that is 300 - 58 - 58 = 184 with a button, or 300 - 58 - 30 = 212 without.
        const double available = m_fMaxHeight - y - ((cancelTitle || otherTitle) ? 58 : 30);
        // The picture is shown at a third of its size, so 90 by 120 becomes 30 by 40. Without a
        // picture both stay 0 and the message takes the full width.
        double iw = 0, ih = 0;
        if (auto picture = m_imgView->image()) {
            iw = picture->size().width / 3;
            ih = picture->size().height / 3;
        }
        m_imgView->setFrame(Rect(10, y, iw, ih));

        m_labelMessage = std::make_shared<platform::Label>(Rect(5, 0, W - (iw + 30), 0));
        // Zero lines means no line limit, so sizeToFit() can wrap the text within the width and
        // grow the height.
        m_labelMessage->numberOfLines = 0;
        m_labelMessage->font = platform::Font::named("AppleSDGothicNeo-Medium", 15);
        m_labelMessage->textAlignment = platform::TextAlignment::Center;
        m_labelMessage->textColor = Color::rgba(55 / 255.0, 55 / 255.0, 55 / 255.0);
        m_labelMessage->setText(*message);
        m_labelMessage->sizeToFit();
        double labelHeight = m_labelMessage->frame().height();
        // Keeps the measured height but restores the full width, since sizeToFit() may narrow the
        // label and the text would then no longer be centred in the column.
        m_labelMessage->setFrame(Rect(5, 0, W - (iw + 30), labelHeight));

        // A message taller than the space scrolls: a label of 250 with 184 available shows 184 and
        // keeps 250 as content height. A message shorter than the picture is raised to the
        // picture's height, so a label of 20 beside a picture of 40 gets 40.
        double visible = std::min(labelHeight, available);
        if (visible < ih) {
            labelHeight = ih;
            visible = ih;
            m_labelMessage->setFrame(Rect(5, 0, W - (iw + 30), labelHeight));
        }
        m_messageScroll = std::make_shared<platform::ScrollView>(Rect(iw + 10, y, W - (iw + 20), visible));
        // The label is 10 narrower than the scroll view, so the content can only scroll
        // vertically.
        m_messageScroll->contentSize = m_labelMessage->frame().size;
        m_messageScroll->addSubview(m_labelMessage);
        m_labelMessage->isAccessibilityElement = true;
        m_labelMessage->accessibilityTraits = platform::AccessibilityTrait::kStaticText;
        y = y + visible + 20;
        // The body background starts at 45, so this height ends it 5 above y. With 40 visible, y
        // is 58 + 40 + 20 = 118 and the body is 68 high, ending at 113.
        bodyHeight = y - 50;
    } else {
        y = y + 20;
    }

    if (cancelTitle && otherTitle) {
        // Shares the width left beside two buttons of 127 among three gaps: (276 - 254) / 3, cut
        // to 7. The slots then start at 7 and 142, and the second ends at 269, again 7 from the
        // edge.
        const double s = double(int((W - 254) / 3));
        m_btnCancel = makeButton(*cancelTitle, kCancelTag);
        m_btnCancel->setFrame(Rect(s, y + 3, 127, 28));
        m_btnCancel->setBackgroundImage(alertBundleImage("popup_btn_o_n"), platform::ControlState::kNormal);
        m_btnCancel->setBackgroundImage(alertBundleImage("popup_btn_o_p"), platform::ControlState::kHighlighted);
        m_btnOther = makeButton(*otherTitle, kOtherTag);
        m_btnOther->setFrame(Rect(2 * s + 127 + 1, y + 3, 127, 28));
        m_btnOther->setBackgroundImage(alertBundleImage("popup_btn_o_p"), platform::ControlState::kNormal);
        m_btnOther->setBackgroundImage(alertBundleImage("popup_btn_o_p"), platform::ControlState::kHighlighted);
        // The confirming button stands on the left.
        const Rect cancelFrame = m_btnCancel->frame();
        // Only the frames change places; tags and images stay with their buttons, so the reported
        // answer is unaffected.
        m_btnCancel->setFrame(m_btnOther->frame());
        m_btnOther->setFrame(cancelFrame);
        // Button height plus bottom margin: a y of 118 becomes 158.
        y = y + 28 + 12;
    } else if (cancelTitle) {
        m_btnCancel = makeButton(*cancelTitle, kCancelTag);
        // Centres the single button: 60 + 156 + 60 = 276.
        m_btnCancel->setFrame(Rect(60, y + 3, 156, 28));
        m_btnCancel->setBackgroundImage(alertBundleImage("popup_btn_o_n"), platform::ControlState::kNormal);
        m_btnCancel->setBackgroundImage(alertBundleImage("popup_btn_o_p"), platform::ControlState::kHighlighted);
        y = y + 28 + 12;
    } else if (otherTitle) {
        m_btnOther = makeButton(*otherTitle, kOtherTag);
        m_btnOther->setFrame(Rect(60, y + 3, 156, 28));
        m_btnOther->setBackgroundImage(alertBundleImage("popup_btn_o_p"), platform::ControlState::kNormal);
        m_btnOther->setBackgroundImage(alertBundleImage("popup_btn_o_p"), platform::ControlState::kHighlighted);
        y = y + 28 + 12;
    } else {
        // With no button, only the close notification can dismiss the box.
        y = y + 12;
    }

    // Centres the box on whole points. On a 320 by 568 screen a box 158 high lands at 22, 205. The
    // flexible margins set next keep it centred when the alert's frame changes.
    m_viewAlertBg = std::make_shared<platform::View>(
        Rect(double(int((frame().width() - W) / 2)), double(int((frame().height() - y) / 2)), W, y));
    m_viewAlertBg->setAutoresizingMask(
        platform::Autoresizing::kFlexibleLeftMargin | platform::Autoresizing::kFlexibleRightMargin |
        platform::Autoresizing::kFlexibleTopMargin | platform::Autoresizing::kFlexibleBottomMargin);
    m_imgViewAlertBg->setFrame(Rect(0, 0, W, y));
    m_viewAlertBg->addSubview(m_imgViewAlertBg);
    // Starts 5 above the box and ends at 45, exactly where the body background begins.
    m_viewAlertTitleBg = std::make_shared<ImageView>(Rect(0, -5, W, 50));
    m_viewAlertTitleBg->setImage(alertBundleImage("popup_bg_title"));
    m_viewAlertBg->addSubview(m_viewAlertTitleBg);
    m_viewAlertBodyBg = std::make_shared<ImageView>(Rect(1, 45, W - 2, bodyHeight));
    m_viewAlertBodyBg->setImage(alertBundleImage("popup_bg_body"));
    m_viewAlertBodyBg->setContentMode(platform::ContentMode::ScaleToFill);
    m_viewAlertBg->addSubview(m_viewAlertBodyBg);
    addSubview(m_viewAlertBg);
    // Added after the backgrounds so that they are drawn on top of them. Parts that were not built
    // are null and skipped; the message label is absent because it already sits in the scroll
    // view.
    for (const std::shared_ptr<platform::View>& part :
         std::initializer_list<std::shared_ptr<platform::View>>{m_labelTitle, m_imgTitleIcon, m_imgView, m_messageScroll,
                                                                m_btnCancel, m_btnOther}) {
        if (part) m_viewAlertBg->addSubview(part);
    }
}

// Has no effect on an alert without a message or on the platform's own alert, as neither has this
// label.
void CustomAlertView::setMessageLabelAlignment(platform::TextAlignment alignment) {
    if (m_labelMessage) m_labelMessage->textAlignment = alignment;
}

// One point is enough because a button stretches its background image. An image is needed since
// button backgrounds are set per state as images, not colours.
std::shared_ptr<platform::Image> CustomAlertView::imageFromColor(const platform::Color& color) {
    return platform::Image::drawn({1, 1}, 1, {platform::Image::Drawing{nullptr, color, Rect(0, 0, 1, 1)}});
}

// Overrides only the colours that have been set; the others keep the look layout() gave them. It
// must run after layout(), as it changes views that already exist.
void CustomAlertView::checkIfChangedCustomStyles() {
    if (m_popupBgColor) {
        for (const auto& background : {m_viewAlertBodyBg, m_imgViewAlertBg}) {
            if (!background) continue;
            // The image has to go, or it would cover the background colour.
            background->setImage(nullptr);
            background->setBackgroundColor(m_popupBgColor);
        }
        if (m_viewAlertBg) {
            m_viewAlertBg->layer().cornerRadius = 5.0;
            // Clipping makes the rounded corners cut the views inside, and also trims the 5 points
            // of the title strip that rise above the box.
            m_viewAlertBg->setClipsToBounds(true);
        }
    }
    if (m_popupMsgTxtColor && m_labelMessage) m_labelMessage->textColor = *m_popupMsgTxtColor;
    if (m_popupTitleTxtColor && m_labelTitle) m_labelTitle->textColor = *m_popupTitleTxtColor;
    if (m_popupTitleBgColor && m_viewAlertTitleBg) {
        m_viewAlertTitleBg->setImage(nullptr);
        m_viewAlertTitleBg->setBackgroundColor(m_popupTitleBgColor);
    }
    for (const auto& button : {m_btnCancel, m_btnOther}) {
        if (!button) continue;
        if (m_popupBtnNormalTextColor) button->setTitleColor(m_popupBtnNormalTextColor, platform::ControlState::kNormal);
        if (m_popupBtnHighlightedTextColor)
            button->setTitleColor(m_popupBtnHighlightedTextColor, platform::ControlState::kHighlighted);
        if (m_popupBtnNormalBgColor)
            button->setBackgroundImage(imageFromColor(*m_popupBtnNormalBgColor), platform::ControlState::kNormal);
        if (m_popupBtnHighlightedBgColor)
            button->setBackgroundImage(imageFromColor(*m_popupBtnHighlightedBgColor),
                                       platform::ControlState::kHighlighted);
    }
}

void CustomAlertView::show() {
    auto self = std::static_pointer_cast<CustomAlertView>(shared_from_this());
    if (standardAlert_) {
        // Showing the same alert again must not list it twice. The entry keeps the alert alive
        // until StandardAlertAnswer removes it.
        if (std::find(alertsAwaitingAnswer().begin(), alertsAwaitingAnswer().end(), self) ==
            alertsAwaitingAnswer().end())
            alertsAwaitingAnswer().push_back(self);
        standardAlert_->show();
        return;
    }
    checkIfChangedCustomStyles();
    auto window = std::make_shared<platform::Window>(platform::Screen::main().bounds());
    // Puts the popup above windows at the normal level, so it covers the whole app and not just
    // one screen.
    window->windowLevel = platform::Window::kLevelAlert;
    window->setBackgroundColor(platform::Color::clear());
    setCenter(window->center());
    window->addSubview(self);
    // Must be read before makeKeyAndVisible(), after which the key window would be the alert's
    // own. removeView() uses it to give the key status back.
    previousKeyWindow_ = platform::Application::shared().keyWindow();
    window_ = window;
    window->makeKeyAndVisible();
    animateShow();
}

void CustomAlertView::animateShow() {
    if (!m_viewAlertBg) return;
    auto animation = platform::KeyframeAnimation::withKeyPath("transform");
    animation.values = {platform::ScaleTransform3D::make(0.5, 0.5), platform::ScaleTransform3D::make(1.2, 1.2),
                        platform::ScaleTransform3D::make(0.9, 0.9), platform::ScaleTransform3D::make(1.0, 1.0)};
    animation.keyTimes = {0, 0.5, 0.9, 1.0};
    animation.duration = 0.2;
    animation.fillMode = platform::AnimationFillMode::Forwards;
    animation.removedOnCompletion = false;
    m_viewAlertBg->layer().addAnimation(animation, "show");
}

void CustomAlertView::onBtnPressed(platform::Control& sender) {
    // The box stays touchable while it fades out: a second tap must not answer again.
    if (answered_) return;
    // Set before the delegate is called, so a close notification posted from inside that call
    // cannot produce a second answer.
    answered_ = true;
    // Turns the tag into an index counted from the cancel button, which is therefore 0.
    const int index = sender.tag() - kCancelTag;
    if (auto d = m_delegate.lock()) d->alertView(*this, index);
    animateHide();
}

void CustomAlertView::closeView(const platform::Notification&) {
    // Comes before the answered_ check, so the observer is removed even when a button has already
    // given the answer.
    stopObserving();
    if (answered_) return;
    answered_ = true;
    // The raw tag, as the screen has always been told.
    if (auto d = m_delegate.lock()) d->alertView(*this, kCancelTag);
    animateHide();
}

// Shrinks the box and then removes the alert. The observer goes first, so that no close
// notification arrives during the animation.
void CustomAlertView::animateHide() {
    stopObserving();
    if (m_viewAlertBg) {
        auto animation = platform::KeyframeAnimation::withKeyPath("transform");
        animation.values = {platform::ScaleTransform3D::make(1.0, 1.0), platform::ScaleTransform3D::make(0.5, 0.5),
                            platform::ScaleTransform3D::make(0.0, 0.0)};
        animation.keyTimes = {0, 0.5, 0.9};
        animation.duration = 0.1;
        // Together with removedOnCompletion this holds the box at zero size after the animation;
        // otherwise it would flash back to full size before removeView() runs.
        animation.fillMode = platform::AnimationFillMode::Forwards;
        animation.removedOnCompletion = false;
        m_viewAlertBg->layer().addAnimation(animation, "hide");
    }
    auto self = std::static_pointer_cast<CustomAlertView>(shared_from_this());
    // Runs 5 ms after the 0.1 s animation ends. The strong capture keeps the alert alive until
    // then, even if its owner lets go of it meanwhile.
    platform::MainQueue::shared().asyncAfter(0.105, [self] { self->removeView(); });
}

void CustomAlertView::removeView() {
    removeFromSuperview();
    if (window_) {
        // Read before the window is hidden, as hiding can cost it the key status. If another
        // window has become key in the meantime, it is left alone.
        const bool wasKey = window_->isKeyWindow();
        window_->setHidden(true);
        window_->removeFromSuperview();
        // The key window goes back to the one the alert covered.
        if (wasKey) platform::Application::shared().setKeyWindow(previousKeyWindow_.lock());
    }
    // Ends the alert's ownership of its window; a later show() makes a new one.
    window_.reset();
}

// Can be called repeatedly: button press, close notification and destructor may all come here, and
// the flag lets only the first call remove the observer.
void CustomAlertView::stopObserving() {
    if (!observing_) return;
    observing_ = false;
    platform::NotificationCenter::defaultCenter().removeObserver(observerToken_);
}

}  // namespace tavro
