/*
 * Drives the connection, upload, floor-image and file workers against local test servers and
 * checks which callback fires, what lands in the documents folder and what the user defaults hold.
 * A test registers an answer under a path, builds a worker for that URL and hands it to run(),
 * which attaches the recorder, starts the exchange and pumps the main loop until a callback has
 * been counted. The assertions then read the recorder, the folder and the stored bookmark and
 * date. Callbacks may arrive on other threads, so the recorder locks its lists and has to outlive
 * the exchange. Hooks, caps and the HTTP session are set before the worker they concern is
 * started.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <condition_variable>
#include <limits>
#include <mutex>

#include "platform/foundation/ApplicationHome.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/Http.h"
#include "platform/foundation/Settings.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/testing/TestServer.h"
#include "platform/testing/TlsTestCa.h"
#include "platform/ui/Image.h"
#include "platform/ui/ImageCodec.h"
#include "positioning/ServerSync/ServerConnectionWorker.h"
#include "positioning/tests/PositioningServer.h"
#include "positioning/tests/PositioningTestFixture.h"
#include "positioning/tests/TestImages.h"

using namespace tavro;
using platform::Bytes;
using platform::Json;

namespace {

// What the callbacks of the workers saw (they run on other threads).
struct Recorder {
    // Guards both lists. Tests that index a list directly do so after its count has shown the
    // expected entry, or take this lock themselves.
    std::mutex mutex;
    std::vector<std::pair<Answer, Text>> parses;
    std::vector<std::pair<int64_t, Text>> errors;

    // The returned callback keeps a bare pointer to this recorder, so the recorder must stay alive
    // until the worker has delivered or has been stopped.
    ParseCallback parse() {
        return [this](const Answer& answer, const Text& uid) {
            std::lock_guard lock(mutex);
            parses.emplace_back(answer, uid);
        };
    }
    ErrorHandler error() {
        return [this](int64_t type, const Text& uid) {
            std::lock_guard lock(mutex);
            errors.emplace_back(type, uid);
        };
    }
    // Takes the lock because the pumping thread polls the count while a callback may be appending
    // to the same vector.
    size_t parseCount() {
        std::lock_guard lock(mutex);
        return parses.size();
    }
    size_t errorCount() {
        std::lock_guard lock(mutex);
        return errors.size();
    }
};

Bytes bytesOf(const std::string& text) { return Bytes(text.begin(), text.end()); }

using tavro::testing::rgbJpeg;
using tavro::testing::rgbPng;

class ServerWorker : public tavro::testing::PositioningTest {
protected:
    void TearDown() override {
        // The failure hook is set through a static call and would go on affecting writes in later
        // tests. Clearing it here also covers a test that an ASSERT ended early.
        platform::fs::setWriteFailureForTesting(nullptr);
        platform::HttpSession::resetForTesting();
        PositioningTest::TearDown();
    }
    std::string documents() { return platform::ApplicationHome::documentsPath(); }
    std::optional<Bytes> document(const std::string& name) { return platform::fs::readFile(documents() + "/" + name); }

    // Starts the worker and pumps until its callback came (or the time is up): a callback
    // still under way when the test ends would write into a recorder that is gone.
    void run(const std::shared_ptr<ServerConnectionWorker>& worker) {
        // Remembering the start value lets one test call run() several times with the same
        // recorder: with two callbacks seen before, the wait ends at the third.
        size_t before = recorder.parseCount() + recorder.errorCount();
        worker->setParseCallback(recorder.parse());
        worker->setErrorHandler(recorder.error());
        worker->startConnection();
        // Either kind of callback ends the wait. The two counts are locked one after the other,
        // which is harmless since both lists only grow. A time-out is not reported here; the
        // caller's assertion on the counts shows it.
        main().runUntil([&] { return recorder.parseCount() + recorder.errorCount() > before; }, 60);
    }

    // Declared before the server, so it is destroyed after it.
    Recorder recorder;
    tavro::testing::PositioningServer<> server;
};

TEST_F(ServerWorker, EnvelopePassesOnlyTheTextSuccess) {
    // An answer passes when its top level is an object whose "result" is exactly the text
    // "success". The number 1, another letter case, a missing key, an array and a bare string are
    // refused; extra members do no harm.
    struct Case {
        const char* body;
        bool passes;
    } cases[] = {
        {R"({"result":"success"})", true},
        {R"({"code":0,"result":"success","data":[]})", true},
        {R"({"result":1})", false},
        {R"({"result":"Success"})", false},
        {R"({"data":{}})", false},
        {R"(["success"])", false},
        {R"("success")", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ServerConnectionWorker::parseCommonResponseData(Util::JSONSerializationFromData(bytesOf(c.body)),
                                                                  std::string("ABC")),
                  c.passes)
            << c.body;
    }
    // A body that could not be decoded arrives as an empty answer and is refused as well, here
    // without a site UUID.
    EXPECT_FALSE(ServerConnectionWorker::parseCommonResponseData(std::nullopt, std::nullopt));
}

TEST_F(ServerWorker, SiteDataIsSavedByteExactThenParsedWhileDateAnswersAreNot) {
    // The spaces around the colon and the line break would be lost if the decoded value were
    // written out again, so the comparison below holds only for the raw body. The three escaped
    // bytes are one character in UTF-8, which checks that text beyond ASCII survives both saving
    // and decoding.
    const std::string route = "{\"result\" : \"success\",\n \"data\":{\"node\":[],\"edge\":[]}, \"x\":\"\xED\x95\x9C\"}";
    server.answer("/beacon/node/ABC", route);
    run(ServerConnectionWorker::create(PresenceConfig::REQUEST_TYPE_LOAD_NODE(), server.url("/beacon/node/ABC"),
                                       "GET", std::nullopt, std::string("ABC")));
    ASSERT_EQ(recorder.parseCount(), 1u);
    EXPECT_EQ(document("ABC_route_info.txt"), bytesOf(route));
    EXPECT_EQ(recorder.parses[0].second, std::optional<std::string>("ABC"));
    EXPECT_EQ((*recorder.parses[0].first)["x"], "\xED\x95\x9C");

    // A date check and an upload answer are parsed, never saved.
    server.answer("/sync/info/ABC/NODE", R"({"result":"success","data":{"modDate":"150"}})");
    server.answer("/log/in", R"({"result":"success"})");
    run(ServerConnectionWorker::create(PresenceConfig::REQUEST_TYPE_IS_SERVER_UPDATED_NODE(),
                                       server.url("/sync/info/ABC/NODE"), "GET", std::nullopt, std::string("ABC")));
    run(ServerConnectionWorker::createUpload(PresenceConfig::REQUEST_TYPE_SEND_INOUT(), server.url("/log/in"), "POST",
                                             Json{{"UUID", "ABC"}}, std::nullopt));
    main().runUntil([&] { return recorder.parseCount() == 3; }, 60);
    EXPECT_EQ(recorder.parseCount(), 3u);
    // The listing must equal this single name, so it also shows that the two later exchanges wrote
    // nothing and that no temporary file stayed behind.
    EXPECT_EQ(platform::fs::listDirectory(documents()), std::vector<std::string>{"ABC_route_info.txt"});
}

TEST_F(ServerWorker, PostsCompactJsonAndAnEmptyBodyWhenTheValueCannotBeWritten) {
    server.answer("/log", R"({"result":"success"})");
    run(ServerConnectionWorker::createUpload(PresenceConfig::REQUEST_TYPE_SEND_INOUT(), server.url("/log"), "POST",
                                             Json{{"UUID", "ABC"}, {"url", "a/b"}, {"n", 1}}, std::nullopt));
    // JSON has no way to write NaN, and the bytes FF FE in the next upload are not valid UTF-8.
    // Neither value can be serialised, yet the request is still sent, with an empty body.
    run(ServerConnectionWorker::createUpload(PresenceConfig::REQUEST_TYPE_SEND_LOCATION(), server.url("/log"), "POST",
                                             Json{{"lat", std::numeric_limits<double>::quiet_NaN()}}, std::nullopt));
    run(ServerConnectionWorker::createUpload(PresenceConfig::REQUEST_TYPE_SEND_LOCATION(), server.url("/log"), "POST",
                                             Json{{"name", std::string("\xFF\xFE")}}, std::nullopt));
    main().runUntil([&] { return server.count("/log") == 3; }, 60);
    auto seen = server.requests();
    ASSERT_EQ(seen.size(), 3u);
    EXPECT_EQ(seen[0].method, "POST");
    // The members keep the order in which they were given, since sorting would put "n" before
    // "url". The slash goes out escaped, so a/b is sent as a\/b.
    EXPECT_EQ(seen[0].body, R"({"UUID":"ABC","url":"a\/b","n":1})");
    EXPECT_EQ(seen[0].headers.find("Content-Type")->second, "application/json");
    EXPECT_EQ(seen[0].headers.find("Accept")->second, "application/json");
    EXPECT_EQ(seen[1].body, "");
    EXPECT_EQ(seen[2].body, "");
}

TEST_F(ServerWorker, FailuresCallTheErrorHandlerAndKeepTheSavedAnswer) {
    // Saved before any exchange, so that each of the three failures below has an earlier answer it
    // could damage.
    const Bytes earlier = bytesOf(R"({"result":"success","data":{"node":[{"nodeID":1}]}})");
    ASSERT_TRUE(platform::fs::writeFileAtomic(documents() + "/ABC_route_info.txt", earlier));
    server.answer("/bad", R"({"result":"fail","data":{}})");
    server.answer("/html", "<html>502</html>", "text/html");
    // A port nothing listens on: connection refused.
    const std::string closed = tavro::testing::closedPortUrl();
    // Three ways to fail: a well-formed envelope that reports "fail", a body that is not JSON, and
    // a connection that is refused. Each must reach the error handler with the request type and
    // the site UUID.
    for (const std::string& url : {server.url("/bad"), server.url("/html"), closed}) {
        // A fresh recorder per URL makes the expected counts the same in each pass. The ASSERT on
        // the error count makes sure its callback has come before it goes out of scope.
        Recorder r;
        auto worker = ServerConnectionWorker::create(PresenceConfig::REQUEST_TYPE_LOAD_NODE(), url, "GET", std::nullopt,
                                                     std::string("ABC"));
        worker->setParseCallback(r.parse());
        worker->setErrorHandler(r.error());
        worker->startConnection();
        ASSERT_TRUE(main().runUntil([&] { return r.errorCount() == 1; }, 60)) << url;
        // The condition is never true, so this pumps for the full tenth of a second and gives a
        // late parse callback the chance to show up.
        main().runUntil([] { return false; }, 0.1);
        EXPECT_EQ(r.parseCount(), 0u) << url;
        EXPECT_EQ(r.errors[0].first, PresenceConfig::REQUEST_TYPE_LOAD_NODE());
        EXPECT_EQ(r.errors[0].second, std::optional<std::string>("ABC"));
        EXPECT_EQ(document("ABC_route_info.txt"), earlier) << url;
    }
}

TEST_F(ServerWorker, AWriteThatFailsHalfWayKeepsTheEarlierFileAndLeavesNoTemporaryFile) {
    const Bytes earlier = bytesOf(R"({"result":"success","data":[{"uuid":"old"}]})");
    ASSERT_TRUE(platform::fs::writeFileAtomic(documents() + "/ABC_presence_beacon_info.txt", earlier));
    // Set after the earlier file is written, or that write would fail too. The text is looked for
    // anywhere in the path, so a name with something after "_info.txt" matches as well.
    platform::fs::setWriteFailureForTesting([](const std::string& path) { return path.find("_info.txt") != std::string::npos; });
    // Longer than the saved answer and different from it, so a partly overwritten file could not
    // pass for the earlier one.
    server.answer("/pre/ABC", R"({"result":"success","data":[{"uuid":"new-and-much-longer-than-before"}]})");
    run(ServerConnectionWorker::create(PresenceConfig::REQUEST_TYPE_LOAD_PRESENCE_BEACON(), server.url("/pre/ABC"),
                                       "GET", std::nullopt, std::string("ABC")));
    // The downloaded answer is still parsed.
    ASSERT_EQ(recorder.parseCount(), 1u);
    EXPECT_EQ(document("ABC_presence_beacon_info.txt"), earlier);
    EXPECT_EQ(platform::fs::listDirectory(documents()), std::vector<std::string>{"ABC_presence_beacon_info.txt"});
}

TEST_F(ServerWorker, ASiteUuidThatCannotNameAFileIsParsedButNotSaved) {
    server.answer("/node", R"({"result":"success"})");
    // Put in front of the file name, this UUID would lead out of the documents folder. The answer
    // itself is good and so still reaches the parser; just the saving is left out.
    run(ServerConnectionWorker::create(PresenceConfig::REQUEST_TYPE_LOAD_NODE(), server.url("/node"), "GET",
                                       std::nullopt, std::string("../x")));
    EXPECT_EQ(recorder.parseCount(), 1u);
    EXPECT_TRUE(platform::fs::listDirectory(documents()).empty());
}

class FloorImage : public ServerWorker {
protected:
    // Every image worker here is for site ABC and floor 3; path and date are what the tests vary.
    // The file name helper returns an optional, and dereferencing it is valid because "ABC" can
    // name a file.
    std::shared_ptr<ServerConnectionWorker> imageWorker(const std::string& path, const std::string& date) {
        return ServerConnectionWorker::createFloorImage(
            PresenceConfig::REQUEST_TYPE_LOAD_MAP_IMAGE(), server.url(path), "GET", *floorImageFileName("ABC", 3),
            std::string("ABC"), Util::createKeyStrForMapFile("ABC", 3), Util::createKeyStrForMapFileModDate("ABC", 3),
            date);
    }
    // The key is spelled out instead of being built with Util, so a changed key format shows up as
    // a failure. The date key below differs in shape: no underscore stands between the site and
    // "floor".
    std::optional<std::string> bookmarkedPath() {
        auto data = platform::UserDefaults::standard().data("ABC_floor_image3");
        return data ? Util::getPathFromBookmark(*data) : std::nullopt;
    }
    std::optional<Json> storedDate() { return platform::UserDefaults::standard().object("ABCfloor_image_mod_date3"); }
};

TEST_F(FloorImage, PngAndJpegAnswersAreStoredAsPngWithBookmarkAndDate) {
    const Bytes png = rgbPng(4, 3);
    server.answer("/img.png", std::string(png.begin(), png.end()), "image/png");
    run(imageWorker("/img.png", "100"));
    ASSERT_EQ(recorder.parseCount(), 1u);
    EXPECT_FALSE(recorder.parses[0].first);  // an image body decodes to no JSON
    const std::string path = documents() + "/ABC_floor_image3.png";
    // A PNG is stored byte for byte, without being decoded and encoded again.
    EXPECT_EQ(platform::fs::readFile(path), png);
    EXPECT_EQ(bookmarkedPath(), path);
    EXPECT_EQ(storedDate(), Json("100"));

    const Bytes jpeg = rgbJpeg(16, 8);
    server.answer("/img.jpg", std::string(jpeg.begin(), jpeg.end()), "image/jpeg");
    run(imageWorker("/img.jpg", "200"));
    main().runUntil([&] { return recorder.parseCount() == 2; }, 60);
    auto stored = platform::fs::readFile(path);
    ASSERT_TRUE(stored);
    // Reading a PNG size from the stored bytes proves that the JPEG was converted, and 16 by 8
    // proves that it is the new picture and not the earlier 4 by 3 one. The path stays the same,
    // so the new image replaces the old.
    auto size = platform::Image::pngPixelSize(*stored);
    ASSERT_TRUE(size) << "not a well-formed PNG";
    EXPECT_EQ(size->width, 16);
    EXPECT_EQ(size->height, 8);
    EXPECT_EQ(bookmarkedPath(), path);
    EXPECT_EQ(storedDate(), Json("200"));
}

TEST_F(FloorImage, AnErrorPageKeepsTheOldImageBookmarkAndDateAndParsesOnce) {
    const Bytes png = rgbPng(2, 2);
    server.answer("/img.png", std::string(png.begin(), png.end()), "image/png");
    run(imageWorker("/img.png", "100"));
    ASSERT_EQ(recorder.parseCount(), 1u);

    // An HTML page, a JPEG start followed by junk, and a PNG that lacks its last five bytes. A PNG
    // ends in a 12-byte IEND chunk, so the cut takes its checksum and one letter of its type while
    // the header stays intact; looking at the signature or the size would not be enough to refuse
    // it.
    for (const auto& bad : {std::string("<html><body>500</body></html>"), std::string("\xFF\xD8\xFF\xE0 broken jpeg"),
                            std::string(png.begin(), png.end() - 5)}) {
        Recorder r;
        server.answer("/error", bad, "text/html");
        auto worker = imageWorker("/error", "200");
        worker->setParseCallback(r.parse());
        worker->startConnection();
        ASSERT_TRUE(main().runUntil([&] { return r.parseCount() == 1; }, 60));
        main().runUntil([] { return false; }, 0.1);
        EXPECT_EQ(r.parseCount(), 1u);
        EXPECT_EQ(platform::fs::readFile(documents() + "/ABC_floor_image3.png"), png);
        EXPECT_EQ(bookmarkedPath(), documents() + "/ABC_floor_image3.png");
        // The worker was given date 200, but 100 stays stored. The date thus keeps describing the
        // image that is really on disk.
        EXPECT_EQ(storedDate(), Json("100"));
    }
}

TEST_F(FloorImage, ANameWithAFolderPartIsRefused) {
    EXPECT_FALSE(floorImageFileName("../ABC", 3));
    const Bytes png = rgbPng(2, 2);
    server.answer("/img.png", std::string(png.begin(), png.end()), "image/png");
    // Passes the name directly, without floorImageFileName, to show that the worker itself refuses
    // a folder part. The exchange still ends in one parse, but neither a file nor the bookmark
    // under "k" is written.
    run(ServerConnectionWorker::createFloorImage(PresenceConfig::REQUEST_TYPE_LOAD_MAP_IMAGE(), server.url("/img.png"),
                                                 "GET", std::string("../escape.png"), std::string("ABC"),
                                                 std::string("k"), std::string("d"), std::string("1")));
    EXPECT_EQ(recorder.parseCount(), 1u);
    EXPECT_TRUE(platform::fs::listDirectory(documents()).empty());
    EXPECT_FALSE(platform::fs::fileExists(platform::fs::joinPath(documents(), "../escape.png")));
    EXPECT_FALSE(platform::UserDefaults::standard().data("k"));
}

TEST_F(ServerWorker, AnUnknownCertificateAuthorityFailsUntilItIsInTheCaBundle) {
    const auto& ca = platform::testing::TlsTestCa::shared();
    tavro::testing::PositioningServer<httplib::SSLServer> https(ca.certPath.c_str(), ca.keyPath.c_str());
    https.answer("/sync/info/ABC", R"({"result":"success","data":[]})");
    // The test authority is not yet known to the session, so the TLS handshake fails and the error
    // handler is called although the server has a good answer ready.
    run(ServerConnectionWorker::create(PresenceConfig::REQUEST_TYPE_IS_SERVER_UPDATED_ALL(),
                                       https.url("/sync/info/ABC"), "GET", std::nullopt, std::string("ABC")));
    ASSERT_EQ(recorder.errorCount(), 1u);
    EXPECT_EQ(recorder.parseCount(), 0u);

    // Has to come before the second worker starts. The URL and the answer are unchanged, so the
    // bundle alone accounts for the different outcome.
    platform::HttpSession::setCaBundle(ca.caPath);
    // The fixture's recorder already holds the error of the first attempt; a new one starts from
    // zero.
    Recorder trusted;
    auto worker = ServerConnectionWorker::create(PresenceConfig::REQUEST_TYPE_IS_SERVER_UPDATED_ALL(),
                                                 https.url("/sync/info/ABC"), "GET", std::nullopt, std::string("ABC"));
    worker->setParseCallback(trusted.parse());
    worker->setErrorHandler(trusted.error());
    worker->startConnection();
    ASSERT_TRUE(main().runUntil([&] { return trusted.parseCount() + trusted.errorCount() > 0; }, 60));
    EXPECT_EQ(trusted.parseCount(), 1u);
    EXPECT_EQ(trusted.errorCount(), 0u);
}

TEST_F(ServerWorker, AStoppedWorkerDeliversNothing) {
    server.answer("/node", R"({"result":"success"})");
    auto worker = ServerConnectionWorker::create(PresenceConfig::REQUEST_TYPE_LOAD_NODE(), server.url("/node"), "GET",
                                                 std::nullopt, std::string("ABC"));
    worker->setParseCallback(recorder.parse());
    worker->setErrorHandler(recorder.error());
    worker->startConnection();
    // Stopped right after the start, before the main loop is pumped. run() is of no use here, as
    // it would wait its full 60 seconds for a callback that must not come.
    worker->stopAllServerSync();
    main().runUntil([] { return false; }, 0.5);
    EXPECT_EQ(recorder.parseCount() + recorder.errorCount(), 0u);
    EXPECT_TRUE(platform::fs::listDirectory(documents()).empty());
}

TEST_F(ServerWorker, FileWorkerReadsOrAnswersNo) {
    auto missing = LoadFromFileWorker::create(documents() + "/nothing.txt", std::string("ABC"));
    missing->setParseCallback(recorder.parse());
    // A file that cannot be read makes doWork() return false and queues no parse, which is why the
    // count below reaches two and not three.
    EXPECT_FALSE(missing->doWork());

    // Readable but not JSON: doWork() still returns true, and the parse callback receives an empty
    // answer.
    ASSERT_TRUE(platform::fs::writeFileAtomic(documents() + "/bad.txt", bytesOf("not json {")));
    ASSERT_TRUE(platform::fs::writeFileAtomic(documents() + "/good.txt", bytesOf(R"({"result":"success"})")));
    for (const char* name : {"bad.txt", "good.txt"}) {
        auto worker = LoadFromFileWorker::create(documents() + "/" + name, std::string("ABC"));
        worker->setParseCallback(recorder.parse());
        EXPECT_TRUE(worker->doWork());
    }  // dropped at once: the queued parses still run
    ASSERT_TRUE(main().runUntil([&] { return recorder.parseCount() == 2; }, 60));
    std::lock_guard lock(recorder.mutex);
    int withAnswer = 0;
    for (const auto& [answer, uid] : recorder.parses) {
        // Adds 1 for a decoded answer and 0 for an empty one. The total of 1 is good.txt,
        // whichever of the two parses ran first.
        withAnswer += answer.has_value();
        EXPECT_EQ(uid, std::optional<std::string>("ABC"));
    }
    EXPECT_EQ(withAnswer, 1);
}

TEST_F(ServerWorker, RequestTypeNames) {
    EXPECT_EQ(requestTypeName(3), "REQUEST_TYPE_LOAD_NODE");
    EXPECT_EQ(requestTypeName(40), "REQUEST_TYPE_IS_SERVER_UPDATED_ALL");
    // A number without a name is kept in the text, so a log line still tells which type it was.
    EXPECT_EQ(requestTypeName(99), "[UNKNOWN] 99");
}

TEST_F(ServerWorker, ASiteAnswerOverItsCapTakesTheErrorPathAndIsNotSaved) {
    platform::EditionSettings::shared().set("positioningSiteDataMaxBytes", 64);
    // The body is 158 bytes long: 56 up to the padding, 100 of padding and 2 to close. That is
    // over the cap of 64 and under the later one of 4096.
    const std::string route = R"({"result":"success","data":{"node":[],"edge":[]},"pad":")" + std::string(100, 'x') + "\"}";
    server.answer("/beacon/node/ABC", route);
    run(ServerConnectionWorker::create(PresenceConfig::REQUEST_TYPE_LOAD_NODE(), server.url("/beacon/node/ABC"),
                                       "GET", std::nullopt, std::string("ABC")));
    EXPECT_EQ(recorder.errorCount(), 1u);
    EXPECT_EQ(recorder.parseCount(), 0u);
    EXPECT_TRUE(platform::fs::listDirectory(documents()).empty());

    // The raised cap applies to the next worker at once, and the same answer from the same URL now
    // gets through.
    platform::EditionSettings::shared().set("positioningSiteDataMaxBytes", 4096);
    run(ServerConnectionWorker::create(PresenceConfig::REQUEST_TYPE_LOAD_NODE(), server.url("/beacon/node/ABC"),
                                       "GET", std::nullopt, std::string("ABC")));
    EXPECT_EQ(recorder.parseCount(), 1u);
}

// A byte every 50 ms never lets the idle time-out fire and the answer never ends: only the
// exchange's deadline can end it, whatever the machine's speed.
TEST_F(ServerWorker, AnAnswerThatTricklesOnForeverEndsAtTheExchangeDeadline) {
    platform::EditionSettings::shared().set("positioningExchangeDeadlineSeconds", 1);
    std::mutex m;
    std::condition_variable wake;
    bool stop = false;
    httplib::Server slow;
    slow.Get("/beacon/node/ABC", [&](const httplib::Request&, httplib::Response& res) {
        res.set_chunked_content_provider("application/json", [&](size_t, httplib::DataSink& sink) {
            std::unique_lock lock(m);
            // Waits up to 50 ms for the stop flag. If it is set, returning false ends the answer;
            // otherwise one more space is sent and the library calls the provider again.
            if (wake.wait_for(lock, std::chrono::milliseconds(50), [&] { return stop; })) return false;
            sink.write(" ", 1);
            return true;
        });
    });
    // Declared after the server it runs, so it is destroyed first. The mutex, the condition and
    // the flag are declared before both because the handler refers to them.
    platform::LocalServerLoop loop;
    const int port = platform::testing::startTestServer(slow, loop);
    ASSERT_GT(port, 0);
    run(ServerConnectionWorker::create(PresenceConfig::REQUEST_TYPE_LOAD_NODE(),
                                       "http://127.0.0.1:" + std::to_string(port) + "/beacon/node/ABC", "GET",
                                       std::nullopt, std::string("ABC")));
    EXPECT_EQ(recorder.errorCount(), 1u);
    EXPECT_EQ(recorder.parseCount(), 0u);
    {
        // Setting the flag under the mutex keeps the wake-up from falling between the provider's
        // check and its wait.
        std::lock_guard lock(m);
        stop = true;
    }
    wake.notify_all();
    loop.stop();
}

TEST_F(FloorImage, APictureOverThePixelOrByteCapKeepsTheOldImage) {
    // The cap is inclusive: 10 by 10 gives exactly 100 pixels and is stored, while 11 by 10 gives
    // 110 and 16 by 8 gives 128, and both are refused.
    platform::EditionSettings::shared().set("positioningFloorImageMaxPixels", 100);
    const Bytes small = rgbPng(10, 10);
    server.answer("/img.png", std::string(small.begin(), small.end()), "image/png");
    run(imageWorker("/img.png", "100"));
    const std::string path = documents() + "/ABC_floor_image3.png";
    ASSERT_EQ(platform::fs::readFile(path), small);

    const Bytes widePng = rgbPng(11, 10);
    const Bytes wideJpeg = rgbJpeg(16, 8);
    for (const Bytes* big : {&widePng, &wideJpeg}) {
        server.answer("/big", std::string(big->begin(), big->end()), "image/png");
        run(imageWorker("/big", "200"));
    }
    EXPECT_EQ(recorder.parseCount(), 3u);  // each exchange still ends with its one parse
    EXPECT_EQ(platform::fs::readFile(path), small);
    EXPECT_EQ(storedDate(), Json("100"));
    EXPECT_EQ(encodedPixelCount(widePng), 110u);
    EXPECT_EQ(encodedPixelCount(wideJpeg), 128u);
    EXPECT_FALSE(encodedPixelCount(bytesOf("<html>")));

    // Raised so that 110 pixels are allowed and just the byte cap, one byte below the size of this
    // file, can refuse the picture.
    platform::EditionSettings::shared().set("positioningFloorImageMaxPixels", 1000);
    platform::EditionSettings::shared().set("positioningFloorImageMaxBytes", static_cast<int>(widePng.size()) - 1);
    server.answer("/big", std::string(widePng.begin(), widePng.end()), "image/png");
    run(imageWorker("/big", "300"));
    // Too many bytes end in the error handler, whereas too many pixels ended in a parse. The count
    // of one also shows that the three earlier exchanges reported no error.
    EXPECT_EQ(recorder.errorCount(), 1u);
    EXPECT_EQ(platform::fs::readFile(path), small);
    EXPECT_EQ(storedDate(), Json("100"));
}

}  // namespace
