/*
 * Answers the UAF phases as a relying party would, through the responder that install() sets on a
 * TestAuthServer. A request phase issues a fresh challenge; the matching response must arrive
 * sealed and unseen, use up an issued challenge and carry a signature over the hash of its final
 * challenge parameters. Registration stores the public key and counter that later authentications
 * are checked against, so it has to come first, and deregistration repeats the authentication
 * check before it drops the key. Handlers and tests share this state under mutex_, which is not
 * recursive, so helpers that lock it are called with it released.
 */
#include "auth-service-client/testing/TestFidoServer.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "fido-authenticator/tlv/TlvDecoder.h"
#include "platform/crypto/Crypto.h"
#include "platform/foundation/FileManager.h"

namespace pemblo::testing {

namespace {

using fidoasm::TlvDecoder;

// The callers that issue a challenge pass their context id as serverData, which ties the UAF
// message to the contextId of the reply around it.
Json uafHeader(const char* op, const std::string& serverData) {
    return Json{{"upv", {{"major", 1}, {"minor", 0}}}, {"op", op}, {"appID", ""}, {"serverData", serverData}};
}

Json uafRequests(const std::string& message) { return Json::array({Json{{"type", "UAF"}, {"value", message}}}); }

// A refusal is told by this code in the body; the HTTP status stays 200, as respond() sets it for
// every reply it builds.
constexpr int64_t kRefused = 400100;

}  // namespace

TestFidoServer::TestFidoServer(std::string aaid) : aaid_(std::move(aaid)) {}

void TestFidoServer::install(TestAuthServer& server) {
    // The lambda keeps a bare this, so this object must outlive every call the server may still
    // pass to it.
    server.setResponder([this](const ReceivedCall& call) { return respond(call); });
}

void TestFidoServer::setAaid(const std::string& aaid) {
    std::lock_guard<std::mutex> lock(mutex_);
    // Applies to later policies and also to the AAID check in registrationResponse, so a change
    // between request and response makes that registration fail with "AAID".
    aaid_ = aaid;
}

std::map<std::string, TestFidoServer::Registration> TestFidoServer::registrations() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return registrations_;
}

std::vector<std::string> TestFidoServer::verified() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return verified_;
}

std::string TestFidoServer::lastRefusal() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return lastRefusal_;
}

std::optional<std::string> TestFidoServer::namedKeyId() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return namedKeyId_;
}

// Picks the phase by path suffix. A path with no phase here, such as "/confirm/req", yields
// nullopt, and TestAuthServer then sends its default reply. Response phases pass acceptBody before
// anything is parsed, so a body counts as seen even if a later check refuses it.
std::optional<TestAuthServer::Reply> TestFidoServer::respond(const ReceivedCall& call) {
    std::optional<Json> reply;
    if (call.path.ends_with("/reg/req")) reply = registrationRequest();
    else if (call.path.ends_with("/auth/req")) reply = authenticationRequest("auth");
    else if (call.path.ends_with("/dereg/req")) reply = authenticationRequest("dereg");
    else if (call.path.ends_with("/reg/res")) reply = acceptBody(call) ? registrationResponse(call) : refuse("unsealed or replayed");
    else if (call.path.ends_with("/auth/res")) reply = acceptBody(call) ? authenticationResponse(call, "auth") : refuse("unsealed or replayed");
    else if (call.path.ends_with("/dereg/res")) reply = acceptBody(call) ? deregistrationResponse(call) : refuse("unsealed or replayed");
    if (!reply) return std::nullopt;
    return TestAuthServer::Reply{200, platform::json::compact(*reply), false, {}};
}

// ---- requests -------------------------------------------------------------------------------

std::string TestFidoServer::uafText(const Json& operation) {
    return platform::json::compact(Json{{"uafProtocolMessage", platform::json::compact(Json::array({operation}))}});
}

std::string TestFidoServer::newChallenge() {
    // Stored before the request goes out, so that the answer always finds it. It stays in the set
    // until openResponse takes it out, and several challenges can be open at once.
    std::string challenge = platform::base64UrlEncode(platform::crypto::randomBytes(32));
    std::lock_guard<std::mutex> lock(mutex_);
    challenges_.insert(challenge);
    return challenge;
}

