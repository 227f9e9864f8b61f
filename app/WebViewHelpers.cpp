/*
 * Builds the popup's web view, relays script messages through a weak link, and shows a page's
 * alert and confirm panels. Both panel functions take one path: the completion is wrapped in a
 * shared PanelReply, the work moves to the main queue, and the button handlers made there hold
 * that same reply. A button, a failed presentation or the release of the last holder runs the
 * completion, whichever comes first.
 */
#include "app/WebViewHelpers.h"

#include <cstdio>
#include <utility>

#include "app/AppLog.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/MainQueue.h"
#include "platform/ui/Alert.h"
#include "platform/ui/ViewController.h"

namespace app {

CustomWKWebView::CustomWKWebView(platform::Rect frame, platform::WebViewConfiguration configuration)
    : platform::WebView(frame, std::move(configuration)) {}

CustomWKWebView::~CustomWKWebView() { APP_PRINT("CustomWKWebView - dealloc"); }

std::shared_ptr<CustomWKWebView> CustomWKWebView::make(platform::Rect frame,
                                                       platform::WebViewConfiguration configuration) {
    // The two calls below run for their effect alone, and only after make_shared: inside the
    // constructor no shared_ptr owns the view yet.
    auto view = std::make_shared<CustomWKWebView>(frame, std::move(configuration));
    view->scrollView();
    view->engine();
    return view;
}

LeakAvoider::~LeakAvoider() { APP_PRINT("LeakAvoider - dealloc"); }

void LeakAvoider::userContentController(platform::UserContentController& controller,
                                        const platform::ScriptMessage& message) {
    // The locked pointer keeps the target alive for the whole call; once the target is gone,
    // messages are dropped silently.
    if (auto target = delegate.lock()) target->userContentController(controller, message);
}

namespace {

// Panel title when the bundle has no display name.
constexpr const char kDefaultPanelTitle[] = "벨모라달보병원";

std::string panelTitle() {
    auto name = platform::Bundle::main().object("CFBundleDisplayName");
    // A missing or non-string name falls through to the default, but an empty string is returned
    // as it is.
    if (name && name->is_string()) return name->get<std::string>();
    return kDefaultPanelTitle;
}

// Answers a panel exactly once: with the patient's choice, or with false when the panel
// could not be shown or went away without a choice.
class PanelReply {
public:
    explicit PanelReply(std::function<void(bool)> completion) : completion_(std::move(completion)) {}
    ~PanelReply() { answer(false); }
    PanelReply(const PanelReply&) = delete;
    PanelReply& operator=(const PanelReply&) = delete;
    void answer(bool value) {
        // The member is emptied before the call, so a second answer, even one made from inside the
        // completion, finds nothing to run. After OK, for example, answer(true) runs it and the
        // destructor's answer(false) does nothing.
        if (auto completion = std::exchange(completion_, {})) completion(value);
    }

private:
    std::function<void(bool)> completion_;
};

}  // namespace

void presentAlertPanel(std::weak_ptr<platform::ViewController> presenter, const std::string& message,
                       std::function<void()> completionHandler) {
    auto reply = std::make_shared<PanelReply>([completionHandler = std::move(completionHandler)](bool) {
        if (completionHandler) completionHandler();
    });
    std::string title = panelTitle();
    platform::dispatchMain([presenter = std::move(presenter), reply, title, message] {
        auto self = presenter.lock();
        if (!self) return;  // the reply answers as it goes
        auto alert = platform::AlertController::make(title, message, platform::AlertController::Style::Alert);
        // The handler's copy of the reply outlives this block; without it the reply would be
        // destroyed at the block's end and answer while the alert is still showing.
        alert->addAction(platform::AlertAction::make(platform::Bundle::main().localizedString("AlertOK", "확인"),
                                                     platform::AlertAction::Style::Cancel,
                                                     [reply](platform::AlertAction&) { reply->answer(true); }));
        self->present(alert, true);
        // With no presenting controller the alert never appeared, so no button can answer;
        // replying here avoids waiting for the alert's release.
        if (!alert->presentingViewController()) reply->answer(false);
    });
}

void presentConfirmPanel(std::weak_ptr<platform::ViewController> presenter, const std::string& message,
                         std::function<void(bool)> completionHandler) {
    auto reply = std::make_shared<PanelReply>([completionHandler = std::move(completionHandler)](bool ok) {
        if (completionHandler) completionHandler(ok);
    });
    std::string title = panelTitle();
    platform::dispatchMain([presenter = std::move(presenter), reply, title, message] {
        auto self = presenter.lock();
        if (!self) return;
        auto alert = platform::AlertController::make(title, message, platform::AlertController::Style::Alert);
        auto& bundle = platform::Bundle::main();
        // Cancel gives the same false as a panel that was never shown, so the caller can't tell
        // them apart.
        alert->addAction(platform::AlertAction::make(bundle.localizedString("AlertCancel", "취소"),
                                                     platform::AlertAction::Style::Cancel,
                                                     [reply](platform::AlertAction&) { reply->answer(false); }));
        alert->addAction(platform::AlertAction::make(bundle.localizedString("AlertOK", "확인"),
                                                     platform::AlertAction::Style::Default,
                                                     [reply](platform::AlertAction&) { reply->answer(true); }));
        self->present(alert, true);
        if (!alert->presentingViewController()) reply->answer(false);
    });
}

}  // namespace app
