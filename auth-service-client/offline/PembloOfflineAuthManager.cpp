#include "auth-service-client/offline/PembloOfflineAuthManager.h"

#include "auth-service-client/parameters/PembloConstants.h"
#include "fido-authenticator/connectors/AuthenticatorControlFactory.h"
#include "platform/foundation/Base64.h"
#include "platform/foundation/Dispatch.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/MainQueue.h"
#include "platform/foundation/ProgramEnd.h"

namespace pemblo {

namespace {

constexpr char kPembloOfflineAuthManagerTag[] = "PembloOfflineAuthManager";
// The sign command, the operation an offline verification stands for.
constexpr uint16_t kSignCommand = 0x3403;
// A failure whose kind names no reason of its own still must not read as success.
constexpr uint64_t kUnknownFailure = 1;
constexpr uint64_t kRefused = 3;

struct TypeIndex {
    const char* type;
    int32_t index;
};
constexpr TypeIndex kIndices[] = {{kOfflineFingerprint, 0}, {kOfflineFace, 1},     {kOfflineVoice, 2},
                                  {kOfflineFaceVoice, 3},   {kOfflinePasscode, 4}, {kOfflineFaceId, 6}};

}  // namespace

// One verification's result and the signal that it came; shared with the reporting thread
// so that it outlives the manager whatever the order of the last steps.
struct PembloOfflineAuthManager::Wait {
    platform::Semaphore semaphore{0};
    std::atomic<bool> done{false};
    std::mutex mutex;
    std::optional<Json> result;
};

PembloOfflineAuthManager::PembloOfflineAuthManager() : wait_(std::make_shared<Wait>()) {}

PembloOfflineAuthManager::~PembloOfflineAuthManager() = default;

int32_t PembloOfflineAuthManager::getAuthenticatorType(const std::string& type) {
    for (const auto& entry : kIndices) {
        if (type == entry.type) return entry.index;
    }
    return -1;
}

std::optional<Json> PembloOfflineAuthManager::offlineAuthentication(const std::string& type, const std::string& appId,
                                                                    const std::string& keyId) {
    const int32_t index = getAuthenticatorType(type);
    authenticatorInterface = index < 0 ? nullptr : fidoasm::ZOR_FIDO_AuthenticatorControlFactory::createAuthenticator(index);
    if (!authenticatorInterface) {
        platform::logWarning(kPembloOfflineAuthManagerTag, "No authenticator for the offline type " + type);
        return std::nullopt;
    }
    wait_ = std::make_shared<Wait>();
    std::shared_ptr<Wait> wait = wait_;
    authenticatorInterface->setDelegate(this);
    authenticatorInterface->setAppId(platform::bytesOf(appId));
    authenticatorInterface->setKeyId(platform::base64UrlDecode(keyId));
    authenticatorInterface->setOperationType(kSignCommand);
    authenticatorInterface->recognizeBiometric();

    auto& main = platform::MainQueue::shared();
    if (main.isMainThread()) {
        // A PIN screen answers on this thread: keep its loop turning instead of blocking it. The
        // program's end, which this thread runs, waits for no patient.
        while (!wait->done.load() && !platform::ProgramEnd::begun()) main.runOnce(0.05);
    } else {
        // Ends with the program's end too, unanswered.
        wait->semaphore.wait();
    }
    authenticatorInterface->setDelegate(nullptr);
    std::lock_guard<std::mutex> lock(wait->mutex);
    return wait->result;
}

void PembloOfflineAuthManager::finish(Json result) {
    std::shared_ptr<Wait> wait = wait_;
    {
        std::lock_guard<std::mutex> lock(wait->mutex);
        if (wait->done.load()) return;  // one report per verification
        wait->result = std::move(result);
        wait->done.store(true);
    }
    // Wakes a main thread that is turning its loop.
    platform::dispatchMain([] {});
    wait->semaphore.signal();
}

void PembloOfflineAuthManager::authenticationSucceeded() {
    Json result = Json::object();
    result["errorCode"] = uint64_t{0};
    if (authenticatorInterface) {
        auto ids = authenticatorInterface->getAuthenticationIdList();
        if (ids && !ids->empty()) result["hash"] = ids->front();
    }
    finish(std::move(result));
}

void PembloOfflineAuthManager::authenticationFailed(int32_t status, uint32_t code) {
    uint64_t errorCode = kUnknownFailure;
    if (status == fidoasm::kUafStatusAccessDenied || status == fidoasm::kUafStatusUserCancelled) {
        errorCode = kRefused;
    } else if (status > 0) {
        errorCode = static_cast<uint64_t>(status);
    }
    vantrellStatusCode = code;
    Json result = Json::object();
    result["errorCode"] = errorCode;
    result["vantrellStatusCode"] = uint64_t{code};
    finish(std::move(result));
}

}  // namespace pemblo
