#include "app/Fido/FidoManager.h"

#include "platform/crypto/Crypto.h"
#include "platform/foundation/Base64.h"
#include "platform/foundation/Bundle.h"
#include "platform/providers/StandInRecorder.h"
#include "platform/ui/Device.h"

namespace app {

FidoManager& FidoManager::shared() {
    static FidoManager instance;
    return instance;
}

void FidoManager::resetForTesting() {
    auto& manager = shared();
    std::lock_guard lock(manager.mutex_);
    manager.webCallbackFn.clear();
    manager.fidoId.clear();
}

void FidoManager::sendFido(const std::string& callBackFn, const std::string& target, const std::string& type,
                           const std::string& fidoIdText) {
    {
        std::lock_guard lock(mutex_);
        webCallbackFn = callBackFn;
        fidoId = fidoIdText;
    }
    platform::StandInRecorder::shared().record("fido.sendFido callBackFn=" + callBackFn + " target=" + target +
                                               " type=" + type + " fidoId=" + fidoIdText);
}

void FidoManager::sendAvailableBioTypes(const std::string& fidoIdText, const std::string& callBackFn) {
    {
        std::lock_guard lock(mutex_);
        webCallbackFn = callBackFn;
        fidoId = fidoIdText;
    }
    platform::StandInRecorder::shared().record("fido.sendAvailableBioTypes fidoId=" + fidoIdText +
                                               " callBackFn=" + callBackFn);
}

void FidoManager::changeBioTypes(const std::string& fidoIdText, const std::string& enable, const std::string& disable,
                                 const std::string& callBackFn) {
    {
        std::lock_guard lock(mutex_);
        webCallbackFn = callBackFn;
        fidoId = fidoIdText;
    }
    platform::StandInRecorder::shared().record("fido.changeBioTypes fidoId=" + fidoIdText + " enable=" + enable +
                                               " disable=" + disable + " callBackFn=" + callBackFn);
}

void FidoManager::checkFidoLogin(const std::string& callBackFn) {
    {
        std::lock_guard lock(mutex_);
        webCallbackFn = callBackFn;
    }
    platform::StandInRecorder::shared().record("fido.checkFidoLogin callBackFn=" + callBackFn);
}

void FidoBridge::requestFidoOperation(const std::string& operation, const std::string& bioType,
                                      const std::string& deviceId, const std::string& fidoId,
                                      const std::string& callBackFn) {
    platform::StandInRecorder::shared().record("fido.requestFidoOperation operation=" + operation +
                                               " bioType=" + bioType + " deviceId=" + deviceId + " fidoId=" + fidoId +
                                               " callBackFn=" + callBackFn);
}

std::optional<std::string> PembloSupportUtil::getDeviceId() {
    auto vendor = platform::Device::current().identifierForVendor();
    if (!vendor) return std::nullopt;
    std::string text = platform::base64Encode(
        platform::crypto::sha256(platform::bytesOf(platform::Bundle::main().identifier() + *vendor)));
    text.resize(8);
    for (char& c : text) {
        if (c == '=') c = '1';
        if (c == '/') c = '2';
        if (c == '+') c = '3';
    }
    return text;
}

}  // namespace app