Json TestFidoServer::registrationRequest() {
    std::string aaid, context;
    {
        // The lock ends with this block because newChallenge() and record() take it again. The
        // context number is shared by the phases: "ctx-reg-1" may be followed by "ctx-auth-2".
        std::lock_guard<std::mutex> lock(mutex_);
        aaid = aaid_;
        context = "ctx-reg-" + std::to_string(++contexts_);
    }
    Json operation{{"header", uafHeader("Reg", context)},
                   {"challenge", newChallenge()},
                   {"username", "user1"},
                   {"policy", {{"accepted", Json::array({Json::array({Json{{"aaid", Json::array({aaid})}}})})}}}};
    const std::string message = uafText(operation);
    // Records the very text that is sent, not a second serialization of it.
    record("reg", "request", message);
    return Json{{"pembloStatusCode", 102200}, {"contextId", context}, {"systemGroup", "group-1"},
                {"pembloPolicy", Json::array({Json::array({"UAF"})})}, {"requests", uafRequests(message)}};
}

// Serves both authentication and deregistration, since each asks the client to sign an "Auth"
// operation. The argument shapes the context id, the recorded file name and the extra reply
// fields, not the UAF message type.
Json TestFidoServer::authenticationRequest(const char* operation) {
    std::string aaid, context;
    std::optional<std::string> keyId;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        aaid = aaid_;
        keyId = namedKeyId_;
        context = std::string("ctx-") + operation + "-" + std::to_string(++contexts_);
    }
    Json criteria{{"aaid", Json::array({aaid})}};
    // Before the first registration the policy accepts any key of the AAID; afterwards it is
    // narrowed to the key registered last.
    if (keyId) criteria["keyIDs"] = Json::array({*keyId});
    Json request{{"header", uafHeader("Auth", context)},
                 {"challenge", newChallenge()},
                 {"policy", {{"accepted", Json::array({Json::array({criteria})})}}}};
    const std::string message = uafText(request);
    record(operation, "request", message);
    Json reply{{"pembloStatusCode", 102200}, {"contextId", context}, {"systemGroup", "group-1"},
               {"nestedRequests", uafRequests(message)}};
    if (std::string(operation) == "auth") {
        reply["pembloPolicy"] = Json::array({Json::array({"UAF"})});
        reply["authorizationCode"] = "auth-code-1";
    }
    return reply;
}

// ---- responses ------------------------------------------------------------------------------

Json TestFidoServer::refuse(const std::string& reason) {
    // Takes mutex_, so code that already holds it sets lastRefusal_ directly and lets its caller
    // build the reply.
    std::lock_guard<std::mutex> lock(mutex_);
    lastRefusal_ = reason;
    return Json{{"pembloStatusCode", kRefused}, {"errorMessage", reason}};
}

bool TestFidoServer::acceptBody(const ReceivedCall& call) {
    if (!call.sealed()) return false;
    std::lock_guard<std::mutex> lock(mutex_);
    // insert().second is false when the same sealed text came before. The sealed text is compared,
    // not the plaintext, and unsealed bodies never enter the set.
    return seenBodies_.insert(call.body).second;
}

// Unwraps the nested texts in turn: the outer object, the operation list held as a string in
// "uafProtocolMessage", then the base64url JSON in "fcParams". Callers get the first operation,
// with the expected hash added to it.
std::optional<Json> TestFidoServer::openResponse(const std::string& text) {
    auto message = platform::json::parseObject(text);
    auto list = message ? platform::json::parse(message->value("uafProtocolMessage", "")) : std::nullopt;
    if (!list || !list->is_array() || list->empty() || !(*list)[0].is_object()) return std::nullopt;
    Json response = (*list)[0];
    auto fcBytes = platform::base64UrlDecode(response.value("fcParams", ""));
    auto fc = fcBytes ? platform::json::parseObject(platform::textOf(*fcBytes)) : std::nullopt;
    // A size of 4 together with the four names means exactly these fields, so an extra one is
    // refused too.
    if (!fc || fc->size() != 4 || !fc->contains("appID") || !fc->contains("challenge") || !fc->contains("facetID") ||
        !fc->contains("channelBinding")) {
        refuse("final challenge parameters");
        return std::nullopt;
    }
    // The challenge is used up here, before any signature is checked, so a response that fails
    // later cannot be retried with the same challenge.
    const std::string challenge = fc->value("challenge", "");
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Each challenge answers once.
        if (challenges_.erase(challenge) == 0) {
            lastRefusal_ = "challenge not issued or used";
            return std::nullopt;
        }
        verified_.push_back("challenge");
    }
    // The hash covers the fcParams text as sent, not its decoded JSON.
    response["$fch"] = platform::base64UrlEncode(platform::crypto::sha256(platform::bytesOf(response.value("fcParams", ""))));
    // The added "$fch" field carries the hash to the callers, which compare it with tag 0x2E0A
    // inside the signed data.
    return response;
}

