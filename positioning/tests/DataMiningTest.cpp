/*
 * Drives the location recorder from a position to an upload. Positions are appended as JSON
 * records to a text file; a file past its size limit is closed into one JSON document, zipped,
 * sent over HTTP and removed once the server answers success. A list in the user defaults ties
 * each file to its state, so tests store that list before start builds the manager that reads it.
 * Clock, disk space and network status are simulated, but the exchange with the local server is
 * real and has to be waited for with uploadsSettled. The archive tests have unzip and 7z read the
 * results as independent tools.
 */
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <httplib.h>

#include <mutex>
#include <regex>
#include <thread>

#include "platform/crypto/Crypto.h"
#include "platform/foundation/ApplicationHome.h"
#include "platform/foundation/Bookmark.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/Reachability.h"
#include "platform/foundation/Settings.h"
#include "platform/foundation/UserDefaults.h"
#include "positioning/DataMining/ArchiveUtil.h"
#include "positioning/DataMining/LocationMiningDataManager.h"
#include "positioning/tests/PositioningServer.h"
#include "positioning/tests/PositioningTestFixture.h"
#include "platform/testing/TestServer.h"

using namespace tavro;
using platform::Json;
using platform::Reachability;

namespace {

// Serves as the prefix of the data file names and of the defaults key that holds the file list, so
// each site has its own files.
constexpr const char kSite[] = "8A3F1C52-6E0B-4D7A-9F21-3C5B7E9D1A04";
constexpr const char kUploadPath[] = "/presence/beacon/upload.do";
// Converts metres to degrees along a meridian. The same shift in longitude covers less ground: at
// 37.5 degrees north, one metre's worth comes to about 0.79 m.
constexpr double kDegPerMetre = 1.0 / 111195.0;

// A status of -1 means the command could not be started or was ended by a signal, so it never
// equals an exit code.
struct Run {
    int status = -1;
    std::string output;
};

// Runs a shell command (an outside reader of our archives) and collects its output.
Run run(const std::string& command) {
    Run r;
    // Error output is merged into the same pipe, so that a failed check can print what the tool
    // complained about.
    FILE* pipe = ::popen((command + " 2>&1").c_str(), "r");
    if (!pipe) return r;
    char buffer[4096];
    // The pipe is read to its end before pclose; a command with much output would otherwise block
    // on a full pipe.
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) r.output.append(buffer, n);
    int raw = ::pclose(pipe);
    r.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    return r;
}

