/*
 * Numbers the client's operations and lets an answer out only while its operation is still the
 * active one. A number from beginOperation is put on a thread by a scope, carried to a
 * global-queue worker by ZOR_FIDO_BackgroundWork::start, and compared with the active number
 * whenever the thread waits or answers. An answer is built from the request slots and leaves
 * through returnFidoCallback, which frees the client unless told to keep it. The active number,
 * the request slots and the count of running work each have a mutex of their own.
 */
#include "fido-client/ClientState.h"

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>

#include "fido-client/Base64Url.h"
#include "fido-client/FidoStatus.h"
#include "fido-client/ProtectedAnswer.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/ProgramEnd.h"

namespace fidoclient {

namespace {

// The mutex guards request and item; nextPolicy is atomic and is read and written without it.
struct Slots {
    std::mutex mutex;
    ZOR_FIDO_CurrentRequest request;
    std::shared_ptr<ZOR_FIDO_UafRequestDataItem> item;
    std::atomic<bool> nextPolicy{false};
};

Slots& slots() {
    static Slots instance;
    return instance;
}

// 0 means that the thread is in no scope. isCurrent lets such a thread pass until the end begins,
// since it works for no particular operation.
thread_local uint64_t tlsOperation = 0;

std::atomic<bool>& processExiting() {
    static std::atomic<bool> exiting{false};
    return exiting;
}

// At exit, or once the program's end has begun: no operation counts any more, so that no wait
// for the patient or the ASM holds a worker that the end waits for (or the exit joins).
bool ending() { return processExiting().load() || platform::ProgramEnd::begun(); }

// The count covers queued work as well as running work, and idle is signalled when it falls to
// zero.
struct RunningWork {
    std::mutex mutex;
    std::condition_variable idle;
    size_t count = 0;
};

RunningWork& runningWork() {
    static RunningWork* work = new RunningWork();  // background work may outlive static teardown
    return *work;
}

// How long a wait sleeps before it looks again whether its operation still counts.
constexpr double kWaitSliceSeconds = 0.2;

std::atomic<bool>& givenUpWaitsHeld() {
    static std::atomic<bool> held{false};
    return held;
}

}  // namespace

// The former number is kept so that scopes nest: a scope for 5 opened inside one for 4 puts 4 back
// when it ends. It must end on the thread that opened it, because the number is thread-local.
ZOR_FIDO_OperationScope::ZOR_FIDO_OperationScope(uint64_t operation) : previous_(tlsOperation) {
    tlsOperation = operation;
}

ZOR_FIDO_OperationScope::~ZOR_FIDO_OperationScope() { tlsOperation = previous_; }

uint64_t ZOR_FIDO_OperationScope::current() { return tlsOperation; }

std::function<void()> ZOR_FIDO_OperationScope::bind(std::function<void()> block) {
    // The number is copied now, on the calling thread. Read inside the block, it would be that of
    // whichever thread runs it later.
    return [operation = tlsOperation, block = std::move(block)] {
        ZOR_FIDO_OperationScope scope(operation);
        block();
    };
}

ZOR_FIDO_ReturnCallback& ZOR_FIDO_ReturnCallback::sharedObject() {
    static ZOR_FIDO_ReturnCallback* instance = new ZOR_FIDO_ReturnCallback();  // used by work ending at exit
    return *instance;
}

uint64_t ZOR_FIDO_ReturnCallback::beginOperation() {
    std::lock_guard<std::mutex> lock(mutex_);
    // Test and set happen under one lock, so two callers cannot both take the free client. The
    // counter is raised before use, so numbers start at 1 and 0 stays free to mean busy: a first
    // call gives 1, a second one meanwhile 0, and the next after the end 2.
    if (isProcessing_.load()) return 0;
    isProcessing_.store(true);
    active_ = ++lastOperation_;
    return active_;
}

uint64_t ZOR_FIDO_ReturnCallback::activeOperation() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return active_;
}

bool ZOR_FIDO_ReturnCallback::isCurrent() const {
    if (ending()) return false;
    const uint64_t operation = ZOR_FIDO_OperationScope::current();
    std::lock_guard<std::mutex> lock(mutex_);
    // A thread in the scope of operation 3 gets false once 4 is active, and also when none is.
    return operation == 0 || operation == active_;
}

