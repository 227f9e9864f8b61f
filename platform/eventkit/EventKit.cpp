/*
 * Keeps the access answer, the request count and the saved events in one process-wide state behind
 * a mutex, shared by the stores. requestAccessToEvents() copies the answer into the store's own
 * granted_, and save() checks that copy, so a store has to ask before it can save. Finishing the
 * editor saves through its store first and then tells the delegate.
 */
#include "platform/eventkit/EventKit.h"

#include "platform/foundation/Dispatch.h"

namespace platform {
namespace {

struct StoreState {
    std::mutex mutex;
    bool granted = false;
    int requests = 0;
    std::vector<Event> saved;
};

StoreState& state() {
    static StoreState s;
    return s;
}

}  // namespace

void EventStore::requestAccessToEvents(AccessCompletion completion) {
    bool granted;
    {
        std::lock_guard lock(state().mutex);
        granted = state().granted;
        ++state().requests;
    }
    granted_ = granted;
    // The answer is captured by value, so a later setAccessGranted() does not change what this
    // completion reports.
    DispatchQueue::global().async([completion = std::move(completion), granted] {
        if (completion) completion(granted, granted ? std::nullopt : std::optional<std::string>("access denied"));
    });
}

Calendar EventStore::defaultCalendarForNewEvents() const { return Calendar{"default", "Calendar"}; }

bool EventStore::save(const Event& event) {
    // Equal start and end pass, so an event of zero length is stored.
    if (!granted_ || event.endDate < event.startDate) return false;
    std::lock_guard lock(state().mutex);
    state().saved.push_back(event);
    return true;
}

void EventStore::setAccessGranted(bool granted) {
    std::lock_guard lock(state().mutex);
    state().granted = granted;
}

int EventStore::accessRequests() {
    std::lock_guard lock(state().mutex);
    return state().requests;
}

std::vector<Event> EventStore::savedEvents() {
    std::lock_guard lock(state().mutex);
    return state().saved;
}

void EventStore::resetForTesting() {
    std::lock_guard lock(state().mutex);
    state().granted = false;
    state().requests = 0;
    state().saved.clear();
}

bool EventEditViewController::finish(EventEditViewAction action) {
    // Once dismissal has begun, a second finish stops here and cannot store the event again.
    if (!presentingViewController() || isBeingDismissed()) return false;
    if (action == EventEditViewAction::Saved && event && eventStore) eventStore->save(*event);
    if (auto delegate = editViewDelegate.lock()) delegate->eventEditViewControllerDidComplete(*this, action);
    return true;
}

}  // namespace platform
