#pragma once
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/foundation/Http.h"
#include "platform/foundation/Json.h"

namespace wayvell {

// One HTTP request whose answer always arrives as a dictionary, on the main run loop, at a
// target that is not owned: a target that has gone away receives nothing. Failures arrive as
// failureAnswer(); exactly one answer per request.
class WVHttpRequest : public std::enable_shared_from_this<WVHttpRequest> {
public:
    static constexpr double kTimeoutSeconds = 30;
    // {"RESULT": "ERROR", "RESULT_MSG": ...}
    static platform::Json failureAnswer();

    static std::shared_ptr<WVHttpRequest> make();
    ~WVHttpRequest();

    // The selector is called on the target with the answer.
    template <class T>
    bool requestUrl(const std::string& url, const platform::Json& bodyObject, const std::weak_ptr<T>& target,
                    void (T::*selector)(platform::Json), double delay, const std::string& msg) {
        return start("GET", url, std::nullopt, std::weak_ptr<void>(target), bind(selector), bodyObject, delay, msg);
    }
    template <class T>
    bool requestUrlByPost(const std::string& url, const platform::Json& bodyObject, const std::weak_ptr<T>& target,
                          void (T::*selector)(platform::Json), double delay, const std::string& msg,
                          const std::string& poststr) {
        return start("POST", url, poststr, std::weak_ptr<void>(target), bind(selector), bodyObject, delay, msg);
    }
    // Ends the running request; nothing is delivered for it afterwards.
    void cancel();
    bool isRunning() const { return conn_ != nullptr; }

private:
    using Selector = std::function<void(void* target, platform::Json answer)>;
    template <class T>
    static Selector bind(void (T::*selector)(platform::Json)) {
        return [selector](void* target, platform::Json answer) { (static_cast<T*>(target)->*selector)(std::move(answer)); };
    }
    WVHttpRequest() = default;
    bool start(const std::string& method, const std::string& url, const std::optional<std::string>& body,
               std::weak_ptr<void> target, Selector selector, const platform::Json& bodyObject, double delay,
               const std::string& msg);
    void didReceiveResponse(uint64_t generation, const platform::HttpResponse& head);
    void didReceiveData(uint64_t generation, const platform::Bytes& chunk);
    void didComplete(uint64_t generation, const platform::HttpResponse& response);
    void fail();
    void deliver(platform::Json answer);

    std::shared_ptr<platform::HttpTask> conn_;
    uint64_t generation_ = 0;
    platform::Bytes receivedData_;
    std::optional<platform::HttpResponse> response_;
    std::weak_ptr<void> target_;
    Selector selector_;
};

}  // namespace wayvell
