#pragma once
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/foundation/Log.h"
#include "platform/web/gtk/PageLines.h"
#include "platform/web/WebTypes.h"

namespace platform::webkitgtk {

// "scheme://host" with the port when it is not the scheme's own, as a page's location.origin
// reads; none for anything but an http or https URL with a host.
std::optional<std::string> webOriginOf(const std::string& url);
// "host:port" of a web URL, the port always written (two origins of one host differ by it), and
// nothing of its path: how the log names a page's origin. "(scheme:)" for any other URL.
std::string hostAndPortForLog(const std::string& url);

// Who can have sent a navigation in a view, for an engine that does not say which frame sent
// one. While every document of the view is of its main frame's origin, a navigation can only
// come from that origin; once a document of another origin is or was there, only the request
// the navigation makes can name its sender (CallsOnTheWay).
//
// What counts: the main frame's document; every document loaded into a frame since the main
// frame's last commit (a blank, srcdoc or data: document, and a blob: one of the main frame's
// origin, is the page that made it; any other is of its URL's origin, and a URL without a web
// origin is another origin); and the same for every window of the view's group: the window
// that opened it and every window opened from it, for the life of the views, closed or not.
// A window can navigate its opener and the windows it opened, whichever frame of theirs holds
// what.
//
// The main frame's origin changes only when it commits a document: until then the page before
// still runs, whatever the view's address already says.
class SenderRecord {
public:
    // A view no page opened.
    static std::shared_ptr<SenderRecord> forView();
    // A view that a page of `opener`'s view opened: it starts with the opener's origin (its
    // first document is a blank one the opener made) and joins the opener's group. While a
    // document of another origin is in the group, that document may be the one that opened it
    // and writes into it: the window then counts as another origin until it commits a
    // document of its own.
    static std::shared_ptr<SenderRecord> openedBy(SenderRecord& opener);

    // The main frame committed a document of this URL: the documents before are gone.
    void mainFrameCommitted(const std::string& url);
    // A frame other than the main one is to hold a document of this URL.
    void frameDocument(const std::string& url);

    // The main frame's origin when every document of the group is of it; none otherwise.
    std::optional<std::string> certainSender() const;
    // Whether the sender would be certain once the main frame commits a document of this URL,
    // the rest of the group staying as it is.
    bool certainOnceCommitted(const std::string& url) const;
    // The main frame's committed origin; none before a commit or for a page without one.
    const std::optional<std::string>& mainOrigin() const { return own_->origin; }
    // While the sender is not certain, the host and port of a document of another origin that
    // makes it so ("(scheme:)" for a document without a web origin); empty otherwise.
    std::string otherHostAndPort() const;

    // Called on every view of the group whose certainty may have changed.
    void setChangeHandler(std::function<void()> handler) { onChange_ = std::move(handler); }

private:
    struct ViewState {
        std::optional<std::string> origin;
        // A document of another origin was loaded since the main frame's last commit.
        bool foreign = false;
        // The host and port of the first such document.
        std::string foreignHost;
    };
    struct Group {
        std::vector<std::shared_ptr<ViewState>> states;
        std::vector<std::weak_ptr<SenderRecord>> records;
    };
    SenderRecord() = default;
    void changed();

    std::shared_ptr<Group> group_;
    std::shared_ptr<ViewState> own_;
    std::function<void()> onChange_;
};

// The calls a view's pages make on the path where the request names the sender: navigations
// to a handled scheme that the view let through, and their requests, filed until the engine
// asks about their responses. Each filed request gets a number that its response carries
// back (as its status, the one field of a scheme's response the response policy shows), so
// a response is paired with exactly its own request. Only navigations' requests are filed:
// an image, a fetch or a style sheet of such a URL never meets a navigation's response.
//
// Nothing of the application's origins is ever dropped. Requests of other senders (and of
// none) are kept to a bound, the oldest going first. Every call that is not served is told in
// the log, by its scheme alone (the rest of a URL may be personal): dropped by a bound; taken
// as lost once it has waited kLossWait for its request (its frame went at once) or for the
// engine to ask about its response; lost with the page before, its view, or at the program's
// stop. A call taken as lost that is served after all is told too. However many calls a page
// loses, the log gets one line per reason and scheme at each report (reportLost), reports
// come at most once in kReportGap, and all views together write at most
// PageLines::kPerSecond lines a second, each view's in its turn, beside the other lines its
// pages cause (ViewLines, under the same key).
//
// Times are seconds on the main run loop's clock.
class CallsOnTheWay {
public:
    struct Call {
        std::string url;
        std::string method = "GET";
        NavigationType navigationType = NavigationType::Other;
        // The origin the request's Referer names; empty when it names none.
        std::string sender;
    };

