/*
 * Filters a list of place names by the text in a field and offers the matches in a table.
 * initWithTableView() only stores the parts, and initialize() then connects them. From there each
 * edit reaches textChanged(), which runs the search and shows the table or hides it. Choosing a
 * row puts its text in the field and closes the table.
 */
#include "positioning/MapScreen/AutoTableViewDecorator.h"

#include <algorithm>

namespace tavro {

namespace {

// Letter case only exists for Latin letters among the site's names (Korean has none), so
// folding ASCII is enough for "contains, ignoring case".
std::string foldAsciiCase(std::string text) {
    // Works on bytes: those of a multi-byte UTF-8 letter all lie above the ASCII range, so Korean
    // names pass unchanged.
    for (char& c : text)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return text;
}

}  // namespace

std::shared_ptr<AutoTableViewDecorator> AutoTableViewDecorator::initWithTableView(
    std::shared_ptr<platform::TableView> tableView, std::shared_ptr<platform::TextField> textField,
    const std::vector<std::string>& candidateDatas) {
    auto decorator = std::make_shared<AutoTableViewDecorator>();
    decorator->myTableView = std::move(tableView);
    decorator->myTextField = std::move(textField);
    decorator->AutoCompleteRowIdentifier = kAutoCompleteRowIdentifier;
    decorator->candidatesNameDatas = candidateDatas;
    return decorator;
}

// Needs a shared owner, since shared_from_this() supplies the pointer handed to the field and
// table.
void AutoTableViewDecorator::initialize() {
    auto self = shared_from_this();
    if (myTextField) {
        myTextField->setDelegate(self);
        // The decorator owns the field and the field keeps this action, so a strong capture would
        // be a cycle that frees neither.
        std::weak_ptr<AutoTableViewDecorator> weak = self;
        myTextField->addAction(platform::ControlEvent::EditingChanged, [weak](platform::Control&) {
            if (auto decorator = weak.lock()) decorator->textChanged();
        });
    }
    if (myTableView) {
        myTableView->setDataSource(self);
        myTableView->setTableDelegate(self);
    }
}

// Drops the old matches, so numberOfRows() reports 0 until textChanged() searches the new names.
void AutoTableViewDecorator::onTargetCandidatesChanged(const std::vector<std::string>& candidates) {
    autocompleteDatas.clear();
    candidatesNameDatas = candidates;
}

void AutoTableViewDecorator::textChanged() {
    if (!myTextField) return;
    const std::string text = myTextField->text();
    if (!text.empty()) {
        searchAutoCompleteEntriesWithSubString(text);
        if (myTableView) myTableView->setHidden(false);
    } else if (myTableView) {
        myTableView->setHidden(true);
    }
}

// Typing "ct" finds both "CT Room" and "Doctor", in that order. An empty substring would match
// every name; textChanged() hides the table instead of searching for one.
void AutoTableViewDecorator::searchAutoCompleteEntriesWithSubString(const std::string& substring) {
    autocompleteDatas.clear();
    const std::string needle = foldAsciiCase(substring);
    for (const auto& name : candidatesNameDatas)
        if (foldAsciiCase(name).find(needle) != std::string::npos) autocompleteDatas.push_back(name);
    // Plain byte order: upper-case letters come before lower-case ones, as the patient's
    // list always showed them.
    std::sort(autocompleteDatas.begin(), autocompleteDatas.end());
    if (myTableView) myTableView->reloadData();
}

size_t AutoTableViewDecorator::numberOfRows(platform::TableView&, size_t) { return autocompleteDatas.size(); }

std::shared_ptr<platform::TableViewCell> AutoTableViewDecorator::cellForRow(platform::TableView& tableView,
                                                                            platform::IndexPath indexPath) {
    auto cell = tableView.dequeueReusableCell(AutoCompleteRowIdentifier);
    if (!cell)
        cell = std::make_shared<platform::TableViewCell>(platform::TableViewCell::Style::Default,
                                                         AutoCompleteRowIdentifier);
    // The bounds check matters because the matches can be cleared while the table still shows its
    // old rows.
    cell->textLabel()->setText(indexPath.row < autocompleteDatas.size() ? autocompleteDatas[indexPath.row] : "");
    return cell;
}

// Reads the text from the cell on screen, not from autocompleteDatas, which may already be empty.
// Without a cell the result is an empty string.
std::string AutoTableViewDecorator::rowText(platform::TableView& tableView, platform::IndexPath indexPath) {
    auto cell = tableView.cellForRow(indexPath);
    return cell ? cell->textLabel()->text() : std::string();
}

void AutoTableViewDecorator::didSelectRow(platform::TableView& tableView, platform::IndexPath indexPath) {
    const std::string text = rowText(tableView, indexPath);
    if (myTextField) myTextField->setText(text);
    tableView.setHidden(true);
    if (myTextField) myTextField->endEditing(true);
}

void AutoTableViewDecorator::didDeselectRow(platform::TableView& tableView, platform::IndexPath indexPath) {
    if (myTextField) myTextField->setText(rowText(tableView, indexPath));
}

// Shows the table before the edit is applied; if the edit empties the field, textChanged() hides
// it again.
bool AutoTableViewDecorator::shouldChangeCharacters(platform::TextField&, platform::TextRange, const std::string&) {
    if (myTableView) myTableView->setHidden(false);
    return true;
}

bool AutoTableViewDecorator::textFieldShouldReturn(platform::TextField& textField) {
    if (textField.isEditing()) textField.endEditing(true);
    if (myTableView) myTableView->setHidden(true);
    return true;
}

}  // namespace tavro