// Inside single quotes the shell takes everything literally except the quote itself, so each one
// closes the string, adds an escaped quote and opens it again: a'b becomes 'a'\''b'. This matters
// for the site name with a double quote.
std::string shellQuote(const std::string& s) {
    std::string out = "'";
    for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

std::string documents() { return platform::ApplicationHome::documentsPath(); }
std::string docPath(const std::string& name) { return documents() + "/" + name; }
// A missing file reads as empty text, so tests that must tell the two apart ask fileExists.
std::string readText(const std::string& name) { return platform::fs::readTextFile(docPath(name)).value_or(""); }
// ASSERT in a helper only leaves the helper: the test is marked as failed but goes on.
void writeText(const std::string& name, const std::string& text) {
    platform::fs::createDirectory(documents(), true);
    ASSERT_TRUE(platform::fs::writeFile(docPath(name), platform::bytesOf(text)));
}

// Every record in an open file ends with "},", including the last, so counting that pair counts
// records. It holds as long as no text field contains the pair.
size_t recordsIn(const std::string& text) {
    size_t n = 0;
    for (size_t at = text.find("},"); at != std::string::npos; at = text.find("},", at + 1)) ++n;
    return n;
}

// Measures a record with its name unset, then pads the name with one-byte letters until record and
// comma have exactly the wanted length. The length must not be below that base, or the unsigned
// subtraction wraps round.
std::string recordOfLength(size_t length) {
    MiningDataRecordObject record;
    record.lat = 37.5;
    record.lng = 127.0;
    size_t base = record.toJsonStr()->size() + 1;  // with its ","
    record.fcName = std::string(length - base, 'a');
    return *record.toJsonStr() + ",";
}

// The positioning service's upload end on 127.0.0.1: one fixed answer, every upload's
// multipart parts as the server library reads them.
class UploadServer {
public:
    struct Upload {
        std::string contentType;
        std::vector<httplib::MultipartFormData> parts;
    };
    // The handler runs on a server thread while the test reads and sets the same members, hence
    // the lock in each place that touches them. It is registered before the server starts, so that
    // no request can find the path missing.
    UploadServer() {
        server.Post(kUploadPath, [this](const httplib::Request& req, httplib::Response& res) {
            std::lock_guard lock(mutex);
            Upload upload{req.get_header_value("Content-Type"), {}};
            for (const auto& [name, part] : req.files) upload.parts.push_back(part);
            uploads.push_back(std::move(upload));
            res.set_content(reply, "application/json");
        });
        port = platform::testing::startTestServer(server, loop);
        EXPECT_GT(port, 0);
    }
    // Stops the loop before any member is destroyed. The mutex, reply and uploads are declared
    // after it and would go first, while a handler might still be using them.
    ~UploadServer() {
        loop.stop();
    }
    // Holds for every upload from now on until it is changed, so it has to be set before the
    // upload is triggered.
    void answer(std::string body) {
        std::lock_guard lock(mutex);
        reply = std::move(body);
    }
    // Returns a copy made under the lock, which stays valid while further uploads come in.
    std::vector<Upload> requests() const {
        std::lock_guard lock(mutex);
        return uploads;
    }
    size_t count() const { return requests().size(); }
    std::string url() const { return "http://127.0.0.1:" + std::to_string(port) + kUploadPath; }

private:
    httplib::Server server;
    int port = 0;
    platform::LocalServerLoop loop;
    mutable std::mutex mutex;
    std::string reply;
    std::vector<Upload> uploads;
};

class DataMining : public tavro::testing::PositioningTest {
protected:
    // The settings are static and outlive a manager, so they are reset before the test's own
    // address is put in. Plenty of disk space and no network are the starting point: nothing is
    // dropped or sent until a test asks for it.
    void SetUp() override {
        PositioningTest::SetUp();
        LocationMiningDataManager::resetSettingsForTesting();
        LocationMiningDataManager::setDATA_MINING_UPLOAD_URL_1(server.url());
        platform::setFreeDiskSpaceForTesting(std::optional<uint64_t>(uint64_t(8) << 30));
        Reachability::setStatusForTesting(Reachability::NotReachable);
        server.answer(R"({"result":"success","code":"0"})");
    }
    // The shared instance and the fixture's reference both have to go before the pump, so that
    // work they left on the main queue runs while settings and disk space are still those of the
    // test.
    void TearDown() override {
        LocationMiningDataManager::finalizeSharedInstance();
        manager.reset();
        pump();
        LocationMiningDataManager::resetSettingsForTesting();
        platform::setFreeDiskSpaceForTesting(std::nullopt);
        PositioningTest::TearDown();
    }
    // Part of the set-up runs on the main queue, so the manager is ready only after the pump.
    // Whatever it reads at start, such as a stored list, must be in place before this call.
    void start(const std::string& uuid = kSite) {
        manager = LocationMiningDataManager::initInstanceWithPresenceUUID(uuid);
        pump();
        ASSERT_TRUE(manager->isReady());
    }
    std::vector<MiningDataStateObject> list() const { return manager->miningDataStateManager()->objects(); }
    // Finds text files and archives alike by the marker in their names, so a file that has been
    // both written and zipped would show up twice.
    std::vector<std::string> storedNames() const {
        std::vector<std::string> out;
        for (const auto& name : platform::fs::listDirectory(documents()))
            if (name.find("_mining_data_") != std::string::npos) out.push_back(name);
        return out;
    }
    // Stores a list as a previous run would have left it, with archives for the full entries.
    void storeList(const std::string& uuid, const std::vector<MiningDataStateObject>& objects) {
        for (const auto& o : objects)
            if (o.miningState == MINING_STATE_FULL) writeText(o.miningFileName + ".zip", "zip of " + o.miningFileName);
        // The key is made of the site and a fixed suffix, the same one the manager looks under
        // when started for that site.
        platform::UserDefaults::standard().set(
            uuid + "_PREF_KEY_MINING_DATA_STATE",
            Json(MiningDataStateManager::makeJsonStringWithMiningDataStateObjects(objects)));
    }
    void record(double lat, double lng, int64_t floor = 3) { manager->onLocationChanged(floor, Pos(lat, lng)); }
    // Waits for the real exchange with the server and returns false if the sender is still busy at
    // the time limit; callers therefore assert on it.
    bool uploadsSettled() {
        return main().runUntil([&] { return !manager->miningDataSender()->isProcessing(); }, 60);
    }

    UploadServer server;
    std::shared_ptr<LocationMiningDataManager> manager;
};

TEST_F(DataMining, DisabledRecordsNothingAndTheTimeAndDistanceRulesPickPositions) {
    start();
    // Steps of 0.001 degrees are about 111 m, far enough for every position to be recorded if
    // recording were on.
    for (int i = 0; i < 5; ++i) record(37.5 + i * 0.001, 127.0);
    EXPECT_TRUE(storedNames().empty());
    EXPECT_TRUE(list().empty());

    LocationMiningDataManager::setDATA_MINING_ENABLE(true);
    record(37.5, 127.0);  // the first one is far from (0, 0)
    ASSERT_EQ(list().size(), 1u);
    std::string txt = list()[0].miningFileName + ".txt";
    EXPECT_EQ(recordsIn(readText(txt)), 1u);

    // A position is taken when enough time has passed or when it is far enough from the last
    // recorded one. The next three calls try neither, then time alone, then distance alone.
    advance(0.5);
    record(37.5 + 0.05 * kDegPerMetre, 127.0);  // 0.05 m, 500 ms: skipped
    EXPECT_EQ(recordsIn(readText(txt)), 1u);
    advance(0.5);
    record(37.5 + 0.05 * kDegPerMetre, 127.0);  // 0.05 m, 1000 ms: recorded
    EXPECT_EQ(recordsIn(readText(txt)), 2u);
    record(37.5 + 0.05 * kDegPerMetre, 127.0 + 1.0 * kDegPerMetre);  // at once but 1 m away
    EXPECT_EQ(recordsIn(readText(txt)), 3u);

    // The open file is a run of records with commas and not valid JSON as a whole, so the first
    // record is cut out up to and including its brace.
    auto first = Json::parse(readText(txt).substr(0, readText(txt).find("},") + 1));
    EXPECT_EQ(first["floor"], 3);
    EXPECT_EQ(first["lat"], 37.5);
    EXPECT_EQ(first["nodeId"], 0);
    // The clock has moved twice by 0.5 s since the first record, so its date lies one second back.
    EXPECT_EQ(first["regDate"], static_cast<int64_t>(clock->wallSeconds() - 1));
    EXPECT_EQ(first["fcNum"], 0);
    EXPECT_EQ(first["fcName"], "");
}

TEST_F(DataMining, AFileUpToTheLimitIsAppendedAndOnePastItIsClosedFirst) {
    LocationMiningDataManager::setDATA_MINING_ENABLE(true);
    // The UUID and the user id hold quotes: the closed document must still be JSON.
    const std::string site = "8A3F\"1C52";
    LocationMiningDataManager::setDATA_MINING_USER_ID(std::string("user \"one\"\\"));
    start(site);
    // The limit is 3072 bytes and the comparison is strict: 3072 is still within it, 3073 is past
    // it.
    for (size_t size : {size_t(3072), size_t(3073)}) {
        SCOPED_TRACE(size);
        // Both rounds use the same site, so manager, files and stored list all have to go;
        // otherwise the second round would continue the first one's file.
        LocationMiningDataManager::finalizeSharedInstance();
        for (const auto& name : storedNames()) platform::fs::removeItem(docPath(name));
        platform::UserDefaults::standard().remove(site + "_PREF_KEY_MINING_DATA_STATE");
        advance(2);
        start(site);
        record(37.5, 127.0);
        ASSERT_EQ(list().size(), 1u);
        std::string name = list()[0].miningFileName;
        // Replaces the file behind the manager's back with one of the exact size. This works
        // because the size is looked up when the next record comes.
        writeText(name + ".txt", recordOfLength(size));
        advance(2);
        record(37.6, 127.0);
        // The size is checked before the append and not after it, so a file can end up over the
        // limit by up to one record.
        if (size == 3072) {
            EXPECT_EQ(list().size(), 1u);
            EXPECT_EQ(recordsIn(readText(name + ".txt")), 2u);
            continue;
        }
        ASSERT_EQ(list().size(), 2u);
        // The closed file keeps its place in the list and the new one goes behind it, so the list
        // stays ordered from oldest to newest.
        EXPECT_EQ(list()[0], MiningDataStateObject(name, MINING_STATE_FULL));
        EXPECT_EQ(list()[1].miningState, MINING_STATE_WRITING);
        // The text file is gone once its archive exists; the upload works from the archive.
        EXPECT_FALSE(platform::fs::fileExists(docPath(name + ".txt")));
        EXPECT_EQ(recordsIn(readText(list()[1].miningFileName + ".txt")), 1u);

        // The archive opens with a plain unzip and holds one JSON object.
        auto listing = run("unzip -Z1 " + shellQuote(docPath(name + ".zip")));
        ASSERT_EQ(listing.status, 0) << listing.output;
        // The entry carries the bare file name without the folders of the device.
        EXPECT_EQ(listing.output, name + ".txt\n");
        auto text = run("unzip -p " + shellQuote(docPath(name + ".zip")));
        ASSERT_EQ(text.status, 0) << text.output;
        auto document = platform::json::parseObject(text.output);
        ASSERT_TRUE(document) << text.output;
        // The quotes come back unchanged, which they could not if the values were pasted into the
        // document without escaping.
        EXPECT_EQ((*document)["UUID"], site);
        EXPECT_EQ((*document)["deviceId"], "user \"one\"\\");
        EXPECT_EQ((*document)["deviceInfo"], "");
        EXPECT_EQ((*document)["phoneNumber"], "");
        EXPECT_EQ((*document)["osVer"], Util::getOSVersionInfoStr());
        ASSERT_TRUE((*document)["data"].is_array());
        EXPECT_EQ((*document)["data"].size(), 1u);
        // The object yields its keys in document order, so this also fixes the order in which they
        // are written.
        std::vector<std::string> keys;
        for (const auto& [key, value] : document->items()) keys.push_back(key);
        EXPECT_EQ(keys, (std::vector<std::string>{"UUID", "deviceId", "deviceInfo", "osVer", "model", "phoneNumber",
                                                  "data"}));
    }
}

TEST_F(DataMining, ClosedDocumentDropsOnlyTheLastSeparator) {
    // Only the comma after the last record goes. The ones between records and the one inside "x,y"
    // have to stay, so a general search and replace would damage the data.
    std::string text = LocationMiningDataManager::closedDocument(R"({"a":1},{"b":"x,y"},)", "U", "D");
    auto parsed = platform::json::parseObject(text);
    ASSERT_TRUE(parsed) << text;
    EXPECT_EQ((*parsed)["data"], Json::parse(R"([{"a":1},{"b":"x,y"}])"));
    EXPECT_EQ(platform::json::parseObject(LocationMiningDataManager::closedDocument("", "U", "D")).value()["data"],
              Json::array());
}

TEST_F(DataMining, NamesAndTheListSurviveARestart) {
    LocationMiningDataManager::setDATA_MINING_ENABLE(true);
    start();
    record(37.5, 127.0);
    ASSERT_EQ(list().size(), 1u);
    std::string name = list()[0].miningFileName;
    EXPECT_TRUE(std::regex_match(name, std::regex(std::string(kSite) + R"(_mining_data_\d{4}\.\d\d\.\d\d\.\d\d\.\d\d\.\d\d)")))
        << name;
    EXPECT_TRUE(platform::fs::fileExists(docPath(name + ".txt")));
    auto stored = platform::UserDefaults::standard().string(std::string(kSite) + "_PREF_KEY_MINING_DATA_STATE");
    ASSERT_TRUE(stored);
    // The file still being written is stored with state 2, which is how the next launch knows
    // where to go on.
    EXPECT_EQ(Json::parse(*stored), Json::parse(R"([{"MINING_FILE_NAME":")" + name + R"(","MINING_STATE":2}])"));

    // A new manager for the site (a new launch) continues the same file.
    relaunchDefaults();
    LocationMiningDataManager::finalizeSharedInstance();
    start();
    ASSERT_EQ(list().size(), 1u);
    // Moves the clock well beyond the 1000 ms of the time rule before the next position.
    advance(2);
    record(37.6, 127.0);
    EXPECT_EQ(list().size(), 1u);
    EXPECT_EQ(recordsIn(readText(name + ".txt")), 2u);
}

TEST_F(DataMining, StoredListsAreReadSafely) {
    // Entries are judged one by one: a bad one is skipped and the good ones around it stay. The
    // name has to be text and the state a number, so "1" is refused while 1.0 is taken as 1. Text
    // that is no JSON array gives an empty list.
    struct Case {
        const char* text;
        std::vector<MiningDataStateObject> expected;
    } cases[] = {
        {R"([{"MINING_FILE_NAME":"a","MINING_STATE":1},{"MINING_FILE_NAME":"b","MINING_STATE":2}])",
         {MiningDataStateObject("a", 1), MiningDataStateObject("b", 2)}},
        {R"([1,"x",{"MINING_FILE_NAME":"a"},{"MINING_STATE":1},{"MINING_FILE_NAME":"c","MINING_STATE":"1"},
            {"MINING_FILE_NAME":"d","MINING_STATE":1.0}])",
         {MiningDataStateObject("d", 1)}},
        // Names that would lead out of Documents are skipped.
        {R"([{"MINING_FILE_NAME":"../../etc/x","MINING_STATE":1},{"MINING_FILE_NAME":"..","MINING_STATE":1},
            {"MINING_FILE_NAME":"","MINING_STATE":1},{"MINING_FILE_NAME":"ok","MINING_STATE":1}])",
         {MiningDataStateObject("ok", 1)}},
        {R"({"MINING_FILE_NAME":"a","MINING_STATE":1})", {}},
        {"not json", {}},
        {"[[[[", {}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(MiningDataStateManager::parseMiningDataStateInfosWithJsonStr(c.text), c.expected) << c.text;
    }
    // Nothing stored keeps the list; an unreadable text empties it.
    MiningDataStateManager empty(kSite);
    EXPECT_EQ(empty.count(), 0u);
    EXPECT_FALSE(MiningDataStateManager::putJsonStringToPreference("", "k"));
    EXPECT_FALSE(MiningDataStateManager::putJsonStringToPreference("[]", ""));
}

