#include "positioning/DataMining/MiningDataSender.h"

#include "platform/crypto/Crypto.h"
#include "platform/foundation/Dispatch.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/Http.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/MainQueue.h"
#include "positioning/BaseUtil/Util.h"
#include "positioning/DataMining/ArchiveUtil.h"
#include "positioning/DataMining/LocationMiningDataManager.h"
#include "positioning/SdkCommon/PresenceConfig.h"

namespace tavro {

namespace {

void senderLog(const std::string& message) { Util::log(Util::DEBUG_LOGSENDER(), message); }

void append(platform::Bytes& out, const std::string& text) { out.insert(out.end(), text.begin(), text.end()); }

// Only the scheme, host and path of an address go to the log.
std::string withoutQuery(const std::string& url) { return url.substr(0, url.find_first_of("?#")); }

}  // namespace

// --- HTTPClientBase ---

HTTPClientBase::HTTPClientBase(std::weak_ptr<HTTPClientBaseDelegate> delegate) : delegate_(std::move(delegate)) {}

std::string HTTPClientBase::makeBoundary() {
    // Fresh per request: a fixed boundary could occur inside the archive's bytes.
    return "Boundary-" + platform::hexEncode(platform::crypto::randomBytes(16));
}

std::string HTTPClientBase::quotedFieldValue(const std::string& value) {
    std::string out = "\"";
    for (char c : value) {
        if (c == '"') out += "%22";
        else if (c == '\r') out += "%0D";
        else if (c == '\n') out += "%0A";
        else out += c;
    }
    return out + "\"";
}

platform::Bytes HTTPClientBase::makeByteDataWithFormDic(const std::map<std::string, std::string>& form,
                                                        const std::string& boundary) {
    platform::Bytes out;
    for (const auto& [key, value] : form) {
        if (Util::DEBUG_LOGSENDER()) senderLog("formdic : [" + key + " : " + value + "]");
        append(out, "--" + boundary + "\r\n");
        append(out, "Content-Disposition: form-data; name=" + quotedFieldValue(key) + "\r\n\r\n" + value);
        append(out, "\r\n");
    }
    return out;
}

platform::Bytes HTTPClientBase::makeByteDataWithFilePathDic(const std::map<std::string, std::string>& files,
                                                            const std::string& boundary) {
    platform::Bytes out;
    for (const auto& [key, path] : files) {
        if (Util::DEBUG_LOGSENDER()) senderLog("filesDic : [" + key + " : " + ArchiveUtil::entryName(path) + "]");
        append(out, "--" + boundary + "\r\n");
        // The base name only: the device's folders are none of the server's business.
        append(out, "Content-Disposition: form-data; name=\"file\"; filename=" + quotedFieldValue(ArchiveUtil::entryName(path)) +
                        "\r\n");
        append(out, "\r\n");
        auto bytes = platform::fs::readFile(path);
        if (bytes) out.insert(out.end(), bytes->begin(), bytes->end());
        else senderLog("cannot found File : [" + ArchiveUtil::entryName(path) + "]");
        append(out, "\r\n");
        append(out, "--" + boundary + "--\r\n");
    }
    return out;
}

bool HTTPClientBase::doHTTPPostMultipartFormDatas(const std::string& url,
                                                  const std::optional<std::map<std::string, std::string>>& dataForm,
                                                  const std::optional<std::map<std::string, std::string>>& uploadFiles,
                                                  int64_t requestId) {
    if (url.empty() || (!dataForm && !uploadFiles)) return false;
    senderLog(" HTTPPostMultipartFormDatas: " + withoutQuery(url) + ", requestId : " + std::to_string(requestId));
    auto self = shared_from_this();
    platform::DispatchQueue::global().async([self, url, dataForm, uploadFiles, requestId] {
        std::string boundary = makeBoundary();
        platform::Bytes body;
        if (dataForm) body = makeByteDataWithFormDic(*dataForm, boundary);
        if (uploadFiles) {
            auto files = makeByteDataWithFilePathDic(*uploadFiles, boundary);
            body.insert(body.end(), files.begin(), files.end());
        }
        self->HTTPSendRequest(std::move(body), url, boundary, requestId);
    });
    return true;
}

void HTTPClientBase::HTTPSendRequest(platform::Bytes body, const std::string& url, const std::string& boundary,
                                     int64_t requestId) {
    platform::HttpRequest request;
    request.method = "POST";
    request.url = url;
    request.setHeader("Content-Type", "multipart/form-data; boundary=" + boundary);
    request.setHeader("Connection", "Keep-Alive");
    request.body = std::move(body);
    // The answer is a small JSON object; anything far larger is not one.
    request.maxBodyBytes = 1 << 20;
    request.allowRedirect = [](const platform::HttpResponse&, const std::string& target) {
        senderLog(" willPerformHTTPRedirection: (" + withoutQuery(target) + ")");
        return true;
    };
    auto self = shared_from_this();
    platform::HttpSession::shared().dataTask(std::move(request), [self, requestId](const platform::HttpResponse& response) {
        platform::dispatchMain([self, requestId, response] {
            if (!response.ok()) {
                self->postCallbackWithRequestId(requestId, {}, response.errorDescription.empty()
                                                                   ? std::string("error ") + std::to_string(response.errorCode)
                                                                   : response.errorDescription);
                return;
            }
            self->postCallbackWithRequestId(requestId, response.body, std::nullopt);
        });
    });
}

void HTTPClientBase::postCallbackWithRequestId(int64_t requestId, const platform::Bytes& data,
                                               const std::optional<std::string>& error) {
    auto delegate = delegate_.lock();
    if (!delegate) return;
    if (error) {
        delegate->onHTTPClientDoFailed(requestId, std::nullopt, error);
        return;
    }
    auto parsed = Util::JSONSerializationFromData(data);
    if (parsed) delegate->onHTTPClientDoSuccess(requestId, parsed, std::nullopt);
    else delegate->onHTTPClientDoFailed(requestId, std::nullopt, std::nullopt);
}

// --- MiningDataSender ---

std::shared_ptr<MiningDataSender> MiningDataSender::initWithDelegate(std::weak_ptr<MiningDataSenderDelegate> delegate) {
    std::shared_ptr<MiningDataSender> sender(new MiningDataSender);
    sender->delegate_ = std::move(delegate);
    return sender;
}

bool MiningDataSender::checkAndSendMiningFileToServerWithName(const std::string& name, const std::string& fullFilePath) {
    if (isProcessing()) {
        Util::log(Util::DEBUG_DATA_MINING(), "checkAndSendMiningFileToServerWithName(),, state is not NONE");
        return false;
    }
    state_ = STATE_PROCESSING;
    sendMiningFileToServerWithName(name, fullFilePath);
    return true;
}

void MiningDataSender::sendMiningFileToServerWithName(const std::string& name, const std::string& fullFilePath) {
    if (name.empty()) {
        Util::log(Util::DEBUG_DATA_MINING(), "sendMiningFileToServerWithName(),, targetObjName is nil");
        processDelegateCallback(false, 1);
        return;
    }
    if (fullFilePath.empty()) {
        Util::log(Util::DEBUG_DATA_MINING(), "sendMiningFileToServerWithName(),, fullFilePath is nil");
        processDelegateCallback(false, 1);
        return;
    }
    currentTargetName_ = name;
    if (!httpClientBase_) httpClientBase_ = std::make_shared<HTTPClientBase>(weak_from_this());
    std::map<std::string, std::string> files{{name, fullFilePath}};
    if (!httpClientBase_->doHTTPPostMultipartFormDatas(LocationMiningDataManager::DATA_MINING_UPLOAD_URL_1(),
                                                       std::nullopt, files, kRequestId)) {
        // Reported on main, where the list of files is kept, and after this call returns.
        std::weak_ptr<MiningDataSender> weak = weak_from_this();
        platform::dispatchMain([weak] {
            if (auto self = weak.lock()) self->processDelegateCallback(false, 2);
        });
    }
}

bool MiningDataSender::parseResponseDatas(const std::optional<platform::Json>& answer) {
    if (!answer || !answer->is_object()) return false;
    auto result = answer->find(PresenceConfig::JSONOBJ_RESULT());
    if (result == answer->end() || !result->is_string() || result->get_ref<const std::string&>() != PresenceConfig::JSONVAL_SUCCESS())
        return false;
    auto code = answer->find("code");
    if (code != answer->end()) (void)Util::getNumberFromJsonObject(*code);
    return true;
}

void MiningDataSender::onHTTPClientDoSuccess(int64_t requestId, const std::optional<platform::Json>& receivedData,
                                             const std::optional<std::string>&) {
    if (requestId != kRequestId) return;
    processDelegateCallback(parseResponseDatas(receivedData), 2);
}

void MiningDataSender::onHTTPClientDoFailed(int64_t requestId, const std::optional<platform::Json>&,
                                            const std::optional<std::string>& error) {
    if (requestId != kRequestId) return;
    Util::log(Util::DEBUG_DATA_MINING(), "mining upload failed: " + error.value_or("not JSON"));
    processDelegateCallback(false, 2);
}

void MiningDataSender::processDelegateCallback(bool success, int64_t failReason) {
    std::string name = currentTargetName_.value_or("");
    currentTargetName_.reset();
    state_ = STATE_NONE;
    auto delegate = delegate_.lock();
    if (!delegate) return;
    if (success) delegate->onDataSentSuccess(name);
    else delegate->onDataSentFailed(name, failReason);
}

}  // namespace tavro
