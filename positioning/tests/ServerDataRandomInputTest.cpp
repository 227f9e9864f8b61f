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
#include "platform/foundation/Http.h"
#include "platform/foundation/Url.h"
#include "positioning/Engine/ContentProvider.h"
#include "positioning/Engine/GeofenceDetector.h"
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

// Every draw comes from one engine, so a seed fixes the whole series of inputs. An added or
// removed draw changes the inputs after it.
class Generator {
public:
    explicit Generator(uint32_t seed) : rng_(seed) {}
    // Gives 0 to n - 1. For n = 0 it gives 0 without a draw, since n - 1 would wrap to the largest
    // size_t.
    size_t below(size_t n) { return n == 0 ? 0 : std::uniform_int_distribution<size_t>(0, n - 1)(rng_); }
    uint8_t byte() { return static_cast<uint8_t>(below(256)); }

    Bytes randomBytes(size_t maxLength) {
        Bytes out(below(maxLength + 1));
        for (auto& b : out) b = byte();
        return out;
    }

    // A JSON value of odd shapes: what a confused or hostile server might put anywhere.
    Json oddValue(int depth) {
        // At depth 0 only the seven scalar cases can come up, which ends the nesting. Above that,
        // 7 gives an array and 8, through default, an object.
        switch (below(depth > 0 ? 9 : 7)) {
            case 0: return nullptr;
            case 1: return below(2) == 0;
            // Spans -2^30 to 2^30 - 1, so the value fits a 32-bit integer; the doubles below reach
            // 1e20, beyond even 64 bits.
            case 2: return static_cast<int64_t>(below(1u << 31)) - (1 << 30);
            case 3: return std::uniform_real_distribution<double>(-1e20, 1e20)(rng_);
            case 4: return std::string(below(2) ? "success" : "r12_34");
            case 5: {
                // Up to six raw bytes, often not valid UTF-8; writing such a value out needs the
                // replace handler used in feed.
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
        // Each level entered uses up one step. When none is left the value stays as it is, so a
        // call can end without a change.
        if (depth == 0) return;
        if (value.is_object() && !value.empty()) {
            auto it = value.begin();
            std::advance(it, static_cast<std::ptrdiff_t>(below(value.size())));
            // One in four removes the member, one in four replaces it and the other half goes
            // deeper. After the erase the iterator is invalid, so it must not be used again.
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
        // One to four edits, each working on the result of the one before, so the data may be
        // empty by the second; the cases that index it check for that.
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
                        // Removes 1 to 16 bytes, cut short at the end: with 10 bytes and from = 8,
                        // a draw of 15 asks for an end of 24, min makes it 10 and two bytes go.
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
    // The time applies to each feed call or image loop, not to the whole run. Text that is not a
    // number reads as 0, which leaves just the minimum rounds.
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
    // Both limits must be met: a slow build still does 300 rounds, a fast one goes on until the
    // time is used up.
    while (rounds < 300 || std::chrono::steady_clock::now() - start < budget) {
        Bytes data;
        // Needs at least one seed, and each must be valid JSON, because parse throws on anything
        // else.
        const std::string& base = seeds[gen.below(seeds.size())];
        // Half the rounds change the JSON and so stay well formed, a quarter damage the text
        // itself and a quarter are plain noise of 0 to 256 bytes.
        switch (rounds % 4) {
            case 0:
            case 1: {
                Json value = Json::parse(base);
                for (size_t i = 1 + gen.below(3); i > 0; --i) gen.mutateJson(value);
                // Random strings may hold invalid UTF-8, on which the default handler throws;
                // replace writes U+FFFD in its place.
                data = textBytes(value.dump(-1, ' ', false, Json::error_handler_t::replace));
                break;
            }
            case 2: data = textBytes(base); gen.mutateBytes(data); break;
            default: data = gen.randomBytes(256);
        }
        check(data);
        // A failed ASSERT inside check returns from the lambda alone, so the loop has to look for
        // itself. It stops at once, so the printed input is the one that failed.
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
             // The rule is worked out a second time, apart from the code under test. The order
             // counts: an unparsed body has no answer to look into, and contains goes before the
             // index, which would add a missing key.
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
        // Of ten rounds, 4 and 9 are noise, 0, 2, 6 and 8 a damaged JPEG, and 1, 3, 5 and 7 a
        // damaged PNG. Pictures are binary, so feed with its JSON seeds does not fit.
        Bytes data = rounds % 5 == 4 ? gen.randomBytes(300) : (rounds % 2 ? png : jpeg);
        if (rounds % 5 != 4) gen.mutateBytes(data);
        // Damage need not stop a picture from decoding. A refusal is fine; an accepted picture
        // must yield PNG data that states the same width as the image.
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
        // New for each test, but kept through all rounds of one feed, so what a round leaves
        // behind is there for the next unless the check clears it.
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
             // Cleared each round, or a date from an earlier answer could pass for this one's.
             sync->setPendingDate(TavroBleServerSync::Kind::Node, std::nullopt);
             sync->parseServerNodeLastMidified(answer, std::nullopt);
             auto pending = sync->pendingDate(TavroBleServerSync::Kind::Node);
             if (pending) {
                 // Only a success answer sets a date.
                 ASSERT_TRUE(ServerConnectionWorker::parseCommonResponseData(answer, std::nullopt));
                 TavroBleServerSync::sameDate(*pending, "20240501");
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
             // An unchanged count means this body set no graph, and before the first accepted one
             // there may be no graph to read.
             if (engine->graphSetCount() == before) return;
             std::lock_guard lock(engine->mutex);
             // Each floor graph holds only its own floor; the site graph holds every node.
             int64_t nodes = 0;
             for (const auto& [floor, graph] : engine->floorGraphs) {
                 for (const auto& node : graph->getNodes()) ASSERT_EQ(node->getFloor(), floor);
                 nodes += graph->getNoOfNodes();
             }
             // A lower bound: the floors together may count more nodes than the site graph, but
             // not fewer, or a node would be missing from its floor.
             ASSERT_GE(nodes, engine->totalGraph->getNoOfNodes());
             // NaN fails this check as well, since no ordered comparison with it holds.
             for (const auto& edge : engine->totalGraph->getEdges()) ASSERT_GE(edge->getLength(), 0);
         });
}

TEST_F(SiteDataRandomInput, SdkParameters) {
    feed(64, {R"({"result":"success","data":{"sig_max_num_ios":6,"use_raw_gps":"false","in_term":"abc",
               "sig_remove_time":4000,"send_location_log_term":60,"shortest_path_threshold":1e30,"min_move":"x",
               "goodbye_term":2.5,"ble_count_ios":-1}})"},
         [&](const Bytes& body) {
             sync->parsePresenceParamData(Util::JSONSerializationFromData(body), std::string("ABC"));
             // Checked after refused answers too, so the term must stay at 1 or more whatever was
             // read: 0, a negative number or text.
             ASSERT_GE(sync->locationLogSender()->logTerm(), 1);
         });
}

TEST_F(SiteDataRandomInput, Contents) {
    feed(65, {R"({"result":"success","data":[{"conNum":7,"conName":"A","rssi":"-70","sDate":1.5,"imgURL1":"http://h/1"},
               {"conNum":"7","conType":"WEL"},{"comNum":3,"text1":"안내"}]})"},
         [&](const Bytes& body) {
             sync->parseContentsData(Util::JSONSerializationFromData(body), std::string("ABC"));
             std::lock_guard lock(engine->mutex);
             for (const auto& table : engine->contents) {
                 ASSERT_FALSE(table.empty());
                 for (const auto& [number, content] : table) ASSERT_EQ(number, content->conNum);
             }
             engine->contents.clear();
         });
}

