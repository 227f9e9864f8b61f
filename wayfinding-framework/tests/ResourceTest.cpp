/*
 * Drives the facade's version check, download and switch against a local resource server, and
 * checks the answers told to the delegate, the stored files and the saved version. A check takes
 * one of two branches: a complete new-version answer leads to transfers, stored files and a moved
 * pointer, while other answers lead to loading what is stored. Fixture helpers script the server
 * first, then start a check and pump until the delegate hears of the load. Defaults, Documents,
 * the server and the delegate's event list are shared within a test, so repeated checks clear or
 * count what came before. The last two tests cover the naming rules alone, without fixture or
 * server.
 */
#include <gtest/gtest.h>

#include <atomic>

#include "platform/foundation/UserDefaults.h"
#include "wayfinding-framework/ResourceNames.h"
#include "wayfinding-framework/tests/WayvellTestSupport.h"

namespace wayvell::testing {
namespace {

using platform::Json;

// Two list entries but one image: the entry without "filenm" yields no download. With the two map
// files that makes three transfers, and f1.png on floor -1 with type 1 is stored as m1000101.png.
const char* kNewVersionAnswer =
    R"({"result":0,"uuid_list":[{"uuid":"U1"}],"link":"L","jsonlink":"J","current_version":7,)"
    R"("list":[{"filenm":"f1.png","floor":-1,"type":1},{"floor":2,"type":1}]})";

// Once loaded, this spot is named "A100023", which is how the tests recognise version 7's list;
// version 6's list gives "B100005".
const char* kSpots = R"({"spot_data":[{"id":"A1","major":"100","minor":"23","target_code":"T1","status":"Y"}]})";

class ResourceTest : public WayvellTest {
protected:
    // Sets up all three files the answer leads to. A test that wants a failed transfer removes one
    // of them after this call, since calling it again would put the file back.
    void serveVersion7() {
        server.answer(kNewVersionAnswer);
        server.serve("map_7.lbs", "site seven");
        server.serve("map_7.json", kSpots);
        server.serve("f1.png", "image f1");
    }
    // A check that ends with the resources loaded (both branches end in wayvellDidLoad).
    void checkAndWait(Wayvell& facade, int idx = 50) {
        // The delegate keeps its events from earlier checks in the same test, so the wait looks
        // for one load more than before rather than for any load.
        size_t before = delegate->named("wayvellDidLoad").size();
        facade.checkVersion(idx);
        // An ASSERT in this helper leaves the helper, not the calling test, which goes on with its
        // own expectations.
        ASSERT_TRUE(waitFor([&] { return !facade.httpRequest()->isRunning(); }));
        // The 0.1 s pause before the transfers.
        settle([&] { return delegate->named("wayvellDidLoad").size() > before; });
        // Exactly one more load: a wait that ran out shows up here as none, and a load told twice
        // as two.
        ASSERT_EQ(delegate->named("wayvellDidLoad").size(), before + 1);
    }
};

TEST_F(ResourceTest, FirstCheckAsksWithoutVersionAndWithTheRequestTimeOut) {
    std::vector<platform::HttpRequest> seen;
    platform::HttpSession::setRequestObserver([&](const platform::HttpRequest& r) { seen.push_back(r); });
    server.answer(R"({"result":1})");
    auto facade = makeFacade();
    facade->checkVersion(50);
    // The server records the target before its answer is back, so the target alone would not show
    // that the request has ended.
    ASSERT_TRUE(waitFor([&] { return server.targets().size() == 1 && !facade->httpRequest()->isRunning(); }));
    // With nothing saved, the version goes out as the literal text "(null)", and the parentheses
    // are not percent-encoded.
    EXPECT_EQ(server.targets()[0], "/Wayvell/pages/getversion.jsp?idx=50&version=(null)");
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].url, "http://127.0.0.1:" + std::to_string(server.port()) +
                               "/Wayvell/pages/getversion.jsp?idx=50&version=(null)");
    EXPECT_EQ(seen[0].timeoutSeconds, 30);
    // "result" 1: nothing reaches the delegate and the scan list keeps its one entry.
    pump();
    EXPECT_TRUE(delegate->events().empty());
    EXPECT_EQ(facade->uuidList(), std::vector<std::string>{Wayvell::kNoneUuid});
}

