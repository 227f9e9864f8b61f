/*
 * Runs one streamed HTTP request at a time and turns its outcome into a dictionary for the
 * target's selector. start ends whatever is running, and the session's events then come back over
 * the main run loop to didReceiveResponse, didReceiveData and didComplete, which gather the body
 * in receivedData_. A good completion ends in deliver, an error status or a broken connection in
 * fail. generation_ ties events to their request: start and cancel move it on, so events still
 * queued for an earlier request are dropped.
 */
#include "wayfinding-framework/WVHttpRequest.h"

#include "platform/foundation/Log.h"
#include "platform/foundation/MainQueue.h"
#include "platform/foundation/Url.h"
#include "platform/ui/Application.h"

namespace wayvell {
namespace {

constexpr const char* kWVHttpRequestTag = "WVHttpRequest";

void setActivityIndicator(bool visible) { platform::Application::shared().setNetworkActivityIndicatorVisible(visible); }

// Scheme, host and path only: a query may carry values.
std::string loggedUrl(const std::string& text) {
    auto url = platform::Url::parse(text);
    if (!url) return "(not a URL)";
    return url->scheme + "://" + url->hostAndPort() + url->path;
}

}  // namespace

// One answer stands for an error status and for a broken connection alike; the receiver sees that
// it failed, not why.
platform::Json WVHttpRequest::failureAnswer() {
    return platform::Json{{"RESULT", "ERROR"}, {"RESULT_MSG", "네트워크가 불안정 합니다.\n잠시 후 이용해주세요."}};
}

// The constructor is private, so make_shared cannot reach it. start relies on shared ownership,
// since weak_from_this is empty without it.
std::shared_ptr<WVHttpRequest> WVHttpRequest::make() { return std::shared_ptr<WVHttpRequest>(new WVHttpRequest()); }

// The handlers hold the request weakly, so its owner must keep it until the answer comes; dropping
// it earlier ends the connection.
WVHttpRequest::~WVHttpRequest() {
    if (conn_) conn_->cancel();
}

bool WVHttpRequest::start(const std::string& method, const std::string& url, const std::optional<std::string>& body,
                          std::weak_ptr<void> target, Selector selector, const platform::Json&, double,
                          const std::string&) {
    target_ = std::move(target);
    selector_ = std::move(selector);
    platform::logInfo(kWVHttpRequestTag, "url : " + loggedUrl(url));
    // A URL that does not parse is told by the return value alone; no failureAnswer follows for
    // it.
    if (!platform::Url::parse(url)) return false;
    cancel();
    platform::HttpRequest request;
    request.method = method;
    request.url = url;
    request.timeoutSeconds = kTimeoutSeconds;
    // A server that trickles its answer cannot hold the request open past twice the time-out.
    request.deadlineSeconds = 2 * kTimeoutSeconds;
    if (body) request.body.assign(body->begin(), body->end());

    // cancel has just raised the counter and this raises it again, say from 4 over 5 to 6, so 6
    // marks this request's events alone.
    const uint64_t generation = ++generation_;
    std::weak_ptr<WVHttpRequest> weak = weak_from_this();
    // Every event hops to the main run loop, where the request was started.
    platform::HttpStreamHandlers handlers;
    handlers.onResponse = [weak, generation](const platform::HttpResponse& head) {
        platform::dispatchMain([weak, generation, head] {
            if (auto self = weak.lock()) self->didReceiveResponse(generation, head);
        });
    };
    handlers.onData = [weak, generation](const platform::Bytes& chunk) {
        platform::dispatchMain([weak, generation, chunk] {
            if (auto self = weak.lock()) self->didReceiveData(generation, chunk);
        });
    };
    handlers.onComplete = [weak, generation](const platform::HttpResponse& response) {
        platform::dispatchMain([weak, generation, response] {
            if (auto self = weak.lock()) self->didComplete(generation, response);
        });
    };
    conn_ = platform::HttpSession::shared().streamTask(std::move(request), std::move(handlers));
    return conn_ != nullptr;
}

void WVHttpRequest::cancel() {
    if (conn_) conn_->cancel();
    conn_.reset();
    ++generation_;
}

void WVHttpRequest::didReceiveResponse(uint64_t generation, const platform::HttpResponse& head) {
    if (generation != generation_ || !conn_) return;
    // A new head discards the bytes gathered so far, so a body never mixes with that of an earlier
    // response.
    receivedData_.clear();
    response_ = head;
    // An error status ends the request without waiting for its body; fail clears conn_, so the
    // completion event that may follow is ignored.
    if (head.status >= 400) {
        platform::logWarning(kWVHttpRequestTag, "Error[" + std::to_string(head.status) + "]가 발생하였습니다.");
        fail();
    }
}

void WVHttpRequest::didReceiveData(uint64_t generation, const platform::Bytes& chunk) {
    if (generation != generation_ || !conn_) return;
    receivedData_.insert(receivedData_.end(), chunk.begin(), chunk.end());
    setActivityIndicator(true);
}

void WVHttpRequest::didComplete(uint64_t generation, const platform::HttpResponse& response) {
    if (generation != generation_ || !conn_) return;
    if (!response.ok() || response.status >= 400) {
        platform::logWarning(kWVHttpRequestTag, "request failed: " + std::to_string(response.errorCode));
        fail();
        return;
    }
    if (!target_.expired()) {
        platform::logDebug(kWVHttpRequestTag, "received " + std::to_string(receivedData_.size()) + " bytes");
        std::string_view text(reinterpret_cast<const char*>(receivedData_.data()), receivedData_.size());
        // A body that is no JSON object, such as an array or broken text, is answered with an
        // empty dictionary, not with failureAnswer.
        platform::Json answer = platform::Json::object();
        if (auto parsed = platform::json::parse(text, true); parsed && parsed->is_object()) answer = std::move(*parsed);
        // Done before delivery, so isRunning is already false when the selector runs and the
        // target can start its next request there.
        cancel();
        deliver(std::move(answer));
    } else {
        cancel();
    }
    setActivityIndicator(false);
}

void WVHttpRequest::fail() {
    cancel();
    deliver(failureAnswer());
    setActivityIndicator(false);
}

void WVHttpRequest::deliver(platform::Json answer) {
    // On the next pass of the run loop, to whoever is the target then.
    std::weak_ptr<void> target = target_;
    // Copied because a start made before the block runs replaces the members.
    Selector selector = selector_;
    platform::dispatchMain([target, selector, answer = std::move(answer)]() mutable {
        auto receiver = target.lock();
        if (receiver && selector) selector(receiver.get(), std::move(answer));
    });
}

}  // namespace wayvell
