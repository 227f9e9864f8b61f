// Scenario events of the screens the patient types into:
//   type-text N TEXT   types TEXT into the N-th text field (from 0, in view order) of the top screen
//   pick-row N         taps row N (from 0) of the list shown in a sheet, else of the top screen
//   await-portal       waits until every identity-verification exchange has been answered
#include <functional>

#include "app/SMSVerification/SMSVerification.h"
#include "app/scenario/ScenarioPlayer.h"
#include "platform/ui/Application.h"
#include "platform/ui/EntryPresenter.h"
#include "platform/ui/TableView.h"
#include "platform/ui/Window.h"

namespace app {
namespace {

using scenario::ScenarioContext;
using scenario::ScenarioPlayer;

template <class T>
void collect(const std::shared_ptr<platform::View>& view, std::vector<std::shared_ptr<T>>& out) {
    if (!view) return;
    if (auto found = std::dynamic_pointer_cast<T>(view)) out.push_back(found);
    for (const auto& child : view->subviews()) collect(child, out);
}

std::shared_ptr<platform::ViewController> topScreen() {
    auto window = platform::Application::shared().keyWindow();
    return window ? platform::topMostViewController(window->rootViewController()) : nullptr;
}

std::optional<size_t> indexOf(const std::string& text) {
    auto number = scenario::parseNumber(text);
    if (!number || *number < 0 || *number != static_cast<double>(static_cast<size_t>(*number))) return std::nullopt;
    return static_cast<size_t>(*number);
}

const bool kSmsEventsRegistered = [] {
    ScenarioPlayer::registerEvent("type-text", [](const std::string& args, ScenarioContext& context) {
        auto [position, text] = scenario::splitFirstWord(args);
        auto index = indexOf(position);
        if (!index || text.empty()) return context.fail("expected N TEXT");
        auto screen = topScreen();
        std::vector<std::shared_ptr<platform::TextField>> fields;
        if (screen) collect(screen->view(), fields);
        if (*index >= fields.size()) return context.fail("the top screen has no text field " + position);
        fields[*index]->typeText(text);
        return true;
    });
    ScenarioPlayer::registerEvent("pick-row", [](const std::string& args, ScenarioContext& context) {
        auto index = indexOf(args);
        if (!index) return context.fail("expected N");
        auto holder = platform::EntryPresenter::currentEntry();
        if (!holder) holder = topScreen();
        std::vector<std::shared_ptr<platform::TableView>> tables;
        if (holder) {
            collect(holder->view(), tables);
            for (const auto& child : holder->children()) collect(child->view(), tables);
        }
        if (tables.empty()) return context.fail("no list on screen");
        if (!tables.front()->tapRow({0, *index})) return context.fail("no row " + args);
        return true;
    });
    ScenarioPlayer::registerEvent("await-portal", [](const std::string&, ScenarioContext& context) {
        if (!context.await("the identity-verification portal to answer", [] { return QZHttpRequest::inFlight() == 0; }))
            return false;
        context.drain();
        return true;
    });
    return true;
}();

}  // namespace
}  // namespace app