TEST_F(ResourceTest, NewVersionIsDownloadedStoredLoadedAndSaved) {
    serveVersion7();
    writeDoc("map_6.lbs", "old site");
    writeDoc("map_6.json", "{}");
    writeDoc("m1000005.png", "old floor");
    writeDoc("notes.txt", "the patient's notes");
    // Atomic, so that the count holds whichever thread the observer is called on.
    std::atomic<int> versionWrites{0};
    platform::UserDefaults::standard().setWriteObserver([&](const std::string& key, const std::optional<Json>&) {
        if (key == Wayvell::kCurrentVersionKey) ++versionWrites;
    });
    auto facade = makeFacade();
    checkAndWait(*facade);
    // Saved once, as the resources are ready.
    EXPECT_EQ(versionWrites.load(), 1);
    // The observer holds a reference to the local counter, so it is taken out before that counter
    // goes out of scope.
    platform::UserDefaults::standard().setWriteObserver({});

    auto checks = delegate->named("versionDidCheck");
    ASSERT_EQ(checks.size(), 1u);
    EXPECT_EQ(checks[0].value, Json::parse(R"({"isNewVersion":"Y","version":7,"link":"L","jsonlink":"J"})"));
    EXPECT_TRUE(checks[0].onMain);
    EXPECT_EQ(facade->uuidList(), (std::vector<std::string>{Wayvell::kNoneUuid, "U1"}));

    auto targets = server.targets();
    // One version request and three files.
    ASSERT_EQ(targets.size(), 4u);
    // The version request comes first, but the transfers overlap and can reach the server in any
    // order, so the rest is sorted before comparing.
    std::sort(targets.begin() + 1, targets.end());
    EXPECT_EQ(targets[1], "/Wayvell/upload/50/f1.png");
    EXPECT_EQ(targets[2], "/Wayvell/upload/50/map_7.json");
    EXPECT_EQ(targets[3], "/Wayvell/upload/50/map_7.lbs");

    EXPECT_EQ(readResource("map_7.lbs"), "site seven");
    EXPECT_EQ(readResource("map_7.json"), kSpots);
    // The image is stored under a name made from its type and floor, not under the server's
    // "f1.png"; floor -1 gives the ending 101, where floor 1 would give 000.
    EXPECT_EQ(readResource("m1000101.png"), "image f1");
    // The old version's resource files go; other files of the application stay.
    EXPECT_FALSE(platform::fs::fileExists(docs("map_6.lbs")));
    EXPECT_FALSE(platform::fs::fileExists(docs("m1000005.png")));
    EXPECT_EQ(readDoc("notes.txt"), "the patient's notes");

    auto files = delegate->named("fileDidDownload");
    ASSERT_EQ(files.size(), 3u);
    // Three events and a set of three values together prove that each count was told once, without
    // fixing the order in which the events arrive.
    std::set<std::string> counts;
    for (auto& f : files) {
        EXPECT_EQ(f.value["totalCount"], "3");
        counts.insert(f.value["downloadCount"].get<std::string>());
    }
    EXPECT_EQ(counts, (std::set<std::string>{"1", "2", "3"}));
    EXPECT_EQ(delegate->names().back(), "wayvellDidLoad");
    EXPECT_TRUE(delegate->named("wayvellDidLoad")[0].onMain);
    // The saved value keeps the number type of the server's "current_version"; it is not turned
    // into text.
    EXPECT_EQ(platform::UserDefaults::standard().object(Wayvell::kCurrentVersionKey), Json(7));
    ASSERT_EQ(facade->beaconList().size(), 1u);
    EXPECT_EQ(facade->beaconList()[0]["name"], "A100023");
    EXPECT_EQ(facade->downloadCount(), 3);

    // The next check names the saved version.
    server.clearTargets();
    // An answer without version data takes the local branch, so this second check loads what the
    // first one stored.
    server.answer(R"({"result":0})");
    checkAndWait(*facade);
    EXPECT_EQ(server.targets()[0], "/Wayvell/pages/getversion.jsp?idx=50&version=7");
}

// The answer names version 8 and a link, but has neither "jsonlink" nor "list", and so does not
// count as a new version. Its uuid is taken into the scan list all the same.
TEST_F(ResourceTest, AnswerWithoutNewVersionLoadsTheStoredFilesOnMain) {
    platform::UserDefaults::standard().set(Wayvell::kCurrentVersionKey, "7");
    // Only the spot list is stored, without a map_7.lbs; the load is still told to the delegate.
    writeDoc("map_7.json", kSpots);
    server.answer(R"({"result":0,"uuid_list":[{"uuid":"U2"}],"link":"L","current_version":8})");
    auto facade = makeFacade();
    checkAndWait(*facade);

    auto events = delegate->events();
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].name, "versionDidCheck");
    EXPECT_EQ(events[0].value, Json::parse(R"({"isNewVersion":"N"})"));
    EXPECT_EQ(events[1].name, "wayvellDidLoad");
    EXPECT_TRUE(events[0].onMain && events[1].onMain);
    // The version request alone: the local branch fetches no file.
    EXPECT_EQ(server.targets().size(), 1u);
    auto spots = facade->beaconList();
    ASSERT_EQ(spots.size(), 1u);
    EXPECT_EQ(spots[0]["name"], "A100023");
    EXPECT_EQ(spots[0]["status"], "Y");  // other keys pass through
    EXPECT_EQ(facade->uuidList().back(), "U2");
}

