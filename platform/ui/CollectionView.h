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
#include "platform/ui/TableView.h"

namespace platform {

// A position in a collection view: section and item (IndexPath's row is the item).
inline IndexPath indexPathForItem(size_t item, size_t section) { return IndexPath{section, item}; }

class PLATFORM_EXPORT CollectionViewCell : public View {
public:
    explicit CollectionViewCell(std::string reuseIdentifier = "");

    const std::string& reuseIdentifier() const { return reuseIdentifier_; }
    // Subviews of a cell go in here.
    std::shared_ptr<View> contentView();
    // Drawn behind the content; the selected one while the cell is selected or highlighted.
    std::shared_ptr<View> backgroundView;
    std::shared_ptr<View> selectedBackgroundView;
    bool isSelected() const { return selected_; }
    void setSelected(bool selected) { selected_ = selected; }
    bool isHighlighted() const { return highlighted_; }
    void setHighlighted(bool highlighted) { highlighted_ = highlighted; }
    // The text of the first label in the cell's content, depth first; empty when none.
    std::string text() const;
    virtual void prepareForReuse() {}

private:
    std::string reuseIdentifier_;
    std::shared_ptr<View> content_;
    bool selected_ = false;
    bool highlighted_ = false;
};

class CollectionView;

// The flow layout's parameters; per-item answers of the delegate take precedence.
struct CollectionViewFlowLayout {
    enum class ScrollDirection { Vertical, Horizontal };
    ScrollDirection scrollDirection = ScrollDirection::Vertical;
    Size itemSize{50, 50};
    double minimumInteritemSpacing = 10;
    double minimumLineSpacing = 10;
    EdgeInsets sectionInset;
};

class CollectionViewDataSource {
public:
    virtual ~CollectionViewDataSource() = default;
    virtual size_t numberOfSections(CollectionView&) { return 1; }
    virtual size_t numberOfItems(CollectionView&, size_t section) = 0;
    virtual std::shared_ptr<CollectionViewCell> cellForItem(CollectionView&, IndexPath indexPath) = 0;
};

// Delegate and flow-layout delegate in one; every operation is optional.
class CollectionViewDelegate {
public:
    virtual ~CollectionViewDelegate() = default;
    virtual void didSelectItem(CollectionView&, IndexPath) {}
    virtual void didDeselectItem(CollectionView&, IndexPath) {}
    virtual std::optional<Size> sizeForItem(CollectionView&, IndexPath) { return std::nullopt; }
    virtual std::optional<double> minimumInteritemSpacing(CollectionView&, size_t /*section*/) { return std::nullopt; }
    virtual std::optional<double> minimumLineSpacing(CollectionView&, size_t /*section*/) { return std::nullopt; }
    virtual void performAction(CollectionView&, const std::string& /*action*/, IndexPath) {}
};

// A grid whose cells are all made at reloadData, laid out in rows by the flow layout
// (vertical: items of a section left to right, wrapping to the next line).
class PLATFORM_EXPORT CollectionView : public ScrollView {
public:
    using CellFactory = CellReusePool<CollectionViewCell>::Factory;

    CollectionView(Rect frame, CollectionViewFlowLayout layout) : ScrollView(frame), layout_(layout) {}

    CollectionViewFlowLayout& layout() { return layout_; }
    bool allowsSelection = true;
    bool multipleTouchEnabled = true;

    std::shared_ptr<CollectionViewDataSource> dataSource() const { return dataSource_.lock(); }
    void setDataSource(std::weak_ptr<CollectionViewDataSource> source) { dataSource_ = std::move(source); }
    std::shared_ptr<CollectionViewDelegate> collectionDelegate() const { return delegate_.lock(); }
    void setCollectionDelegate(std::weak_ptr<CollectionViewDelegate> delegate) { delegate_ = std::move(delegate); }

    void registerCell(const std::string& reuseIdentifier, CellFactory factory);
    // A cell released by the last reload, or a new one from the registered factory; none
    // when the identifier is not registered and nothing is free.
    std::shared_ptr<CollectionViewCell> dequeueReusableCell(const std::string& reuseIdentifier, IndexPath indexPath);

    void reloadData();
    int reloadCount() const { return reloads_; }
    size_t numberOfSections();
    size_t numberOfItems(size_t section);
    std::shared_ptr<CollectionViewCell> cellForItem(IndexPath indexPath);
    std::vector<IndexPath> indexPathsForSelectedItems() const;

    // In code: no delegate call.
    void selectItem(IndexPath indexPath, bool animated);
    void deselectItem(IndexPath indexPath, bool animated);

    // Test surface, as the patient's tap on an item: selected, then the delegate told. False
    // for an item that does not exist, when selection is off or the view takes no touches.
    bool tapItem(IndexPath indexPath);
    // The text the cell at the position shows (see CollectionViewCell::text).
    std::string textOfItem(IndexPath indexPath);

private:
    void ensureLoaded();
    Size itemSize(IndexPath indexPath);

    CollectionViewFlowLayout layout_;
    std::weak_ptr<CollectionViewDataSource> dataSource_;
    std::weak_ptr<CollectionViewDelegate> delegate_;
    CellReusePool<CollectionViewCell> reuse_;
    std::vector<std::vector<std::shared_ptr<CollectionViewCell>>> cells_;
    std::vector<IndexPath> selected_;
    bool loaded_ = false;
    int reloads_ = 0;
};

}  // namespace platform
