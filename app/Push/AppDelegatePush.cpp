// The road of a push: from the platform's doors through the maker's push handler to an
// alert or the push's page in the main web view.
#include <cstdio>

#include "app/AppConfig.h"
#include "app/AppDelegate.h"
#include "app/AppLog.h"
#include "app/Push/PushPage.h"
#include "app/VelmoraUtil.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/MainQueue.h"
#include "platform/maker/RemotePushManager.h"

namespace app {
namespace {

constexpr const char kPushIcon[] = "iconImage-dalvo";
constexpr const char kProcessFunction[] = "processNotification(userInfo:activeApp:)";

std::string alertText(const char* key, const char* builtIn) {
    return platform::Bundle::main().localizedString(key, builtIn);
}

// The push handler's answer; may run on any thread. Without the application delegate no
// line is logged and no page opens, while alerts are still shown.
void pushProcessed(const std::weak_ptr<AppDelegate>& weakDelegate,
                   const std::shared_ptr<platform::pushHandlerObject>& push,
                   const std::optional<platform::MakerError>& error) {
    // Captures by reference, which holds only because it is called before pushProcessed returns;
    // openPage below may run later and so copies what it needs.
    auto log = [&weakDelegate](const std::string& text) {
        if (auto self = weakDelegate.lock()) APP_LOG(self->velmoraLog, kProcessFunction, text);
    };
    // An error, a missing push or a push without its type or message each end here with a log
    // line, and no alert or page follows.
    if (error) {
        log(error->localizedDescription);
        return;
    }
    if (!push) {
        log("pushParseObject가 없다.");
        return;
    }
    auto type = push->getPushType();
    auto message = push->getPushMessage();
    if (!type || !message) {
        log("pushNotiType과 pushMessage는 필수다.");
        return;
    }
    // Holds the delegate weakly, so an alert left open does not keep it alive, but shares
    // ownership of the push, whose page key is still needed when the page opens.
    auto openPage = [weakDelegate, push] {
        if (auto self = weakDelegate.lock()) self->openPushPageOnMain(push);
    };
    if (push->isShowAlert()) {
        // The type's value, not just its presence, decides whether there is a page: true passes
        // openPage with a confirm and a close label, false passes a single label and no actions.
        if (*type)
            VelmoraUtil::shared().showCustomAlert(0, push->getPushTitle(), *message, alertText("AlertConfirm", "보기"),
                                                  alertText("AlertClose", "닫기"), kPushIcon, openPage, {});
        else
            VelmoraUtil::shared().showCustomAlert(0, push->getPushTitle(), *message, alertText("AlertOK", "확인"),
                                                  std::nullopt, kPushIcon, {}, {});
        return;
    }
    // Without an alert, a true type opens the page straight away and a false one leaves nothing to
    // do.
    if (*type) openPage();
}

}  // namespace

void AppDelegate::processNotification(const platform::Json& userInfo, bool activeApp) {
    processNotification(userInfo, activeApp, {});
}

// The delegate must already be owned by a shared_ptr, or shared_from_this throws. The answer's
// callback holds it weakly, so a push still being handled does not prolong its life.
void AppDelegate::processNotification(const platform::Json& userInfo, bool activeApp, std::function<void()> settled) {
    std::weak_ptr<AppDelegate> weakSelf = shared_from_this();
    platform::RemotePushManager::shared().processNotification(
        &platform::Application::shared(), userInfo, activeApp,
        [weakSelf, settled = std::move(settled)](std::shared_ptr<platform::pushHandlerObject> push,
                                                 std::optional<platform::MakerError> error) {
            // Every path through pushProcessed returns here, so settled is queued after a failed
            // push or a vanished delegate too. It does not wait for the patient to answer an
            // alert.
            pushProcessed(weakSelf, push, error);
            // Queued after the page request pushProcessed may have queued, so it comes second.
            if (settled) platform::dispatchMain(settled);
        });
}

// Runs `then` at once when no launch push is pending, otherwise keeps it under `what` until
// launchPushSettled.
void AppDelegate::afterLaunchPush(const std::string& what, std::function<void()> then) {
    if (!then) return;
    if (!launchPushPending_) {
        then();
        return;
    }
    // However often a page asks meanwhile, what waits stays one of each kind: the latest.
    for (auto& [waiting, later] : afterLaunchPush_) {
        if (waiting != what) continue;
        // The replacement keeps the earlier one's place: requests "a", "b", "a" leave the second
        // "a" first, then "b".
        later = std::move(then);
        return;
    }
    afterLaunchPush_.emplace_back(what, std::move(then));
}

void AppDelegate::launchPushSettled() {
    // Cleared before the callbacks run, so one that calls afterLaunchPush again is run at once
    // instead of being queued with nobody left to run it.
    launchPushPending_ = false;
    // The loop walks a local list, so callbacks cannot change it under the iteration; the clear
    // makes sure the moved-from member is empty.
    auto waiting = std::move(afterLaunchPush_);
    afterLaunchPush_.clear();
    for (auto& [what, then] : waiting) then();
}

void AppDelegate::didReceiveRemoteNotification(platform::Application&, const platform::Json& userInfo) {
    APP_LOG(velmoraLog, "application(_:didReceiveRemoteNotification:)", hidden(userInfo));
    processNotification(userInfo, true);
}

void AppDelegate::willPresent(platform::UserNotificationCenter&, const platform::UserNotification& notification,
                              std::function<void(unsigned options)> completionHandler) {
    APP_LOG(velmoraLog, "userNotificationCenter(_:willPresent:withCompletionHandler:)",
            notification.request.identifier);
    // The push handler's answer comes through its own callback, so the completion below does not
    // wait for it. Only sound is asked of the system; a visible alert comes from pushProcessed.
    processNotification(notification.request.content.userInfo, true);
    if (completionHandler) completionHandler(platform::PresentationOptions::kSound);
}

void AppDelegate::didReceive(platform::UserNotificationCenter&, const platform::UserNotificationResponse& response,
                             std::function<void()> completionHandler) {
    APP_LOG(velmoraLog, "userNotificationCenter(_:didReceive:withCompletionHandler:)",
            response.notification.request.identifier, response.actionIdentifier);
    // A tap is passed with activeApp false, unlike the two arrivals above, which pass true.
    processNotification(response.notification.request.content.userInfo, false);
    if (completionHandler) completionHandler();
}

void AppDelegate::messaging(Messaging&, const std::optional<std::string>& fcmToken) {
    APP_PRINT("Firebase registration token: %s", maskedToken(fcmToken).c_str());
    // A missing token is printed as "(none)" but not handed to the push manager.
    if (fcmToken) platform::RemotePushManager::shared().setMessagingToken(*fcmToken);
}

void AppDelegate::messaging(Messaging&, const MessagingRemoteMessage& remoteMessage) {
    // The data message's values may be personal: its keys only.
    APP_PRINT("%s", platform::json::compact(hidden(remoteMessage.appData)).c_str());
}

void AppDelegate::openPushPage(const std::optional<std::string>& key, bool isFullUrl) {
    if (!key) return;
    // Another screen on top is closed by this call; the page waits for the next push.
    auto controller = topVelmoraViewController();
    if (!controller) return;
    // Tested after the controller lookup, so an empty key still closes a screen on top, while a
    // missing key returned before touching it.
    if (key->empty()) return;
    std::string address = isFullUrl ? *key : pushPageAddress(*key);
    controller->loadMainRequest(address, "GET", platform::Json::object());
}

// Can be called from the push handler's thread: the delegate is locked again once the main queue
// runs the block, and if it is gone by then no page opens.
void AppDelegate::openPushPageOnMain(const std::shared_ptr<platform::pushHandlerObject>& push) {
    if (!push) return;
    std::weak_ptr<AppDelegate> weakSelf = shared_from_this();
    platform::dispatchMain([weakSelf, push] {
        if (auto self = weakSelf.lock()) self->openPushPage(push->getPushPageKey(), false);
    });
}

}  // namespace app
