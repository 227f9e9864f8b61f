// The servers the scenarios of app/scenarios talk to, on 127.0.0.1, for scripts/run.sh: the
// hospital portal's identity-verification exchanges, the Naver profile service, the FIDO
// authentication server (TLS, its certificate signed by a throw-away CA), the relying party,
// the wayfinding resource server, the portal's arrival push notice and arrival server
// (targets and reception), and the beacon server (the third detector's spot list, and the
// positioning server with the map screen's site and the arrival site). They are the test
// servers of the application's tests, run as one program.
//
//   velmora_local_servers --bundle RESOURCES --out FOLDER
//
// copies the bundle to FOLDER with settings that name these servers, the authentication
// server's sealing key and the CA certificate ("local-ca.pem", for VELMORA_CA_BUNDLE), prints
// "ready" on standard output, and serves until SIGINT or SIGTERM. With
// VELMORA_LOCAL_SERVERS_HOLD=SUFFIX (a test's), the authentication server holds every call whose
// path ends in SUFFIX ("/reg/req", say) unanswered until it ends, and says so on standard error
// as each one arrives ("velmora_local_servers: holding POST PATH"): the instant a test stops a
// run at.
#include <httplib.h>
#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "app/testing/ArrivalFixtures.h"
#include "app/testing/MapSiteFixtures.h"
#include "auth-service-client/testing/SealTestPeer.h"
#include "auth-service-client/testing/TestAuthServer.h"
#include "auth-service-client/testing/TestFidoServer.h"
#include "platform/crypto/Crypto.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/Json.h"
#include "platform/testing/TestServer.h"
#include "platform/testing/TlsTestCa.h"

namespace {

using platform::Json;

// A plain-http server on 127.0.0.1 on a thread of its own.
class LoopbackServer {
public:
    bool start() {
        server.set_payload_max_length(platform::testing::kMaxRequestBodyBytes);
        port_ = server.bind_to_any_port("127.0.0.1");
        if (port_ <= 0) return false;
        thread_ = std::thread([this] { server.listen_after_bind(); });
        while (!server.is_running()) std::this_thread::yield();
        return true;
    }
    ~LoopbackServer() {
        server.stop();
        if (thread_.joinable()) thread_.join();
    }
    std::string base() const { return "http://127.0.0.1:" + std::to_string(port_); }
    int port() const { return port_; }