TEST_F(SiteDataRandomInput, BeaconMapping) {
    feed(66, {R"({"result":"success","data":[{"uuid":"abc","majorVer":60001,"minorVer":5,"lat":"37.5","floor":1,
               "codeActions":[{"codeNum":1,"code":"A"},{"codeNum":"2","refSubType":"ENTER"}],
               "contents":[{"conNum":7,"evtNum":3,"conType":"CPN"},{"conNum":8}]},
               {"uuid":"abc","majorVer":0,"minorVer":6,"codeActions":[{"codeNum":9}]}]})"},
         [&](const Bytes& body) {
             sync->parseBeaconMappingData(Util::JSONSerializationFromData(body), std::string("ABC"));
             // The provider is shared by the whole process, so after a refused answer the lists of
             // an earlier one are checked again.
             auto provider = ContentProvider::sharedInstance();
             auto beacons = provider->beaconList();
             if (!beacons) return;
             // Only keyed beacons, under their own key; actions and links only for those.
             for (const auto& [key, beacon] : *beacons) {
                 ASSERT_TRUE(beacon->uuid);
                 // The second beacon of the seed has major 0 and one code action, so an unchanged
                 // seed already tests that both are left out.
                 ASSERT_NE(beacon->major, 0);
                 ASSERT_NE(beacon->minor, 0);
                 ASSERT_EQ(key, Util::getFullId(*beacon->uuid, beacon->major, beacon->minor));
             }
             // Both lists are dereferenced without a test, so they must be set whenever the beacon
             // list is.
             for (const auto& [key, action] : *provider->codeActionList()) ASSERT_TRUE(beacons->count(key));
             for (const auto& [key, links] : *provider->contentsMapList()) {
                 ASSERT_TRUE(beacons->count(key));
                 ASSERT_FALSE(links.empty());
             }
         });
}

