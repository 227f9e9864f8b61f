// Server answers and saved answer files come from outside the process. These tests throw
// valid, damaged and random bodies at every reader of them for a bounded time (fixed seed,
// a minimum number of rounds, SERVER_DATA_RANDOM_INPUT_SECONDS raises the time); under the
// sanitizers any read outside the data fails the run, and the checks below catch a reader
// that accepts what it must refuse.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <random>

#include "platform/foundation/Base64.h"
#include "platform/ui/Image.h"
#include "platform/ui/ImageCodec.h"
#include "positioning/Navigation/Graph.h"
#include "positioning/ServerSync/ServerConnectionWorker.h"
#include "positioning/ServerSync/TavroBleServerSync.h"
#include "positioning/tests/FakeSyncEngine.h"
#include "positioning/tests/PositioningTestFixture.h"
#include "positioning/tests/TestImages.h"

using namespace tavro;
using platform::Bytes;
using platform::Json;

namespace {

class Generator {
public:
    explicit Generator(uint32_t seed) : rng_(seed) {}
    size_t below(size_t n) { return n == 0 ? 0 : std::uniform_int_distribution<size_t>(0, n - 1)(rng_); }
    uint8_t byte() { return static_cast<uint8_t>(below(256)); }

    Bytes randomBytes(size_t maxLength) {
        Bytes out(below(maxLength + 1));
        for (auto& b : out) b = byte();
        return out;
    }

    // A JSON value of odd shapes: what a confused or hostile server might put anywhere.
    Json oddValue(int depth) {
        switch (below(depth > 0 ? 9 : 7)) {
            case 0: return nullptr;
            case 1: return below(2) == 0;
            case 2: return static_cast<int64_t>(below(1u << 31)) - (1 << 30);
            case 3: return std::uniform_real_distribution<double>(-1e20, 1e20)(rng_);
            case 4: return std::string(below(2) ? "success" : "r12_34");
            case 5: {
                Bytes raw = randomBytes(6);
                return std::string(raw.begin(), raw.end());
            }
            case 6: return std::to_string(static_cast<int64_t>(below(400)) - 200);
            case 7: {
                Json a = Json::array();
                for (size_t i = below(4); i > 0; --i) a.push_back(oddValue(depth - 1));
                return a;
            }
            default: {
                Json o = Json::object();
                for (size_t i = below(4); i > 0; --i) o["k" + std::to_string(below(5))] = oddValue(depth - 1);
                return o;
            }
        }
    }

    // Replaces, drops or retypes values somewhere in a valid answer.
    void mutateJson(Json& value, int depth = 4) {
        if (depth == 0) return;
        if (value.is_object() && !value.empty()) {
            auto it = value.begin();
            std::advance(it, static_cast<std::ptrdiff_t>(below(value.size())));
            switch (below(4)) {
                case 0: value.erase(it.key()); break;
                case 1: it.value() = oddValue(2); break;
                default: mutateJson(it.value(), depth - 1);
            }
        } else if (value.is_array() && !value.empty()) {
            auto& element = value[below(value.size())];
            if (below(3) == 0) element = oddValue(2);
            else mutateJson(element, depth - 1);
        } else {
            value = oddValue(2);
        }
    }