bool ZOR_FIDO_ReturnCallback::abandon(uint64_t operation) {
    std::lock_guard<std::mutex> lock(mutex_);
    // The comparison keeps a late call for operation 3 from freeing the client while it works for
    // 4. Without the test for 0, an idle client, whose active number is 0, would report that
    // something was given up.
    if (operation == 0 || operation != active_) return false;
    active_ = 0;
    isProcessing_.store(false);
    return true;
}

// The static's initializer runs once, so calling this before each piece of work registers a single
// exit handler.
void ZOR_FIDO_ReturnCallback::releaseAtExit() {
    // Registered after the global queue exists, so that it runs before the queue's teardown
    // joins the workers.
    static const bool armed = [] {
        (void)platform::DispatchQueue::global();
        std::atexit([] {
            // Set before the operation is abandoned, so that from here on isCurrent is false for
            // threads without a scope too.
            processExiting().store(true);
            auto& callback = sharedObject();
            callback.abandon(callback.activeOperation());
        });
        return true;
    }();
    (void)armed;
}

void ZOR_FIDO_ReturnCallback::returnFidoCallback(const std::optional<std::string>& resultUrl, bool keepProcessing) {
    const uint64_t operation = ZOR_FIDO_OperationScope::current();
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Checked again although post has checked, because the operation may be given up while the
        // answer is being encrypted. The check and the release of the client share one lock, so no
        // abandon can fall between them.
        if (ending() || (operation != 0 && operation != active_)) {
            platform::logWarning(kFidoLogTag, "An answer of an operation that has ended is dropped");
            return;
        }
        // With keepProcessing the active number stays too, so the same operation may still answer.
        // Otherwise a second answer from its scope finds 0 and is dropped.
        isProcessing_.store(keepProcessing);
        if (!keepProcessing) active_ = 0;
    }
    // The lock is released by now: an observer that calls beginOperation from inside the
    // notification would otherwise block on a mutex its own thread holds.
    std::shared_ptr<void> object;
    if (resultUrl) object = std::make_shared<std::string>(*resultUrl);
    platform::NotificationCenter::defaultCenter().post(kFidoNotificationCallback, object);
}

void ZOR_FIDO_BackgroundWork::start(std::function<void()> work) {
    ZOR_FIDO_ReturnCallback::releaseAtExit();
    {
        // Counted before it is queued, so that waitUntilIdle called right after start cannot find
        // zero while the work has yet to run.
        std::lock_guard<std::mutex> lock(runningWork().mutex);
        ++runningWork().count;
    }
    platform::DispatchQueue::global().async(ZOR_FIDO_OperationScope::bind([work = std::move(work)] {
        work();
        std::lock_guard<std::mutex> lock(runningWork().mutex);
        if (--runningWork().count == 0) runningWork().idle.notify_all();
    }));
}

bool ZOR_FIDO_BackgroundWork::waitWhileCurrent(platform::Semaphore& semaphore) {
    auto& callback = ZOR_FIDO_ReturnCallback::sharedObject();
    // The operation is looked at before each slice of 0.2 seconds, so giving it up 0.05 seconds
    // into a slice is noticed about 0.15 seconds later. A signal that comes within the slice still
    // returns true.
    while (callback.isCurrent() || (givenUpWaitsHeld().load() && !ending())) {
        if (semaphore.wait(kWaitSliceSeconds)) return true;
    }
    return false;
}

void ZOR_FIDO_BackgroundWork::holdGivenUpWaitsForTesting() { givenUpWaitsHeld().store(true); }

void ZOR_FIDO_BackgroundWork::releaseGivenUpWaitsForTesting() { givenUpWaitsHeld().store(false); }

bool ZOR_FIDO_BackgroundWork::waitUntilIdle(double seconds) {
    std::unique_lock<std::mutex> lock(runningWork().mutex);
    // Returns at once when nothing is counted. Called from background work it would wait out the
    // whole time, since that work counts itself.
    return runningWork().idle.wait_for(lock, std::chrono::duration<double>(seconds),
                                       [] { return runningWork().count == 0; });
}