TEST_F(DataMining, TooManyFilesWithoutNetworkDropTheOldest) {
    LocationMiningDataManager::setDATA_MINING_ENABLE(true);
    LocationMiningDataManager::setDATA_MINING_NETWORK_TYPE(1);
    std::vector<MiningDataStateObject> objects;
    // Nine full files and the one being written make ten entries. Closing that one and opening
    // another would make eleven, so one has to go.
    for (int i = 0; i < 9; ++i) objects.emplace_back(std::string(kSite) + "_mining_data_old" + std::to_string(i), MINING_STATE_FULL);
    std::string writing = std::string(kSite) + "_mining_data_current";
    objects.emplace_back(writing, MINING_STATE_WRITING);
    storeList(kSite, objects);
    // 3100 bytes is past the limit of 3072, so the first position already closes this file.
    writeText(writing + ".txt", recordOfLength(3100));
    start();
    record(37.5, 127.0);

    ASSERT_EQ(list().size(), 10u);
    EXPECT_EQ(list()[0].miningFileName, objects[1].miningFileName);
    EXPECT_FALSE(platform::fs::fileExists(docPath(objects[0].miningFileName + ".zip")));
    EXPECT_TRUE(platform::fs::fileExists(docPath(objects[1].miningFileName + ".zip")));
    // Of the nine old files eight remain at 0 to 7, so the file just closed stands at 8 and the
    // new one at 9.
    EXPECT_EQ(list()[8], MiningDataStateObject(writing, MINING_STATE_FULL));
    EXPECT_TRUE(platform::fs::fileExists(docPath(writing + ".zip")));
    EXPECT_EQ(list()[9].miningState, MINING_STATE_WRITING);
    EXPECT_TRUE(server.requests().empty());
}

