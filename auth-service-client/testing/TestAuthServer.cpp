/*
 * Runs an HTTPS server inside the test process, where one handler takes each POST and GET from
 * arrival to answer. The handler turns the request into a ReceivedCall, opens the body when the
 * path ends in "res", parks the call while its path suffix is held, asks replyFor for the answer
 * and seals that answer if the request was opened. Tests script replies and read calls while
 * handlers run on the server's threads, so mutex_ guards the scripts, the responder, the recorded
 * calls and the held suffixes.
 */
#include "auth-service-client/testing/TestAuthServer.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <algorithm>
#include <cctype>
#include <chrono>

#include "platform/testing/TestServer.h"
#include "platform/testing/TlsTestCa.h"

namespace pemblo::testing {

namespace {

// The lambda takes unsigned char because std::tolower is undefined for negative values, which a
// byte above 127 can become as a plain char.
std::string lower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    return text;
}

}  // namespace

std::optional<Json> ReceivedCall::json() const { return platform::json::parse(opened ? *opened : body); }

TestAuthServer::TestAuthServer(SealTestPeer peer) : peer_(std::move(peer)) {
    const auto& ca = platform::testing::TlsTestCa::shared();
    server_ = std::make_unique<httplib::SSLServer>(ca.certPath.c_str(), ca.keyPath.c_str());
    auto handler = [this](const httplib::Request& req, httplib::Response& res) {
        ReceivedCall call;
        call.method = req.method;
        // Splits the raw target at the first "?": "/v1/reg/req?x=1" gives path "/v1/reg/req" and
        // query "x=1". Without a "?" find returns npos and substr keeps the whole target.
        call.path = req.target.substr(0, req.target.find('?'));
        auto q = req.target.find('?');
        if (q != std::string::npos) call.query = req.target.substr(q + 1);
        // A header sent twice keeps the value met last, as the map has one entry per lower-case
        // name.
        for (const auto& [name, value] : req.headers) call.headers[lower(name)] = value;
        call.body = req.body;
        std::optional<SealTestPeer::Opened> opened;
        if (call.path.ends_with("res")) {
            // A body the peer cannot open leaves the call unsealed; it is still recorded, and its
            // reply goes out in plain text.
            opened = peer_.open(req.body);
            if (opened) call.opened = opened->plaintext;
        }
        bool recorded = false;
        {
            std::unique_lock<std::mutex> lock(mutex_);
            // Reads held_, so mutex_ must be locked; the wait below also evaluates it under the
            // lock.
            auto isHeld = [&] {
                return std::any_of(held_.begin(), held_.end(), [&](const std::string& s) { return call.path.ends_with(s); });
            };
            if (isHeld()) {
                calls_.push_back(call);  // seen at once, its reply left out
                recorded = true;
                // Runs with mutex_ locked, so the callback must not call methods that take it,
                // such as calls() or releaseHeld().
                if (heldNotice_) heldNotice_(call);
                // Waiting gives up the mutex, which lets other calls be served and releaseHeld()
                // clear the list.
                released_.wait(lock, [&] { return !isHeld(); });
            }
        }
        // The lock is released by now because replyFor takes mutex_ itself.
        Reply reply = replyFor(call);
        call.reply = reply.body;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            // A call that was not held is recorded with its reply filled in and before the
            // response goes out, so a client that has its answer finds the call in calls().
            if (!recorded) calls_.push_back(call);
        }
        res.status = reply.status;
        for (const auto& [name, value] : reply.headers) res.set_header(name, value);
        std::string body = (opened && !reply.raw) ? peer_.seal(*opened, reply.body) : reply.body;
        res.set_content(body, "application/json");
    };
    server_->set_payload_max_length(platform::testing::kMaxRequestBodyBytes);
    server_->Post(".*", handler);
    server_->Get(".*", handler);
    loop_ = std::make_unique<platform::LocalServerLoop>();
    port_ = platform::testing::startTestServer(*server_, *loop_);
    EXPECT_GT(port_, 0);
}

TestAuthServer::~TestAuthServer() {
    // Must come before the stop: a handler waiting on released_ returns only once its suffix is
    // gone from held_.
    releaseHeld();
    loop_->stop();
}

void TestAuthServer::hold(const std::string& pathSuffix, std::function<void(const ReceivedCall&)> held) {
    std::lock_guard<std::mutex> lock(mutex_);
    held_.push_back(pathSuffix);
    // One callback serves all held suffixes: a new one replaces it, and a hold without one keeps
    // the earlier.
    if (held) heldNotice_ = std::move(held);
}

void TestAuthServer::releaseHeld() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        held_.clear();
    }
    released_.notify_all();
}

std::string TestAuthServer::baseUrl() const { return "https://localhost:" + std::to_string(port_); }

void TestAuthServer::reply(const std::string& pathSuffix, const Json& body, int status) {
    reply(pathSuffix, Reply{status, platform::json::compact(body), false, {}});
}

void TestAuthServer::reply(const std::string& pathSuffix, Reply r) {
    std::lock_guard<std::mutex> lock(mutex_);
    // Replaces the whole list for the suffix, including what is left of a sequence. As a single
    // entry it is never used up.
    scripted_[pathSuffix] = {std::move(r)};
}