    void mutateBytes(Bytes& data) {
        for (size_t edits = 1 + below(4); edits > 0; --edits) {
            switch (below(4)) {
                case 0: data.resize(below(data.size() + 1)); break;
                case 1:
                    if (!data.empty()) data[below(data.size())] = byte();
                    break;
                case 2: {
                    Bytes extra = randomBytes(8);
                    data.insert(data.begin() + static_cast<std::ptrdiff_t>(below(data.size() + 1)), extra.begin(),
                                extra.end());
                    break;
                }
                default:
                    if (!data.empty()) {
                        const size_t from = below(data.size());
                        data.erase(data.begin() + static_cast<std::ptrdiff_t>(from),
                                   data.begin() + static_cast<std::ptrdiff_t>(std::min(data.size(), from + 1 + below(16))));
                    }
            }
        }
    }

private:
    std::mt19937 rng_;
};

double budgetSeconds() {
    if (const char* text = std::getenv("SERVER_DATA_RANDOM_INPUT_SECONDS")) return std::atof(text);
    return 1.5;
}

Bytes textBytes(const std::string& text) { return Bytes(text.begin(), text.end()); }

// Runs `check` on mutated seeds (as JSON and as bytes) and on random bytes until the
// budget is spent; prints the input that failed.
void feed(uint32_t seed, const std::vector<std::string>& seeds, const std::function<void(const Bytes&)>& check) {
    Generator gen(seed);
    const auto start = std::chrono::steady_clock::now();
    const auto budget = std::chrono::duration<double>(budgetSeconds());
    long rounds = 0;
    while (rounds < 300 || std::chrono::steady_clock::now() - start < budget) {
        Bytes data;
        const std::string& base = seeds[gen.below(seeds.size())];
        switch (rounds % 4) {
            case 0:
            case 1: {
                Json value = Json::parse(base);
                for (size_t i = 1 + gen.below(3); i > 0; --i) gen.mutateJson(value);
                data = textBytes(value.dump(-1, ' ', false, Json::error_handler_t::replace));
                break;
            }
            case 2: data = textBytes(base); gen.mutateBytes(data); break;
            default: data = gen.randomBytes(256);
        }
        check(data);
        if (::testing::Test::HasFailure()) {
            ADD_FAILURE() << "input: " << platform::hexEncode(data);
            return;
        }
        ++rounds;
    }
    ::testing::Test::RecordProperty("rounds", std::to_string(rounds));
}

class ServerDataRandomInput : public tavro::testing::PositioningTest {};

TEST_F(ServerDataRandomInput, EnvelopeCheckAcceptsOnlyASuccessObject) {
    feed(41, {R"({"result":"success","code":0,"data":{"modDate":"150"}})", R"({"result":"fail"})",
              R"({"result":1,"data":[]})"},
         [](const Bytes& body) {
             Answer answer = Util::JSONSerializationFromData(body);
             const bool passes = ServerConnectionWorker::parseCommonResponseData(answer, std::string("ABC"));
             const bool expected = answer && answer->is_object() && answer->contains("result") &&
                                   Util::getStringFromJsonObject((*answer)["result"]) == std::string("success");
             ASSERT_EQ(passes, expected);
         });
}

TEST_F(ServerDataRandomInput, ImageDecodersRefuseDamagedPicturesSafely) {
    const Bytes png = tavro::testing::rgbPng(5, 4);
    const Bytes jpeg = tavro::testing::rgbJpeg(24, 16);
    ASSERT_TRUE(platform::Image::fromData(png));
    ASSERT_FALSE(jpeg.empty());
    ASSERT_TRUE(platform::decodeJpeg(jpeg)) << "seed JPEG does not decode";
    Generator gen(42);
    const auto start = std::chrono::steady_clock::now();
    long rounds = 0;
    while (rounds < 300 || std::chrono::steady_clock::now() - start < std::chrono::duration<double>(budgetSeconds())) {
        Bytes data = rounds % 5 == 4 ? gen.randomBytes(300) : (rounds % 2 ? png : jpeg);
        if (rounds % 5 != 4) gen.mutateBytes(data);
        if (auto image = platform::Image::fromData(data)) {
            auto stored = image->pngData();
            ASSERT_TRUE(stored);
            auto size = platform::Image::pngPixelSize(*stored);
            ASSERT_TRUE(size) << platform::hexEncode(data);
            ASSERT_EQ(size->width, image->size().width);
        }
        ++rounds;
    }
    RecordProperty("rounds", std::to_string(rounds));
}

// The site-data readers: answers mutated from valid ones and arbitrary bytes. The site
// UUID is left out of the date readers so that no check starts a request.
class SiteDataRandomInput : public ServerDataRandomInput {
protected:
    void SetUp() override {
        ServerDataRandomInput::SetUp();
        engine = std::make_shared<tavro::testing::FakeSyncEngine>();
        sync = TavroBleServerSync::create(engine);
    }
    void TearDown() override {
        pump();
        ServerDataRandomInput::TearDown();
    }
    std::shared_ptr<tavro::testing::FakeSyncEngine> engine;
    std::shared_ptr<TavroBleServerSync> sync;
};

TEST_F(SiteDataRandomInput, DateReaders) {
    feed(61, {R"({"result":"success","data":{"modDate":"20240501"}})",
              R"({"result":"success","data":[{"syncType":"NODE","modDate":"5"},{"syncType":"BEACON","modDate":7}]})"},
         [&](const Bytes& body) {
             Answer answer = Util::JSONSerializationFromData(body);
             sync->setPendingDate(TavroBleServerSync::Kind::Node, std::nullopt);
             sync->parseServerNodeLastMidified(answer, std::nullopt);
             auto pending = sync->pendingDate(TavroBleServerSync::Kind::Node);
             if (pending) {
                 // Only a success answer sets a date.
                 ASSERT_TRUE(ServerConnectionWorker::parseCommonResponseData(answer, std::nullopt));
                 TavroBleServerSync::dateNumber(*pending);
             }
             sync->parseServerLastModifiedAll(answer, std::nullopt);
             sync->parseChaosLastModified(answer, std::nullopt);
         });
}

TEST_F(SiteDataRandomInput, PresenceBeacons) {
    feed(62, {R"({"result":"success","data":[{"uuid":"abc","majorVer":60003,"minorVer":7,"lat":37.5,"lng":127.0,
               "txPower":-59,"rssiWeight":-70},{"uuid":"abc","majorVer":"60004","minorVer":"8","lat":"1","lng":"2"}]})"},
         [&](const Bytes& body) {
             sync->parsePresenceBeaconData(Util::JSONSerializationFromData(body), std::string("ABC"));
             std::lock_guard lock(engine->mutex);
             for (const auto& beacon : engine->beacons) ASSERT_FALSE(std::get<0>(beacon).empty());
         });
}