TEST_F(DataMining, LowStorageDropsTheRecordAndTheOldestFullFile) {
    LocationMiningDataManager::setDATA_MINING_ENABLE(true);
    std::string old = std::string(kSite) + "_mining_data_old";
    std::string writing = std::string(kSite) + "_mining_data_current";
    storeList(kSite, {MiningDataStateObject(old, MINING_STATE_FULL), MiningDataStateObject(writing, MINING_STATE_WRITING)});
    writeText(writing + ".txt", "");
    start();
    // Free space equal to the minimum already counts as too little; the case further down shows
    // that one byte more is enough.
    platform::setFreeDiskSpaceForTesting(std::optional<uint64_t>(LocationMiningDataManager::kMinFreeBytes));
    record(37.5, 127.0);
    EXPECT_EQ(readText(writing + ".txt"), "");
    ASSERT_EQ(list().size(), 1u);
    EXPECT_EQ(list()[0].miningFileName, writing);
    EXPECT_FALSE(platform::fs::fileExists(docPath(old + ".zip")));

    // The file being written is never removed; the record is still dropped.
    advance(2);
    record(37.6, 127.0);
    EXPECT_EQ(list().size(), 1u);
    EXPECT_EQ(readText(writing + ".txt"), "");

    platform::setFreeDiskSpaceForTesting(std::optional<uint64_t>(LocationMiningDataManager::kMinFreeBytes + 1));
    advance(2);
    record(37.7, 127.0);
    // The two records dropped earlier are not made up for: only the new position is in the file.
    EXPECT_EQ(recordsIn(readText(writing + ".txt")), 1u);
}

