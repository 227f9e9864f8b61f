#pragma once
#include <memory>
#include <string>
#include <vector>

#include "platform/ui/Controls.h"
#include "platform/ui/TableView.h"

namespace tavro {

// The auto-complete list under one of the map screen's place fields: while the patient types,
// the table shows every candidate name that holds the typed text. The decorator becomes the
// field's delegate and the table's data source and delegate at initialize(); it keeps both
// alive, they know it weakly. Main thread only.
class AutoTableViewDecorator : public platform::TextFieldDelegate,
                               public platform::TableViewDataSource,
                               public platform::TableViewDelegate,
                               public std::enable_shared_from_this<AutoTableViewDecorator> {
public:
    static constexpr const char* kAutoCompleteRowIdentifier = "AutoCompleteRowIdentifier";

    static std::shared_ptr<AutoTableViewDecorator> initWithTableView(std::shared_ptr<platform::TableView> tableView,
                                                                     std::shared_ptr<platform::TextField> textField,
                                                                     const std::vector<std::string>& candidateDatas);
    void initialize();
    // The shown rows stay on screen until the next search reloads the table.
    void onTargetCandidatesChanged(const std::vector<std::string>& candidates);
    void textChanged();
    void searchAutoCompleteEntriesWithSubString(const std::string& substring);

    size_t numberOfRows(platform::TableView& tableView, size_t section) override;
    std::shared_ptr<platform::TableViewCell> cellForRow(platform::TableView& tableView,
                                                        platform::IndexPath indexPath) override;
    void didSelectRow(platform::TableView& tableView, platform::IndexPath indexPath) override;
    void didDeselectRow(platform::TableView& tableView, platform::IndexPath indexPath) override;
    bool shouldChangeCharacters(platform::TextField& textField, platform::TextRange range,
                                const std::string& replacement) override;
    bool textFieldShouldReturn(platform::TextField& textField) override;

    std::string AutoCompleteRowIdentifier;
    std::shared_ptr<platform::TableView> myTableView;
    std::shared_ptr<platform::TextField> myTextField;
    std::vector<std::string> autocompleteDatas;
    std::vector<std::string> candidatesNameDatas;

private:
    std::string rowText(platform::TableView& tableView, platform::IndexPath indexPath);
};

}  // namespace tavro
