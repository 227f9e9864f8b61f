/*
 * Drives LAContext against a simulated device and checks its answers, replies and records. A test
 * sets the state of the shared LocalAuthDevice and DeviceModel, queues scan or passcode outcomes,
 * and then asks a context. Replies arrive on a worker thread, so the fixture's evaluate() waits
 * until the device's count of delivered replies rises. Since that state is shared, the fixture
 * resets both devices before and after each test.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <thread>

#include "platform/localauth/LAContext.h"
#include "platform/security/DeviceModel.h"
#include "platform/testing/PlatformTest.h"

namespace platform {
namespace {

class LocalAuthTest : public testing::PlatformTest {
protected:
    void SetUp() override {
        PlatformTest::SetUp();
        DeviceModel::resetForTesting();
        LocalAuthDevice::resetForTesting();
    }
    void TearDown() override {
        DeviceModel::resetForTesting();
        LocalAuthDevice::resetForTesting();
        PlatformTest::TearDown();
    }

    // What one reply left behind. The worker thread writes it under the mutex, and calls shows
    // whether the reply came more than once.
    struct Answer {
        std::mutex mutex;
        int calls = 0;
        bool success = false;
        std::optional<LAError> error;
        std::thread::id thread;
    };

    // Evaluates and waits (in real time, the reply comes from a worker thread) for the reply.
    std::shared_ptr<Answer> evaluate(LAContext& context, int policy, const std::string& reason) {
        // The callback holds its own reference, so a reply that comes after the wait has given up
        // still writes to live memory.
        auto answer = std::make_shared<Answer>();
        // Read before the evaluation starts: a quick reply counted in here would leave the wait
        // below with nothing to wait for until its limit.
        size_t before = LocalAuthDevice::shared().repliesDelivered();
        context.evaluatePolicy(policy, reason, [answer](bool success, const std::optional<LAError>& error) {
            std::lock_guard<std::mutex> lock(answer->mutex);
            ++answer->calls;
            answer->success = success;
            answer->error = error;
            answer->thread = std::this_thread::get_id();
        });
        // The count belongs to the whole device, so this works for one evaluation at a time;
        // another one in flight could end the wait early.
        EXPECT_TRUE(main().runUntil([&] { return LocalAuthDevice::shared().repliesDelivered() > before; }, 60));
        return answer;
    }
};

TEST_F(LocalAuthTest, CanEvaluateFollowsTheDeviceState) {
    // One device state, the policy asked for and the error expected, where nullopt means the
    // policy can be evaluated. Policy 1 is biometrics alone, policy 2 also accepts the passcode.
    // So a lockout refuses policy 1 but not policy 2, while a missing passcode refuses both, even
    // with a finger enrolled.
    struct Case {
        const char* name;
        LABiometryType type;
        bool enrolled;
        bool passcode;
        bool lockedOut;
        int policy;
        std::optional<int> error;
    } cases[] = {
        {"ready touch", LABiometryTypeTouchID, true, true, false, 1, std::nullopt},
        {"ready face", LABiometryTypeFaceID, true, true, false, 1, std::nullopt},
        {"no hardware", LABiometryTypeNone, false, true, false, 1, LAErrorBiometryNotAvailable},
        {"no hardware, passcode policy", LABiometryTypeNone, false, true, false, 2, std::nullopt},
        {"no passcode", LABiometryTypeTouchID, true, false, false, 1, LAErrorPasscodeNotSet},
        {"no passcode, passcode policy", LABiometryTypeTouchID, true, false, false, 2, LAErrorPasscodeNotSet},
        {"not enrolled", LABiometryTypeFaceID, false, true, false, 1, LAErrorBiometryNotEnrolled},
        {"not enrolled, passcode policy", LABiometryTypeFaceID, false, true, false, 2, std::nullopt},
        {"locked out", LABiometryTypeTouchID, true, true, true, 1, LAErrorBiometryLockout},
        {"locked out, passcode policy", LABiometryTypeTouchID, true, true, true, 2, std::nullopt},
    };
    // The device is shared between rows, so each row sets the type, the enrolment, the lockout and
    // the passcode, and nothing carries over from the row before.
    for (const Case& c : cases) {
        LocalAuthDevice& device = LocalAuthDevice::shared();
        device.setBiometryType(c.type);
        device.setEnrolledSet(c.enrolled ? std::vector<std::string>{"one"} : std::vector<std::string>{});
        device.setLockedOut(c.lockedOut);
        DeviceModel::shared().setPasscodeSet(c.passcode);
        LAContext context;
        // A new context does not know the hardware yet, so this has to be read before
        // canEvaluatePolicy.
        EXPECT_EQ(context.biometryType(), LABiometryTypeNone) << c.name;
        std::optional<LAError> error;
        EXPECT_EQ(context.canEvaluatePolicy(c.policy, &error), !c.error) << c.name;
        // Compared as optionals, so that a missing error differs from an error with any code.
        EXPECT_EQ(error ? std::optional<int>(error->code) : std::nullopt, c.error) << c.name;
        // The type is the hardware's once asked, whatever the answer.
        EXPECT_EQ(context.biometryType(), c.type) << c.name;
    }
}

TEST_F(LocalAuthTest, EvaluateRepliesOnceOffTheMainThreadWithTheScriptedOutcome) {
    LocalAuthDevice& device = LocalAuthDevice::shared();
    // A single outcome is queued: the first evaluation uses it up and the second finds the queue
    // empty.
    device.pushBiometricOutcome(LocalAuthDevice::Outcome::error(LAErrorUserCancel));
    LAContext context;
    context.setLocalizedFallbackTitle(std::string(""));
    auto first = evaluate(context, LAPolicyDeviceOwnerAuthenticationWithBiometrics, "Scan your fingerprint");
    auto second = evaluate(context, LAPolicyDeviceOwnerAuthenticationWithBiometrics, "Again");
    main().runUntil([] { return false; }, 0.05);  // a late second reply would show here

    EXPECT_EQ(first->calls, 1);
    EXPECT_FALSE(first->success);
    ASSERT_TRUE(first->error);
    EXPECT_EQ(first->error->code, LAErrorUserCancel);
    // The reply ran on a thread other than the one running the test.
    EXPECT_NE(first->thread, std::this_thread::get_id());
    EXPECT_EQ(second->calls, 1);
    EXPECT_TRUE(second->success);  // the script ran out: the scan succeeds
    EXPECT_FALSE(second->error);

    auto records = device.evaluations();
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0].reason, "Scan your fingerprint");
    EXPECT_EQ(records[0].fallbackTitle, std::optional<std::string>(""));
    EXPECT_EQ(records[1].policy, 1);

    // A device that cannot evaluate answers with the same error canEvaluatePolicy gives.
    device.setLockedOut(true);
    LAContext locked;
    // The queue is empty, which would mean a successful scan, so the refusal can come only from
    // the lockout.
    auto refused = evaluate(locked, LAPolicyDeviceOwnerAuthenticationWithBiometrics, "x");
    ASSERT_TRUE(refused->error);
    EXPECT_EQ(refused->error->code, LAErrorBiometryLockout);
}

TEST_F(LocalAuthTest, PasscodePolicyFallsBackToThePasscodePrompt) {
    LocalAuthDevice& device = LocalAuthDevice::shared();
    // Scans and passcode prompts draw from separate queues. The first evaluation fails its scan
    // and passes the passcode; the second chooses the fallback and is cancelled at the passcode;
    // the third is cancelled at the scan and ends there.
    device.pushBiometricOutcome(LocalAuthDevice::Outcome::error(LAErrorAuthenticationFailed));
    device.pushPasscodeOutcome(LocalAuthDevice::Outcome::ok());
    device.pushBiometricOutcome(LocalAuthDevice::Outcome::error(LAErrorUserFallback));
    device.pushPasscodeOutcome(LocalAuthDevice::Outcome::error(LAErrorUserCancel));
    device.pushBiometricOutcome(LocalAuthDevice::Outcome::error(LAErrorUserCancel));
    LAContext context;
    auto afterFailure = evaluate(context, LAPolicyDeviceOwnerAuthentication, "r");
    auto afterFallback = evaluate(context, LAPolicyDeviceOwnerAuthentication, "r");
    auto cancelled = evaluate(context, LAPolicyDeviceOwnerAuthentication, "r");
    EXPECT_TRUE(afterFailure->success);
    ASSERT_TRUE(afterFallback->error);
    EXPECT_EQ(afterFallback->error->code, LAErrorUserCancel);
    ASSERT_TRUE(cancelled->error);
    EXPECT_EQ(cancelled->error->code, LAErrorUserCancel);
    auto records = device.evaluations();
    ASSERT_EQ(records.size(), 3u);
    // The second and third evaluations report the same error, and these marks tell them apart: a
    // cancelled scan does not lead to the passcode prompt.
    EXPECT_TRUE(records[0].passcodePrompted);
    EXPECT_TRUE(records[1].passcodePrompted);
    EXPECT_FALSE(records[2].passcodePrompted);

    // With biometrics policy a fallback comes back to the caller.
    device.pushBiometricOutcome(LocalAuthDevice::Outcome::error(LAErrorUserFallback));
    // The same outcome led to the passcode prompt under the other policy; here it is the final
    // answer.
    auto fallback = evaluate(context, LAPolicyDeviceOwnerAuthenticationWithBiometrics, "r");
    ASSERT_TRUE(fallback->error);
    EXPECT_EQ(fallback->error->code, LAErrorUserFallback);
}

// A sign-in evaluates once, for as long as the program runs: the device keeps the latest 256
// evaluations, 256 KiB of their texts at most, and counts them all.
TEST_F(LocalAuthTest, TheDeviceKeepsItsLatestEvaluationsAndCountsThemAll) {
    LocalAuthDevice& device = LocalAuthDevice::shared();
    LAContext context;
    for (int i = 0; i < 300; ++i) {
        // Evaluations 9, 19 and so on up to 299 fail their scan and go on to the passcode. The
        // others find the queue empty and succeed at the scan.
        if (i % 10 == 9) device.pushBiometricOutcome(LocalAuthDevice::Outcome::error(LAErrorAuthenticationFailed));
        evaluate(context, LAPolicyDeviceOwnerAuthentication, "r" + std::to_string(i));
    }
    auto records = device.evaluations();
    ASSERT_EQ(records.size(), 256u);
    EXPECT_EQ(device.evaluationCount(), 300u);
    // 300 evaluations less the 256 kept leaves 44 dropped, r0 to r43. Record i is therefore
    // evaluation 44 + i, and the first one marked is i = 5, which is r49.
    EXPECT_EQ(records.front().reason, "r44");
    EXPECT_EQ(records.back().reason, "r299");
    // The passcode prompt is told of its own evaluation, whichever have gone.
    for (size_t i = 0; i < records.size(); ++i) EXPECT_EQ(records[i].passcodePrompted, (44 + i) % 10 == 9) << i;

    // Long reasons: the bytes' bound.
    for (int i = 0; i < 40; ++i) evaluate(context, LAPolicyDeviceOwnerAuthenticationWithBiometrics, std::string(16 * 1024, 'x'));
    // 256 KiB divided by reasons of 16 KiB gives 16 records, well below the bound in count.
    EXPECT_LE(device.evaluations().size(), 16u);
    // The total goes on rising by the 40 new evaluations, whatever has been dropped.
    EXPECT_EQ(device.evaluationCount(), 340u);
}

TEST_F(LocalAuthTest, DomainStateChangesOnlyWithTheEnrolledSet) {
    LocalAuthDevice& device = LocalAuthDevice::shared();
    device.setEnrolledSet({"thumb", "index"});
    LAContext fresh;
    // Enrolling fingers is not enough: a context has no state until it has checked or evaluated a
    // policy.
    EXPECT_FALSE(fresh.evaluatedPolicyDomainState());

    LAContext a;
    ASSERT_TRUE(a.canEvaluatePolicy(LAPolicyDeviceOwnerAuthenticationWithBiometrics));
    auto stateA = a.evaluatedPolicyDomainState();
    ASSERT_TRUE(stateA);
    EXPECT_FALSE(stateA->empty());

    LAContext b;  // another context, the same set in another order
    device.setEnrolledSet({"index", "thumb"});
    // This context gets its state from an evaluation, the first one from canEvaluatePolicy; both
    // must give the same bytes.
    EXPECT_TRUE(evaluate(b, LAPolicyDeviceOwnerAuthenticationWithBiometrics, "r")->success);
    EXPECT_EQ(b.evaluatedPolicyDomainState(), stateA);

    device.setEnrolledSet({"index", "thumb", "ring"});
    LAContext c;
    // A new context is needed to see the change, as a holds on to the state it has read.
    ASSERT_TRUE(c.canEvaluatePolicy(LAPolicyDeviceOwnerAuthenticationWithBiometrics));
    EXPECT_NE(c.evaluatedPolicyDomainState(), stateA);
    // The older context keeps what it read.
    EXPECT_EQ(a.evaluatedPolicyDomainState(), stateA);

    // A failed check gives no state.
    device.setEnrolledSet({});
    LAContext d;
    // With nothing enrolled the biometrics policy is refused, so there is no set to describe.
    EXPECT_FALSE(d.canEvaluatePolicy(LAPolicyDeviceOwnerAuthenticationWithBiometrics));
    EXPECT_FALSE(d.evaluatedPolicyDomainState());
}

}  // namespace
}  // namespace platform