TEST_F(DataMining, UploadSendsOneFilePartAndSuccessRemovesTheFile) {
    std::string a = std::string(kSite) + "_mining_data_a";
    std::string b = std::string(kSite) + "_mining_data_b";
    std::string writing = std::string(kSite) + "_mining_data_c";
    storeList(kSite, {MiningDataStateObject(a, MINING_STATE_FULL), MiningDataStateObject(b, MINING_STATE_FULL),
                      MiningDataStateObject(writing, MINING_STATE_WRITING)});
    // Archive bytes that hold the old fixed boundary.
    writeText(a + ".zip", std::string("PK\x03\x04--========\r\n") + "bytes");
    start();
    EXPECT_EQ(manager->currentNetType(), LocationMiningDataManager::NET_NONE);
    // Without a network the call starts nothing and says so with false; the files simply wait.
    EXPECT_FALSE(manager->checkUploadFileDatasAndDoIfNeed());

    // Wi-Fi arrives: both waiting files go, one after the other.
    Reachability::setStatusForTesting(Reachability::ReachableViaWiFi);
    ASSERT_TRUE(main().runUntil([&] { return list().size() == 1; }, 60));
    // The list is down to one entry when the second answer has been handled; this also waits for
    // the sender to become idle before the requests are examined.
    ASSERT_TRUE(uploadsSettled());
    EXPECT_EQ(list()[0].miningFileName, writing);
    EXPECT_FALSE(platform::fs::fileExists(docPath(a + ".zip")));
    EXPECT_FALSE(platform::fs::fileExists(docPath(b + ".zip")));

    auto seen = server.requests();
    ASSERT_EQ(seen.size(), 2u);
    std::vector<std::string> boundaries;
    for (size_t i = 0; i < seen.size(); ++i) {
        const auto& r = seen[i];
        // rfind with position 0 tests for a prefix without searching the rest of the text.
        ASSERT_EQ(r.contentType.rfind("multipart/form-data; boundary=", 0), 0u) << r.contentType;
        std::string boundary = r.contentType.substr(std::string("multipart/form-data; boundary=").size());
        // The first archive contains "--========" on purpose: with that boundary a server would
        // end the part in the middle of the file.
        EXPECT_NE(boundary, "========");
        boundaries.push_back(boundary);
        ASSERT_EQ(r.parts.size(), 1u);
        EXPECT_EQ(r.parts[0].name, "file");
        // Files leave in list order, so the oldest goes first.
        EXPECT_EQ(r.parts[0].filename, (i == 0 ? a : b) + ".zip");
        EXPECT_EQ(r.parts[0].content, i == 0 ? std::string("PK\x03\x04--========\r\n") + "bytes" : "zip of " + b);
    }
    EXPECT_NE(boundaries[0], boundaries[1]);
}

