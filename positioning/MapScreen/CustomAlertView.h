#pragma once
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/foundation/NotificationCenter.h"
#include "platform/ui/AlertView.h"
#include "platform/ui/Color.h"
#include "platform/ui/Controls.h"
#include "platform/ui/Image.h"
#include "platform/ui/View.h"
#include "platform/ui/Window.h"

namespace tavro {

class CustomAlertView;

// Told which button answered a map screen alert, as the standard alert's delegate is.
class CustomAlertViewDelegate {
public:
    virtual ~CustomAlertViewDelegate() = default;
    virtual void alertView(CustomAlertView& /*alertView*/, int /*clickedButtonAtIndex*/) {}
};

// The map screen's own alert: a dimmed full-screen layer with a box of bundle images (title
// bar, picture, scrolling message, one or two buttons), shown in a window of its own at alert
// level. While the screen reader runs, the platform's standard alert stands in for it with
// the same texts and delegate (isStandardAlert), and the colour settings are not applied.
// Main thread only.
class CustomAlertView : public platform::View {
public:
    static constexpr const char* kCloseNotification = "close_custon_alert_view";
    static constexpr const char* kImagePrefix = "TavroBleMap.bundle/";
    static constexpr int kCancelTag = 1000;
    static constexpr int kOtherTag = 1001;
    // Shown when no title is given.
    static constexpr const char* kDefaultTitle = "알림";

    // Of the other titles only the first is used. Box height at most 300 points.
    static std::shared_ptr<CustomAlertView> initWithTitle(std::optional<std::string> title,
                                                          std::optional<std::string> message,
                                                          std::weak_ptr<CustomAlertViewDelegate> delegate,
                                                          std::optional<std::string> cancelButtonTitle,
                                                          std::vector<std::string> otherButtonTitles);
    // The same with a box height limit (0: 360 points).
    static std::shared_ptr<CustomAlertView> initWithTitle(std::optional<std::string> title,
                                                          std::optional<std::string> message,
                                                          std::weak_ptr<CustomAlertViewDelegate> delegate,
                                                          std::optional<std::string> cancelButtonTitle,
                                                          std::vector<std::string> otherButtonTitles,
                                                          float withMaxHeight);

    // True when the platform's standard alert stands in (the screen reader was running).
    bool isStandardAlert() const { return standardAlert_ != nullptr; }
    std::shared_ptr<platform::AlertView> standardAlert() const { return standardAlert_; }

    void setPopupBgColor(std::optional<platform::Color> c) { m_popupBgColor = c; }
    void setPopupMsgTxtColor(std::optional<platform::Color> c) { m_popupMsgTxtColor = c; }
    void setPopupTitleTxtColor(std::optional<platform::Color> c) { m_popupTitleTxtColor = c; }
    void setPopupTitleBgColor(std::optional<platform::Color> c) { m_popupTitleBgColor = c; }
    void setPopupBtnNormalTextColor(std::optional<platform::Color> c) { m_popupBtnNormalTextColor = c; }
    void setPopupBtnHighlightedTextColor(std::optional<platform::Color> c) { m_popupBtnHighlightedTextColor = c; }
    void setPopupBtnNormalBgColor(std::optional<platform::Color> c) { m_popupBtnNormalBgColor = c; }
    void setPopupBtnHighlightedBgColor(std::optional<platform::Color> c) { m_popupBtnHighlightedBgColor = c; }
    void setMessageLabelAlignment(platform::TextAlignment alignment);
    // Only a later layout uses it.
    void setMaxHeight(float maxHeight) { m_fMaxHeight = maxHeight; }

    void show();
    void onBtnPressed(platform::Control& sender);
    void closeView(const platform::Notification& notification);
    void animateShow();
    void animateHide();
    void removeView();
    void checkIfChangedCustomStyles();
    // A 1 x 1 point image of the colour.
    static std::shared_ptr<platform::Image> imageFromColor(const platform::Color& color);

    // The alert's own window while shown (View::window() answers it too).
    std::shared_ptr<platform::Window> ownWindow() const { return window_; }
    void setWindow(std::shared_ptr<platform::Window> window) { window_ = std::move(window); }
    std::weak_ptr<CustomAlertViewDelegate> m_delegate;
    // Stands in for the standard alert's delegate property; nothing sets it.
    std::weak_ptr<CustomAlertViewDelegate> delegate;

    std::shared_ptr<platform::View> m_viewAlertBg;
    std::shared_ptr<platform::ImageView> m_viewAlertTitleBg;
    std::shared_ptr<platform::ImageView> m_viewAlertBodyBg;
    std::shared_ptr<platform::ImageView> m_imgViewAlertBg;
    std::shared_ptr<platform::ImageView> m_imgView;
    std::shared_ptr<platform::ImageView> m_imgTitleIcon;
    std::shared_ptr<platform::Label> m_labelTitle;
    std::shared_ptr<platform::Label> m_labelMessage;
    std::shared_ptr<platform::ScrollView> m_messageScroll;
    std::shared_ptr<platform::Button> m_btnCancel;
    std::shared_ptr<platform::Button> m_btnOther;
    float m_fMaxHeight = 300;
    std::optional<platform::Color> m_popupBgColor, m_popupMsgTxtColor, m_popupTitleTxtColor, m_popupTitleBgColor,
        m_popupBtnNormalTextColor, m_popupBtnHighlightedTextColor, m_popupBtnNormalBgColor,
        m_popupBtnHighlightedBgColor;

    CustomAlertView() = default;
    ~CustomAlertView() override;

private:
    static std::shared_ptr<CustomAlertView> alloc();
    void layout(const std::optional<std::string>& title, const std::optional<std::string>& message,
                const std::optional<std::string>& cancelButtonTitle, const std::optional<std::string>& otherButtonTitle);
    std::shared_ptr<platform::Button> makeButton(const std::string& title, int tag);
    void stopObserving();

    std::shared_ptr<platform::Window> window_;
    std::weak_ptr<platform::Window> previousKeyWindow_;
    std::shared_ptr<platform::AlertView> standardAlert_;
    std::shared_ptr<platform::AlertViewDelegate> standardAnswer_;
    bool observing_ = false;
    // An alert answers once.
    bool answered_ = false;
    platform::NotificationCenter::Token observerToken_ = 0;
};

}  // namespace tavro