TEST_F(ResourceTest, FailedVersionRequestAndUnreadableAnswerTakeTheLocalBranch) {
    // Two ways to fail: an error status whose body is readable JSON, and a good status whose body
    // is not JSON. Both must still end in a load, so that the application has its stored
    // resources.
    for (auto [status, body] : {std::pair{500, std::string("{}")}, std::pair{200, std::string("not json")}}) {
        SCOPED_TRACE(body);
        delegate->clear();
        server.answer(body, status);
        auto facade = makeFacade();
        checkAndWait(*facade);
        EXPECT_EQ(delegate->names(), (std::vector<std::string>{"versionDidCheck", "wayvellDidLoad"}));
        EXPECT_EQ(delegate->named("versionDidCheck")[0].value["isNewVersion"], "N");
    }
}

// Server values that would name files outside Documents or odd URL parts: the answer counts as
// no new version, and nothing is fetched, written or deleted.
TEST_F(ResourceTest, ValuesThatAreNotPlainNamesTakeTheLocalBranch) {
    // The cases take one value at a time: a version with a path in it, a file name with a path or
    // of dots alone, a floor or type that is not a plain number, and last an answer without
    // "current_version".
    const std::vector<std::string> answers = {
        R"({"link":"L","jsonlink":"J","current_version":"../x","list":[]})",
        R"({"link":"L","jsonlink":"J","current_version":"a/b","list":[]})",
        R"({"link":"L","jsonlink":"J","current_version":7,"list":[{"filenm":"a/b","floor":1,"type":1}]})",
        R"({"link":"L","jsonlink":"J","current_version":7,"list":[{"filenm":"..","floor":1,"type":1}]})",
        R"({"link":"L","jsonlink":"J","current_version":7,"list":[{"filenm":"f.png","floor":"1x","type":1}]})",
        R"({"link":"L","jsonlink":"J","current_version":7,"list":[{"filenm":"f.png","floor":1,"type":"1/"}]})",
        R"({"link":"L","jsonlink":"J","list":[]})",
    };
    writeDoc("map_6.lbs", "old site");
    platform::UserDefaults::standard().set(Wayvell::kCurrentVersionKey, 6);
    const std::string outside = platform::fs::joinPath(home, "x");
    for (const auto& answer : answers) {
        SCOPED_TRACE(answer);
        delegate->clear();
        server.clearTargets();
        server.answer(answer);
        auto facade = makeFacade();
        checkAndWait(*facade);
        EXPECT_EQ(delegate->names(), (std::vector<std::string>{"versionDidCheck", "wayvellDidLoad"}));
        // Just the version request. One bad value refuses the whole answer before the first
        // transfer, so not even the well-named files of that version are fetched.
        EXPECT_EQ(server.targets().size(), 1u);
        EXPECT_EQ(readDoc("map_6.lbs"), "old site");
        EXPECT_FALSE(platform::fs::fileExists(outside));
        EXPECT_EQ(platform::UserDefaults::standard().object(Wayvell::kCurrentVersionKey), Json(6));
    }
}

// The characters with a meaning in a query are percent-encoded: space becomes %20, & %26, = %3D
// and + %2B. Unencoded, "&c=d" would reach the server as a second parameter and cut the version
// short at "7 b".
TEST_F(ResourceTest, SavedVersionGoesOutAsOneQueryValue) {
    platform::UserDefaults::standard().set(Wayvell::kCurrentVersionKey, "7 b&c=d+e");
    server.answer(R"({"result":0})");
    auto facade = makeFacade();
    checkAndWait(*facade);
    EXPECT_EQ(server.targets()[0], "/Wayvell/pages/getversion.jsp?idx=50&version=7%20b%26c%3Dd%2Be");
}

