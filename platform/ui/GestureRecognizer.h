#pragma once
#include <functional>
#include <memory>
#include <vector>

#include "platform/PlatformExport.h"
#include "platform/ui/Geometry.h"

namespace platform {

class View;

// A gesture recogniser attached to a view. Nothing recognises touches here: a test (or a
// scenario) fires it, and its targets run with the state it is in.
class PLATFORM_EXPORT GestureRecognizer : public std::enable_shared_from_this<GestureRecognizer> {
public:
    enum class Kind { Tap, LongPress, Pan, Swipe, Pinch };
    enum class State { Possible, Began, Changed, Ended, Cancelled, Failed };
    using Action = std::function<void(GestureRecognizer&)>;

    explicit GestureRecognizer(Kind kind, Action action = {});

    Kind kind() const { return kind_; }
    State state() const { return state_; }
    bool isEnabled() const { return enabled_; }
    void setEnabled(bool enabled) { enabled_ = enabled; }
    void addTarget(Action action);
    size_t targetCount() const { return targets_.size(); }
    std::shared_ptr<View> view() const { return view_.lock(); }

    int numberOfTapsRequired = 1;
    double minimumPressDuration = 0.5;
    bool cancelsTouchesInView = true;
    // Where the touch is, in the view's coordinates.
    Point location;

    // A complete gesture: a tap or swipe ends at once (state Ended); a long press, pan or
    // pinch goes through Began, Changed and Ended, the targets running at each step.
    // False (and nothing runs) when disabled, detached, or the view takes no touches.
    bool fire();
    // One step: sets the state and runs the targets under the same conditions.
    bool send(State state);

private:
    friend class View;
    bool deliverable() const;

    Kind kind_;
    State state_ = State::Possible;
    bool enabled_ = true;
    std::vector<Action> targets_;
    std::weak_ptr<View> view_;
};

}  // namespace platform
