#pragma once
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/ui/Controls.h"
#include "platform/ui/PageViewController.h"
#include "platform/ui/TableView.h"
#include "platform/ui/ViewController.h"

// The permission guide and the three-page tutorial shown before the hospital's web
// application: storyboard "Tutorial" ("TutorialMasterVC", "PageVC", "ContentsVC").
namespace app {

// One row of the permission guide.
struct PermissionModel {
    std::string title;
    std::string desc;
    std::string icon;  // image name
};

class PermissionCell : public platform::TableViewCell {
public:
    static constexpr const char* kReuseIdentifier = "permissionCell";
    PermissionCell();

    std::weak_ptr<platform::ImageView> authIcon;
    std::weak_ptr<platform::Label> authTitle;
    std::weak_ptr<platform::Label> authDesc;
};

class PermissionViewController : public platform::ViewController,
                                 public platform::TableViewDataSource,
                                 public platform::TableViewDelegate {
public:
    PermissionViewController();

    void loadView() override;
    void viewDidLoad() override;

    // Makes the tutorial the key window's root.
    void nextButtonAction(platform::Button& sender);

    size_t numberOfRows(platform::TableView&, size_t section) override;
    std::shared_ptr<platform::TableViewCell> cellForRow(platform::TableView& tableView,
                                                        platform::IndexPath indexPath) override;
    // Selecting a row does nothing.
    void didSelectRow(platform::TableView&, platform::IndexPath) override {}
    void didDeselectRow(platform::TableView&, platform::IndexPath) override {}

    std::weak_ptr<platform::TableView> permissionTableview;
    std::weak_ptr<platform::Button> nextButton;
    std::vector<PermissionModel> list;
};

class TutorialContentsVC : public platform::ViewController {
public:
    TutorialContentsVC();

    void loadView() override;
    // The page shows its image; the title is held but not shown.
    void viewDidLoad() override;

    std::weak_ptr<platform::ImageView> circle;
    std::weak_ptr<platform::Label> titleLabel;
    std::weak_ptr<platform::ImageView> bgImageView;
    std::optional<int> pageIndex;
    std::optional<std::string> titleText;
    std::optional<std::string> imageFile;
};

class TutorialMasterVC : public platform::ViewController,
                         public platform::PageViewControllerDataSource,
                         public platform::PageViewControllerDelegate {
public:
    TutorialMasterVC();

    void loadView() override;
    void viewDidLoad() override;

    // The close button's action.
    void close(platform::Button& sender);
    // Records that the tutorial was seen and shows the main web view controller over it.
    void closeTutorial();

    std::shared_ptr<TutorialContentsVC> contentViewController(size_t index);
    void configurePageControlAppearance();

    std::shared_ptr<platform::ViewController> viewControllerBefore(
        platform::PageViewController&, const std::shared_ptr<platform::ViewController>& page) override;
    std::shared_ptr<platform::ViewController> viewControllerAfter(
        platform::PageViewController&, const std::shared_ptr<platform::ViewController>& page) override;
    std::optional<int> presentationCount(platform::PageViewController&) override {
        return static_cast<int>(contentImages.size());
    }
    int presentationIndex(platform::PageViewController&) override { return 0; }
    // The close button appears once a transition starts from the second-to-last page; the
    // completed flag is not consulted.
    void didFinishAnimating(platform::PageViewController&, bool finished,
                            const std::vector<std::shared_ptr<platform::ViewController>>& previousViewControllers,
                            bool completed) override;

    std::shared_ptr<platform::PageViewController> pageVC;
    std::weak_ptr<platform::Button> closeBtn;
    std::vector<std::string> contentTitles{"자동 진료 접수를 위해 \n 준비할 것", "병원도착과 동시에 \n 자동진료접수 완료",
                                           "접수메시지를 못받아도 \n 걱정마세요"};
    std::vector<std::string> contentImages{"Page0", "Page1", "Page2"};
};

// The storyboard "Tutorial" and its scenes.
void registerTutorialStoryboard();

}  // namespace app