// A version is taken whole or not at all: two of the three files arrive, yet neither is kept once
// the third has failed.
TEST_F(ResourceTest, FailedTransferKeepsTheOldVersionAndTheNextCheckRetries) {
    serveVersion7();
    server.remove("map_7.json");
    writeDoc("map_6.lbs", "old site");
    writeDoc("map_6.json", kSpots);
    platform::UserDefaults::standard().set(Wayvell::kCurrentVersionKey, 6);
    auto facade = makeFacade();
    checkAndWait(*facade);

    EXPECT_EQ(delegate->named("fileDidDownload").size(), 3u);  // the failed one counts
    EXPECT_EQ(readDoc("map_6.lbs"), "old site");
    EXPECT_FALSE(platform::fs::fileExists(docs("map_7.lbs")));
    EXPECT_FALSE(platform::fs::fileExists(docs("m1000101.png")));
    // No temporary file of a transfer may stay behind in Documents, whether that transfer
    // succeeded or failed.
    for (const auto& name : platform::fs::listDirectory(platform::ApplicationHome::documentsPath()))
        EXPECT_EQ(name.find("wvdownload"), std::string::npos) << name;
    // The folder the failed version was gathered in is gone too.
    EXPECT_TRUE(platform::fs::listDirectory(WV_CommonUtil::resourceRoot()).empty());
    EXPECT_EQ(platform::UserDefaults::standard().object(Wayvell::kCurrentVersionKey), Json(6));
    EXPECT_EQ(facade->beaconList().size(), 1u);  // the old spot list is loaded

    server.serve("map_7.json", kSpots);
    server.clearTargets();
    delegate->clear();
    checkAndWait(*facade);
    EXPECT_EQ(server.targets()[0], "/Wayvell/pages/getversion.jsp?idx=50&version=6");
    // The version request and all three files: the two that arrived the first time are fetched
    // again, as nothing of the failed attempt was kept.
    EXPECT_EQ(server.targets().size(), 4u);
    EXPECT_EQ(platform::UserDefaults::standard().object(Wayvell::kCurrentVersionKey), Json(7));
    EXPECT_FALSE(platform::fs::fileExists(docs("map_6.lbs")));
}

const char* kSpots6 = R"({"spot_data":[{"id":"B1","major":"100","minor":"5","target_code":"T6"}]})";

// Adds what the switch tests need: a stored version 6 in the old layout, a relaunch that shows
// what is stored, and one check that a version is in use whole.
class VersionSwitchTest : public ResourceTest {
protected:
    // The hook and the write failure are static, so they would outlive the test and act on later
    // ones; a hook may also refer to locals of the test that set it.
    void TearDown() override {
        Wayvell::setSwitchHookForTesting(nullptr);
        platform::fs::setWriteFailureForTesting(nullptr);
        ResourceTest::TearDown();
    }
    // Version 6 stored as an older launch left it, in Documents itself.
    void storeVersion6() {
        // Version folders left by an earlier pass or download would otherwise still be there
        // beside version 6, and be counted by versionFolders().
        platform::fs::removeItem(WV_CommonUtil::resourceRoot());
        writeDoc("map_6.lbs", "site six");
        writeDoc("map_6.json", kSpots6);
        writeDoc("m1000005.png", "floor six");
        platform::UserDefaults::standard().set(Wayvell::kCurrentVersionKey, 6);
    }
    // A new launch whose check finds nothing new: what it loads is what is stored.
    std::shared_ptr<Wayvell> relaunch() {
        server.answer(R"({"result":0})");
        // Cleared so that targets()[0] is this launch's own version request, whose version
        // parameter shows what was saved.
        server.clearTargets();
        delegate->clear();
        auto facade = makeFacade();
        checkAndWait(*facade);
        return facade;
    }
    // Looks at the version from all sides: the facade, the saved default, the loaded spots and the
    // stored files. Each version has a floor image the other lacks, so asking that the other one's
    // is absent reveals a mix of the two.
    void expectVersion(Wayvell& facade, int version) {
        EXPECT_EQ(facade.currentVersion(), Json(version));
        EXPECT_EQ(platform::UserDefaults::standard().object(Wayvell::kCurrentVersionKey), Json(version));
        ASSERT_EQ(facade.beaconList().size(), 1u);
        if (version == 6) {
            EXPECT_EQ(facade.beaconList()[0]["name"], "B100005");
            EXPECT_EQ(readResource("map_6.lbs"), "site six");
            EXPECT_EQ(readResource("m1000005.png"), "floor six");
            EXPECT_FALSE(readResource("m1000101.png"));
        } else {
            EXPECT_EQ(facade.beaconList()[0]["name"], "A100023");
            EXPECT_EQ(readResource("map_7.lbs"), "site seven");
            EXPECT_EQ(readResource("m1000101.png"), "image f1");
            EXPECT_FALSE(readResource("m1000005.png"));
        }
    }
    size_t versionFolders() {
        size_t n = 0;
        // Counts names that begin with "v-": rfind with position 0 can match only at the start,
        // and the comparison adds 1 or 0. Other entries in the root do not count.
        for (const auto& name : platform::fs::listDirectory(WV_CommonUtil::resourceRoot())) n += name.rfind("v-", 0) == 0;
        return n;
    }
};

