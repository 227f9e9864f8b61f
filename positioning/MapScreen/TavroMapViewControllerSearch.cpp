// The map screen's side of the destination search lists.
#include "positioning/Engine/TavroPresenceMonService.h"
#include "positioning/MapScreen/AutoTableViewDecorator.h"
#include "positioning/MapScreen/TavroMapViewController.h"

namespace tavro {

void TavroMapViewController::setAutoCompleteNodeList() {
    if (!presenceMonSvc) return;
    const auto names = presenceMonSvc->getDestination();
    if (!names) return;
    positionNameDatas = *names;
    // The lists are made once, with the first names; later loads only replace their candidates.
    auto feed = [this](std::shared_ptr<AutoTableViewDecorator>& decorator,
                       const std::shared_ptr<platform::TableView>& table,
                       const std::shared_ptr<platform::TextField>& field) {
        if (decorator) {
            decorator->onTargetCandidatesChanged(positionNameDatas);
            return;
        }
        decorator = AutoTableViewDecorator::initWithTableView(table, field, positionNameDatas);
        decorator->initialize();
    };
    feed(startAutoCpltDecorator, startAutoCpltTableView, startPosTxtEdit);
    feed(endAutoCpltDecorator, endAutoCpltTableView, endPosTxtEdit);
}

}  // namespace tavro
