/*
 * Builds a cell for every row in reloadData and keeps the cells by section and row, stacked from
 * the top by running height. Questions about rows and cells go through ensureLoaded, so the first
 * one triggers the load. The selection lives as an index path and is mirrored into the flag of the
 * cell concerned. Only tapRow tells the delegate about selection changes; selectRow and
 * deselectRow just change state.
 */
#include "platform/ui/TableView.h"

namespace platform {

TableViewCell::TableViewCell(Style style, std::string reuseIdentifier)
    : View(Rect(0, 0, 320, 44)), style_(style), reuseIdentifier_(std::move(reuseIdentifier)) {
    content_ = std::make_shared<View>(Rect(0, 0, 320, 44));
}

std::shared_ptr<View> TableViewCell::contentView() {
    // Attached on first use: in the constructor weak_from_this is still empty, and insertSubview
    // would set no superview link.
    if (!content_->superview()) addSubview(content_);
    return content_;
}

std::shared_ptr<Label> TableViewCell::textLabel() {
    if (!text_) {
        text_ = std::make_shared<Label>();
        contentView()->addSubview(text_);
    }
    return text_;
}

std::shared_ptr<Label> TableViewCell::detailTextLabel() {
    // Callers must expect null here, as a Default cell has no detail label.
    if (style_ == Style::Default) return nullptr;
    if (!detail_) {
        detail_ = std::make_shared<Label>();
        contentView()->addSubview(detail_);
    }
    return detail_;
}

std::shared_ptr<ImageView> TableViewCell::imageView() {
    if (!image_) {
        image_ = std::make_shared<ImageView>();
        contentView()->addSubview(image_);
    }
    return image_;
}

void TableView::registerCell(const std::string& reuseIdentifier, CellFactory factory) {
    reuse_.registerCell(reuseIdentifier, std::move(factory));
}

std::shared_ptr<TableViewCell> TableView::dequeueReusableCell(const std::string& reuseIdentifier) {
    return reuse_.dequeue(reuseIdentifier);
}

void TableView::ensureLoaded() {
    if (!loaded_) reloadData();
}

void TableView::reloadData() {
    // Set before the source is called, so a source that asks the table about its rows during the
    // reload does not start another one through ensureLoaded.
    loaded_ = true;
    ++reloads_;
    // Old cells are released before the source is asked, so its cellForRow can dequeue them during
    // this same reload.
    reuse_.releaseAll(cells_);
    auto source = dataSource();
    if (!source) return;
    const size_t sections = source->numberOfSections(*this);
    double y = 0;
    for (size_t s = 0; s < sections; ++s) {
        cells_.emplace_back();
        const size_t rows = source->numberOfRows(*this, s);
        for (size_t r = 0; r < rows; ++r) {
            auto cell = source->cellForRow(*this, IndexPath{s, r});
            const double h = heightOfRow(IndexPath{s, r});
            if (cell) {
                cell->setFrame(Rect(0, y, bounds().width(), h));
                // Written for both outcomes, because a reused cell may still carry the flag of its
                // former row.
                cell->setSelected(selected_ && *selected_ == IndexPath{s, r});
                addSubview(cell);
            }
            // A null cell still takes its slot and its height, which keeps row numbers aligned.
            // With rows of 44, the third sits at y 88 even if the second has no cell.
            cells_.back().push_back(cell);
            y += h;
        }
    }
    contentSize = Size{bounds().width(), y};
    // A selection past the new end is dropped: with row 5 selected and five rows left, 5 >= 5
    // clears it.
    if (selected_ && (selected_->section >= cells_.size() || selected_->row >= cells_[selected_->section].size()))
        selected_.reset();
}

size_t TableView::numberOfSections() {
    ensureLoaded();
    return cells_.size();
}

size_t TableView::numberOfRows(size_t section) {
    ensureLoaded();
    return section < cells_.size() ? cells_[section].size() : 0;
}

std::shared_ptr<TableViewCell> TableView::cellForRow(IndexPath ip) {
    ensureLoaded();
    if (ip.section >= cells_.size() || ip.row >= cells_[ip.section].size()) return nullptr;
    return cells_[ip.section][ip.row];
}

std::vector<std::shared_ptr<TableViewCell>> TableView::visibleCells() {
    ensureLoaded();
    std::vector<std::shared_ptr<TableViewCell>> out;
    for (auto& section : cells_)
        for (auto& cell : section)
            if (cell) out.push_back(cell);
    return out;
}

double TableView::heightOfRow(IndexPath ip) {
    if (auto d = tableDelegate())
        if (auto h = d->heightForRow(*this, ip)) return *h;
    return rowHeight;
}

void TableView::selectRow(std::optional<IndexPath> ip, bool) {
    if (selected_)
        if (auto old = cellForRow(*selected_)) old->setSelected(false);
    // Stored before the new cell is looked up, since that lookup may run the first load, which
    // reads selected_ to mark cells.
    selected_ = ip;
    if (ip)
        if (auto cell = cellForRow(*ip)) cell->setSelected(true);
}

void TableView::deselectRow(IndexPath ip, bool) {
    if (auto cell = cellForRow(ip)) cell->setSelected(false);
    if (selected_ && *selected_ == ip) selected_.reset();
}

void TableView::scrollToRow(IndexPath ip, bool) { lastScrolled_ = ip; }

bool TableView::tapRow(IndexPath ip) {
    if (!allowsSelection || !isUserInteractionEnabled() || isHidden()) return false;
    // An unknown section has 0 rows, so this one test rejects bad sections and bad rows alike.
    if (ip.row >= numberOfRows(ip.section)) return false;
    // Keeps the table alive if a delegate call drops its last other owner.
    auto keep = weak_from_this().lock();
    auto d = tableDelegate();
    // Tapping the row already selected skips the deselection, yet didSelectRow is still called.
    if (selected_ && *selected_ != ip) {
        const IndexPath old = *selected_;
        deselectRow(old, false);
        if (d) d->didDeselectRow(*this, old);
    }
    selectRow(ip, false);
    if (d) d->didSelectRow(*this, ip);
    return true;
}

}  // namespace platform
