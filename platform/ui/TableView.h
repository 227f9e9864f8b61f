#pragma once
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/PlatformExport.h"
#include "platform/ui/CellReuse.h"
#include "platform/ui/Controls.h"

namespace platform {

struct IndexPath {
    size_t section = 0;
    size_t row = 0;
    bool operator==(const IndexPath&) const = default;
    auto operator<=>(const IndexPath&) const = default;
};

class PLATFORM_EXPORT TableViewCell : public View {
public:
    enum class Style { Default, Value1, Value2, Subtitle };
    enum class Accessory { None, DisclosureIndicator, Checkmark };
    enum class SelectionStyle { None, Default };

    explicit TableViewCell(Style style = Style::Default, std::string reuseIdentifier = "");

    const std::string& reuseIdentifier() const { return reuseIdentifier_; }
    Style style() const { return style_; }
    // Subviews of a cell go in here.
    std::shared_ptr<View> contentView();
    std::shared_ptr<Label> textLabel();
    std::shared_ptr<Label> detailTextLabel();
    std::shared_ptr<ImageView> imageView();
    Accessory accessoryType = Accessory::None;
    SelectionStyle selectionStyle = SelectionStyle::Default;
    bool isSelected() const { return selected_; }
    void setSelected(bool selected) { selected_ = selected; }
    // Called before the cell is handed out again by dequeueReusableCell.
    virtual void prepareForReuse() {}

private:
    Style style_;
    std::string reuseIdentifier_;
    std::shared_ptr<View> content_;
    std::shared_ptr<Label> text_;
    std::shared_ptr<Label> detail_;
    std::shared_ptr<ImageView> image_;
    bool selected_ = false;
};

class TableView;

class TableViewDataSource {
public:
    virtual ~TableViewDataSource() = default;
    virtual size_t numberOfSections(TableView&) { return 1; }
    virtual size_t numberOfRows(TableView&, size_t section) = 0;
    virtual std::shared_ptr<TableViewCell> cellForRow(TableView&, IndexPath indexPath) = 0;
};

class TableViewDelegate {
public:
    virtual ~TableViewDelegate() = default;
    // None keeps the table's rowHeight.
    virtual std::optional<double> heightForRow(TableView&, IndexPath) { return std::nullopt; }
    virtual void didSelectRow(TableView&, IndexPath) {}
    virtual void didDeselectRow(TableView&, IndexPath) {}
};

// A list whose cells are all made at reloadData (there is no scrolling window to fill).
// The table reloads by itself the first time it is asked about its rows.
class PLATFORM_EXPORT TableView : public ScrollView {
public:
    enum class Style { Plain, Grouped };
    enum class SeparatorStyle { None, SingleLine };
    using CellFactory = CellReusePool<TableViewCell>::Factory;

    explicit TableView(Style style = Style::Plain) : style_(style) {}
    TableView(Rect frame, Style style) : ScrollView(frame), style_(style) {}

    Style style() const { return style_; }
    double rowHeight = 44;
    SeparatorStyle separatorStyle = SeparatorStyle::SingleLine;
    // The lines between rows: their colour (none: the platform's own) and how far they stay
    // from the edges (15 points at the left unless set).
    std::optional<Color> separatorColor;
    EdgeInsets separatorInset{0, 15, 0, 0};
    bool allowsSelection = true;

    std::shared_ptr<TableViewDataSource> dataSource() const { return dataSource_.lock(); }
    void setDataSource(std::weak_ptr<TableViewDataSource> source) { dataSource_ = std::move(source); }
    std::shared_ptr<TableViewDelegate> tableDelegate() const { return delegate_.lock(); }
    void setTableDelegate(std::weak_ptr<TableViewDelegate> delegate) { delegate_ = std::move(delegate); }

    void registerCell(const std::string& reuseIdentifier, CellFactory factory);
    // A cell released by the last reload, or a new one from the registered factory; none
    // when the identifier is not registered and nothing is free.
    std::shared_ptr<TableViewCell> dequeueReusableCell(const std::string& reuseIdentifier);

    void reloadData();
    int reloadCount() const { return reloads_; }
    size_t numberOfSections();
    size_t numberOfRows(size_t section);
    std::shared_ptr<TableViewCell> cellForRow(IndexPath indexPath);
    std::vector<std::shared_ptr<TableViewCell>> visibleCells();
    double heightOfRow(IndexPath indexPath);

    std::optional<IndexPath> indexPathForSelectedRow() const { return selected_; }
    // In code: no delegate call.
    void selectRow(std::optional<IndexPath> indexPath, bool animated);
    void deselectRow(IndexPath indexPath, bool animated);
    void scrollToRow(IndexPath indexPath, bool animated);
    std::optional<IndexPath> lastScrolledRow() const { return lastScrolled_; }

    // Test surface, as the patient's tap on a row: the previous selection is deselected
    // (delegate told), the row selected, then the delegate told. False for a row that does
    // not exist or when selection is off.
    bool tapRow(IndexPath indexPath);

private:
    void ensureLoaded();

    Style style_;
    std::weak_ptr<TableViewDataSource> dataSource_;
    std::weak_ptr<TableViewDelegate> delegate_;
    CellReusePool<TableViewCell> reuse_;
    std::vector<std::vector<std::shared_ptr<TableViewCell>>> cells_;
    bool loaded_ = false;
    int reloads_ = 0;
    std::optional<IndexPath> selected_;
    std::optional<IndexPath> lastScrolled_;
};

}  // namespace platform