// Checks run from the outside in: the UAF text, the challenge, the AAID, the hash and last the
// signature. Nothing is stored until all have passed, so a refused registration leaves the earlier
// ones and the named key untouched.
Json TestFidoServer::registrationResponse(const ReceivedCall& call) {
    auto body = call.json();
    if (!body || !body->contains("assertions") || !(*body)["assertions"].is_array() || (*body)["assertions"].empty())
        return refuse("no assertions");
    const Json value = (*body)["assertions"][0].value("value", Json());
    if (!value.is_string()) return refuse("no UAF response");
    record("reg", "response", value.get<std::string>());
    auto response = openResponse(value.get<std::string>());
    if (!response) return refuse(lastRefusal());
    auto assertion = platform::base64UrlDecode((*response)["assertions"][0].value("assertion", ""));
    if (!assertion) return refuse("assertion");
    // A missing item becomes empty bytes here and is caught by the comparisons below. Item 0x3E01
    // holds the signed data 0x3E03 and, beside it, 0x3E08 with the signature 0x2E06.
    const Bytes regAssertion = TlvDecoder::newDecoder(*assertion).getValue(0x3E01).value_or(Bytes{});
    const TlvDecoder outer = TlvDecoder::newDecoder(regAssertion);
    // The signature is checked over the item itself, while the single fields are read from its
    // value; hence the two reads of the same tag.
    const auto krdItem = outer.getTlv(0x3E03);
    const auto krd = TlvDecoder::newDecoder(outer.getValue(0x3E03));
    const Bytes signature = TlvDecoder::newDecoder(outer.getValue(0x3E08)).getValue(0x2E06).value_or(Bytes{});
    const Bytes publicKey = krd.getValue(0x2E0C).value_or(Bytes{});
    std::string aaid;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        aaid = aaid_;
    }
    if (!krdItem || platform::textOf(krd.getValue(0x2E0B).value_or(Bytes{})) != aaid) return refuse("AAID");
    // Compares optionals: an absent 0x2E0A is nullopt, which differs from the decoded hash and is
    // refused.
    if (krd.getValue(0x2E0A) != platform::base64UrlDecode((*response)["$fch"].get<std::string>())) return refuse("FCH");
    // The public key comes from the signed item itself, so a valid signature shows that the client
    // holds the private key belonging to it.
    if (!platform::crypto::EcKeyPair::verifyDigestDer(publicKey, platform::crypto::sha256(*krdItem), signature)) {
        return refuse("KRD signature");
    }
    const std::string keyId = platform::base64UrlEncode(krd.getValue(0x2E09).value_or(Bytes{}));
    // The counter sent here is the floor for the first authentication; a missing one counts as 0.
    Registration registration{publicKey, TlvDecoder::readUInt32(krd.getValue(0x2E0D)).value_or(0)};
    std::lock_guard<std::mutex> lock(mutex_);
    registrations_[keyId] = registration;
    namedKeyId_ = keyId;
    verified_.push_back("krd-signature");
    return Json{{"pembloStatusCode", 102200}};
}

// Returns false with the reason left in lastRefusal_, not through refuse(), because its checks run
// with mutex_ held. Signature and signed data lie side by side in item 0x3E02, one level flatter
// than in a registration.
bool TestFidoServer::verifyAuthentication(const Json& response) {
    auto assertion = platform::base64UrlDecode(response["assertions"][0].value("assertion", ""));
    if (!assertion) return false;
    const TlvDecoder outer = TlvDecoder::newDecoder(TlvDecoder::newDecoder(*assertion).getValue(0x3E02));
    const auto signedItem = outer.getTlv(0x3E04);
    const auto data = TlvDecoder::newDecoder(outer.getValue(0x3E04));
    const Bytes signature = outer.getValue(0x2E06).value_or(Bytes{});
    const std::string keyId = platform::base64UrlEncode(data.getValue(0x2E09).value_or(Bytes{}));
    const uint32_t counter = TlvDecoder::readUInt32(data.getValue(0x2E0D)).value_or(0);
    // Held from the lookup to the counter update, so two responses with the same counter cannot
    // both pass.
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = registrations_.find(keyId);
    if (!signedItem || it == registrations_.end()) {
        lastRefusal_ = "unknown key";
        return false;
    }
    if (data.getValue(0x2E0A) != platform::base64UrlDecode(response["$fch"].get<std::string>())) {
        lastRefusal_ = "FCH";
        return false;
    }
    // Uses the key stored at registration; the response itself supplies no more than the key id.
    if (!platform::crypto::EcKeyPair::verifyDigestDer(it->second.publicKey, platform::crypto::sha256(*signedItem),
                                                      signature)) {
        lastRefusal_ = "authentication signature";
        return false;
    }
    // The counter must rise but may skip: with 5 stored, 5 is refused, while 6 or 9 passes and
    // becomes the new floor. It is stored after the signature check, so a forged value cannot
    // raise it.
    if (counter <= it->second.counter) {
        lastRefusal_ = "sign counter";
        return false;
    }
    it->second.counter = counter;
    verified_.push_back("auth-signature");
    return true;
}

