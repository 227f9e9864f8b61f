/*
 * Checks the small services around the application: hashing, class names, logging, stored
 * messages, delegates, push payloads and observable values. Several of them keep state for the
 * whole process, so tests of those reset it before they start. Pushes are tested in two steps:
 * parse() is called directly for what a payload means, then processNotification() for the thread
 * on which its result arrives.
 */
#include <gtest/gtest.h>

#include <thread>

#include "platform/foundation/ApplicationHome.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/maker/MakerUtil.h"
#include "platform/maker/MessageProcessor.h"
#include "platform/maker/RemotePushManager.h"
#include "platform/maker/UserDefaultKey.h"
#include "platform/maker/VelmoraLogger.h"
#include "platform/maker/VelmoraUserInfo.h"
#include "platform/providers/ReactiveProperty.h"
#include "platform/testing/PlatformTest.h"

namespace platform {
namespace {

namespace outer {
// The virtual destructor makes the type polymorphic, without which a Widget reference could not
// tell that it refers to a FancyWidget. The enclosing namespaces give the full name qualifiers
// that className() has to leave out.
struct Widget {
    virtual ~Widget() = default;
};
struct FancyWidget : Widget {};
}  // namespace outer

class MakerServicesTest : public testing::PlatformTest {};

TEST_F(MakerServicesTest, Sha256ConvertIsLowerCaseHex) {
    EXPECT_EQ(sha256Convert(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    EXPECT_EQ(sha256Convert("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

TEST_F(MakerServicesTest, ClassNameIsThePlainDynamicName) {
    std::unique_ptr<outer::Widget> widget = std::make_unique<outer::FancyWidget>();
    EXPECT_EQ(className(*widget), "FancyWidget");
    EXPECT_EQ(className(outer::Widget{}), "Widget");
}

TEST_F(MakerServicesTest, UserDefaultKeyTextsAreTheMemberNames) {
    EXPECT_STREQ(USER_DEFAULT_KEY::UUID, "UUID");
    EXPECT_STREQ(USER_DEFAULT_KEY::DEVICE_TOKEN, "DEVICE_TOKEN");
    EXPECT_STREQ(USER_DEFAULT_KEY::STORE_HOSPITAL_CD, "STORE_HOSPITAL_CD");
    EXPECT_STREQ(USER_DEFAULT_KEY::PAYMENT_ACTION, "PAYMENT_ACTION");
}

TEST_F(MakerServicesTest, LoggerKeepsFunctionAndValues) {
    // The recent lines belong to the class, not to one logger, so lines left by earlier tests
    // would spoil the comparison below.
    VelmoraLogger::resetForTesting();
    VelmoraLogger logger;
    logger.setBuildMode("RELEASE");
    EXPECT_EQ(logger.buildMode(), "RELEASE");
    logger.log(__FILE__, __LINE__, "viewDidLoad()");
    // The values follow the function after " | " and are parted by one space. "requestURL = " ends
    // in a space of its own, so two stand before the JSON. A line without values gets no bar, and
    // file and line number do not appear in these texts.
    logger.log(__FILE__, __LINE__, "requestVelmoraIndexPage()", {"requestURL = ", Json{{"a", 1}}, 3});
    logger.errorLog(__FILE__, __LINE__, "f()", {"failed"});
    EXPECT_EQ(VelmoraLogger::recentLines(),
              (std::vector<std::string>{"viewDidLoad()", "requestVelmoraIndexPage() | requestURL =  {\"a\":1} 3",
                                        "f() | failed"}));
}

TEST_F(MakerServicesTest, UserInfoAnswersStoredMessagesPerPatient) {
    VelmoraUserInfo::resetForTesting();
    auto info = VelmoraUserInfo::getInstance();
    EXPECT_EQ(info->getRecentMessage("p1"), std::nullopt);
    info->setRecentMessage("p1", "진료 안내");
    // Read through a second getInstance() call: what was stored by way of one is seen by way of
    // the other.
    EXPECT_EQ(VelmoraUserInfo::getInstance()->getRecentMessage("p1"), "진료 안내");
    EXPECT_EQ(info->getRecentMessage("p2"), std::nullopt);
}

struct RecordingDelegate : messageDelegate, paymentDelegate {};

TEST_F(MakerServicesTest, ProcessorHoldsItsDelegatesWeakly) {
    MessageProcessor processor;
    auto delegate = std::make_shared<RecordingDelegate>();
    processor.setMessageDelegate(delegate);
    processor.setPaymentDelegate(delegate);
    // With two base classes the object holds a separate part for each, so the expected address is
    // taken by casting to the very base that the getter returns.
    EXPECT_EQ(processor.getMessageDelegate().get(), static_cast<messageDelegate*>(delegate.get()));
    EXPECT_EQ(processor.getPaymentDelegate().get(), static_cast<paymentDelegate*>(delegate.get()));
    // This was the last strong reference. Had the processor kept one of its own, the getters would
    // still return the object.
    delegate.reset();
    EXPECT_EQ(processor.getMessageDelegate(), nullptr);
    EXPECT_EQ(processor.getPaymentDelegate(), nullptr);
}

TEST_F(MakerServicesTest, PushPayloadKeys) {
    // An empty optional means that the payload gave no usable value for that field; it does not
    // mean that parsing failed. The active flag is an input, as it decides the alert when the
    // payload does not.
    struct Case {
        const char* payload;
        bool active;
        bool expectObject;
        std::optional<bool> type;
        std::optional<std::string> title;
        std::optional<std::string> message;
        std::optional<std::string> pageKey;
        bool alert;
    };
    // "Y", "1" and true-like forms are not told apart in the result: the type is a yes, a no, or
    // empty for a word such as "maybe". A message that is a number is left empty as well, yet the
    // payload still gives an object. Title and text can also come from "aps", whose alert may be
    // an object or plain text.
    const Case cases[] = {
        {R"({"notiType":"Y","title":"T","message":"M","nameKey":"k1","alertYn":"N"})", true, true, true, "T", "M",
         "k1", false},
        {R"({"notiType":false,"message":"M","alertYn":true})", false, true, false, std::nullopt, "M", std::nullopt,
         true},
        // Without "alertYn" an active application alerts and a tapped push acts at once.
        {R"({"notiType":"Y","message":"M"})", true, true, true, std::nullopt, "M", std::nullopt, true},
        {R"({"notiType":"Y","message":"M"})", false, true, true, std::nullopt, "M", std::nullopt, false},
        {R"({"aps":{"alert":{"title":"AT","body":"AB"}},"notiType":"1"})", true, true, true, "AT", "AB",
         std::nullopt, true},
        {R"({"aps":{"alert":"plain"}})", true, true, std::nullopt, std::nullopt, "plain", std::nullopt, true},
        {R"({"notiType":"maybe","message":5})", true, true, std::nullopt, std::nullopt, std::nullopt, std::nullopt,
         true},
        {R"({"other":"x"})", true, false, std::nullopt, std::nullopt, std::nullopt, std::nullopt, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.payload);
        auto [object, error] = RemotePushManager::parse(*json::parse(c.payload), c.active);
        EXPECT_FALSE(error.has_value());
        ASSERT_EQ(object != nullptr, c.expectObject);
        // The row without a known key expects neither an object nor an error, so there are no
        // fields to compare.
        if (!object) continue;
        EXPECT_EQ(object->getPushType(), c.type);
        EXPECT_EQ(object->getPushTitle(), c.title);
        EXPECT_EQ(object->getPushMessage(), c.message);
        EXPECT_EQ(object->getPushPageKey(), c.pageKey);
        EXPECT_EQ(object->isShowAlert(), c.alert);
    }
    // A payload that is not a JSON object is a real failure: no object, and an error with code 1.
    auto [object, error] = RemotePushManager::parse(Json::array({1}), true);
    EXPECT_EQ(object, nullptr);
    ASSERT_TRUE(error.has_value());
    EXPECT_EQ(error->code, 1);
}

TEST_F(MakerServicesTest, PushCompletesOffTheCallingThread) {
    RemotePushManager::resetForTesting();
    auto& manager = RemotePushManager::shared();
    manager.setUp();
    EXPECT_TRUE(manager.isSetUp());
    std::thread::id completionThread;
    std::shared_ptr<pushHandlerObject> received;
    manager.processNotification(nullptr, *json::parse(R"({"notiType":"Y","message":"M"})"), true,
                                [&](std::shared_ptr<pushHandlerObject> object, std::optional<MakerError>) {
                                    completionThread = std::this_thread::get_id();
                                    received = std::move(object);
                                });
    // The completion writes to locals of this test from another thread. Reading them before the
    // manager is idle would be a race, and returning early would leave it with dangling
    // references.
    ASSERT_TRUE(manager.waitUntilIdleForTesting());
    ASSERT_NE(received, nullptr);
    EXPECT_EQ(received->getPushMessage(), "M");
    EXPECT_NE(completionThread, std::this_thread::get_id());
}

TEST_F(MakerServicesTest, MessagingTokenIsStoredUnderDeviceToken) {
    RemotePushManager::resetForTesting();
    RemotePushManager::shared().setMessagingToken("tok-123");
    EXPECT_EQ(UserDefaults::standard().string(USER_DEFAULT_KEY::DEVICE_TOKEN), "tok-123");
}

TEST_F(MakerServicesTest, PropertyDeliversChangesWithoutReplayAndDropsGoneOwners) {
    MutableProperty<std::optional<std::string>> property;
    // Set before anyone observes, so "before" must not turn up in what is heard.
    property.setValue("before");
    std::vector<std::string> heard;
    // The owner is only a lifetime: its value is not used, and the observer lasts as long as this
    // pointer does.
    auto owner = std::make_shared<int>(0);
    property.observeValues(owner, [&](const std::optional<std::string>& v) { heard.push_back(v.value_or("-")); });
    property.setValue("one");
    property.setValue(std::nullopt);
    owner.reset();
    // The value is still stored, but the observer went with its owner, so "two" is not heard and
    // the count falls to zero.
    property.setValue("two");
    EXPECT_EQ(heard, (std::vector<std::string>{"one", "-"}));
    EXPECT_EQ(property.observerCount(), 0u);
    EXPECT_EQ(property.value(), "two");
}

}  // namespace
}  // namespace platform
