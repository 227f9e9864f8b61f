#pragma once
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/PlatformExport.h"
#include "platform/ui/ViewController.h"

namespace platform {

// A calendar of the device.
struct Calendar {
    std::string identifier;
    std::string title;
};

// One calendar event; times are seconds since 1970 (UTC instants).
struct Event {
    std::string title;
    std::string location;
    double startDate = 0;
    double endDate = 0;
    std::string notes;
    std::optional<Calendar> calendar;
};

// The device's event store. Access is asked once per store; the answer is the device's
// (a test sets it) and arrives on a background queue, never on main. Saved events are kept
// for the process.
class PLATFORM_EXPORT EventStore {
public:
    using AccessCompletion = std::function<void(bool granted, const std::optional<std::string>& error)>;

    EventStore() = default;

    void requestAccessToEvents(AccessCompletion completion);
    Calendar defaultCalendarForNewEvents() const;
    // False (with nothing stored) without access or for an event that ends before it starts.
    bool save(const Event& event);

    // --- Test surface ---
    static void setAccessGranted(bool granted);
    // Access requests made by any store since the last reset.
    static int accessRequests();
    static std::vector<Event> savedEvents();
    static void resetForTesting();

private:
    bool granted_ = false;
};

enum class EventEditViewAction { Canceled, Saved, Deleted };

class EventEditViewController;

class EventEditViewDelegate {
public:
    virtual ~EventEditViewDelegate() = default;
    virtual void eventEditViewControllerDidComplete(EventEditViewController& editor, EventEditViewAction action) = 0;
};

// The system's event editor: shows an event of a store; the patient saves or cancels it.
class PLATFORM_EXPORT EventEditViewController : public ViewController {
public:
    EventEditViewController() : ViewController("EKEventEditViewController") {}

    std::optional<Event> event;
    std::shared_ptr<EventStore> eventStore;
    std::weak_ptr<EventEditViewDelegate> editViewDelegate;

    // Test surface, as the patient finishes the editor: a save stores the event first; the
    // delegate decides about dismissal. False when nothing is shown.
    bool finish(EventEditViewAction action);
};

}  // namespace platform
