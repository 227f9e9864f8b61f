#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/ui/Controls.h"
#include "platform/ui/TableView.h"
#include "platform/ui/ViewController.h"

namespace tavro {

// Told what the patient chose on a list-choice screen; both calls are optional.
class ListSelectDelegate {
public:
    virtual ~ListSelectDelegate() = default;
    virtual void selectedListItem(int32_t /*listType*/, const std::string& /*itemName*/,
                                  const std::string& /*itemValue*/) {}
    virtual void cancelListItem() {}
};

// A list of name and value pairs over a dimmed screen: choosing a row answers the delegate
// and closes the screen, a tap beside the list cancels. Main thread only.
class ListSelectViewController : public platform::ViewController,
                                 public platform::TableViewDataSource,
                                 public platform::TableViewDelegate {
public:
    static constexpr const char* kCellIdentifier = "ListSelectItem";
    static constexpr double kRowHeight = 44;
    static constexpr int32_t kMaxListCount = 9;
    // The value of a row that asks for typed input in place of a choice.
    static constexpr const char* kDirectValue = "DIRECT";
    enum ListType : int32_t { kMapTypes = 1, kGivenList = 2, kLanguages = 3 };
    // The site rows offered after the plain map in the map-type list: label and site code.
    static const std::vector<std::pair<std::string, std::string>>& mapTypePresets();

    ListSelectViewController();

    // Type 2 shows every element of subSp as both name and value; an unknown type keeps
    // the pairs there are.
    void setDisplayList(int32_t type, const std::vector<std::string>& subSp = {});
    void singleTapGestureCaptured();
    void btnEditCompleteAction() {}
    void btnEditCancelAction() {}

    void loadView() override;
    void viewDidLoad() override;
    // Deliberately empty: the list is laid out when it is set and when the view loads.
    void viewWillAppear(bool) override {}

    size_t numberOfRows(platform::TableView& tableView, size_t section) override;
    std::shared_ptr<platform::TableViewCell> cellForRow(platform::TableView& tableView,
                                                        platform::IndexPath indexPath) override;
    void didSelectRow(platform::TableView& tableView, platform::IndexPath indexPath) override;

    std::shared_ptr<ListSelectDelegate> delegate() const { return delegate_; }
    void setDelegate(std::shared_ptr<ListSelectDelegate> delegate) { delegate_ = std::move(delegate); }
    // The list's height as its layout constraint holds it.
    double tableViewHeightConstraint() const;

    int32_t nListCount = 0;
    int32_t nMaxListCount = kMaxListCount;
    int32_t displayList = 0;
    bool bDirectInput = false;
    std::vector<std::string> pickerDataArray;

    std::shared_ptr<platform::View> backTouchView;
    std::shared_ptr<platform::TableView> listTableView;
    std::shared_ptr<platform::View> viewEditText;
    std::shared_ptr<platform::TextField> textFieldByViewEdit;

private:
    void layoutList();

    std::shared_ptr<ListSelectDelegate> delegate_;
};

}  // namespace tavro