    httplib::Server server;

private:
    std::thread thread_;
    int port_ = 0;
};

// The portal's identity verification: the sealing key, then the code request ("3100") and
// the confirmation ("3110"), both accepted; the confirmation carries made-up CI and DI.
void serveIdentityPortal(LoopbackServer& portal, const std::string& publicPem) {
    portal.server.Post("/mobile/login/admin/api/rsa/getPublicKey", [publicPem](const httplib::Request&, httplib::Response& res) {
        res.set_content(Json{{"publicKey", publicPem}}.dump(), "application/json");
    });
    auto answer = [](const httplib::Request& req, httplib::Response& res) {
        static std::mutex mutex;
        static int issued = 0;
        auto body = platform::json::parseObject(req.body);
        const std::string transaction = body ? body->value("transactionCode", "") : "";
        Json reply = {{"channelCode", "NICE"}, {"transactionCode", transaction}, {"responseCode", "0000"}};
        std::lock_guard lock(mutex);
        ++issued;
        if (transaction == "3110")
            reply["data"] = {{"ci", "CI-LOCAL-VALUE"}, {"di", "DI-LOCAL-VALUE"}};
        else
            reply["data"] = {{"smsRequestSeq", "REQ" + std::to_string(issued)},
                             {"smsResponseSeq", "RES" + std::to_string(issued)}};
        res.set_content(reply.dump(), "application/json");
    };
    portal.server.Post("/mobile/login/auth/zuridivavid/channel/interface/main", answer);
    portal.server.Post("/mobile-ui/auth/zuridivavid/channel/interface/main", answer);
}

void serveNaverProfiles(LoopbackServer& profiles) {
    profiles.server.Get("/v1/nid/me", [](const httplib::Request&, httplib::Response& res) {
        res.set_content(
            R"({"resultcode":"00","message":"success","response":{"id":"nv-1","name":"홍길동","email":"hong@naver.example"}})",
            "application/json");
    });
}

// The relying party's token server: issues an authorization code and validates any token.
void serveRelyingParty(LoopbackServer& party) {
    party.server.Get(".*", [](const httplib::Request& req, httplib::Response& res) {
        if (req.path.find("/users/oauth/issue") != std::string::npos) {
            res.set_content(R"({"authorizationCode":"rp-code-local"})", "application/json");
            return;
        }
        const std::string user = req.get_param_value("userId");
        res.set_content(Json{{"pembloStatusCode", "102200"}, {"userId", user.empty() ? "dXNlcjAx" : user}}.dump(),
                        "application/json");
    });
}

// The wayfinding resource server: the site's version 7, its map and spot files.
void serveWayfindingResources(LoopbackServer& resources) {
    auto serve = [&resources](const char* path, const char* text) {
        resources.server.Get(path, [text](const httplib::Request&, httplib::Response& res) {
            res.set_content(text, "application/json");
        });
    };
    serve(app::testing::kWayvellVersionPath, app::testing::kWayvellVersion);
    serve(app::testing::kWayvellMapPath, app::testing::kWayvellMap);
    serve(app::testing::kWayvellSpotsPath, app::testing::kWayvellSpots);
}

// The positioning server of the map-screen scenario: the site's dates, its floor with the
// plan's image, its presence beacons and route nodes; the site's other kinds are absent (404).
void servePositioningSite(LoopbackServer& positioning) {
    const std::string site = app::testing::kMapSiteUuid;
    auto serve = [&positioning](const std::string& path, std::string body, const char* type) {
        positioning.server.Get(path, [body, type](const httplib::Request&, httplib::Response& res) {
            res.set_content(body, type);
        });
    };
    serve("/sync/info/" + site, app::testing::mapSiteSyncInfo(), "application/json");
    serve("/beacon/contents/PRE/" + site, app::testing::mapSiteBeacons(), "application/json");
    serve("/beacon/node/" + site, app::testing::mapSiteNodes(), "application/json");
    const auto image = app::testing::mapSiteFloorImage();
    serve(app::testing::kMapSiteFloorImagePath, std::string(image.begin(), image.end()), "image/png");
    positioning.server.Get("/floor/info/" + site, [&positioning](const httplib::Request&, httplib::Response& res) {
        res.set_content(app::testing::mapSiteFloorInfo(positioning.base() + app::testing::kMapSiteFloorImagePath),
                        "application/json");
    });
}

// The portal's arrival push notice, and the arrival server on the same host: the day's
// targets (any hospital and device) and an accepted reception.
void serveArrival(LoopbackServer& portal) {
    portal.server.Post(app::testing::kPushPath, [](const httplib::Request&, httplib::Response& res) {
        res.set_content(app::testing::kPushAnswer, "application/json");
    });
    portal.server.Get(std::string(app::testing::kTargetsPath) + ".*", [](const httplib::Request&, httplib::Response& res) {
        res.set_content(app::testing::scenarioArrivalTargets(), "application/json");
    });
    portal.server.Post(std::string(app::testing::kReceptionPath) + ".*", [](const httplib::Request&, httplib::Response& res) {
        res.set_content(app::testing::scenarioReceptionAnswer(), "application/json");
    });
}

// The beacon server: the third detector's spot list at its base, and the positioning
// server's arrival site (presence beacons, route nodes, beacon contents, floor 1 with the map
// screen site's plan) under its endpoints.
void serveBeaconServer(LoopbackServer& beacon) {
    beacon.server.Get("/", [](const httplib::Request&, httplib::Response& res) {
        res.set_content(app::testing::kDetectorSpots, "application/json");
    });
    const std::string site = app::testing::kPositioningSite;
    const std::pair<std::string, std::string> answers[] = {
        {"/sync/info/" + site, app::testing::positioningSiteSync()},
        {"/beacon/contents/PRE/" + site, app::testing::positioningSitePresenceBeacons()},
        {"/beacon/info/" + site, app::testing::positioningSiteBeaconMapping()},
        {"/beacon/node/" + site, app::testing::mapSiteNodes()},
        {"/contents/info/" + site, app::testing::positioningSiteContents()},
    };
    for (const auto& [path, text] : answers)
        beacon.server.Get(path, [text = text](const httplib::Request&, httplib::Response& res) {
            res.set_content(text, "application/json");
        });
    beacon.server.Get("/floor/info/" + site, [&beacon](const httplib::Request&, httplib::Response& res) {
        using namespace app::testing;
        res.set_content(positioningSiteFloorInfo(beacon.base() + kMapSiteFloorImagePath, kMapSiteSouth, kMapSiteWest,
                                                 kMapSiteNorth, kMapSiteEast),
                        "application/json");
    });
}

bool writeText(const std::string& path, const std::string& text) {
    return platform::fs::writeFileAtomic(path, platform::bytesOf(text));
}

std::optional<Json> readObject(const std::string& path) {
    auto text = platform::fs::readTextFile(path);
    return text ? platform::json::parseObject(*text) : std::nullopt;
}

int fail(const std::string& why) {
    std::fprintf(stderr, "velmora_local_servers: %s\n", why.c_str());
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    std::string bundle;
    std::string out;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string option = argv[i];
        if (option == "--bundle") bundle = argv[i + 1];
        else if (option == "--out") out = argv[i + 1];
    }
    if (bundle.empty() || out.empty()) {
        std::fprintf(stderr, "usage: velmora_local_servers --bundle RESOURCES --out FOLDER\n");
        return 2;
    }
    // The stop signals wait for sigwait below; every server thread inherits the mask.
    sigset_t stops;
    sigemptyset(&stops);
    sigaddset(&stops, SIGINT);
    sigaddset(&stops, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stops, nullptr);