// A kill after each step of the switch: the next launch loads one version whole, the old one
// until the pointer moved and the new one from then on, and asks the server with that one.
TEST_F(VersionSwitchTest, AKillAfterEachStepLeavesOneWholeVersion) {
    using Step = Wayvell::SwitchStep;
    // The pointer decides: with the new files stored but the pointer not yet written, version 6 is
    // still in use; once it is written, version 7 is.
    for (auto [step, kept] : {std::pair{Step::FilesStored, 6}, {Step::PointerWritten, 7}}) {
        SCOPED_TRACE(static_cast<int>(step));
        storeVersion6();
        serveVersion7();
        std::atomic<bool> stopped{false};
        // Returning true stops the switch at that step, as a kill would. The step is copied by its
        // own capture because C++17 lambdas cannot capture a structured binding directly.
        Wayvell::setSwitchHookForTesting([&, step = step](Step reached) {
            if (reached != step) return false;
            stopped = true;
            return true;
        });
        {
            auto facade = makeFacade();
            facade->checkVersion(50);
            // A stopped switch is not expected to tell of a load, so the test waits for the hook
            // here instead of using checkAndWait().
            ASSERT_TRUE(settle([&] { return stopped.load(); }));
        }
        // Removed before the relaunch, so that the next launch runs unhindered, and before the
        // flag it refers to goes out of scope.
        Wayvell::setSwitchHookForTesting(nullptr);
        auto facade = relaunch();
        EXPECT_EQ(server.targets()[0], "/Wayvell/pages/getversion.jsp?idx=50&version=" + std::to_string(kept));
        expectVersion(*facade, kept);
    }
    // The next complete switch leaves only its own folder, and the files of the oldest launch go.
    serveVersion7();
    delegate->clear();
    storeVersion6();
    auto facade = makeFacade();
    checkAndWait(*facade);
    expectVersion(*facade, 7);
    EXPECT_EQ(versionFolders(), 1u);
    EXPECT_FALSE(platform::fs::fileExists(docs("map_6.lbs")));
}

// The version in use lives in a folder of its own, as a download left it: it stays whole while
// the next version downloads, and in use when that download fails.
TEST_F(VersionSwitchTest, TheVersionInUseStaysWhileTheNextDownloadsAndWhenItFails) {
    platform::fs::removeItem(WV_CommonUtil::resourceRoot());
    // Floor 6 with type 1 is stored as m1000005.png, the same name storeVersion6() uses, so
    // expectVersion() works for both layouts.
    server.answer(R"({"result":0,"link":"L","jsonlink":"J","current_version":6,"list":[{"filenm":"f5.png","floor":6,"type":1}]})");
    server.serve("map_6.lbs", "site six");
    server.serve("map_6.json", kSpots6);
    server.serve("f5.png", "floor six");
    {
        auto first = makeFacade();
        checkAndWait(*first);
        expectVersion(*first, 6);
        ASSERT_EQ(versionFolders(), 1u);
    }
    serveVersion7();
    server.remove("map_7.json");
    // Held before the check starts, so that all three transfers are caught on their way. The
    // server looks the file up after the release, so the missing map_7.json gives its 404 only
    // then.
    server.hold(true);
    delegate->clear();
    auto facade = makeFacade();
    facade->checkVersion(50);
    ASSERT_TRUE(settle([&] { return server.inFlight() == 3; }));
    EXPECT_EQ(readResource("map_6.lbs"), "site six") << "the version in use, while the next one downloads";
    EXPECT_EQ(readResource("m1000005.png"), "floor six");
    server.hold(false);
    ASSERT_TRUE(settle([&] { return !delegate->named("wayvellDidLoad").empty(); }));
    expectVersion(*facade, 6);
    // A new facade reads the stored state afresh, which shows that version 6 survived in storage
    // and not just in the memory of the running facade.
    facade = relaunch();
    expectVersion(*facade, 6);
}

