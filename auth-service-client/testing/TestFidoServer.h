#pragma once
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "auth-service-client/testing/TestAuthServer.h"
#include "platform/foundation/Base64.h"
#include "platform/foundation/Json.h"

namespace pemblo::testing {

using platform::Bytes;
using platform::Json;

// The FIDO side of the test authentication server: issues UAF registration, authentication
// and deregistration requests for one user and checks the client's responses as a relying
// party does (final challenge parameters, key registration data and its signature, signed
// authentication data with the registered key and a rising counter). Response phases must
// come sealed and only once. Install it on a TestAuthServer; its scripted replies still
// come first.
//
// When the environment variable VELMORA_UAF_EXCHANGE_DIR names a folder, every UAF request
// issued and every UAF response received is written there, in a subfolder of this server's
// own ("001", "002", ... in the order the servers first wrote), one JSON file per message,
// numbered in exchange order ("01-reg-request.json", "02-reg-response.json", ...).
class TestFidoServer {
public:
    struct Registration {
        Bytes publicKey;
        uint32_t counter = 0;
    };

    // The AAID the policies accept (the OTP authenticator by default).
    explicit TestFidoServer(std::string aaid = "7E2A#2360");
    void install(TestAuthServer& server);

    void setAaid(const std::string& aaid);
    // Registrations by base64url key id.
    std::map<std::string, Registration> registrations() const;
    // Checks that passed, in order ("krd-signature", "auth-signature", ...), and the reason of
    // the last refusal.
    std::vector<std::string> verified() const;
    std::string lastRefusal() const;

    // The key id the authentication requests name: the last one registered (kept after a
    // deregistration, so that a later authentication can ask for a key that is gone).
    std::optional<std::string> namedKeyId() const;

    std::optional<TestAuthServer::Reply> respond(const ReceivedCall& call);

private:
    Json registrationRequest();
    Json registrationResponse(const ReceivedCall& call);
    Json authenticationRequest(const char* operation);
    Json authenticationResponse(const ReceivedCall& call, const char* operation);
    Json deregistrationResponse(const ReceivedCall& call);
    // The UAF message text {"uafProtocolMessage": "[<operation>]"}.
    static std::string uafText(const Json& operation);
    std::string newChallenge();
    // The first protocol message of a response's UAF text, with its final challenge checked.
    std::optional<Json> openResponse(const std::string& text);
    bool verifyAuthentication(const Json& response);
    Json refuse(const std::string& reason);
    void record(const char* operation, const char* direction, const std::string& text);
    // A sealed body that was not seen before; records a refusal otherwise.
    bool acceptBody(const ReceivedCall& call);

    mutable std::mutex mutex_;
    std::string aaid_;
    std::set<std::string> challenges_;
    std::set<std::string> seenBodies_;
    std::map<std::string, Registration> registrations_;
    std::optional<std::string> namedKeyId_;
    std::vector<std::string> verified_;
    std::string lastRefusal_;
    int exchange_ = 0;
    std::string exchangeRoot_;
    std::string exchangeFolder_;
    int contexts_ = 0;
};

}  // namespace pemblo::testing
