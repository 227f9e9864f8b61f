// Scenario events of the popup and sign-in web views; each acts on the modal web view
// shown on top of the main one (the built-in page events drive the main web view only):
//   modal-navigate URL        its page navigates (a "jscall:" URL reaches its own bridge)
//   modal-finish              the page in progress commits if needed and finishes
//   modal-fail CODE           the page in progress commits if needed and fails
//   modal-window-open URL     its page calls window.open
//   modal-window-close        window.close() in the newest child window, else in its page
#include <charconv>

#include "app/ModalWebViewController.h"
#include "app/VelmoraViewController.h"
#include "app/scenario/ScenarioPlayer.h"
#include "platform/ui/ContainerControllers.h"
#include "platform/web/HeadlessWebEngine.h"

namespace app {
namespace {

using scenario::ScenarioContext;
using scenario::ScenarioPlayer;

std::shared_ptr<ModalWebViewController> topModal(ScenarioContext& context) {
    std::shared_ptr<ModalWebViewController> found;
    std::shared_ptr<platform::ViewController> current = context.mainController();
    while (current) {
        auto candidate = current;
        if (auto navigation = std::dynamic_pointer_cast<platform::NavigationController>(current))
            candidate = navigation->topViewController();
        if (auto modal = std::dynamic_pointer_cast<ModalWebViewController>(candidate)) found = modal;
        current = current->presentedViewController();
    }
    return found;
}

std::shared_ptr<platform::HeadlessWebEngine> engineOf(const std::shared_ptr<platform::WebView>& webView) {
    return webView ? platform::HeadlessWebEngine::of(*webView) : nullptr;
}

std::shared_ptr<platform::HeadlessWebEngine> pageEngine(ScenarioContext& context) {
    auto modal = topModal(context);
    if (!modal) {
        context.fail("no popup or sign-in web view is shown");
        return nullptr;
    }
    auto engine = engineOf(modal->pageWebView());
    if (!engine) context.fail("the modal web view has no headless page yet");
    return engine;
}

std::optional<int> codeOf(const std::string& text) {
    int value = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

bool settle(const std::shared_ptr<platform::HeadlessWebEngine>& engine, ScenarioContext& context) {
    if (engine->phase() == platform::HeadlessWebEngine::Phase::Provisional && !engine->commit())
        return context.fail("the page could not commit");
    return true;
}

const bool kModalEventsRegistered = [] {
    ScenarioPlayer::registerEvent("modal-navigate", [](const std::string& args, ScenarioContext& context) {
        auto engine = pageEngine(context);
        if (!engine) return false;
        engine->navigate(args);
        return true;
    });
    ScenarioPlayer::registerEvent("modal-finish", [](const std::string&, ScenarioContext& context) {
        auto engine = pageEngine(context);
        if (!engine || !settle(engine, context)) return false;
        if (!engine->finish()) return context.fail("no page is loading");
        return true;
    });
    ScenarioPlayer::registerEvent("modal-fail", [](const std::string& args, ScenarioContext& context) {
        auto code = codeOf(args);
        if (!code) return context.fail("expected CODE");
        auto engine = pageEngine(context);
        if (!engine || !settle(engine, context)) return false;
        if (!engine->fail(*code)) return context.fail("no page is loading");
        return true;
    });
    ScenarioPlayer::registerEvent("modal-window-open", [](const std::string& args, ScenarioContext& context) {
        auto engine = pageEngine(context);
        if (!engine) return false;
        engine->openWindow(args);
        return true;
    });
    ScenarioPlayer::registerEvent("modal-window-close", [](const std::string&, ScenarioContext& context) {
        auto modal = topModal(context);
        if (!modal) return context.fail("no popup or sign-in web view is shown");
        auto engine = engineOf(modal->createdWebView ? modal->createdWebView : modal->pageWebView());
        if (!engine) return context.fail("the modal web view has no headless page yet");
        engine->closeWindow();
        return true;
    });
    return true;
}();

}  // namespace
}  // namespace app
