/*
 * Builds a floating option list out of a table and, for multiple choice, a Done button, then
 * reports what was picked to a weakly held delegate. The list is the table's data source and
 * delegate at once, so rows are drawn from the option strings and the chosen row numbers it keeps
 * itself. A tap either reports one row and fades the list out, or toggles that row and redraws the
 * table until Done sends the whole selection. Both ways end in the same fade, which takes the list
 * out of its parent.
 */
#include "positioning/MapScreen/DropDownListView.h"

#include <algorithm>

#include "platform/ui/Device.h"
#include "platform/ui/Font.h"
#include "platform/ui/Image.h"

namespace tavro {

using platform::Rect;

DropDownViewCell::DropDownViewCell(std::string reuseIdentifier)
    : platform::TableViewCell(Style::Default, std::move(reuseIdentifier)) {
    setBackgroundColor(platform::Color::clear());
    auto label = textLabel();
    label->textColor = platform::Color::black();
    label->font = platform::Font::named("HelveticaNeue", 15);
}

// The base layout has to run first, since the frames set here replace the ones it gives. Without a
// picture the text starts at 15 + 6 = 21. With a picture 27 points wide the picture starts at 21
// and the text at 15 + 27 + 15 + 6 = 63. The text width leaves out the shift and is held at 0 in a
// cell too narrow for it.
void DropDownViewCell::layoutSubviews() {
    platform::TableViewCell::layoutSubviews();
    // A plain cell puts its picture at the left inset, centred, and the text after it; this
    // one puts both 6 points further right.
    const Rect content = contentView()->bounds();
    double textX = kPlainInset;
    auto picture = imageView();
    if (picture->image()) {
        const auto size = picture->image()->size();
        picture->setFrame(Rect(kPlainInset + kShift, (content.height() - size.height) / 2, size.width, size.height));
        textX = kPlainInset + size.width + kPlainInset;
    }
    textLabel()->setFrame(
        Rect(textX + kShift, 0, std::max(0.0, content.width() - textX - kPlainInset), content.height()));
}

// Works only on a list already owned by a shared_ptr, so it can't be called from the constructor;
// initWithTitle creates the list that way.
std::shared_ptr<DropDownListView> DropDownListView::selfPointer() {
    return std::static_pointer_cast<DropDownListView>(shared_from_this());
}

std::shared_ptr<DropDownListView> DropDownListView::initWithTitle(const std::string& title,
                                                                  const std::vector<std::string>& options,
                                                                  platform::Point xy, platform::Size size,
                                                                  bool isMultiple) {
    // The height is kept at single precision, as the list always measured it.
    float height = static_cast<float>(size.height);
    // Three options need 3 * 44 = 132 points, so a requested height of 200 becomes 132, while ten
    // options (440) keep the 200 and scroll.
    const double rowsHeight = static_cast<double>(options.size()) * kRowHeight;
    if (rowsHeight < size.height) height = static_cast<float>(rowsHeight);

    auto view = std::make_shared<DropDownListView>(Rect(xy.x, xy.y, size.width, height));
    view->isMultipleSelection = isMultiple;
    view->setBackgroundColor(platform::Color::clear());
    auto& layer = view->layer();
    layer.shadowColor = platform::Color::black();
    layer.shadowOffset = platform::Size{2.5, 2.5};
    layer.shadowRadius = 2.0;
    layer.shadowOpacity = 0.5;
    view->kTitleText = title;
    view->kDropDownOption = options;

    // The table is 5 points shorter than the list, which leaves a strip of the list's own
    // background below the rows.
    auto table = std::make_shared<platform::TableView>(Rect(0, 0, size.width, height - 5),
                                                       platform::TableView::Style::Plain);
    table->separatorColor = platform::Color::gray();
    if (platform::Device::current().systemVersionAtLeast("7.0")) table->separatorInset = platform::EdgeInsets{};
    table->setBackgroundColor(platform::Color::clear());
    table->setDataSource(std::static_pointer_cast<platform::TableViewDataSource>(view));
    table->setTableDelegate(std::static_pointer_cast<platform::TableViewDelegate>(view));
    view->kTableView = table;
    view->addSubview(table);

    if (isMultiple) {
        // Placed from the list's own origin, as the layouts that use it expect.
        auto done = std::make_shared<platform::Button>(platform::Button::Type::Custom,
                                                       Rect(xy.x + 182, xy.y - 45, 82, 31));
        done->setImage(platform::Image::named(kDoneImage));
        // The list owns the button and the button owns this action; a strong pointer here would
        // close a cycle and keep the list alive for good.
        std::weak_ptr<DropDownListView> weak = view;
        done->addAction(platform::ControlEvent::TouchUpInside, [weak](platform::Control&) {
            if (auto list = weak.lock()) list->Click_Done();
        });
        view->doneButton = done;
        view->addSubview(done);
    }
    return view;
}

// With a null view nothing is attached, though the fade still runs when asked for.
void DropDownListView::showInView(const std::shared_ptr<platform::View>& view, bool animated) {
    if (view) view->addSubview(selfPointer());
    if (animated) fadeIn();
}

// The enlarged, transparent state is set outside the animation so that it is the starting point;
// the block then brings the list to normal size and full opacity. The weak pointer lets a list
// released in the meantime go.
void DropDownListView::fadeIn() {
    setTransform(platform::AffineTransform::scale(kFadeScale, kFadeScale));
    setAlpha(0);
    std::weak_ptr<DropDownListView> weak = selfPointer();
    platform::View::animateWithDuration(kFadeDuration, [weak] {
        if (auto list = weak.lock()) {
            list->setAlpha(1);
            list->setTransform(platform::AffineTransform::identity());
        }
    });
}

void DropDownListView::fadeOut() {
    // The list stays alive until it has left its parent.
    auto self = selfPointer();
    platform::View::animateWithDuration(
        kFadeDuration,
        [self] {
            self->setTransform(platform::AffineTransform::scale(kFadeScale, kFadeScale));
            self->setAlpha(0);
        },
        [self](bool finished) {
            // Removal waits for the end of the fade, as leaving the parent earlier would cut it
            // off.
            if (finished) self->removeFromSuperview();
        });
}

// Turns the chosen row numbers into option texts in the order of tapping: rows 2 then 0 give
// option 2 followed by option 0. Rows past the end, possible through setArryData, are left out. An
// empty selection still reaches the delegate, as an empty list.
void DropDownListView::Click_Done() {
    if (auto d = delegate()) {
        std::vector<std::string> chosen;
        for (size_t row : arryData_)
            if (row < kDropDownOption.size()) chosen.push_back(kDropDownOption[row]);
        d->DropDownListView_Datalist(*this, chosen);
    }
    fadeOut();
}

// Only stores the components; drawRect does the scaling. Until this is called all four are 0, so
// the fill is fully transparent.
void DropDownListView::SetBackGroundDropDown_R(double r, double g, double b, double alpha) {
    R = r;
    G = g;
    B = b;
    A = alpha;
}

size_t DropDownListView::numberOfRows(platform::TableView&, size_t) { return kDropDownOption.size(); }

std::shared_ptr<platform::TableViewCell> DropDownListView::cellForRow(platform::TableView&,
                                                                      platform::IndexPath indexPath) {
    // A new cell is made on each call instead of reusing one, so no check mark from another row
    // can be left in it.
    auto cell = std::make_shared<DropDownViewCell>();
    if (indexPath.row < kDropDownOption.size()) cell->textLabel()->setText(kDropDownOption[indexPath.row]);
    auto check = std::make_shared<platform::ImageView>(Rect(230, 2, 27, 27));
    check->setTag(kCheckMarkTag);
    // The mark follows arryData_ alone, so rows preset through setArryData show as chosen too.
    const bool chosen = std::find(arryData_.begin(), arryData_.end(), indexPath.row) != arryData_.end();
    if (chosen) check->setImage(platform::Image::named(kCheckMarkImage));
    cell->contentView()->addSubview(check);
    return cell;
}

void DropDownListView::didSelectRow(platform::TableView& tableView, platform::IndexPath indexPath) {
    tableView.deselectRow(indexPath, true);
    if (isMultipleSelection) {
        // Tapping a chosen row removes it and tapping it again puts it last: from rows 2, 0, two
        // taps on row 2 give 0, 2. The reload is what makes cellForRow redraw the marks.
        auto it = std::find(arryData_.begin(), arryData_.end(), indexPath.row);
        if (it != arryData_.end())
            arryData_.erase(it);
        else
            arryData_.push_back(indexPath.row);
        tableView.reloadData();
        return;
    }
    // Keeps the list alive through the delegate's answer.
    auto self = selfPointer();
    if (auto d = delegate()) d->DropDownListView_didSelectedIndex(*this, indexPath.row);
    fadeOut();
}

// Records the fill for the whole bounds, whatever part was asked to be redrawn. Colour components
// are scaled to 0 to 1, so 51 becomes 0.2, while alpha is taken as it is.
void DropDownListView::drawRect(Rect) {
    lastFill_ = RoundedFill{bounds(), 5, platform::Color::rgba(R / 255.0, G / 255.0, B / 255.0, A)};
}

}  // namespace tavro
