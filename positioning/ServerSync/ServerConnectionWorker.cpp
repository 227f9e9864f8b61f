/*
 * Runs exchanges with a positioning server and loads saved answers from disk, handing the decoded
 * JSON to a parse callback on a queue owned by each worker. An exchange collects its body on the
 * main thread, checks it, keeps a copy on disk or stores a floor image, and then queues the parse;
 * a refused or failed exchange goes to the error handler instead. Callbacks must be set before the
 * start, because queued operations copy the parse callback. Each operation holds its worker, so
 * the queue outlives it. Workers also register in a process-wide list, which stops them when the
 * program exits.
 */
#include "positioning/ServerSync/ServerConnectionWorker.h"

#include <cmath>
#include <cstdlib>
#include <map>
#include <mutex>
#include <type_traits>
#include <utility>
#include <vector>

#include "platform/foundation/FileManager.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/MainQueue.h"
#include "platform/foundation/Settings.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/ui/Image.h"
#include "positioning/BaseUtil/Util.h"
#include "positioning/SdkCommon/PresenceConfig.h"

namespace tavro {

namespace {

constexpr const char kServerConnectionWorkerTag[] = "Tavro";

// Trace lines go through here under one Util category; refusals and lost writes that matter
// outside a trace use platform::logWarning instead.
void workerLog(const std::string& message) { Util::log(Util::DEBUG_SERVER_SYNC(), message); }

// Set on a thread while it runs a parse: such a thread cannot wait for its own queue.
thread_local bool tlsParsing = false;

// The flag is cleared by the destructor, so it is also reset when a callback throws. It is set to
// false rather than to its earlier value, so scopes must not be nested: leaving the inner one
// would mark the outer parse as finished.
struct ParsingScope {
    ParsingScope() { tlsParsing = true; }
    ~ParsingScope() { tlsParsing = false; }
    ParsingScope(const ParsingScope&) = delete;
    ParsingScope& operator=(const ParsingScope&) = delete;
};

// The workers the program has made. A parse still running when exit() tears down the
// program's statics (the parsers' tables, the log, the settings) would read freed memory, so
// the program's end first stops every worker and waits for the parse it is running. The
// list is never destroyed: the exit step reads it after statics made later are gone.
class WorkersAtExit {
public:
    // The static is a pointer to a heap object, so no destructor is registered for the list
    // itself.
    static WorkersAtExit& shared() {
        static auto* workers = new WorkersAtExit();
        return *workers;
    }
    // Holds weak references only, so tracking does not prolong a worker's life. The constexpr
    // branch picks the list by type; another worker type would land in the file-load list and fail
    // to compile there.
    template <typename Worker>
    void track(const std::shared_ptr<Worker>& worker) {
        // A static inside a template exists once per instantiation, so each worker type registers
        // its own exit step. The second run finds only what was tracked after the first one
        // swapped the lists out.
        static std::once_flag registered;
        // Exit handlers and static destructors run in reverse order of registration and
        // construction. Statics completed before this call therefore still exist while finishAll
        // waits, while those completed later are already destroyed.
        std::call_once(registered, [] { std::atexit([] { shared().finishAll(); }); });
        std::lock_guard lock(mutex_);
        // Dropping expired entries at each registration keeps the lists near the number of live
        // workers instead of growing with every exchange.
        prune();
        if constexpr (std::is_same_v<Worker, ServerConnectionWorker>)
            exchanges_.push_back(worker);
        else
            fileLoads_.push_back(worker);
    }

private:
    void prune() {
        std::erase_if(exchanges_, [](const auto& weak) { return weak.expired(); });
        std::erase_if(fileLoads_, [](const auto& weak) { return weak.expired(); });
    }
    // Empties the lists under the lock but stops the workers outside it. A parse being waited for
    // may itself create a worker and need mutex_ in track; holding the lock here would then
    // deadlock.
    void finishAll() {
        std::vector<std::weak_ptr<ServerConnectionWorker>> exchanges;
        std::vector<std::weak_ptr<LoadFromFileWorker>> fileLoads;
        {
            std::lock_guard lock(mutex_);
            exchanges.swap(exchanges_);
            fileLoads.swap(fileLoads_);
        }
        // A thread that ends the program from inside a parse cannot wait for it.
        const bool wait = !tlsParsing;
        // The locked pointer keeps the worker alive through its wait; workers already destroyed
        // are skipped.
        for (const auto& weak : exchanges)
            if (auto worker = weak.lock()) worker->finishForExit(wait);
        for (const auto& weak : fileLoads)
            if (auto worker = weak.lock()) worker->finishForExit(wait);
    }