TEST_F(SiteDataRandomInput, Geofences) {
    feed(67, {R"({"result":"success","data":[{"fcNum":1,"floor":"3","evtStay1":30,"latlngs":[{"lat":1.5,"lng":2.0},
               {"lat":0,"lng":2.5},null,{"lat":1.0,"lng":2.5},{"lat":"1.2","lng":"2.2"}],
               "contents":[{"conNum":1,"refSubType":"ENTER"},{"conNum":2,"refSubType":"STAY1"}]},{"fcNum":2,"floor":3}]})"},
         [&](const Bytes& body) {
             sync->parseGeofenceData(Util::JSONSerializationFromData(body), std::string("ABC"));
             std::lock_guard lock(engine->mutex);
             for (const auto& map : engine->geofenceMaps) {
                 for (const auto& [floor, data] : map) {
                     ASSERT_TRUE(data);
                     for (const auto& info : data->getGeofenceInfoArray()) {
                         for (const auto& point : info->polygon.getPoints()) {
                             // The seed has a point with lat 0 and a null among its points;
                             // neither may end up in a polygon.
                             ASSERT_NE(point.x, 0);
                             ASSERT_NE(point.y, 0);
                         }
                         for (const auto& [action, content] : info->contents) ASSERT_EQ(content->refSubType, action);
                     }
                 }
             }
             engine->geofenceMaps.clear();
         });
}

TEST_F(SiteDataRandomInput, FloorInformation) {
    // Offline: what would be fetched fails at once, and each failure ends its exchange.
    platform::HttpSession::setNotConnectedForTesting(true);
    std::mutex mutex;
    std::vector<std::string> started;
    platform::HttpSession::setRequestObserver([&](const platform::HttpRequest& request) {
        std::lock_guard lock(mutex);
        started.push_back(request.url);
    });
    feed(68, {R"({"result":"success","data":[{"floor":1,"imgURL":"http://127.0.0.1:1/1.png"},
               {"floor":"2","imgURL":"https://127.0.0.1:1/2.png","swLat":1},{"floor":3}]})"},
         [&](const Bytes& body) {
             sync->parseMapData(Util::JSONSerializationFromData(body), std::string("ABC"));
             pump();
             // Some exchanges may still be open after the pump, so ended may lag behind expected
             // but not pass it.
             auto [expected, ended] = sync->mapImageCounts();
             ASSERT_GE(expected, 0);
             ASSERT_LE(ended, expected);
             std::lock_guard lock(mutex);
             // Mutated addresses may be any text; those that are not http or https with a host
             // must not reach the session.
             for (const auto& address : started) {
                 auto url = platform::Url::parse(address);
                 ASSERT_TRUE(url && (url->scheme == "http" || url->scheme == "https") && !url->host.empty()) << address;
             }
             started.clear();
         });
    // The condition is never true, so this runs the full 0.2 seconds and lets late endings arrive.
    // The observer refers to local variables, so the reset must come before they go out of scope.
    main().runUntil([] { return false; }, 0.2);
    platform::HttpSession::resetForTesting();
}

}  // namespace
