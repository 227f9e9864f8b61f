#pragma once
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/ui/Color.h"
#include "platform/ui/Controls.h"
#include "platform/ui/TableView.h"
#include "platform/ui/View.h"

namespace tavro {

class DropDownListView;

// Told what the patient chose in a drop-down list; both calls are optional.
class TavroDropDownListViewDelegate {
public:
    virtual ~TavroDropDownListViewDelegate() = default;
    // Single choice: the row chosen.
    virtual void DropDownListView_didSelectedIndex(DropDownListView& /*view*/, size_t /*index*/) {}
    // Multiple choice, at Done: the chosen options in the order they were chosen.
    virtual void DropDownListView_Datalist(DropDownListView& /*view*/, const std::vector<std::string>& /*data*/) {}
};

// One option row of a drop-down list: clear, black "HelveticaNeue" 15, its picture and text
// 6 points right of a plain cell's.
class DropDownViewCell : public platform::TableViewCell {
public:
    static constexpr const char* kReuseIdentifier = "DropDownViewCell";
    // Where a plain cell starts its picture and text.
    static constexpr double kPlainInset = 15;
    static constexpr double kShift = 6;

    explicit DropDownViewCell(std::string reuseIdentifier = kReuseIdentifier);
    void layoutSubviews() override;
};

// A floating list of options, single or multiple choice; it fades in over a view and fades
// out (and leaves it) once the patient chose. Main thread only.
class DropDownListView : public platform::View,
                         public platform::TableViewDataSource,
                         public platform::TableViewDelegate {
public:
    static constexpr double kRowHeight = 44;
    static constexpr double kFadeDuration = 0.35;
    static constexpr double kFadeScale = 1.3;
    static constexpr const char* kDoneImage = "TavroBleMap.bundle/done@2x.png";
    static constexpr const char* kCheckMarkImage = "TavroBleMap.bundle/check_mark@2x.png";
    static constexpr int kCheckMarkTag = 0x44444;

    // The height shrinks to the options' rows when they need less than the size asks.
    static std::shared_ptr<DropDownListView> initWithTitle(const std::string& title,
                                                           const std::vector<std::string>& options,
                                                           platform::Point xy, platform::Size size, bool isMultiple);

    void showInView(const std::shared_ptr<platform::View>& view, bool animated);
    void fadeIn();
    void fadeOut();
    void Click_Done();
    // Components 0 to 255, alpha 0 to 1; seen at the next redraw.
    void SetBackGroundDropDown_R(double r, double g, double b, double alpha);

    const std::vector<size_t>& arryData() const { return arryData_; }
    void setArryData(std::vector<size_t> rows) { arryData_ = std::move(rows); }
    std::shared_ptr<TavroDropDownListViewDelegate> delegate() const { return delegate_.lock(); }
    void setDelegate(std::weak_ptr<TavroDropDownListViewDelegate> delegate) { delegate_ = std::move(delegate); }

    size_t numberOfRows(platform::TableView& tableView, size_t section) override;
    std::shared_ptr<platform::TableViewCell> cellForRow(platform::TableView& tableView,
                                                        platform::IndexPath indexPath) override;
    void didSelectRow(platform::TableView& tableView, platform::IndexPath indexPath) override;

    // What a redraw paints: the bounds as a rounded rectangle in the background colour.
    struct RoundedFill {
        platform::Rect rect;
        double cornerRadius = 0;
        platform::Color color;
    };
    void drawRect(platform::Rect rect);
    std::optional<RoundedFill> lastDrawnFill() const { return lastFill_; }
    // Touches that end on the list's own background do nothing.
    void touchesEnded() {}

    // Its separators are grey, and from system version 7 on run to the edges (no insets);
    // before that the platform's 15 points at the left.
    std::shared_ptr<platform::TableView> kTableView;
    std::string kTitleText;
    std::vector<std::string> kDropDownOption;
    double R = 0, G = 0, B = 0, A = 0;
    bool isMultipleSelection = false;
    // Multiple choice only.
    std::shared_ptr<platform::Button> doneButton;

    explicit DropDownListView(platform::Rect frame) : platform::View(frame) {}

private:
    std::shared_ptr<DropDownListView> selfPointer();

    std::vector<size_t> arryData_;
    std::weak_ptr<TavroDropDownListViewDelegate> delegate_;
    std::optional<RoundedFill> lastFill_;
};

}  // namespace tavro