ZOR_FIDO_CurrentRequest ZOR_FIDO_ClientState::currentRequest() {
    std::lock_guard<std::mutex> lock(slots().mutex);
    return slots().request;
}

void ZOR_FIDO_ClientState::setCurrentRequest(const ZOR_FIDO_CurrentRequest& request) {
    std::lock_guard<std::mutex> lock(slots().mutex);
    // Replaces all the fields, the caller ID included, so a setCallerId made before this call is
    // lost.
    slots().request = request;
}

void ZOR_FIDO_ClientState::setCallerId(const std::string& callerId) {
    std::lock_guard<std::mutex> lock(slots().mutex);
    slots().request.callerId = callerId;
}

std::string ZOR_FIDO_ClientState::callerId() {
    std::lock_guard<std::mutex> lock(slots().mutex);
    return slots().request.callerId.value_or("");
}

std::shared_ptr<ZOR_FIDO_UafRequestDataItem> ZOR_FIDO_ClientState::currentRequestItem() {
    std::lock_guard<std::mutex> lock(slots().mutex);
    return slots().item;
}

void ZOR_FIDO_ClientState::setCurrentRequestItem(std::shared_ptr<ZOR_FIDO_UafRequestDataItem> item) {
    std::lock_guard<std::mutex> lock(slots().mutex);
    slots().item = std::move(item);
}

bool ZOR_FIDO_ClientState::nextPolicyMode() { return slots().nextPolicy.load(); }

void ZOR_FIDO_ClientState::setNextPolicyMode(bool on) { slots().nextPolicy.store(on); }

void ZOR_FIDO_ClientState::resetForTesting() {
    {
        std::lock_guard<std::mutex> lock(slots().mutex);
        slots().request = {};
        slots().item.reset();
    }
    slots().nextPolicy.store(false);
    auto& callback = ZOR_FIDO_ReturnCallback::sharedObject();
    // Abandoning comes before the hold is released and the wait begins: a released wait leaves its
    // loop only if its operation no longer counts.
    callback.abandon(callback.activeOperation());
    ZOR_FIDO_BackgroundWork::releaseGivenUpWaitsForTesting();
    // The work a test left waiting ends before the next test's.
    ZOR_FIDO_BackgroundWork::waitUntilIdle(60);
    // abandon does nothing when no operation is active, so a flag set through
    // setOperationProcessing alone is cleared here.
    callback.setIsProcessing(false);
}

std::optional<std::string> ZOR_FIDO_ClientAnswer::resultUrl(const platform::Json& document) {
    ZOR_FIDO_CurrentRequest request = ZOR_FIDO_ClientState::currentRequest();
    if (!request.xSuccess) return std::nullopt;
    Bytes jwe = ZOR_FIDO_JWEncryption::getBase64EncodedJWE(request.answerKey, platform::json::compact(document));
    return *request.xSuccess + "&state=" + request.state.value_or("") + "&json=" + base64UrlEncode(jwe);
}

void ZOR_FIDO_ClientAnswer::post(const platform::Json& document, bool keepProcessing) {
    auto& callback = ZOR_FIDO_ReturnCallback::sharedObject();
    // Not even written: the request slots now belong to the operation after it.
    if (!callback.isCurrent()) {
        platform::logWarning(kFidoLogTag, "An answer of an operation that has ended is dropped");
        return;
    }
    callback.returnFidoCallback(resultUrl(document), keepProcessing);
}

platform::Json ZOR_FIDO_ClientAnswer::failureDocument(int16_t errorCode, uint32_t vantrellStatusCode) {
    return platform::Json{{"errorCode", errorCode}, {"vantrellStatusCode", vantrellStatusCode}};
}

void ZOR_FIDO_ClientAnswer::onFailed(int16_t errorCode, uint32_t vantrellStatusCode) {
    logFido("onFailed");
    // The busy answer refuses a request while another one holds the client, so it must leave the
    // flag and the active number alone.
    post(failureDocument(errorCode, vantrellStatusCode), vantrellStatusCode == kStatusClientBusy);
}

void ZOR_FIDO_ClientAnswer::sendErrorCode(int16_t errorCode, uint32_t vantrellStatusCode) {
    post(failureDocument(errorCode, vantrellStatusCode), false);
}

}  // namespace fidoclient