Json TestFidoServer::authenticationResponse(const ReceivedCall& call, const char* operation) {
    auto body = call.json();
    Json value;
    // Takes the UAF response either from the first entry of an "assertions" list or from a single
    // "assertion" object. Neither shape leaves value null, which is refused below.
    if (body && body->contains("assertions") && (*body)["assertions"].is_array() && !(*body)["assertions"].empty()) {
        value = (*body)["assertions"][0].value("value", Json());
    } else if (body && body->contains("assertion") && (*body)["assertion"].is_object()) {
        value = (*body)["assertion"].value("value", Json());
    }
    if (!value.is_string()) return refuse("no UAF response");
    record(operation, "response", value.get<std::string>());
    auto response = openResponse(value.get<std::string>());
    if (!response) return refuse(lastRefusal());
    if (!verifyAuthentication(*response)) return refuse(lastRefusal());
    return Json{{"pembloStatusCode", 102200},
                {"phase", "RESPONSE"},
                {"ssoToken",
                 {{"SCOPE", "openid"},
                  {"EXPIRES_IN", "20991231235959"},
                  {"REFRESH_TOKEN", "refresh-1"},
                  {"ID_TOKEN", "id-token-1"},
                  {"ACCESS_TOKEN", "access-1"}}}};
}

Json TestFidoServer::deregistrationResponse(const ReceivedCall& call) {
    Json verdict = authenticationResponse(call, "dereg");
    // A refusal goes back unchanged, and the registration stays.
    if (verdict.value("pembloStatusCode", 0) != 102200) return verdict;
    std::string aaid, keyId;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        aaid = aaid_;
        keyId = namedKeyId_.value_or("");
        registrations_.erase(keyId);
    }
    // This operation asks for no signed answer, so it carries no challenge and adds nothing to
    // challenges_.
    Json dereg{{"header", uafHeader("Dereg", "dereg")},
               {"authenticators", Json::array({Json{{"aaid", aaid}, {"keyID", keyId}}})}};
    return Json{{"pembloStatusCode", 102200}, {"nestedRequests", uafRequests(uafText(dereg))}};
}

// Does nothing unless the environment variable names a folder. The subfolder and the file number
// are settled under the lock, and the file is written after it is released.
void TestFidoServer::record(const char* operation, const char* direction, const std::string& text) {
    const char* folder = std::getenv("VELMORA_UAF_EXCHANGE_DIR");
    if (!folder || !*folder) return;
    std::string own;
    int number;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Each server writes into a subfolder of its own, claimed with an exclusive mkdir so
        // that servers of one run (and of test programs running side by side) never number
        // into each other's files.
        if (exchangeRoot_ != folder || exchangeFolder_.empty()) {
            // Also reached when the variable changes during a run: a new subfolder is claimed and
            // numbering starts again at 01.
            exchangeRoot_ = folder;
            exchangeFolder_.clear();
            exchange_ = 0;
            platform::fs::createDirectory(folder, true);
            // mkdir either creates the folder or fails, so one server wins each name. With "001"
            // and "002" taken, both fail with EEXIST and "003" is claimed; any other error ends
            // the search.
            for (int n = 1; n < 100000 && exchangeFolder_.empty(); ++n) {
                char name[16];
                std::snprintf(name, sizeof name, "%03d", n);
                const std::string candidate = platform::fs::joinPath(folder, name);
                if (::mkdir(candidate.c_str(), 0700) == 0) exchangeFolder_ = candidate;
                else if (errno != EEXIST) break;
            }
            // With the folder still empty, the next message tries to claim one again.
            if (exchangeFolder_.empty()) return;
        }
        own = exchangeFolder_;
        number = ++exchange_;
    }
    char prefix[16];  // room for any int
    // Pads to two digits at least, so the hundredth message starts with "100" and no longer sorts
    // by name after "99".
    std::snprintf(prefix, sizeof prefix, "%02d", number);
    const std::string name = std::string(prefix) + "-" + operation + "-" + direction + ".json";
    platform::fs::writeFileAtomic(platform::fs::joinPath(own, name), platform::bytesOf(text));
}

}  // namespace pemblo::testing