TEST_F(DataMining, TheFilePartCarriesTheBaseNameAndTheBytes) {
    writeText("x.zip", "zip\r\nbytes");
    // The key "x" does not appear in the body: the field is always called file, and the file name
    // is taken from the path.
    auto body = HTTPClientBase::makeByteDataWithFilePathDic({{"x", docPath("x.zip")}}, "B0");
    EXPECT_EQ(std::string(body.begin(), body.end()),
              "--B0\r\nContent-Disposition: form-data; name=\"file\"; filename=\"x.zip\"\r\n\r\nzip\r\nbytes\r\n"
              "--B0--\r\n");
    // A file that cannot be read still makes a well-formed body, with a part that has no content.
    auto missing = HTTPClientBase::makeByteDataWithFilePathDic({{"y", docPath("y.zip")}}, "B0");
    EXPECT_EQ(std::string(missing.begin(), missing.end()),
              "--B0\r\nContent-Disposition: form-data; name=\"file\"; filename=\"y.zip\"\r\n\r\n\r\n--B0--\r\n");
    // A quote or line break in a name would end the field or the header early, so they are
    // percent-encoded: the quote as %22, CR as %0D and LF as %0A.
    EXPECT_EQ(HTTPClientBase::quotedFieldValue("a\"b\r\n"), "\"a%22b%0D%0A\"");
    EXPECT_NE(HTTPClientBase::makeBoundary(), HTTPClientBase::makeBoundary());
}

TEST_F(DataMining, OnCellularTheNextUploadWaitsAndARefusalKeepsTheFile) {
    std::string a = std::string(kSite) + "_mining_data_a";
    std::string b = std::string(kSite) + "_mining_data_b";
    storeList(kSite, {MiningDataStateObject(a, MINING_STATE_FULL), MiningDataStateObject(b, MINING_STATE_FULL)});
    Reachability::setStatusForTesting(Reachability::ReachableViaWWAN);
    start();
    EXPECT_EQ(manager->currentNetType(), LocationMiningDataManager::NET_CELLULAR);

    server.answer(R"({"result":"fail","code":500})");
    // True means that an upload was started and not that it succeeded; the outcome shows later in
    // the list.
    ASSERT_TRUE(manager->checkUploadFileDatasAndDoIfNeed());
    EXPECT_FALSE(manager->checkUploadFileDatasAndDoIfNeed());  // one at a time
    ASSERT_TRUE(uploadsSettled());
    EXPECT_EQ(list().size(), 2u);
    EXPECT_TRUE(platform::fs::fileExists(docPath(a + ".zip")));

    // Only an object whose result is exactly "success" in lower case counts. Anything else leaves
    // the file in the list, so each round sends the same file again.
    for (const char* answer : {"not json", R"(["success"])", R"({"result":"SUCCESS"})"}) {
        server.answer(answer);
        ASSERT_TRUE(manager->checkUploadFileDatasAndDoIfNeed());
        ASSERT_TRUE(uploadsSettled());
        EXPECT_EQ(list().size(), 2u) << answer;
    }

    server.answer(R"({"result":"success"})");
    ASSERT_TRUE(manager->checkUploadFileDatasAndDoIfNeed());
    ASSERT_TRUE(uploadsSettled());
    // Gives a follow-up upload the chance to start, so that the count below really shows there was
    // none.
    pump();
    ASSERT_EQ(list().size(), 1u);
    EXPECT_EQ(list()[0].miningFileName, b);
    // One refusal, three unusable answers and one success make five; the second call made during
    // the first upload sent nothing.
    EXPECT_EQ(server.count(), 5u);  // b waits for the next trigger
    EXPECT_TRUE(platform::fs::fileExists(docPath(b + ".zip")));
}

TEST_F(DataMining, TransportFailuresAndRefusalsAreReportedOnMainAndKeepTheFile) {
    std::string a = std::string(kSite) + "_mining_data_a";
    storeList(kSite, {MiningDataStateObject(a, MINING_STATE_FULL)});
    Reachability::setStatusForTesting(Reachability::ReachableViaWWAN);
    start();

    // Nothing listens on that port, so the connection itself fails and no answer arrives.
    LocationMiningDataManager::setDATA_MINING_UPLOAD_URL_1(tavro::testing::closedPortUrl());
    ASSERT_TRUE(manager->checkUploadFileDatasAndDoIfNeed());
    ASSERT_TRUE(uploadsSettled());
    EXPECT_EQ(list().size(), 1u);

    // A request the client refuses at once is reported later, on main.
    LocationMiningDataManager::setDATA_MINING_UPLOAD_URL_1(std::string());
    ASSERT_TRUE(manager->checkUploadFileDatasAndDoIfNeed());
    // The failure is queued and not reported from within the call, so the sender still counts as
    // busy here and turns idle only with the pump.
    EXPECT_TRUE(manager->miningDataSender()->isProcessing());
    pump();
    EXPECT_FALSE(manager->miningDataSender()->isProcessing());
    EXPECT_EQ(list().size(), 1u);
    EXPECT_TRUE(platform::fs::fileExists(docPath(a + ".zip")));

    // Answers of other requests are ignored.
    LocationMiningDataManager::setDATA_MINING_UPLOAD_URL_1(server.url());
    auto sender = manager->miningDataSender();
    ASSERT_TRUE(manager->checkUploadFileDatasAndDoIfNeed());
    // 102 is not the number of the running upload, so even a success must neither end it nor
    // remove the file.
    sender->onHTTPClientDoSuccess(102, Json::parse(R"({"result":"success"})"), std::nullopt);
    EXPECT_TRUE(sender->isProcessing());
    ASSERT_TRUE(uploadsSettled());
    EXPECT_TRUE(list().empty());
}