    static constexpr size_t kNavigationBound = 256;
    static constexpr size_t kOtherSendersBound = 64;
    // The engine makes a navigation's request, and asks about its response, well within this
    // on a busy machine; a frame that went takes its call with it at once.
    static constexpr double kLossWait = 5.0;
    static constexpr double kReportGap = 1.0;
    // The lines a view that goes writes of its calls, the last one summing the rest.
    static constexpr size_t kLastLines = 4;

    // `view`: the key the view's reports take their turns under (ViewLines::key()); the calls'
    // own when none.
    explicit CallsOnTheWay(std::shared_ptr<PageLines> lines = PageLines::forProgram(), const void* view = nullptr);
    // The view's key, once known (before any call is on its way), and the site of the page it
    // shows, whose pages the lines of its lost calls count against (PageLines::siteOfLine).
    void reportUnder(const void* view, std::function<std::string()> pageSite = {}) {
        view_ = view;
        pageSite_ = std::move(pageSite);
    }

    // A navigation to a handled scheme goes on to its request.
    void navigationLetThrough(const std::string& url, NavigationType type, double now);
    bool navigationsPending() const { return !navigations_.empty(); }

    // A request of a handled scheme. A navigation's (so the engine marks its request) is filed
    // and gets a response status that names it; any other gets none. `trusted`: the sender is
    // one of the application's origins.
    std::optional<int> file(Call call, bool navigation, bool trusted, double now);
    // The call whose response carries this status; none when no filed request has it (the
    // navigation of this URL is then lost).
    std::optional<Call> answered(int status, const std::string& url);

    // Takes the calls that have waited kLossWait or longer as lost (once each), and writes what
    // is to be told, as far as the gap and PageLines allow. When it should be called next;
    // none when nothing is awaited or untold.
    std::optional<double> reportLost(double now);
    // The same, without a report now.
    std::optional<double> nextReport() const;
    // The main frame committed another document: calls of the frames before are lost.
    void pageChanged();
    // The program stops: the calls on their way are lost, and all that is untold is written.
    void programStops();
    size_t filedCount() const { return filed_.size(); }

    ~CallsOnTheWay();

private:
    struct Awaited {
        std::string url;
        NavigationType type = NavigationType::Other;
        double since = 0;
        bool reportedLost = false;
    };
    struct Filed {
        Call call;
        bool trusted = false;
        double since = 0;
        bool reportedLost = false;
    };
    // What the log is still to be told, in the order its lines come.
    enum class Untold {
        TooManyAwaited,
        Unrequested,
        Unasked,
        TooManyOfOthers,
        TooManyFiled,
        WithoutRequest,
        PageChanged,
        Stopped,
        ViewWent,
        RequestedAfterAll,
        ServedAfterAll,
    };
    static constexpr int kFirstStatus = 2000;
    static constexpr int kNumbers = 30000;

    std::deque<Awaited> navigations_;
    // By number, in the order they were filed (numbers wrap around).
    std::map<int, Filed> filed_;
    std::deque<int> order_;
    size_t others_ = 0;
    int next_ = 0;
    std::shared_ptr<PageLines> lines_;
    const void* view_;
    std::function<std::string()> pageSite_;
    // By reason, then by scheme: how many calls.
    std::map<Untold, std::map<std::string, size_t>> untold_;
    double lastReport_ = -1e300;
    // No call not yet taken as lost is due before this (it may be earlier than the first one).
    std::optional<double> firstDue_;

    void tell(Untold why, const std::string& url);
    void awaited(double since);
    // What is untold, as the lines that tell it, in their order; none is untold then.
    std::vector<PageLines::Line> untoldLines();
    // The view's lines are written at once, those that wait and those untold: it goes, or the
    // program stops.
    void writeAllNow();
    void forget(int number, Untold why);
    // Every call on its way is lost, for this reason; those already taken as lost are not
    // told again.
    void loseAll(Untold why);
};

}  // namespace platform::webkitgtk