    std::mutex mutex_;
    std::vector<std::weak_ptr<ServerConnectionWorker>> exchanges_;
    std::vector<std::weak_ptr<LoadFromFileWorker>> fileLoads_;
};


// Decodes each sequence to its code point, so overlong forms, surrogates and values past U+10FFFF
// are refused along with broken bytes. For C3 A9 the lead byte gives 3, and the next makes (3 <<
// 6) | 0x29 = 0xE9, which is accepted. Empty text is valid.
bool validUtf8(const std::string& text) {
    size_t i = 0;
    const size_t n = text.size();
    while (i < n) {
        const auto c = static_cast<unsigned char>(text[i]);
        size_t extra;
        uint32_t cp;
        if (c < 0x80) {
            ++i;
            continue;
        } else if ((c & 0xE0) == 0xC0) {
            extra = 1;
            cp = c & 0x1F;
        } else if ((c & 0xF0) == 0xE0) {
            extra = 2;
            cp = c & 0x0F;
        } else if ((c & 0xF8) == 0xF0) {
            extra = 3;
            cp = c & 0x07;
        } else {
            // Reached by a stray continuation byte (80 to BF) or by a lead byte of F8 and above.
            return false;
        }
        // The last byte of the sequence sits at i + extra, so that index must lie inside the text;
        // a sequence cut off at the end is refused before any read past it.
        if (i + extra >= n) return false;
        for (size_t k = 1; k <= extra; ++k) {
            const auto d = static_cast<unsigned char>(text[i + k]);
            if ((d & 0xC0) != 0x80) return false;
            cp = (cp << 6) | (d & 0x3F);
        }
        static constexpr uint32_t kMin[] = {0, 0x80, 0x800, 0x10000};
        // kMin is indexed by the number of continuation bytes and holds the smallest value that
        // needs that length. C0 80 decodes to 0, below 0x80, and is refused as overlong. F5 80 80
        // 80 passes the lead-byte mask but decodes to 0x140000, above the upper limit.
        if (cp < kMin[extra] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
        i += extra + 1;
    }
    return true;
}

// Walks the whole tree and stops at the first value that JSON text cannot carry. Object keys are
// checked as well as values; empty containers, null, booleans and integers pass.
bool serialisable(const platform::Json& value) {
    switch (value.type()) {
        case platform::Json::value_t::number_float: return std::isfinite(value.get<double>());
        case platform::Json::value_t::string: return validUtf8(value.get_ref<const std::string&>());
        case platform::Json::value_t::binary:
        case platform::Json::value_t::discarded: return false;
        case platform::Json::value_t::object:
            for (auto it = value.begin(); it != value.end(); ++it) {
                if (!validUtf8(it.key()) || !serialisable(it.value())) return false;
            }
            return true;
        case platform::Json::value_t::array:
            for (const auto& element : value) {
                if (!serialisable(element)) return false;
            }
            return true;
        default: return true;
    }
}

// Unsigned values are taken first because is_number_integer also holds for them and a large one
// would not fit int64_t. A negative number, a fraction or a text yields the fallback.
uint64_t positiveSetting(const char* key, uint64_t fallback) {
    platform::Json v = platform::EditionSettings::shared().value(key, fallback);
    if (v.is_number_unsigned()) return v.get<uint64_t>();
    if (v.is_number_integer() && v.get<int64_t>() > 0) return static_cast<uint64_t>(v.get<int64_t>());
    return fallback;
}

// Most significant byte first: 01 2C gives 256 + 44 = 300. The caller must have checked that at +
// 1 is inside the data.
uint32_t bigEndian16(const platform::Bytes& d, size_t at) { return (uint32_t(d[at]) << 8) | d[at + 1]; }

// The frame header of a JPEG: the first start-of-frame marker's height and width.
std::optional<uint64_t> jpegPixelCount(const platform::Bytes& d) {
    // Without the two-byte start marker the data is not a JPEG, and the scan below would have no
    // marker to begin from.
    if (d.size() < 4 || d[0] != 0xFF || d[1] != 0xD8) return std::nullopt;
    size_t i = 2;
    // Steps from marker to marker without looking into the segments. With FF E0 at offset 2, i
    // becomes 4; a length of 16 read there moves i to 20, where the next marker must begin.
    while (i + 1 < d.size()) {
        if (d[i] != 0xFF) return std::nullopt;
        while (i < d.size() && d[i] == 0xFF) ++i;  // fill bytes
        if (i >= d.size()) return std::nullopt;
        const uint8_t marker = d[i++];
        if (marker == 0xD8 || marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) continue;  // no length
        if (marker == 0xD9 || marker == 0xDA) return std::nullopt;  // image data before any frame header
        if (i + 2 > d.size()) return std::nullopt;
        const uint32_t length = bigEndian16(d, i);
        // The length counts its own two bytes, so less than 2 is malformed. Checking the end here
        // also covers the reads of the frame header below.
        if (length < 2 || i + length > d.size()) return std::nullopt;
        // C0 to CF are frame headers except C4 (Huffman tables), C8 (reserved) and CC (arithmetic
        // coding conditioning), which share the range but carry no picture size.
        const bool frame = marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
        if (frame) {
            // The size fields end seven bytes into the segment: two of length, one of precision,
            // two of height and two of width. Bytes 02 58 03 20 after the precision give 600 by
            // 800, so 480000 pixels.
            if (length < 7) return std::nullopt;
            const uint64_t height = bigEndian16(d, i + 3);
            const uint64_t width = bigEndian16(d, i + 5);
            return width * height;
        }
        i += length;
    }
    return std::nullopt;
}

}  // namespace

std::optional<uint64_t> encodedPixelCount(const platform::Bytes& data) {
    if (auto png = platform::Image::pngPixelSize(data)) {
        // Checked before the conversion, since a negative side has no meaningful unsigned value
        // and would spoil the product compared with the pixel limit.
        if (!(png->width >= 0 && png->height >= 0)) return std::nullopt;
        return static_cast<uint64_t>(png->width) * static_cast<uint64_t>(png->height);
    }
    return jpegPixelCount(data);
}

// Reads the settings afresh on every call, so a changed limit applies from the next request or
// image check. The byte defaults are shifts: 8u << 20 is 8388608.
ExchangeLimits ExchangeLimits::current() {
    ExchangeLimits limits;
    limits.siteDataBytes = positiveSetting("positioningSiteDataMaxBytes", 8u << 20);
    limits.floorImageBytes = positiveSetting("positioningFloorImageMaxBytes", 16u << 20);
    limits.floorImagePixels = positiveSetting("positioningFloorImageMaxPixels", 25000000u);
    limits.deadlineSeconds = static_cast<double>(positiveSetting("positioningExchangeDeadlineSeconds", 120));
    limits.floorImageCount = positiveSetting("positioningFloorImageMaxCount", 64);
    return limits;
}

// The workers use the result in log lines only. A code outside the table still shows its number: 7
// gives "[UNKNOWN] 7".
std::string requestTypeName(int64_t type) {
    // Never destroyed, as every table a worker's thread reads: a parse may still run while
    // the program ends.
    static const auto& names = *new std::map<int64_t, std::string>{
        {1, "REQUEST_TYPE_LOAD_PRESENCE_BEACON"},
        {2, "REQUEST_TYPE_SEND_LOCATION"},
        {3, "REQUEST_TYPE_LOAD_NODE"},
        {4, "REQUEST_TYPE_LOAD_GEOFENCE"},
        {5, "REQUEST_TYPE_LOAD_TEST_BEACON"},
        {6, "REQUEST_TYPE_LOAD_PRESENCEPARAM"},
        {9, "REQUEST_TYPE_LOAD_WELCOME"},
        {10, "REQUEST_TYPE_LOAD_CONTENTS"},
        {11, "REQUEST_TYPE_LOAD_BEACON_MAPPING"},
        {14, "REQUEST_TYPE_LOAD_MAP_INFO"},
        {15, "REQUEST_TYPE_LOAD_MAP_IMAGE"},
        {16, "REQUEST_TYPE_LOAD_CHAOS"},
        {17, "REQUEST_TYPE_SEND_GEOFENCEINFO"},
        {18, "REQUEST_TYPE_SEND_INOUT"},
        {19, "REQUEST_TYPE_LOAD_ATTENDANCE_BEACON"},
        {200, "REQUEST_TYPE_SEND_ATTENDANCE_ENTER"},
        {201, "REQUEST_TYPE_SEND_ATTENDANCE_LEAVE"},
        {21, "REQUEST_TYPE_IS_SERVER_UPDATED_BEACON"},
        {22, "REQUEST_TYPE_IS_SERVER_UPDATED_NODE"},
        {23, "REQUEST_TYPE_IS_SERVER_UPDATED_PRESENCE_BEACON"},
        {24, "REQUEST_TYPE_IS_SERVER_UPDATED_CONTENT"},
        {25, "REQUEST_TYPE_IS_SERVER_UPDATED_MAP"},
        {26, "REQUEST_TYPE_IS_SERVER_UPDATED_CHAOS"},
        {27, "REQUEST_TYPE_IS_SERVER_UPDATED_PRESENCEPARAM"},
        {28, "REQUEST_TYPE_IS_SERVER_UPDATED_GEOFENCING"},
        {40, "REQUEST_TYPE_IS_SERVER_UPDATED_ALL"},
    };
    auto it = names.find(type);
    return it != names.end() ? it->second : "[UNKNOWN] " + std::to_string(type);
}

// The suffix is all that separates one site's saved answers from each other, so a new type needs a
// suffix of its own or it would overwrite another type's file. Returning none is what makes
// didFinishLoading skip the save.
std::optional<std::string> savedFileSuffix(int64_t type) {
    if (type == PresenceConfig::REQUEST_TYPE_LOAD_NODE()) return ServerConfig::NODE_FILE_SUFFIX();
    if (type == PresenceConfig::REQUEST_TYPE_LOAD_PRESENCE_BEACON()) return ServerConfig::PRESENCE_BEACON_FILE_SUFFIX();
    if (type == PresenceConfig::REQUEST_TYPE_LOAD_CONTENTS()) return ServerConfig::CONTENT_FILE_SUFFIX();
    if (type == PresenceConfig::REQUEST_TYPE_LOAD_BEACON_MAPPING()) return ServerConfig::BEACON_FILE_SUFFIX();
    if (type == PresenceConfig::REQUEST_TYPE_LOAD_MAP_INFO()) return ServerConfig::MAP_FILE_SUFFIX();
    if (type == PresenceConfig::REQUEST_TYPE_LOAD_CHAOS()) return ServerConfig::CHAOS_FILE_SUFFIX();
    if (type == PresenceConfig::REQUEST_TYPE_LOAD_PRESENCEPARAM()) return ServerConfig::PRESENCEPARM_FILE_SUFFIX();
    if (type == PresenceConfig::REQUEST_TYPE_LOAD_GEOFENCE()) return ServerConfig::GEOFENCING_FILE_SUFFIX();
    return std::nullopt;
}

// The UUID is checked before it becomes part of a file name. The extension is fixed because
// storeFloorImage encodes the picture as PNG whatever format arrived.
std::optional<std::string> floorImageFileName(const std::string& uuid, int64_t floor) {
    auto checked = Util::siteUuidForFileName(uuid);
    if (!checked) return std::nullopt;
    return Util::createKeyStrForMapFile(*checked, floor) + ".png";
}

std::optional<platform::Bytes> jsonBody(const platform::Json& value) {
    // The whole value is checked before the conversion, so one bad member refuses the entire body
    // rather than being dropped from it.
    if (!serialisable(value)) return std::nullopt;
    return Util::dataWithJSONObject(value);
}

// --- WorkOperation ---

WorkOperation::WorkOperation(Answer answer, Text uid, std::shared_ptr<void> owner)
    : answer_(std::move(answer)), uid_(std::move(uid)), owner_(std::move(owner)) {}

WorkOperation::~WorkOperation() {
    // Never the last owner on the queue's own thread: that would tear the queue down from
    // inside it.
    if (owner_) platform::DispatchQueue::global().async([owner = std::move(owner_)] {});
}

// Cancellation is looked at once, before the callback. A parse that has begun runs to its end,
// which is why finishForExit has to wait as well as cancel.
void WorkOperation::main() {
    if (isCancelled() || !callback_) return;
    workerLog("[WorkOperation][PerformSelector] target : TavroBleServerSync , callback: parse ");
    ParsingScope parsing;
    callback_(answer_, uid_);
}

// --- ServerConnectionWorker ---

ServerConnectionWorker::ServerConnectionWorker(int64_t type, std::string url, std::string method)
    : type_(type), url_(std::move(url)), method_(std::move(method)), operationQueue_("ServerConnectionWorker") {}

ServerConnectionWorker::~ServerConnectionWorker() = default;

std::shared_ptr<ServerConnectionWorker> ServerConnectionWorker::create(int64_t type, std::string url,
                                                                       std::string method, Text file, Text uid) {
    // The constructor is private, so std::make_shared cannot reach it. The worker must be owned by
    // a shared_ptr from the start, because shared_from_this and the exit list depend on it.
    std::shared_ptr<ServerConnectionWorker> worker(new ServerConnectionWorker(type, std::move(url), std::move(method)));
    worker->file_ = std::move(file);
    worker->uid_ = std::move(uid);
    WorkersAtExit::shared().track(worker);
    return worker;
}

std::shared_ptr<ServerConnectionWorker> ServerConnectionWorker::createFloorImage(int64_t type, std::string url,
                                                                                 std::string method, Text file,
                                                                                 Text uid, Text key, Text modDateKey,
                                                                                 Text modDate) {
    // Going through create also enters the worker in the exit list. The three extra values are
    // read only by storeFloorImage; without both keys the picture file is written but no bookmark
    // or date is recorded.
    auto worker = create(type, std::move(url), std::move(method), std::move(file), std::move(uid));
    worker->key_ = std::move(key);
    worker->modDateKey_ = std::move(modDateKey);
    worker->modDate_ = std::move(modDate);
    return worker;
}

std::shared_ptr<ServerConnectionWorker> ServerConnectionWorker::createUpload(int64_t type, std::string url,
                                                                             std::string method, platform::Json data,
                                                                             Text file) {
    // With no UUID, didFinishLoading skips the saved copy, and the callbacks receive an empty uid.
    auto worker = create(type, std::move(url), std::move(method), std::move(file), std::nullopt);
    worker->postData_ = std::move(data);
    return worker;
}

platform::HttpRequest ServerConnectionWorker::makeRequest() const {
    platform::HttpRequest request;
    request.url = url_;  // as it stands: the sync builds it from settings and a checked UUID
    // The server is reached over plain http too: whatever it sends is bounded in size and
    // time, and an answer over the bound takes the error path (the saved copy for site data).
    const ExchangeLimits limits = ExchangeLimits::current();
    request.maxBodyBytes =
        type_ == PresenceConfig::REQUEST_TYPE_LOAD_MAP_IMAGE() ? limits.floorImageBytes : limits.siteDataBytes;
    request.deadlineSeconds = limits.deadlineSeconds;
    // Any method other than these two leaves request.method at its default and sets neither body
    // nor headers.
    if (method_ == PresenceConfig::TYPE_GET()) {
        request.method = "GET";
    } else if (method_ == PresenceConfig::TYPE_POST()) {
        request.method = "POST";
        // A POST without data is sent with an empty body, as is one whose data cannot be written
        // as JSON.
        if (postData_) {
            if (auto body = jsonBody(*postData_)) {
                request.body = std::move(*body);
            } else {
                platform::logWarning(kServerConnectionWorkerTag, "request body cannot be written as JSON; sent empty");
            }
        }
        workerLog("PostData: " + std::string(request.body.begin(), request.body.end()));
        request.setHeader("Content-Type", "application/json");
        request.setHeader("Accept", "application/json");
    }
    return request;
}

// The handlers capture a strong reference, which keeps the worker alive until the session lets
// them go. stopped() is tested on the main thread at delivery, so a stop made after a hop was
// queued still suppresses it. The body buffer is touched on the main thread only and needs no
// lock.
void ServerConnectionWorker::startConnection() {
    auto self = shared_from_this();
    platform::HttpStreamHandlers handlers;
    // The session calls these on its completion thread; each hops to the main thread, and
    // nothing is delivered once the worker has been stopped.
    handlers.onResponse = [self](const platform::HttpResponse&) {
        platform::dispatchMain([self] {
            if (!self->stopped()) self->didReceiveResponse();
        });
    };
    handlers.onData = [self](const platform::Bytes& chunk) {
        // Copies the chunk into the block, because the reference need not outlive the session's
        // call.
        platform::dispatchMain([self, chunk] {
            if (!self->stopped()) self->didReceiveData(chunk);
        });
    };
    handlers.onComplete = [self](const platform::HttpResponse& response) {
        platform::dispatchMain([self, response] {
            if (self->stopped()) return;
            if (!response.ok()) {
                self->didFail(response);
            } else {
                self->didFinishLoading();
            }
        });
    };
    auto task = platform::HttpSession::shared().streamTask(makeRequest(), std::move(handlers));
    // Pairs with stopAllServerSync, which sets stopped_ before taking this lock. If the stop gets
    // the lock first it finds no task, and the check below cancels; if this side gets it first,
    // the stop finds the stored task and cancels it.
    std::lock_guard lock(taskMutex_);
    task_ = std::move(task);
    if (stopped_) task_->cancel();
}

void ServerConnectionWorker::stopAllServerSync() {
    // Must come before the lock: set afterwards, a stop could miss the task and startConnection
    // could miss the flag.
    stopped_ = true;
    {
        std::lock_guard lock(taskMutex_);
        if (task_) task_->cancel();
    }
    operationQueue_.cancelAllOperations();
}

// Stopping first cancels queued parses, so the wait covers only what is already running. Waiting
// from inside this worker's own parse would block for ever, hence the wait argument.
void ServerConnectionWorker::finishForExit(bool wait) {
    stopAllServerSync();
    if (wait) operationQueue_.waitUntilAllOperationsAreFinished();
}

// Marks that a response arrived, even if its body stays empty; didFinishLoading tells the two
// cases apart by whether data_ holds a value. Bytes gathered earlier are dropped.
void ServerConnectionWorker::didReceiveResponse() { data_ = platform::Bytes(); }

void ServerConnectionWorker::didReceiveData(const platform::Bytes& chunk) {
    if (!data_) data_ = platform::Bytes();
    data_->insert(data_->end(), chunk.begin(), chunk.end());
}

// Bytes received before the failure are left unused: nothing is saved and no parse is queued on
// this path.
void ServerConnectionWorker::didFail(const platform::HttpResponse& response) {
    workerLog("didFailWithError: error: " + response.errorDescription + ", mType: " + std::to_string(type_));
    callErrorHandler();
}

// Shared by transport failures and refused envelopes, so the handler cannot tell them apart. It
// runs synchronously on the caller's thread, and with no handler set the call does nothing.
void ServerConnectionWorker::callErrorHandler() {
    if (!errorHandler_) return;
    workerLog("[didFailWithError][PerformSelector] target : TavroBleServerSync , callback: serverErrorHandle , Type: " +
            requestTypeName(type_));
    errorHandler_(type_, uid_);
}

// The loop visits every member only to log it; the verdict rests on the result member alone. An
// absent answer, an array, or an object without that member is refused.
bool ServerConnectionWorker::parseCommonResponseData(const Answer& answer, const Text&) {
    workerLog("parseCommonResponseData");
    if (!answer || !answer->is_object()) return false;
    Text result;
    for (auto it = answer->begin(); it != answer->end(); ++it) {
        workerLog("key :" + it.key() + " " + it.value().dump());
        if (it.key() == PresenceConfig::JSONOBJ_RESULT()) result = Util::getStringFromJsonObject(it.value());
    }
    return result && *result == PresenceConfig::JSONVAL_SUCCESS();
}

// The envelope check comes before the save, so a refused answer leaves the previously saved copy
// in place. Floor images skip the check, since their body is a picture and usually does not decode
// as JSON.
void ServerConnectionWorker::didFinishLoading() {
    const bool floorImage = type_ == PresenceConfig::REQUEST_TYPE_LOAD_MAP_IMAGE();
    if (!data_) {
        // A floor-image exchange still ends with its one parse: the sync counts them.
        if (floorImage) queueParse(std::nullopt);
        return;
    }
    Answer answer = Util::JSONSerializationFromData(*data_);
    workerLog("connectionDidFinishLoading:  Type:" + requestTypeName(type_));
    if (!floorImage && !parseCommonResponseData(answer, uid_)) {
        workerLog("parseCommonResponseData fail! Type: " + requestTypeName(type_) + " , result : " +
                (answer ? answer->dump() : std::string("(null)")));
        workerLog("responseStr: " + std::string(data_->begin(), data_->end()));
        callErrorHandler();
        return;
    }
    if (floorImage) {
        // Exactly one parse per floor-image exchange, stored or not: the sync counts them.
        if (uid_ && Util::applicationDocumentDirectory()) {
            // storeFloorImage dereferences the Documents directory unchecked and relies on the
            // test above. It queues the parse itself, so queueing here too would break the
            // one-parse count.
            storeFloorImage(answer);
        } else {
            queueParse(std::move(answer));
        }
        return;
    }
    if (uid_) {
        // saveSiteData dereferences uid_, so the test above is its precondition. The file is
        // written before the parse is queued.
        if (auto suffix = savedFileSuffix(type_)) saveSiteData(*suffix);
    }
    if (answer) queueParse(std::move(answer));
}

// Writes the bytes as received, not the decoded value, so a later file load decodes the same text.
// A failure here costs only the saved copy.
void ServerConnectionWorker::saveSiteData(const std::string& suffix) {
    auto documents = Util::applicationDocumentDirectory();
    if (!documents) return;
    auto name = Util::siteUuidForFileName(*uid_);
    if (!name) return;  // refused and logged by the helper; the parse still runs
    const std::string path = *documents + "/" + *name + suffix;
    workerLog("saved path: " + path);
    // Temporary file and rename: an interrupted write keeps the previous answer whole.
    const bool written = platform::fs::writeFileAtomic(path, *data_);
    workerLog("file write : " + std::to_string(written));
    if (!written) platform::logWarning(kServerConnectionWorkerTag, "could not save the answer of " + requestTypeName(type_));
}

void ServerConnectionWorker::storeFloorImage(const Answer& answer) {
    const std::string documents = *Util::applicationDocumentDirectory();
    // The name is appended to the Documents path below, so one that is not a plain file name must
    // be refused first. The parse is still queued to keep the count.
    if (!file_ || !platform::fs::isPlainFileName(*file_)) {
        platform::logWarning(kServerConnectionWorkerTag, "refused a floor image file name; nothing stored");
        queueParse(answer);
        return;
    }
    const std::string newPath = documents + "/" + *file_;
    workerLog("new map image path: " + newPath);
    auto self = shared_from_this();
    // A separate copy lets the background block read the body without touching data_, and the
    // shared pointer keeps copies of the block cheap.
    auto body = std::make_shared<platform::Bytes>(*data_);
    platform::DispatchQueue::global().async([self, body, newPath, answer] {
        // Decode first and replace the old picture only once the new one is on disk: a bad
        // body or a failed write keeps the old image, bookmark and date.
        // The picture is decoded whole, so its announced size is checked first.
        const auto pixels = encodedPixelCount(*body);
        const uint64_t maxPixels = ExchangeLimits::current().floorImagePixels;
        std::shared_ptr<platform::Image> image;
        // The limit itself is allowed: with the default of 25000000, a 5000 by 5000 picture is
        // decoded and a 6000 by 5000 one, at 30000000, is refused. An unreadable header leaves
        // image empty without this warning.
        if (pixels && *pixels <= maxPixels) {
            image = platform::Image::fromData(*body);
        } else if (pixels) {
            platform::logWarning(kServerConnectionWorkerTag, "refused a floor image of " + std::to_string(*pixels) + " pixels");
        }
        std::optional<platform::Bytes> png = image ? image->pngData() : std::nullopt;
        if (!png) {
            workerLog("UIImage from data failed");
        } else if (!platform::fs::writeFileAtomic(newPath, *png)) {
            workerLog("file write failed");
        } else {
            auto& defaults = platform::UserDefaults::standard();
            if (self->key_) {
                if (auto old = defaults.data(*self->key_)) {
                    auto oldPath = Util::getPathFromBookmark(*old);
                    // When old and new paths are equal, the atomic write has already replaced the
                    // old picture, and deleting that path would remove the new one.
                    if (oldPath && *oldPath != newPath) {
                        workerLog("old map image path: " + *oldPath);
                        workerLog("file delete: " + std::to_string(Util::FileManagerRemoveItemAtPath(oldPath)));
                    }
                }
            }
            auto bookmark = Util::getBookmarkFromPath(newPath);
            if (bookmark && self->key_ && self->modDateKey_) {
                defaults.setData(*self->key_, *bookmark);
                // A picture that comes without a date clears the stored one, so the previous
                // picture's date is not left beside the new bookmark.
                if (self->modDate_) {
                    defaults.set(*self->modDateKey_, platform::Json(*self->modDate_));
                } else {
                    defaults.remove(*self->modDateKey_);
                }
                workerLog("map image save completed");
            } else {
                workerLog("bookmark is nil");
            }
        }
        // Runs after every outcome above, and last, so that the parse finds the bookmark and date
        // already updated.
        self->queueParse(answer);
    });
}

void ServerConnectionWorker::queueParse(Answer answer) {
    // Passing the worker as owner keeps it, and the queue inside it, alive until the operation is
    // destroyed, even if the caller has dropped its own reference.
    auto operation = std::make_shared<WorkOperation>(std::move(answer), uid_, shared_from_this());
    operation->setParseCallback(callback_);
    workerLog("[RUN][ServerConnectionWorker] start WorkOperation parse: Type: " + requestTypeName(type_));
    operationQueue_.addOperation(operation);
}

// --- File workers ---

std::shared_ptr<LoadFromFileWorker> LoadFromFileWorker::create(std::string path, Text uid) {
    std::shared_ptr<LoadFromFileWorker> worker(new LoadFromFileWorker(std::move(path), std::move(uid)));
    WorkersAtExit::shared().track(worker);
    return worker;
}

// The first read only tests that the file is readable, so the caller learns at once whether to
// fall back; the bytes are discarded and the operation reads them again. True does not promise
// valid JSON.
bool LoadFromFileWorker::doWork() {
    if (path_.empty()) return false;
    if (!platform::fs::readFile(path_)) {
        workerLog("[LoadFromFileWorker]FAIL to read filename : " + path_);
        return false;
    }
    if (callback_) {
        auto operation = std::make_shared<LoadFromFileWorkOperation>(path_, uid_, shared_from_this());
        operation->setParseCallback(callback_);
        queue_.addOperation(operation);
    }
    return true;
}

void LoadFromFileWorker::stop() { queue_.cancelAllOperations(); }

// Same order as for an exchange: cancel what has not started, then wait for what has.
void LoadFromFileWorker::finishForExit(bool wait) {
    stop();
    if (wait) queue_.waitUntilAllOperationsAreFinished();
}

LoadFromFileWorkOperation::LoadFromFileWorkOperation(std::string path, Text uid, std::shared_ptr<void> owner)
    : path_(std::move(path)), uid_(std::move(uid)), owner_(std::move(owner)) {}

LoadFromFileWorkOperation::~LoadFromFileWorkOperation() {
    // Hands the worker to the global queue for the same reason as WorkOperation: its queue must
    // not be destroyed from its own thread.
    if (owner_) platform::DispatchQueue::global().async([owner = std::move(owner_)] {});
}

void LoadFromFileWorkOperation::main() {
    workerLog("[LoadFromFileWorkOperation] filename: " + path_);
    if (isCancelled() || path_.empty()) return;
    // If the file has become unreadable since doWork tested it, the operation ends without calling
    // the callback. Bytes that are not JSON do reach the callback, as an empty answer.
    auto bytes = platform::fs::readFile(path_);
    if (!bytes) {
        workerLog("[LoadFromFileWorkOperation]FAIL to read filename : " + path_);
        return;
    }
    Answer answer = Util::JSONSerializationFromData(*bytes);
    if (!callback_) return;
    workerLog("[LoadFromFileWorkOperation][PerformSelector] target : TavroBleServerSync , callback: parse ");
    ParsingScope parsing;
    callback_(answer, uid_);
}

}  // namespace tavro