TEST_F(DataMining, WithAFullListAFailedUploadDropsTheFile) {
    // With a limit of two, the two stored files already fill the list. A failed upload then costs
    // the file its place, whereas with room left it would be kept for another try.
    LocationMiningDataManager::setDATA_MINING_MAX_NUM_OF_FILE(2);
    std::string a = std::string(kSite) + "_mining_data_a";
    std::string b = std::string(kSite) + "_mining_data_b";
    storeList(kSite, {MiningDataStateObject(a, MINING_STATE_FULL), MiningDataStateObject(b, MINING_STATE_FULL)});
    Reachability::setStatusForTesting(Reachability::ReachableViaWWAN);
    start();
    server.answer(R"({"result":"fail"})");
    ASSERT_TRUE(manager->checkUploadFileDatasAndDoIfNeed());
    ASSERT_TRUE(uploadsSettled());
    ASSERT_EQ(list().size(), 1u);
    EXPECT_EQ(list()[0].miningFileName, b);
    EXPECT_FALSE(platform::fs::fileExists(docPath(a + ".zip")));
}

TEST_F(DataMining, RotationOnWifiUploadsTheClosedFileAtOnce) {
    LocationMiningDataManager::setDATA_MINING_ENABLE(true);
    platform::EditionSettings::shared().set(ArchiveUtil::kPasswordSetting, "mining secret");
    Reachability::setStatusForTesting(Reachability::ReachableViaWiFi);
    start();
    record(37.5, 127.0);
    std::string name = list()[0].miningFileName;
    // Past the 3072 byte limit, so the next position closes the file, and with Wi-Fi up the upload
    // follows without a further call.
    writeText(name + ".txt", recordOfLength(3100));
    advance(2);
    record(37.6, 127.0);
    ASSERT_TRUE(main().runUntil([&] { return server.count() == 1; }, 60));
    ASSERT_TRUE(uploadsSettled());
    // The uploaded file has left the list; what remains is the file opened for the second
    // position.
    ASSERT_EQ(list().size(), 1u);
    EXPECT_NE(list()[0].miningFileName, name);
    // What went up is the encrypted archive.
    ASSERT_EQ(server.requests()[0].parts.size(), 1u);
    std::string sent = server.requests()[0].parts[0].content;
    EXPECT_EQ(sent.substr(8, 1), "c");  // method 99
    // The length is given because the text ends in a zero byte, which would otherwise cut it
    // short. The bytes are the vendor mark, the key strength 3 and the real method 8 in
    // little-endian order.
    EXPECT_NE(sent.find(std::string("AE\x03\x08\x00", 5)), std::string::npos);
}

// --- Archives ---

class MiningArchive : public tavro::testing::PositioningTest {
protected:
    void SetUp() override {
        PositioningTest::SetUp();
        platform::fs::createDirectory(documents(), true);
        zip = docPath("site_mining_data_x.zip");
        txt = docPath("site_mining_data_x.txt");
        // Several AES blocks, Korean text, and a tail shorter than one block.
        for (int i = 0; i < 300; ++i) source += "{\"fcName\":\"정문 로비 " + std::to_string(i) + "\"},";
        source += "tail";
        writeText("site_mining_data_x.txt", source);
    }
    std::string zip;
    std::string txt;
    std::string source;
};

TEST_F(MiningArchive, WithoutAPasswordAPlainUnzipReadsIt) {
    ASSERT_TRUE(ArchiveUtil::createZipFileAtPath(zip, txt));
    // The test run of unzip unpacks the entry and compares its checksum, so it covers more than a
    // readable header.
    auto test = run("unzip -tq " + shellQuote(zip));
    EXPECT_EQ(test.status, 0) << test.output;
    auto listing = run("unzip -Z1 " + shellQuote(zip));
    EXPECT_EQ(listing.output, "site_mining_data_x.txt\n");
    auto text = run("unzip -p " + shellQuote(zip));
    EXPECT_EQ(text.output, source);
    auto verbose = run("unzip -Zv " + shellQuote(zip));
    EXPECT_NE(verbose.output.find("deflated"), std::string::npos) << verbose.output;
    EXPECT_NE(verbose.output.find("not encrypted"), std::string::npos) << verbose.output;

    EXPECT_FALSE(ArchiveUtil::createZipFileAtPath("", txt));
    EXPECT_FALSE(ArchiveUtil::createZipFileAtPath(zip, ""));
    // A source file that does not exist makes the call return false, so the caller can tell that
    // there is no new archive to send.
    EXPECT_FALSE(ArchiveUtil::createZipFileAtPath(zip, docPath("missing.txt")));
}