    std::error_code error;
    std::filesystem::copy(bundle, out,
                          std::filesystem::copy_options::recursive | std::filesystem::copy_options::overwrite_existing,
                          error);
    if (error) return fail("cannot copy the bundle " + bundle + ": " + error.message());
    auto settings = readObject(platform::fs::joinPath(out, "settings.json"));
    auto info = readObject(platform::fs::joinPath(out, "Info.json"));
    if (!settings || !info) return fail("the bundle " + bundle + " has no readable settings.json and Info.json");

    auto portalKey = platform::crypto::RsaKey::generate(2048);
    if (!portalKey) return fail("cannot make the portal's key");
    LoopbackServer portal, profiles, party, resources, positioning;
    serveIdentityPortal(portal, portalKey->publicPem());
    serveArrival(portal);
    serveNaverProfiles(profiles);
    serveRelyingParty(party);
    serveWayfindingResources(resources);
    servePositioningSite(positioning);
    serveBeaconServer(positioning);
    if (!portal.start() || !profiles.start() || !party.start() || !resources.start() || !positioning.start())
        return fail("cannot listen on 127.0.0.1");
    // The FIDO side outlives the server whose threads answer through it: the server stops first.
    pemblo::testing::TestFidoServer fido{"7E2A#2300"};  // the Touch ID authenticator
    pemblo::testing::TestAuthServer auth;
    fido.install(auth);
    if (const char* held = std::getenv("VELMORA_LOCAL_SERVERS_HOLD"); held && *held) {
        auth.hold(held, [](const pemblo::testing::ReceivedCall& call) {
            std::fprintf(stderr, "velmora_local_servers: holding %s %s\n", call.method.c_str(), call.path.c_str());
        });
    }

    (*settings)["portalHost"] = portal.base();
    (*settings)["arrivalHost"] = portal.base();
    (*settings)["naverProfileHost"] = profiles.base();
    (*settings)["beaconServerBase"] = positioning.base();
    (*settings)["wayvellResourceScheme"] = "http";
    (*settings)["wayvellResourceHost"] = "127.0.0.1";
    (*settings)["wayvellResourcePort"] = resources.port();
    (*settings)["wayvellResourcePrefix"] = "/Wayvell/";
    (*settings)["fidoZorUrl"] = auth.baseUrl() + "/vantrell-server/";
    (*settings)["fidoRpUrl"] = party.base() + "/auth-server/rp/";
    (*settings)["fidoDevRpUrl"] = party.base() + "/auth-server/rp/";
    (*info)["vantrell_pemblo_s1_id"] = auth.peer().identifier;
    const auto& ca = platform::testing::TlsTestCa::shared();
    if (!writeText(platform::fs::joinPath(out, "settings.json"), settings->dump(2)) ||
        !writeText(platform::fs::joinPath(out, "Info.json"), info->dump(2)) ||
        !platform::fs::writeFileAtomic(platform::fs::joinPath(out, "vantrell-pemblo-s1.bin"), auth.peer().keyFile()) ||
        !writeText(platform::fs::joinPath(out, "local-ca.pem"), ca.caPem))
        return fail("cannot write the bundle in " + out);
    std::fprintf(stderr,
                 "velmora_local_servers: portal and arrival %s, profiles %s, relying party %s, authentication %s, "
                 "wayfinding resources %s, beacons %s\n",
                 portal.base().c_str(), profiles.base().c_str(), party.base().c_str(), auth.baseUrl().c_str(),
                 resources.base().c_str(), positioning.base().c_str());
    std::printf("ready\n");
    std::fflush(stdout);

    int received = 0;
    sigwait(&stops, &received);
    std::fprintf(stderr, "velmora_local_servers: stopped\n");
    return 0;
}
