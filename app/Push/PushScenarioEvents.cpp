// Scenario events of the push road:
//   push-foreground JSON   a push arrives while the application is in the foreground
//   push-tap JSON          the patient taps a push
// JSON is the push payload (the push handler's keys). Each event waits for the push
// handler's answer and drains the main queue, then journals what the system presentation
// was told ("notification-presentation sound") or that the tap's completion ran
// ("notification-response completed").
#include "app/scenario/ScenarioPlayer.h"
#include "platform/maker/RemotePushManager.h"
#include "platform/notifications/UserNotifications.h"

namespace app {
namespace {

using scenario::ScenarioContext;
using scenario::ScenarioPlayer;

std::string optionsText(unsigned options) {
    namespace P = platform::PresentationOptions;
    std::string text;
    const std::pair<unsigned, const char*> names[] = {
        {P::kBadge, "badge"}, {P::kSound, "sound"}, {P::kAlert, "alert"}, {P::kList, "list"}, {P::kBanner, "banner"}};
    for (const auto& [bit, name] : names)
        if (options & bit) text += (text.empty() ? "" : "+") + std::string(name);
    return text.empty() ? "none" : text;
}

std::optional<platform::UserNotificationContent> contentOf(const std::string& args) {
    auto payload = scenario::parseJson(args);
    if (!payload || !payload->is_object()) return std::nullopt;
    platform::UserNotificationContent content;
    content.userInfo = *payload;
    if (auto title = payload->find("title"); title != payload->end() && title->is_string())
        content.title = title->get<std::string>();
    if (auto message = payload->find("message"); message != payload->end() && message->is_string())
        content.body = message->get<std::string>();
    return content;
}

// The push handler answers on its own thread; its interface work lands on the main queue.
void settle(ScenarioContext& context) {
    platform::RemotePushManager::shared().waitUntilIdleForTesting();
    context.drain();
}

const bool foregroundRegistered = ScenarioPlayer::registerEvent(
    "push-foreground", [](const std::string& args, ScenarioContext& context) {
        auto content = contentOf(args);
        if (!content) return context.fail("expected a JSON object (the push payload)");
        auto record = platform::UserNotificationCenter::current().deliverInForeground(*content, "push");
        context.journal("notification-presentation",
                        record->completionCalls > 0 ? optionsText(record->options) : "unanswered");
        settle(context);
        return true;
    });

const bool tapRegistered = ScenarioPlayer::registerEvent(
    "push-tap", [](const std::string& args, ScenarioContext& context) {
        auto content = contentOf(args);
        if (!content) return context.fail("expected a JSON object (the push payload)");
        auto record = platform::UserNotificationCenter::current().respond(*content);
        context.journal("notification-response", record->completionCalls > 0 ? "completed" : "unanswered");
        settle(context);
        return true;
    });

}  // namespace
}  // namespace app