TEST_F(MiningArchive, WithAPasswordItIsAWinZipAes256EntryThat7zOpens) {
    platform::EditionSettings::shared().set(ArchiveUtil::kPasswordSetting, "pass word");
    ASSERT_TRUE(ArchiveUtil::createZipFileAtPath(zip, txt));
    auto bytes = *platform::fs::readFile(zip);
    // Zip numbers are little-endian. These readers don't check bounds, so the size is asserted
    // before they are used.
    auto u16 = [&](size_t at) { return bytes[at] | (bytes[at + 1] << 8); };
    auto u32 = [&](size_t at) { return uint32_t(u16(at)) | (uint32_t(u16(at + 2)) << 16); };
    ASSERT_GT(bytes.size(), 60u);
    EXPECT_EQ(u32(0), 0x04034b50u);
    EXPECT_EQ(u16(6) & 1, 1);      // encrypted
    EXPECT_EQ(u16(8), 99);         // AES
    EXPECT_EQ(u32(14), 0u);        // AE-2: no CRC
    // The sizes stand in the local header itself and are not put off to a descriptor behind the
    // data.
    uint32_t compressed = u32(18);
    EXPECT_EQ(u32(22), source.size());
    size_t nameLength = u16(26);
    // The extra field is 11 bytes: 4 for its id and length, then the 7 bytes of data whose length
    // is checked below.
    EXPECT_EQ(u16(28), 11);
    // The fixed part of the header is 30 bytes and the name follows it. With the 22 letters of
    // this name the extra field starts at 52.
    size_t extra = 30 + nameLength;
    EXPECT_EQ(u16(extra), 0x9901);
    EXPECT_EQ(u16(extra + 2), 7);
    // Version 2 goes with the checksum of zero above: in that variant the MAC alone vouches for
    // the content.
    EXPECT_EQ(u16(extra + 4), 2);
    EXPECT_EQ(bytes[extra + 6], 'A');
    EXPECT_EQ(bytes[extra + 7], 'E');
    EXPECT_EQ(bytes[extra + 8], 3);
    // The header's method says AES, so the real compression method, 8 for deflate, has to be kept
    // here for the reader.
    EXPECT_EQ(u16(extra + 9), 8);
    // Salt, verifier, the encrypted deflate stream and the MAC make the compressed size.
    auto deflated = ArchiveUtil::rawDeflate(platform::bytesOf(source));
    ASSERT_TRUE(deflated);
    // The cipher works as a stream without padding, so the encrypted part is exactly as long as
    // the deflated one and the overhead is always 28 bytes.
    EXPECT_EQ(compressed, 16 + 2 + deflated->size() + 10);

    auto good = run("7z t -p" + shellQuote("pass word") + " " + shellQuote(zip));
    EXPECT_EQ(good.status, 0) << good.output;
    EXPECT_NE(good.output.find("Everything is Ok"), std::string::npos) << good.output;
    auto listing = run("7z l -slt -p" + shellQuote("pass word") + " " + shellQuote(zip));
    EXPECT_NE(listing.output.find("AES-256"), std::string::npos) << listing.output;
    // A reader with the wrong password has to fail, which shows that the password really takes
    // part in the encryption.
    auto wrong = run("7z t -pwrong " + shellQuote(zip));
    EXPECT_NE(wrong.status, 0) << wrong.output;
    auto text = run("7z x -so -p" + shellQuote("pass word") + " " + shellQuote(zip));
    EXPECT_EQ(text.status, 0);
    EXPECT_EQ(text.output, source);
}

TEST_F(MiningArchive, KnownAnswerOfTheAesLayer) {
    // Fixed salt and password: the layout is salt, verifier, cipher, MAC.
    platform::Bytes salt(16, 0x11);
    auto entry = ArchiveUtil::winZipAesEncrypt("pw", platform::bytesOf("abc"), salt);
    ASSERT_TRUE(entry);
    // Three bytes of input stay three bytes: 16 + 2 + 3 + 10 = 31.
    ASSERT_EQ(entry->size(), 16u + 2 + 3 + 10);
    EXPECT_EQ(platform::Bytes(entry->begin(), entry->begin() + 16), salt);
    // One derivation of 66 bytes supplies everything: 32 for the cipher key, 32 for the MAC key
    // and the last 2 as the verifier, which lets a reader reject most wrong passwords early.
    platform::Bytes keys = platform::crypto::pbkdf2Sha1(platform::bytesOf("pw"), salt, 1000, 66);
    EXPECT_EQ(platform::Bytes(entry->begin() + 16, entry->begin() + 18), platform::Bytes(keys.begin() + 64, keys.end()));
    // The counter starts at 1 and has its low byte first. Common counter modes put the low byte
    // last, so a library's ready-made mode would give a different stream.
    platform::Bytes counter(16, 0);
    counter[0] = 1;
    auto stream = platform::crypto::aesEcbEncryptBlocks(platform::Bytes(keys.begin(), keys.begin() + 32), counter);
    ASSERT_TRUE(stream);
    platform::Bytes cipher(entry->begin() + 18, entry->begin() + 21);
    // Encrypting the counter block gives the key stream, and XOR with it brings the text back. One
    // block of 16 bytes is enough for three.
    for (size_t i = 0; i < 3; ++i) EXPECT_EQ(cipher[i] ^ (*stream)[i], "abc"[i]);
    // The MAC is taken over the encrypted bytes and not the plain ones, and only the first 10 of
    // its 20 bytes are stored.
    auto mac = platform::crypto::hmacSha1(platform::Bytes(keys.begin() + 32, keys.begin() + 64), cipher);
    EXPECT_EQ(platform::Bytes(entry->begin() + 21, entry->end()), platform::Bytes(mac.begin(), mac.begin() + 10));
    EXPECT_FALSE(ArchiveUtil::winZipAesEncrypt("pw", {}, platform::Bytes(8, 0)));
}

}  // namespace
