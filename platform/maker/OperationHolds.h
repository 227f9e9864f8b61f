#pragma once
// What a page's call may hold of the program, for every operation of the bridge, written in one
// table (OperationHolds.cpp) that every call passes: the bridge asks it before it calls anything
// (MessageProcessor::handleUrl), whichever view, frame or popup the call comes from.
// - atOnce: how many calls of the operation may be on their way at once, in all. A call is on its
//   way from when the bridge takes it until the last holder of its CallHold lets it go: the bridge
//   while the operation runs, then the work the operation started, which takes the hold
//   (CallHold::current()) into what outlives the call and lets it go as it ends.
// - past: what a call past atOnce gets. Refused: nothing is called and the bridge says so, then
//   the operation's own failure handling, where it has one (setRefusal), runs on the main thread
//   with the refused call's arguments (an answer goes to the refused call's own callback).
//   ReplacesOldest (an operation that plays one thing at a time): the oldest call on its way is
//   ended (CallHold::end: its request cancelled) and the new one goes on.
// - valueBytes: the largest value a call may give (each argument, as decoded): a call with a larger
//   one calls nothing, and the bridge says so.
// - deadlineSeconds: every network request the call's work starts ends within it, however steadily
//   its server trickles (HttpSession applies it to a request without a shorter one); 0 for an
//   operation that starts none.
// - keeps: what it keeps once its work is done, and how much; threads: where its work runs. The
//   part that keeps or runs it holds to the bound it names.
// The program's end ends every call on its way (CallHold::end), before its queues close.
#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/PlatformExport.h"
#include "platform/foundation/CallHold.h"

namespace platform {

class PLATFORM_EXPORT OperationHolds {
public:
    enum class Past { Refused, ReplacesOldest };
    struct Row {
        const char* operation;
        size_t atOnce;
        Past past;
        size_t valueBytes;
        double deadlineSeconds;
        const char* keeps;
        const char* threads;
    };

    // One row for each operation name of the bridge.
    static const std::vector<Row>& table();
    // None for a name the bridge does not know.
    static const Row* rowOf(std::string_view operation);

    // The hold of a new call of the operation; none when it is past its bound and refused (`why`
    // then says why, for the bridge's line). A call past the bound of an operation that replaces
    // its oldest ends that one first.
    static std::shared_ptr<CallHold> take(std::string_view operation, std::string& why);
    // Whether every value of a call (its size in bytes) fits the row's valueBytes; `why` says so
    // when one does not.
    static bool valuesFit(std::string_view operation, const std::vector<size_t>& valueSizes, std::string& why);
    // Calls of the operation on their way now.
    static size_t onTheirWay(std::string_view operation);
    // A refused call's arguments by label, as the page gave them (percent-decoded); none when one
    // of them is past the row's valueBytes, so that nothing of a value past its bound goes on.
    using Arguments = std::map<std::string, std::string>;
    using Refusal = std::function<void(const Arguments&)>;
    // The operation's own failure handling for a call refused past its bound or its values'
    // bound; run on the main thread. Installed by the part that serves the operation.
    static void setRefusal(std::string_view operation, Refusal refusal);
    static Refusal refusalOf(std::string_view operation);
    // Ends every call on its way (the program ends).
    static void endAll();
};

}  // namespace platform
