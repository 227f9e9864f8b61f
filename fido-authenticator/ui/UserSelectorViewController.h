/*
 * Declares a screen for choosing one of several users, its button bar and the interface that
 * receives the choice. The owner sets the delegate and the user list before the screen loads. A
 * press goes from the bar to the controller, which turns the selected row into a name and key
 * handle and passes them to the delegate.
 */
#pragma once
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "fido-authenticator/ui/TCDisplayViewController.h"
#include "platform/ui/TableView.h"

namespace fidoasm {

// Called from the completion of the dismissal, so an implementation can count on the screen having
// been dismissed by then.
class ZOR_FIDO_UserSelectorDelegate {
public:
    virtual ~ZOR_FIDO_UserSelectorDelegate() = default;
    // Both none when the user cancelled.
    virtual void onUserSelectCompleted(const std::optional<std::string>& userName,
                                       const std::optional<Bytes>& keyHandle) = 0;
};

// The Accept / Cancel bar under the list.
class ZOR_FIDO_ButtonsView : public platform::View {
public:
    using platform::View::View;
    static std::shared_ptr<ZOR_FIDO_ButtonsView> initWithFrame(platform::Rect frame);
    void transactionAccepted(platform::Control* sender);
    void transactionCanceled(platform::Control* sender);
    void setDelegate(std::weak_ptr<ZOR_FIDO_ButtonEventDelegate> delegate) { delegate_ = std::move(delegate); }

    // Public because the controller enables it and changes its colour when a row is chosen.
    std::shared_ptr<platform::Button> buttonAccept;
    std::shared_ptr<platform::Button> buttonCancel;

private:
    std::weak_ptr<ZOR_FIDO_ButtonEventDelegate> delegate_;
};

// The list of user names registered for the AppID, with radio marks; the choice goes to the
// delegate in the completion of the screen's own dismissal.
class ZOR_FIDO_UserSelectorViewController : public platform::ViewController,
                                            public ZOR_FIDO_ButtonEventDelegate,
                                            public platform::TableViewDataSource,
                                            public platform::TableViewDelegate {
public:
    using UserList = std::vector<std::pair<std::string, Bytes>>;

    ZOR_FIDO_UserSelectorViewController();
    ~ZOR_FIDO_UserSelectorViewController() override;

    // Not owned: the ASM operation outlives its screen.
    void setDelegate(std::weak_ptr<ZOR_FIDO_UserSelectorDelegate> delegate) { delegate_ = std::move(delegate); }
    // Each pair holds the display name first and its key handle second. Set it before the view
    // loads: selectedIndex is a position in this list, so after a later change it could point to
    // another user.
    void setUserList(UserList list) { userList_ = std::move(list); }
    const UserList& userList() const { return userList_; }

    void viewDidLoad() override;
    void onButtonSelected(bool accepted) override;
    size_t numberOfRows(platform::TableView&, size_t) override { return userList_.size(); }
    std::shared_ptr<platform::TableViewCell> cellForRow(platform::TableView&, platform::IndexPath indexPath) override;
    void didSelectRow(platform::TableView&, platform::IndexPath indexPath) override;
    void didEnterBackground();
    void didBecomeActive();

    // Row of the chosen user, or -1 for none; viewDidLoad resets it.
    int64_t selectedIndex = -1;
    // Used both as the table's row height and to place the line at the bottom of each cell, so the
    // two stay in step.
    double cellRowHeight = 60;
    std::shared_ptr<platform::View> titleView;
    std::shared_ptr<platform::Label> titleLabel;
    std::shared_ptr<platform::TableView> userSelectView;
    std::shared_ptr<ZOR_FIDO_ButtonsView> buttonsView;

private:
    std::weak_ptr<ZOR_FIDO_UserSelectorDelegate> delegate_;
    UserList userList_;
};

}  // namespace fidoasm