// A kill while the pointer was written leaves its temporary beside it; the next claim of the
// home removes that, and the version the pointer names stays in use.
TEST_F(VersionSwitchTest, AnUnfinishedPointerWriteIsRemovedWhenTheHomeIsClaimed) {
    storeVersion6();
    serveVersion7();
    {
        auto first = makeFacade();
        checkAndWait(*first);
        expectVersion(*first, 7);
    }
    const std::string unfinished = WV_CommonUtil::resourcePointerPath() + ".tmp-999999-0";
    // The text is a readable pointer to version 8, so taking up the temporary by mistake would
    // show as a wrong version.
    const std::string text = R"({"folder":"v-1","version":8})";
    ASSERT_TRUE(platform::fs::writeFile(unfinished, platform::Bytes(text.begin(), text.end())));
    // The claim is given up first so that the next claim() runs in full, with its clean-up;
    // std::nullopt from it means success.
    platform::ApplicationHome::releaseClaimForTesting();
    ASSERT_EQ(platform::ApplicationHome::claim(), std::nullopt);
    platform::ApplicationHome::releaseClaimForTesting();
    EXPECT_FALSE(platform::fs::fileExists(unfinished));
    auto facade = relaunch();
    expectVersion(*facade, 7);
}

// A damaged pointer that names no version folder of its own (the resource root itself, its
// parent, a path) is no pointer: the launch loads the version stored in Documents.
TEST_F(VersionSwitchTest, APointerNamingNoVersionFolderIsIgnored) {
    storeVersion6();
    const std::string root = WV_CommonUtil::resourceRoot();
    // With a real v-1 in place, "v-1/" and "v-1/.." lead to folders that exist, so they are
    // refused for how they are written and not because nothing is there.
    ASSERT_TRUE(platform::fs::createDirectory(platform::fs::joinPath(root, "v-1"), true));
    auto writePointer = [](const std::string& text) {
        return platform::fs::writeFile(WV_CommonUtil::resourcePointerPath(), platform::Bytes(text.begin(), text.end()));
    };
    for (const char* folder : {".", "..", "", "v-1/..", "../Wayvell", "v-1/", "..\\v-1"}) {
        SCOPED_TRACE(folder);
        ASSERT_TRUE(writePointer(Json{{"folder", folder}, {"version", 2}}.dump()));
        EXPECT_FALSE(WV_CommonUtil::readResourcePointer());
        // Without a usable pointer the resource folder falls back to Documents, where version 6
        // lies.
        EXPECT_EQ(WV_CommonUtil::resourceFolder(), platform::ApplicationHome::documentsPath());
    }
    // The counterpart: the same folder under its plain name is accepted, so the refusals above
    // come from the names and not from the rest of the pointer's text.
    ASSERT_TRUE(writePointer(R"({"folder":"v-1","version":2})"));
    auto pointer = WV_CommonUtil::readResourcePointer();
    ASSERT_TRUE(pointer);
    EXPECT_EQ(pointer->folder, "v-1");

    // The fuzzer's finding, through a launch.
    ASSERT_TRUE(writePointer(R"({"folder":".","version":2})"));
    auto facade = relaunch();
    expectVersion(*facade, 6);
}

TEST_F(VersionSwitchTest, APointerThatCannotBeWrittenKeepsTheStoredVersion) {
    storeVersion6();
    serveVersion7();
    // Only writes to the pointer fail. The downloads and the storing of files go through, so the
    // switch breaks at its deciding step.
    platform::fs::setWriteFailureForTesting(
        [](const std::string& path) { return path == WV_CommonUtil::resourcePointerPath(); });
    auto facade = makeFacade();
    checkAndWait(*facade);
    expectVersion(*facade, 6);
    // The new version's folder was complete but nothing points to it, so it is removed again.
    EXPECT_EQ(versionFolders(), 0u);
    platform::fs::setWriteFailureForTesting(nullptr);
    facade = relaunch();
    expectVersion(*facade, 6);
}

// Versions beyond the file count or total size settings are refused before or while they
// download; the stored version stays and nothing of the refused one is left.
TEST_F(VersionSwitchTest, AVersionOverItsFileCountOrTotalSizeIsRefused) {
    // Version 7 breaks both limits: it has 3 files against 2, and 10 + 86 + 8 = 104 bytes against
    // 40, of which the spot list alone takes 86.
    for (auto [key, value] : {std::pair{"wayvellResourceMaxFiles", 2}, {"wayvellResourceMaxTotalBytes", 40}}) {
        SCOPED_TRACE(key);
        platform::EditionSettings::shared().set(key, value);
        storeVersion6();
        serveVersion7();
        server.clearTargets();
        delegate->clear();
        auto facade = makeFacade();
        checkAndWait(*facade);
        expectVersion(*facade, 6);
        EXPECT_EQ(versionFolders(), 0u);
        // The reset also drops the host and port of the test server, so both are set again for the
        // next pass.
        platform::EditionSettings::shared().resetForTesting();
        platform::EditionSettings::shared().set("wayvellResourceHost", "127.0.0.1");
        platform::EditionSettings::shared().set("wayvellResourcePort", server.port());
    }
}