// Needs at least one body, because replyFor takes the front of the stored list.
void TestAuthServer::replySequence(const std::string& pathSuffix, std::vector<Json> bodies) {
    std::vector<Reply> replies;
    for (const auto& b : bodies) replies.push_back(Reply{200, platform::json::compact(b), false, {}});
    std::lock_guard<std::mutex> lock(mutex_);
    scripted_[pathSuffix] = std::move(replies);
}

void TestAuthServer::setResponder(Responder responder) {
    std::lock_guard<std::mutex> lock(mutex_);
    responder_ = std::move(responder);
}

// Tries the scripted replies, then the responder, then the default reply. With "/req" and
// "/reg/req" both scripted, a path ending in "/reg/req" takes the second, 8 characters against 4.
// Two different suffixes of one path cannot have the same length, so there are no ties.
TestAuthServer::Reply TestAuthServer::replyFor(const ReceivedCall& call) {
    const std::string& path = call.path;
    Responder responder;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        const std::string* best = nullptr;
        for (const auto& [suffix, replies] : scripted_) {
            if (path.ends_with(suffix) && (!best || suffix.size() > best->size())) best = &suffix;
        }
        if (best) {
            auto& replies = scripted_[*best];
            Reply r = replies.front();
            // Replies A, B, C are served as A, B, C, C and so on, since the last entry is not
            // erased.
            if (replies.size() > 1) replies.erase(replies.begin());
            return r;
        }
        // Copied so that it can run after the lock is released; a responder may then use this
        // server's locking methods.
        responder = responder_;
    }
    if (responder) {
        if (auto computed = responder(call)) return *computed;
    }
    return Reply{200, platform::json::compact(defaultReply(path)), false, {}};
}

std::vector<ReceivedCall> TestAuthServer::calls() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return calls_;
}

std::optional<ReceivedCall> TestAuthServer::lastCall() const {
    std::lock_guard<std::mutex> lock(mutex_);
    if (calls_.empty()) return std::nullopt;
    return calls_.back();
}

void TestAuthServer::clearCalls() {
    std::lock_guard<std::mutex> lock(mutex_);
    calls_.clear();
}

Json TestAuthServer::defaultReply(const std::string& path) {
    // The message is JSON text inside JSON text: the operation list is serialized into a string
    // field, and that object is serialized again to become the request's "value".
    auto uaf = [](const char* op) {
        Json header{{"upv", {{"major", 1}, {"minor", 0}}}, {"op", op}, {"appID", "https://auth.example/app"},
                    {"serverData", "sd-1"}};
        Json message = Json::array({{{"header", header}, {"challenge", "Y2hhbGxlbmdl"}}});
        return platform::json::compact(Json{{"uafProtocolMessage", platform::json::compact(message)}});
    };
    Json policy = Json::array({Json::array({{{"aaid", Json::array({"0012#0001"})}}})});
    // The leading slash matters: "/dereg/req" also ends in "reg/req" but must not match here.
    if (path.ends_with("/reg/req")) {
        return Json{{"pembloStatusCode", 102200}, {"contextId", "ctx-reg-1"}, {"systemGroup", "group-1"},
                    {"pembloPolicy", policy},     {"requests", Json::array({{{"type", "UAF"}, {"value", uaf("Reg")}}})}};
    }
    if (path.ends_with("/auth/req") || path.ends_with("/confirm/req")) {
        return Json{{"pembloStatusCode", 102200}, {"contextId", "ctx-auth-1"}, {"systemGroup", "group-1"},
                    {"authorizationCode", "auth-code-1"}, {"pembloPolicy", policy},
                    {"nestedRequests", Json::array({{{"type", "UAF"}, {"value", uaf("Auth")}}})}};
    }
    // Deregistration also starts with an "Auth" operation, but its reply has no policy and no
    // authorization code.
    if (path.ends_with("/dereg/req")) {
        return Json{{"pembloStatusCode", 102200}, {"contextId", "ctx-dereg-1"}, {"systemGroup", "group-1"},
                    {"nestedRequests", Json::array({{{"type", "UAF"}, {"value", uaf("Auth")}}})}};
    }
    if (path.ends_with("/reg/res") || path.ends_with("/dereg/res")) {
        return Json{{"pembloStatusCode", 102200}};
    }
    if (path.ends_with("/auth/res") || path.ends_with("/confirm/res")) {
        return Json{{"pembloStatusCode", 102200},
                    {"ssoToken",
                     {{"SCOPE", "openid"},
                      {"EXPIRES_IN", "20991231235959"},
                      {"REFRESH_TOKEN", "refresh-1"},
                      {"ID_TOKEN", "id-token-1"},
                      {"ACCESS_TOKEN", "access-1"}}}};
    }
    if (path.ends_with("/authenticators")) {
        return Json{{"pembloStatusCode", 102200},
                    {"phase", "RESPONSE"},
                    {"contextId", "ctx-list"},
                    {"authenticators", Json::array({{{"aaid", "0012#0001"}, {"registered", true}}})}};
    }
    return Json{{"pembloStatusCode", 102200}};
}

}  // namespace pemblo::testing
