#pragma once
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/foundation/Json.h"
#include "platform/ui/ViewController.h"

namespace platform {

// The system share sheet: the items handed to it, shown when presented. A test finishes
// it as the patient would, with an activity or cancelled.
class ActivityViewController : public ViewController {
public:
    using Completion = std::function<void(const std::string& activityType, bool completed)>;

    explicit ActivityViewController(std::vector<Json> items)
        : ViewController("ActivityViewController"), items_(std::move(items)) {
        setModalPresentationStyle(ModalPresentationStyle::OverFullScreen);
    }

    const std::vector<Json>& activityItems() const { return items_; }
    // On a tablet the sheet points at this view.
    std::weak_ptr<View> sourceView;
    Completion completion;

    // Test surface: the sheet is dismissed, then the completion runs. Empty activity type
    // with completed false is a cancel. False when the sheet is not presented.
    bool finish(const std::string& activityType, bool completed) {
        if (!presentingViewController() || isBeingDismissed()) return false;
        auto done = completion;
        dismiss(true, [done, activityType, completed] {
            if (done) done(activityType, completed);
        });
        return true;
    }

private:
    std::vector<Json> items_;
};

}  // namespace platform