TEST_F(VersionSwitchTest, AtMostThreeFilesDownloadAtOnce) {
    std::string list;
    // Eight images and the two map files make ten transfers, well over the limit of three. Each
    // entry but the first brings its own leading comma.
    for (int floor = 1; floor <= 8; ++floor) {
        list += std::string(floor > 1 ? "," : "") + R"({"filenm":"f)" + std::to_string(floor) + R"(.png","floor":)" +
                std::to_string(floor) + R"(,"type":1})";
        server.serve("f" + std::to_string(floor) + ".png", "floor " + std::to_string(floor));
    }
    server.answer(R"({"result":0,"link":"L","jsonlink":"J","current_version":7,"list":[)" + list + "]}");
    server.serve("map_7.lbs", "site seven");
    server.serve("map_7.json", kSpots);
    // Held requests stay in flight, so the number on their way climbs to the limit and stops
    // there, where quick answers might hide an overlap.
    server.hold(true);
    auto facade = makeFacade();
    facade->checkVersion(50);
    ASSERT_TRUE(settle([&] { return server.inFlight() == 3; }));
    main().runUntil([] { return false; }, 0.3);  // a while for a fourth to show
    EXPECT_EQ(server.maxInFlight(), 3);
    server.hold(false);
    ASSERT_TRUE(settle([&] { return !delegate->named("wayvellDidLoad").empty(); }));
    // The highest count is still three after the other seven files came through, so a finished
    // transfer lets in one more and no burst.
    EXPECT_EQ(server.maxInFlight(), 3);
    EXPECT_EQ(delegate->named("fileDidDownload").size(), 10u);
    EXPECT_EQ(readResource("m1000007.png"), "floor 8");
}

// A facade has one download on its way: a later check's download, and the facade's end, end the
// one before (its transfers cancelled, nothing more told of it, its folder removed), so that
// checks one after another against a server that serves its files slowly leave one download's
// three transfers, and the last check's download is the version switched to.
TEST_F(VersionSwitchTest, ChecksOneAfterAnotherLeaveOneDownloadOnItsWay) {
    struct Case {
        const char* name;
        bool newFacade;  // as each start of the arrival detection makes one
    };
    for (const Case& c : {Case{"a new facade for each check", true}, Case{"one facade checking again", false}}) {
        SCOPED_TRACE(c.name);
        server.clearTargets();
        server.answer(kNewVersionAnswer);
        // The files do not end while this is on, so no download can finish before the next check
        // replaces it.
        server.trickle(true);
        std::shared_ptr<Wayvell> facade;
        for (size_t check = 1; check <= 3; ++check) {
            // Assigning the new facade releases the previous one, which ends that one's download;
            // in the other case the second check on the same facade has to do this.
            if (c.newFacade || !facade) facade = makeFacade();
            facade->checkVersion(50);
            // Waits for 3, 6, then 9 file requests, so each check meets a predecessor whose
            // transfers have really reached the server.
            ASSERT_TRUE(settle([&] { return server.fileRequests() == 3 * check; })) << server.fileRequests();
        }
        // Nine transfers were started and six cancelled. The server learns that a client is gone
        // when it next writes to it, so the count takes a moment to fall to three.
        ASSERT_TRUE(waitFor([&] { return server.streaming() == 3; })) << server.streaming();
        main().runUntil([] { return false; }, 0.3);  // a while for a transfer that should not be there
        EXPECT_EQ(server.streaming(), 3);
        EXPECT_EQ(server.fileRequests(), 9u);

        server.trickle(false);
        ASSERT_TRUE(settle([&] { return !delegate->named("wayvellDidLoad").empty(); }));
        // The event list was not cleared between the checks, so one load and three file events
        // prove that the two ended downloads told the delegate nothing.
        EXPECT_EQ(delegate->named("wayvellDidLoad").size(), 1u);
        EXPECT_EQ(delegate->named("fileDidDownload").size(), 3u);
        EXPECT_EQ(platform::UserDefaults::standard().object(Wayvell::kCurrentVersionKey), Json(7));
        // Waited for, as the folders of the ended downloads may still be on their way out when the
        // load is told.
        ASSERT_TRUE(waitFor([&] { return versionFolders() == 1; })) << versionFolders();
        // The facade goes before the fixture is taken down and set up by hand for the second case,
        // so that it does not live on across the two.
        facade.reset();
        TearDown();
        SetUp();
        delegate->clear();
    }
}

