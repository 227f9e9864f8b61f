#pragma once
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "platform/foundation/Base64.h"
#include "platform/foundation/Dispatch.h"
#include "platform/foundation/Http.h"
#include "platform/foundation/Json.h"

namespace tavro {

using Text = std::optional<std::string>;
// A decoded server answer or saved answer file; none when the bytes were not JSON.
using Answer = std::optional<platform::Json>;
// Called with (answer, site UUID) on a worker's operation thread.
using ParseCallback = std::function<void(const Answer& answer, const Text& uid)>;
// Called with (request type, site UUID) on the main thread.
using ErrorHandler = std::function<void(int64_t type, const Text& uid)>;

// The name of a request-type code, for log lines; "[UNKNOWN] <code>" for any other value.
std::string requestTypeName(int64_t type);
// The Documents file suffix under which answers of a site-data type are kept; none for the
// types whose answers are never saved (date checks, uploads, floor images).
std::optional<std::string> savedFileSuffix(int64_t type);
// "<site UUID>_floor_image<floor>.png"; none (logged) when the UUID cannot name a file.
std::optional<std::string> floorImageFileName(const std::string& uuid, int64_t floor);
// The JSON body of a POST; none when the value cannot be written as JSON text (a number
// that is not finite, a text that is not UTF-8, binary data).
std::optional<platform::Bytes> jsonBody(const platform::Json& value);

// Width times height of a PNG or JPEG as its header announces it, read without decoding;
// none for anything else or a header that does not read.
std::optional<uint64_t> encodedPixelCount(const platform::Bytes& data);
// The bounds of one exchange, from the edition settings: "positioningSiteDataMaxBytes"
// (8 MiB), "positioningFloorImageMaxBytes" (16 MiB), "positioningFloorImageMaxPixels"
// (25 million) and "positioningExchangeDeadlineSeconds" (120 s); and, for one site's floor
// information, "positioningFloorImageMaxCount" (64 floor images).
struct ExchangeLimits {
    size_t siteDataBytes;
    size_t floorImageBytes;
    uint64_t floorImagePixels;
    double deadlineSeconds;
    size_t floorImageCount;
    static ExchangeLimits current();
};

// Runs one parse callback on a worker's queue. Holds its owner (the worker that queued it)
// so that the queue outlives it; the owner is let go off the queue's own thread.
class WorkOperation : public platform::Operation {
public:
    WorkOperation(Answer answer, Text uid, std::shared_ptr<void> owner = nullptr);
    ~WorkOperation() override;
    void setParseCallback(ParseCallback callback) { callback_ = std::move(callback); }

protected:
    void main() override;

private:
    Answer answer_;
    Text uid_;
    ParseCallback callback_;
    std::shared_ptr<void> owner_;
};

// One exchange with the positioning server: the request, the answer collected on the main
// thread, the envelope check, the saved copy in Documents (site data) or the stored floor
// image, and the hand-over of the decoded answer to a parse operation on the worker's own
// queue. Used once: made, given its callbacks, started.
class ServerConnectionWorker : public std::enable_shared_from_this<ServerConnectionWorker> {
public:
    // Downloads and date checks.
    static std::shared_ptr<ServerConnectionWorker> create(int64_t type, std::string url, std::string method,
                                                          Text file, Text uid);
    // Floor images: stored as PNG under `file` in Documents, its bookmark under `key`, the
    // date under `modDateKey`.
    static std::shared_ptr<ServerConnectionWorker> createFloorImage(int64_t type, std::string url,
                                                                    std::string method, Text file, Text uid,
                                                                    Text key, Text modDateKey, Text modDate);
    // Uploads: no site UUID.
    static std::shared_ptr<ServerConnectionWorker> createUpload(int64_t type, std::string url, std::string method,
                                                                platform::Json data, Text file);
    ~ServerConnectionWorker();

    void setParseCallback(ParseCallback callback) { callback_ = std::move(callback); }
    void setErrorHandler(ErrorHandler handler) { errorHandler_ = std::move(handler); }
    // Builds the request and starts the exchange; the exchange keeps the worker alive.
    void startConnection();
    // Nothing is delivered after this; parse operations not yet started are cancelled.
    void stopAllServerSync();
    // At the program's end: stops, then (when `wait`) waits for a parse that is running.
    void finishForExit(bool wait);
    // The envelope check: an object whose "result" reads as the text "success".
    static bool parseCommonResponseData(const Answer& answer, const Text& uid);

    int64_t type() const { return type_; }
    const std::string& url() const { return url_; }
    bool stopped() const { return stopped_.load(); }

private:
    ServerConnectionWorker(int64_t type, std::string url, std::string method);
    platform::HttpRequest makeRequest() const;
    // On the main thread.
    void didReceiveResponse();
    void didReceiveData(const platform::Bytes& chunk);
    void didFail(const platform::HttpResponse& response);
    void didFinishLoading();
    void callErrorHandler();
    void saveSiteData(const std::string& suffix);
    void storeFloorImage(const Answer& answer);
    void queueParse(Answer answer);

    int64_t type_;
    std::string url_;
    std::string method_;
    std::optional<platform::Json> postData_;
    Text file_;
    std::optional<platform::Bytes> data_;
    Text uid_;
    Text key_;
    Text modDateKey_;
    Text modDate_;
    ErrorHandler errorHandler_;
    ParseCallback callback_;
    platform::OperationQueue operationQueue_;
    std::mutex taskMutex_;
    std::shared_ptr<platform::HttpTask> task_;
    std::atomic<bool> stopped_{false};
};

// Reads a saved answer file and queues its parse on a queue of its own.
class LoadFromFileWorker : public std::enable_shared_from_this<LoadFromFileWorker> {
public:
    static std::shared_ptr<LoadFromFileWorker> create(std::string path, Text uid);
    void setParseCallback(ParseCallback callback) { callback_ = std::move(callback); }
    // NO when the file cannot be read (the caller falls back); YES once the parse is queued
    // (or when there is no callback to queue).
    bool doWork();
    // Cancels the parse when it has not started.
    void stop();
    // At the program's end: stops, then (when `wait`) waits for a parse that is running.
    void finishForExit(bool wait);

private:
    LoadFromFileWorker(std::string path, Text uid) : path_(std::move(path)), uid_(std::move(uid)) {}
    std::string path_;
    Text uid_;
    ParseCallback callback_;
    platform::OperationQueue queue_{"LoadFromFileWorker"};
};

// Reads the file again on the file worker's queue, decodes it and calls the parse callback.
class LoadFromFileWorkOperation : public platform::Operation {
public:
    LoadFromFileWorkOperation(std::string path, Text uid, std::shared_ptr<void> owner = nullptr);
    ~LoadFromFileWorkOperation() override;
    void setParseCallback(ParseCallback callback) { callback_ = std::move(callback); }

protected:
    void main() override;

private:
    std::string path_;
    Text uid_;
    ParseCallback callback_;
    std::shared_ptr<void> owner_;
};

}  // namespace tavro
