#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/Reachability.h"
#include "platform/testing/PlatformTest.h"

using platform::Json;
using platform::Notification;
using platform::NotificationCenter;
using platform::testing::PlatformTest;

class FoundationANotificationTest : public PlatformTest {
protected:
    NotificationCenter& center() { return NotificationCenter::defaultCenter(); }
};

TEST_F(FoundationANotificationTest, DeliversSynchronouslyInRegistrationOrderWithObjectAndUserInfo) {
    std::vector<std::string> order;
    auto owner = std::make_shared<int>(0);
    center().addObserver("callBackFunc", [&](const Notification&) { order.push_back("first"); });
    center().addObserver("callBackFunc", owner, [&](const Notification& n) {
        order.push_back("second:" + n.userInfo["k"].get<std::string>());
        EXPECT_EQ(n.name, "callBackFunc");
        EXPECT_EQ(*std::static_pointer_cast<int>(n.object), 42);
    });
    center().addObserver("other", [&](const Notification&) { order.push_back("other"); });
    center().addObserver("callBackFunc", [&](const Notification&) { order.push_back("third"); });

    center().post("callBackFunc", std::make_shared<int>(42), Json{{"k", "v"}});
    // Synchronous: everything has run before post returns, without pumping the main queue.
    EXPECT_EQ(order, (std::vector<std::string>{"first", "second:v", "third"}));
}

TEST_F(FoundationANotificationTest, DeliversOnThePostingThread) {
    std::thread::id seenOn;
    center().addObserver("fidoNotificationCallback", [&](const Notification&) { seenOn = std::this_thread::get_id(); });
    std::thread::id poster;
    std::thread t([&] {
        poster = std::this_thread::get_id();
        center().post("fidoNotificationCallback");
    });
    t.join();
    EXPECT_EQ(seenOn, poster);
}

TEST_F(FoundationANotificationTest, AnObserverWhoseOwnerIsGoneGetsNothing) {
    int heard = 0;
    auto owner = std::make_shared<int>(1);
    center().addObserver("smsCallbackObserver", owner, [&](const Notification&) { ++heard; });
    center().post("smsCallbackObserver");
    EXPECT_EQ(heard, 1);
    owner.reset();
    center().post("smsCallbackObserver");
    EXPECT_EQ(heard, 1);
    EXPECT_EQ(center().observerCount(), 0u);
}

TEST_F(FoundationANotificationTest, AnOwnerDyingDuringAPostSilencesItsLaterObservers) {
    std::vector<std::string> heard;
    auto doomed = std::make_shared<int>(0);
    center().addObserver("n", [&](const Notification&) {
        heard.push_back("killer");
        doomed.reset();
    });
    center().addObserver("n", doomed, [&](const Notification&) { heard.push_back("doomed"); });
    center().post("n");
    EXPECT_EQ(heard, (std::vector<std::string>{"killer"}));
}

TEST_F(FoundationANotificationTest, RemovalByTokenOwnerAndName) {
    std::vector<std::string> heard;
    auto owner = std::make_shared<int>(0);
    auto other = std::make_shared<int>(0);
    auto token = center().addObserver("a", [&](const Notification&) { heard.push_back("token"); });
    center().addObserver("a", owner, [&](const Notification&) { heard.push_back("owner-a"); });
    center().addObserver("b", owner, [&](const Notification&) { heard.push_back("owner-b"); });
    center().addObserver("a", other, [&](const Notification&) { heard.push_back("other-a"); });

    center().removeObserver(token);
    center().removeObservers(owner.get(), "a");
    center().post("a");
    center().post("b");
    EXPECT_EQ(heard, (std::vector<std::string>{"other-a", "owner-b"}));

    heard.clear();
    center().removeObservers(std::weak_ptr<void>(owner));
    center().removeObservers(other.get());
    center().post("a");
    center().post("b");
    EXPECT_TRUE(heard.empty());
}

TEST_F(FoundationANotificationTest, ObserverRemovedByAnEarlierObserverDuringAPostIsSkipped) {
    std::vector<std::string> heard;
    NotificationCenter::Token second = 0;
    center().addObserver("n", [&](const Notification&) {
        heard.push_back("first");
        center().removeObserver(second);
        center().addObserver("n", [&](const Notification&) { heard.push_back("late"); });
    });
    second = center().addObserver("n", [&](const Notification&) { heard.push_back("second"); });
    center().post("n");
    EXPECT_EQ(heard, (std::vector<std::string>{"first"}));
    heard.clear();
    center().post("n");
    EXPECT_EQ(heard, (std::vector<std::string>{"first", "late"}));
}

TEST_F(FoundationANotificationTest, ObjectFilterLimitsDeliveryToThatSender) {
    auto owner = std::make_shared<int>(0);
    auto sender = std::make_shared<int>(1);
    int heard = 0;
    center().addObserver("n", owner, [&](const Notification&) { ++heard; }, sender.get());
    center().post("n", std::make_shared<int>(2));
    center().post("n");
    EXPECT_EQ(heard, 0);
    center().post("n", sender);
    EXPECT_EQ(heard, 1);
}

TEST_F(FoundationANotificationTest, ReachabilityMonitorsPostEachChangeWithThemselvesAsObject) {
    auto monitor = platform::Reachability::reachabilityForInternetConnection();
    auto silent = platform::Reachability::reachabilityForInternetConnection();
    EXPECT_EQ(monitor->currentReachabilityStatus(), platform::Reachability::ReachableViaWiFi);
    std::vector<int> seen;
    platform::NotificationCenter::defaultCenter().addObserver(
        platform::kReachabilityChangedNotification, [&](const platform::Notification& n) {
            EXPECT_EQ(n.object.get(), monitor.get());
            seen.push_back(static_cast<platform::Reachability*>(n.object.get())->currentReachabilityStatus());
        });
    monitor->startNotifier();
    platform::Reachability::setStatusForTesting(platform::Reachability::ReachableViaWWAN);
    platform::Reachability::setStatusForTesting(platform::Reachability::ReachableViaWWAN);  // no change
    platform::Reachability::setStatusForTesting(platform::Reachability::NotReachable);
    EXPECT_EQ(seen, (std::vector<int>{2, 0}));
    EXPECT_EQ(silent->currentReachabilityStatus(), platform::Reachability::NotReachable);
    monitor->stopNotifier();
    platform::Reachability::setStatusForTesting(platform::Reachability::ReachableViaWiFi);
    EXPECT_EQ(seen.size(), 2u);
}