TEST_F(SiteDataRandomInput, RouteData) {
    feed(63, {R"({"result":"success","data":{"node":[{"nodeID":12,"floor":1,"lat":37.5,"lng":127.0,"cate":3,
               "areaName":"A"},{"nodeID":34,"floor":1,"lat":37.5001,"lng":127.0},{"nodeID":"56","floor":"2","lat":1,
               "lng":2,"nodeName":"EV"}],"edge":[{"floor":1,"edge":"r12_34"},{"floor":1,"edge":"r34_56"},
               {"floor":2,"edge":"rr56_r12_9"}]}})"},
         [&](const Bytes& body) {
             const int before = engine->graphSetCount();
             Answer answer = Util::JSONSerializationFromData(body);
             sync->parseNodeData(answer, std::string("ABC"));
             if (engine->graphSetCount() == before) return;
             std::lock_guard lock(engine->mutex);
             // Each floor graph holds only its own floor; the site graph holds every node.
             int64_t nodes = 0;
             for (const auto& [floor, graph] : engine->floorGraphs) {
                 for (const auto& node : graph->getNodes()) ASSERT_EQ(node->getFloor(), floor);
                 nodes += graph->getNoOfNodes();
             }
             ASSERT_GE(nodes, engine->totalGraph->getNoOfNodes());
             for (const auto& edge : engine->totalGraph->getEdges()) ASSERT_GE(edge->getLength(), 0);
         });
}

TEST_F(SiteDataRandomInput, SdkParameters) {
    feed(64, {R"({"result":"success","data":{"sig_max_num_ios":6,"use_raw_gps":"false","in_term":"abc",
               "sig_remove_time":4000,"send_location_log_term":60,"shortest_path_threshold":1e30,"min_move":"x",
               "goodbye_term":2.5,"ble_count_ios":-1}})"},
         [&](const Bytes& body) {
             sync->parsePresenceParamData(Util::JSONSerializationFromData(body), std::string("ABC"));
             ASSERT_GE(sync->locationLogSender()->logTerm(), 1);
         });
}

}  // namespace
