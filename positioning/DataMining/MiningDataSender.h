#pragma once
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/foundation/Base64.h"
#include "platform/foundation/Json.h"

namespace tavro {

class HTTPClientBaseDelegate {
public:
    virtual ~HTTPClientBaseDelegate() = default;
    // The parsed JSON answer, or none.
    virtual void onHTTPClientDoSuccess(int64_t requestId, const std::optional<platform::Json>& receivedData,
                                       const std::optional<std::string>& error) = 0;
    virtual void onHTTPClientDoFailed(int64_t requestId, const std::optional<platform::Json>& receivedData,
                                      const std::optional<std::string>& error) = 0;
};

// Multipart form POST. Each request has a random boundary; a file part is named "file"
// and carries the file's base name. Answers arrive on the main queue.
class HTTPClientBase : public std::enable_shared_from_this<HTTPClientBase> {
public:
    explicit HTTPClientBase(std::weak_ptr<HTTPClientBaseDelegate> delegate);

    // False when the URL is empty or there is neither a form nor a file; otherwise the body
    // is built and the request sent on the global queue, and true comes back at once.
    bool doHTTPPostMultipartFormDatas(const std::string& url, const std::optional<std::map<std::string, std::string>>& dataForm,
                                      const std::optional<std::map<std::string, std::string>>& uploadFiles,
                                      int64_t requestId);

    static std::string makeBoundary();
    static platform::Bytes makeByteDataWithFormDic(const std::map<std::string, std::string>& form,
                                                   const std::string& boundary);
    // Each file part ends with the closing line; files that are missing send no bytes.
    static platform::Bytes makeByteDataWithFilePathDic(const std::map<std::string, std::string>& files,
                                                       const std::string& boundary);
    // A value as a quoted-string of a Content-Disposition field (quotes, CR, LF escaped).
    static std::string quotedFieldValue(const std::string& value);

    int64_t requestId = 0;
    std::string type;

private:
    void HTTPSendRequest(platform::Bytes body, const std::string& url, const std::string& boundary, int64_t requestId);
    void postCallbackWithRequestId(int64_t requestId, const platform::Bytes& data, const std::optional<std::string>& error);

    std::weak_ptr<HTTPClientBaseDelegate> delegate_;
};

class MiningDataSenderDelegate {
public:
    virtual ~MiningDataSenderDelegate() = default;
    virtual void onDataSentSuccess(const std::string& fileName) = 0;
    // Reason 1: no file name or path; 2: the upload failed or the server did not answer "success".
    virtual void onDataSentFailed(const std::string& fileName, int64_t failReason) = 0;
};

// One upload at a time; every result is reported on the main queue.
class MiningDataSender : public HTTPClientBaseDelegate, public std::enable_shared_from_this<MiningDataSender> {
public:
    static constexpr int64_t kRequestId = 101;
    static constexpr int64_t STATE_NONE = 0;
    static constexpr int64_t STATE_PROCESSING = 1;

    static std::shared_ptr<MiningDataSender> initWithDelegate(std::weak_ptr<MiningDataSenderDelegate> delegate);

    bool isProcessing() const { return state_ != STATE_NONE; }
    // False when busy; otherwise marks busy, starts the send and returns true.
    bool checkAndSendMiningFileToServerWithName(const std::string& name, const std::string& fullFilePath);
    void sendMiningFileToServerWithName(const std::string& name, const std::string& fullFilePath);
    // True only for a JSON object whose "result" is "success".
    static bool parseResponseDatas(const std::optional<platform::Json>& answer);

    void onHTTPClientDoSuccess(int64_t requestId, const std::optional<platform::Json>& receivedData,
                               const std::optional<std::string>& error) override;
    void onHTTPClientDoFailed(int64_t requestId, const std::optional<platform::Json>& receivedData,
                              const std::optional<std::string>& error) override;

    std::optional<std::string> currentTargetName() const { return currentTargetName_; }

private:
    MiningDataSender() = default;
    void processDelegateCallback(bool success, int64_t failReason);

    std::weak_ptr<MiningDataSenderDelegate> delegate_;
    int64_t state_ = STATE_NONE;
    std::shared_ptr<HTTPClientBase> httpClientBase_;
    std::optional<std::string> currentTargetName_;
};

}  // namespace tavro
