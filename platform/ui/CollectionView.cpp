/*
 * Lays out a collection as rows of cells, all made in reloadData() and kept in cells_ by section
 * and item. Looking up cells or counts loads the grid on first use and then answers from it, so a
 * change in the data source shows only after another reloadData(). The selection is held as index
 * paths in selected_, apart from the cells, and is put back on the new cells at a reload.
 * tapItem() tells the delegate about selection changes, while selectItem() and deselectItem() only
 * change state.
 */
#include "platform/ui/CollectionView.h"

#include <algorithm>

namespace platform {

namespace {

// Tests the view itself before its subviews. A label with empty text still ends the search, since
// the optional then holds a value.
std::optional<std::string> firstLabelText(const View& view) {
    if (const auto* label = dynamic_cast<const Label*>(&view)) return label->text();
    for (const auto& child : view.subviews()) {
        if (auto text = firstLabelText(*child)) return text;
    }
    return std::nullopt;
}

}  // namespace

CollectionViewCell::CollectionViewCell(std::string reuseIdentifier)
    : View(Rect(0, 0, 50, 50)), reuseIdentifier_(std::move(reuseIdentifier)) {
    content_ = std::make_shared<View>(Rect(0, 0, 50, 50));
}

std::shared_ptr<View> CollectionViewCell::contentView() {
    // The constructor leaves the content view unattached; the first request adds it to the cell.
    // text() reads content_ directly and so works either way.
    if (!content_->superview()) addSubview(content_);
    return content_;
}

std::string CollectionViewCell::text() const { return firstLabelText(*content_).value_or(std::string()); }

void CollectionView::registerCell(const std::string& reuseIdentifier, CellFactory factory) {
    reuse_.registerCell(reuseIdentifier, std::move(factory));
}

std::shared_ptr<CollectionViewCell> CollectionView::dequeueReusableCell(const std::string& reuseIdentifier,
                                                                        IndexPath /*indexPath*/) {
    return reuse_.dequeue(reuseIdentifier);
}

Size CollectionView::itemSize(IndexPath indexPath) {
    if (auto delegate = collectionDelegate()) {
        if (auto size = delegate->sizeForItem(*this, indexPath)) return *size;
    }
    return layout_.itemSize;
}

void CollectionView::ensureLoaded() {
    if (!loaded_) reloadData();
}

void CollectionView::reloadData() {
    // Set before the source is asked, so a source that calls numberOfItems() from its callbacks
    // reads the grid built so far instead of starting another reload.
    loaded_ = true;
    ++reloads_;
    // The old cells go to the pool first, so that cellForItem() below can get them back through
    // dequeueReusableCell().
    reuse_.releaseAll(cells_);
    auto source = dataSource();
    if (!source) return;
    auto delegate = collectionDelegate();
    const double width = bounds().width();
    const size_t sections = source->numberOfSections(*this);
    double y = 0;
    for (size_t s = 0; s < sections; ++s) {
        cells_.emplace_back();
        const EdgeInsets& inset = layout_.sectionInset;
        const double interitem =
            (delegate ? delegate->minimumInteritemSpacing(*this, s) : std::nullopt).value_or(layout_.minimumInteritemSpacing);
        const double line =
            (delegate ? delegate->minimumLineSpacing(*this, s) : std::nullopt).value_or(layout_.minimumLineSpacing);
        y += inset.top;
        double x = inset.left;
        double rowHeight = 0;
        const size_t items = source->numberOfItems(*this, s);
        for (size_t i = 0; i < items; ++i) {
            const IndexPath at{s, i};
            const Size size = itemSize(at);
            // A row that fills the width exactly must not wrap on rounding.
            if (x > inset.left && x + size.width > width - inset.right + 1e-6) {
                y += rowHeight + line;
                x = inset.left;
                rowHeight = 0;
            }
            auto cell = source->cellForItem(*this, at);
            if (cell) {
                cell->setFrame(Rect(x, y, size.width, size.height));
                cell->setSelected(std::find(selected_.begin(), selected_.end(), at) != selected_.end());
                addSubview(cell);
            }
            // A null cell still takes its slot, which keeps the index equal to the item number,
            // and its space in the row.
            cells_.back().push_back(cell);
            x += size.width + interitem;
            rowHeight = std::max(rowHeight, size.height);
        }
        y += rowHeight + inset.bottom;
    }
    contentSize = Size{width, y};
    // Selected positions that the new grid no longer has are dropped.
    std::erase_if(selected_, [&](const IndexPath& at) {
        return at.section >= cells_.size() || at.row >= cells_[at.section].size();
    });
}

size_t CollectionView::numberOfSections() {
    ensureLoaded();
    return cells_.size();
}

size_t CollectionView::numberOfItems(size_t section) {
    ensureLoaded();
    return section < cells_.size() ? cells_[section].size() : 0;
}

std::shared_ptr<CollectionViewCell> CollectionView::cellForItem(IndexPath at) {
    ensureLoaded();
    if (at.section >= cells_.size() || at.row >= cells_[at.section].size()) return nullptr;
    return cells_[at.section][at.row];
}

std::vector<IndexPath> CollectionView::indexPathsForSelectedItems() const { return selected_; }

void CollectionView::selectItem(IndexPath at, bool /*animated*/) {
    ensureLoaded();
    if (at.section >= cells_.size() || at.row >= cells_[at.section].size()) return;
    // One selected item at a time.
    for (const IndexPath& previous : selected_) {
        if (auto cell = cellForItem(previous)) cell->setSelected(false);
    }
    selected_.assign(1, at);
    if (auto cell = cellForItem(at)) cell->setSelected(true);
}

void CollectionView::deselectItem(IndexPath at, bool /*animated*/) {
    // The position goes first: if cellForItem() triggers the first load, the cell is then built
    // unselected.
    std::erase(selected_, at);
    if (auto cell = cellForItem(at)) cell->setSelected(false);
}

bool CollectionView::tapItem(IndexPath at) {
    ensureLoaded();
    if (!allowsSelection || isHidden() || !isUserInteractionEnabled()) return false;
    if (at.section >= cells_.size() || at.row >= cells_[at.section].size()) return false;
    auto delegate = collectionDelegate();
    // Loops over a copy because deselectItem() erases from selected_. Tapping the selected item
    // again deselects and reselects it, with both delegate calls.
    for (const IndexPath& previous : std::vector<IndexPath>(selected_)) {
        deselectItem(previous, false);
        if (delegate) delegate->didDeselectItem(*this, previous);
    }
    selectItem(at, false);
    if (delegate) delegate->didSelectItem(*this, at);
    return true;
}

std::string CollectionView::textOfItem(IndexPath at) {
    auto cell = cellForItem(at);
    return cell ? cell->text() : std::string();
}

}  // namespace platform