TEST_F(ResourceTest, DelegateWithOnlyTheRequiredMethodsAndAGoneDelegate) {
    // Leaves out versionDidCheck and fileDidDownload, so a whole download has to get by with the
    // defaults the interface gives them.
    struct Minimal : WayvellDelegate {
        int loads = 0;
        void wayvellDidLoad(const std::shared_ptr<void>&) override { ++loads; }
        void wayvellDidUnload(const std::shared_ptr<void>&) override {}
    };
    serveVersion7();
    auto minimal = std::make_shared<Minimal>();
    auto facade = Wayvell::init();
    facade->setDelegate(minimal);
    facade->checkVersion(50);
    settle([&] { return minimal->loads > 0; });
    EXPECT_EQ(minimal->loads, 1);
    EXPECT_EQ(platform::UserDefaults::standard().object(Wayvell::kCurrentVersionKey), Json(7));

    // A delegate that went away hears nothing, and nothing fails.
    minimal.reset();
    server.answer(R"({"result":0})");
    facade->checkVersion(50);
    // The fifth request is the second check's: the first made one version request and three file
    // requests.
    ASSERT_TRUE(waitFor([&] { return server.targets().size() >= 5 && !facade->httpRequest()->isRunning(); }));
    pump();
}

TEST_F(ResourceTest, EndedFacadeGetsNoAnswer) {
    server.answer(R"({"result":0})");
    auto facade = makeFacade();
    facade->checkVersion(50);
    // A handle of its own keeps the request object alive past the facade, so that its state can
    // still be asked.
    auto request = facade->httpRequest();
    facade.reset();
    // Asked without pumping: the request has to be ended by the time the facade is gone, not some
    // time later.
    EXPECT_FALSE(request->isRunning());
    main().runUntil([] { return false; }, 0.3);  // a while for a stray answer
    EXPECT_TRUE(delegate->events().empty());
}

// Floors above ground count from zero, so 3 gives 002, and floor 0 shares 000 with floor 1. Floors
// below ground get a leading 1, so -2 gives 102. A floor given as text counts like a number.
TEST(ResourceNames, FloorImageNamesAndTheDownloadList) {
    struct Case {
        Json floor;
        const char* target;
    } cases[] = {{1, "m1000000.png"},  {3, "m1000002.png"},  {-1, "m1000101.png"}, {-2, "m1000102.png"},
                 {0, "m1000000.png"},  {"-3", "m1000103.png"}, {nullptr, nullptr}};
    for (const auto& c : cases) {
        // The last row has no target and ends the loop; it is not a case of its own.
        if (!c.target) break;
        Json list = Json::array({{{"filenm", "f.png"}, {"floor", c.floor}, {"type", 1}}});
        auto records = downloadRecords(7, list);
        ASSERT_TRUE(records);
        ASSERT_EQ(records->size(), 3u);
        // The two map files come first in the list, so the image is the third record.
        EXPECT_EQ((*records)[2].targetFilenm, c.target) << c.floor.dump();
    }
    // The first entry has no file name and is left out. The second has no floor, which gives 000,
    // and its type "2" shows in the name as m2.
    Json list = Json::parse(R"([{"floor":2,"type":1},{"filenm":"a.png","type":"2"}])");
    auto records = downloadRecords("7", list);
    ASSERT_TRUE(records);
    EXPECT_EQ(*records, (std::vector<DownloadRecord>{{"map_7.lbs", "map_7.lbs"},
                                                     {"map_7.json", "map_7.json"},
                                                     {"a.png", "m2000000.png"}}));
    // Without a version there is no list at all, which differs from an empty "list" in an answer:
    // that still leaves the two map files.
    EXPECT_FALSE(downloadRecords(nullptr, Json::array()));
}

TEST(ResourceNames, PlainNamesAndResourceFiles) {
    // Letters outside ASCII are allowed when they are valid UTF-8, and so is a single dot inside a
    // name.
    for (const char* ok : {"map_7", "f1.png", "7", "층-1_a", "v1.2"}) EXPECT_TRUE(isPlainName(ok)) << ok;
    // "a..b" is refused although it has no separator, because two dots in a row are not allowed
    // anywhere; "\xff" is not valid UTF-8.
    for (const char* bad : {"", ".", "..", "a/b", "a\\b", "7 b", "../x", "a..b", "(null)", "\xff"})
        EXPECT_FALSE(isPlainName(bad)) << bad;
    for (const char* yes : {"map_7.lbs", "map_x.json", "m1000101.png"}) EXPECT_TRUE(isResourceFileName(yes)) << yes;
    // Both parts of a name must fit: "map_7.txt" has the wrong ending, and "mx.png" and "m.png"
    // lack the digits after the m.
    for (const char* no : {"notes.txt", "map_7.txt", "mx.png", "m.png", "asm.db"}) EXPECT_FALSE(isResourceFileName(no)) << no;
}

}  // namespace
}  // namespace wayvell::testing
