#pragma once
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "auth-service-client/testing/SealTestPeer.h"
#include "platform/foundation/Json.h"

namespace httplib {
class Server;
}
namespace platform {
class LocalServerLoop;
}

namespace pemblo::testing {

using platform::Json;

// One call the server received.
struct ReceivedCall {
    std::string method;
    std::string path;   // as sent, escapes kept
    std::string query;  // raw, without "?"
    std::map<std::string, std::string> headers;  // names in lower case
    std::string body;   // as sent (sealed text for a sealed call)
    std::optional<std::string> opened;  // the plain request of a sealed call
    std::string reply;                  // the reply's plain text (before sealing)
    bool sealed() const { return opened.has_value(); }
    // The body as JSON (the opened text for a sealed call).
    std::optional<Json> json() const;
};

// The authentication server, played over TLS on 127.0.0.1 with the certificate of the test
// CA (trust it with HttpSession::setCaBundle). Every POST or GET is recorded and answered
// with the reply scripted for the longest matching path suffix, else with the default
// reply of the phase ("…/reg/req", "…/auth/res", "…/authenticators" and so on). A request
// whose path ends in "res" and whose body opens with the peer's key material gets its reply
// sealed, as the real server does; other calls are answered in plain text.
class TestAuthServer {
public:
    struct Reply {
        int status = 200;
        std::string body;
        bool raw = false;  // never sealed, sent as it stands
        std::vector<std::pair<std::string, std::string>> headers;
    };

    explicit TestAuthServer(SealTestPeer peer = SealTestPeer::standard());
    ~TestAuthServer();
    TestAuthServer(const TestAuthServer&) = delete;
    TestAuthServer& operator=(const TestAuthServer&) = delete;

    // "https://localhost:<port>"
    std::string baseUrl() const;
    int port() const { return port_; }

    void reply(const std::string& pathSuffix, const Json& body, int status = 200);
    void reply(const std::string& pathSuffix, Reply reply);
    // Replies in order for the suffix; the last one stays.
    void replySequence(const std::string& pathSuffix, std::vector<Json> bodies);

    // Computes the reply of a call that has no scripted reply (none: the default reply).
    using Responder = std::function<std::optional<Reply>(const ReceivedCall&)>;
    void setResponder(Responder responder);

    // Calls whose path ends in the suffix are recorded and then wait, unanswered, until
    // releaseHeld() (or the server's end): a server slower than any client time-out. `held`, when
    // given, is told of each such call as it starts to wait, on the server's thread.
    void hold(const std::string& pathSuffix, std::function<void(const ReceivedCall&)> held = {});
    void releaseHeld();

    std::vector<ReceivedCall> calls() const;
    std::optional<ReceivedCall> lastCall() const;
    void clearCalls();

    const SealTestPeer& peer() const { return peer_; }

    // The default replies of the phases, for the tests to adjust.
    static Json defaultReply(const std::string& path);

private:
    Reply replyFor(const ReceivedCall& call);

    SealTestPeer peer_;
    std::unique_ptr<httplib::Server> server_;
    int port_ = 0;
    std::unique_ptr<platform::LocalServerLoop> loop_;
    mutable std::mutex mutex_;
    std::map<std::string, std::vector<Reply>> scripted_;
    Responder responder_;
    std::vector<ReceivedCall> calls_;
    std::vector<std::string> held_;
    std::function<void(const ReceivedCall&)> heldNotice_;
    std::condition_variable released_;
};

}  // namespace pemblo::testing
