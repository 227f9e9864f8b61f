#include <fcntl.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <string>
#include <vector>

#include "platform/foundation/ApplicationHome.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/testing/PlatformTest.h"
#include "platform/ui/Device.h"

using platform::ApplicationHome;
using platform::Bytes;
using platform::LogLevel;
using platform::UserDefaults;
namespace fs = platform::fs;

namespace {

// The home, the stored files in it and what the program checks before it starts.
class StoredDataTest : public platform::testing::PlatformTest {
protected:
    void SetUp() override {
        PlatformTest::SetUp();
        platform::Log::setSink([this](LogLevel level, const std::string& tag, const std::string& message) {
            std::lock_guard<std::mutex> lock(logMutex);
            lines.push_back({level, tag + ": " + message});
        });
    }
    void TearDown() override {
        platform::Log::setSink({});
        fs::setSyncObserverForTesting({});
        ApplicationHome::releaseClaimForTesting();
        platform::Device::resetForTesting();
        ::unsetenv("VELMORA_BUNDLE");
        PlatformTest::TearDown();
    }

    // The first error line containing the text, or empty.
    std::string errorWith(const std::string& text) {
        std::lock_guard<std::mutex> lock(logMutex);
        for (const auto& [level, line] : lines)
            if (level == LogLevel::Error && line.find(text) != std::string::npos) return line;
        return "";
    }

    static unsigned modeOf(const std::string& path) {
        struct stat st {};
        return ::stat(path.c_str(), &st) == 0 ? static_cast<unsigned>(st.st_mode & 07777) : 0xFFFFu;
    }

    // Every entry below a folder with its size, to see that nothing was written.
    static std::vector<std::string> snapshot(const std::string& root) {
        std::vector<std::string> out;
        for (const auto& name : fs::listDirectory(root)) {
            std::string path = fs::joinPath(root, name);
            struct stat st {};
            ::lstat(path.c_str(), &st);
            out.push_back(path + " " + std::to_string(st.st_size) + " " + std::to_string(st.st_mtim.tv_nsec));
            if (fs::isDirectory(path)) {
                auto below = snapshot(path);
                out.insert(out.end(), below.begin(), below.end());
            }
        }
        return out;
    }

    std::mutex logMutex;
    std::vector<std::pair<LogLevel, std::string>> lines;
};

TEST_F(StoredDataTest, AnUnreadableDefaultsFileIsKeptBesideByteForByte) {
    UserDefaults::standard().set("kept", 1);
    const std::string file = UserDefaults::standard().filePath();
    const Bytes broken = platform::bytesOf("{\"patient\": \"홍길동\",");
    ASSERT_TRUE(fs::writeFile(file, broken));
    clock->setWallMs(1767225600000LL);  // 2026-01-01T00:00:00Z
    relaunchDefaults();
    EXPECT_FALSE(UserDefaults::standard().has("kept"));

    const std::string kept = file + ".unreadable-20260101T000000Z";
    EXPECT_EQ(fs::readFile(kept), broken);
    EXPECT_NE(errorWith(kept), "") << "the kept file's path is logged at error level";

    // The next write leaves it alone, and a second broken file in the same second gets its own name.
    UserDefaults::standard().set("fresh", 2);
    ASSERT_TRUE(fs::writeFile(file, platform::bytesOf("[")));
    relaunchDefaults();
    EXPECT_EQ(fs::readFile(kept), broken);
    EXPECT_EQ(fs::readFile(kept + "-1"), platform::bytesOf("["));
}

TEST_F(StoredDataTest, ADefaultsFileWithANulLedTailIsUnreadableAndKeptWhole) {
    UserDefaults::standard().set("kept", 1);
    const std::string file = UserDefaults::standard().filePath();
    Bytes damaged = platform::bytesOf("{\"kept\":1}");
    damaged.push_back(0);
    for (unsigned char c : std::string("tail of another write")) damaged.push_back(c);
    ASSERT_TRUE(fs::writeFile(file, damaged));
    clock->setWallMs(1767225600000LL);  // 2026-01-01T00:00:00Z
    relaunchDefaults();
    EXPECT_FALSE(UserDefaults::standard().has("kept"));
    const std::string kept = file + ".unreadable-20260101T000000Z";
    EXPECT_EQ(fs::readFile(kept), damaged);
    EXPECT_NE(errorWith(kept), "");
}

TEST_F(StoredDataTest, ClaimingTheHomeRemovesUnfinishedWritesOfEarlierPrograms) {
    const std::string home = testRoot + "/killed/home";
    switchHome(home);
    ASSERT_EQ(ApplicationHome::claim(), std::nullopt);
    ApplicationHome::releaseClaimForTesting();
    const std::string own = std::to_string(::getpid());
    // What a program killed mid-write leaves, and what must stay.
    const std::vector<std::string> stale = {
        "Library/Preferences/defaults.json.tmp-999999-0", "Library/Keychains/keychain.db.tmp-999998-12",
        "Library/vendor-identifier.tmp-4-1", "keychain.key.tmp-77-0", "Documents/patients/p1.db.tmp-5-3",
        // Every folder a stored file is written in, not only the well-known ones.
        "Documents/vantrell/offline.enc.tmp-31-0", "Library/FaceVoiceEngine/enrolments.json.tmp-32-1",
        "Documents/zuridivavid_description/fax.pdf.tmp-33-2", "Documents/Wayvell/current.tmp-34-0"};
    const std::vector<std::string> kept = {"Library/Preferences/defaults.json",
                                           "Library/Preferences/defaults.json.tmp-" + own + "-0",
                                           "Library/Preferences/notes.tmp-x-1", "Library/Preferences/a.tmp-1-",
                                           "Documents/letter.tmp-12-3.txt",
                                           "Documents/vantrell/offline.enc"};
    for (const auto& name : stale) {
        ASSERT_TRUE(fs::createDirectory(fs::joinPath(home, name.substr(0, name.rfind('/') == std::string::npos ? 0 : name.rfind('/'))), true));
        ASSERT_TRUE(fs::writeFile(fs::joinPath(home, name), platform::bytesOf("{\"secret\":1}")));
    }
    for (const auto& name : kept) {
        ASSERT_TRUE(fs::createDirectory(fs::joinPath(home, name.substr(0, name.rfind('/'))), true));
        ASSERT_TRUE(fs::writeFile(fs::joinPath(home, name), platform::bytesOf("x")));
    }
    // A folder named like a temporary is not a temporary file.
    ASSERT_TRUE(fs::createDirectory(fs::joinPath(home, "Documents/old.tmp-35-0"), true));
    // A link to a folder outside the home: the sweep is the home's, what lies outside is not.
    const std::string outside = testRoot + "/killed/outside";
    ASSERT_TRUE(fs::createDirectory(outside, true));
    ASSERT_TRUE(fs::writeFile(outside + "/theirs.tmp-36-0", platform::bytesOf("x")));
    ASSERT_EQ(::symlink(outside.c_str(), fs::joinPath(home, "Documents/elsewhere").c_str()), 0);
    ASSERT_EQ(ApplicationHome::claim(), std::nullopt);
    for (const auto& name : stale) EXPECT_FALSE(fs::fileExists(fs::joinPath(home, name))) << name;
    for (const auto& name : kept) EXPECT_TRUE(fs::fileExists(fs::joinPath(home, name))) << name;
    EXPECT_TRUE(fs::isDirectory(fs::joinPath(home, "Documents/old.tmp-35-0")));
    EXPECT_TRUE(fs::fileExists(outside + "/theirs.tmp-36-0")) << "a file outside the home, reached by a link";
}

TEST_F(StoredDataTest, EachStoredWriteReachesTheDiskWithItsFolder) {
    ASSERT_TRUE(fs::flushWrittenFiles());  // what the fixture wrote
    std::vector<std::string> synced;
    std::mutex m;
    fs::setSyncObserverForTesting([&](const std::string& path) {
        std::lock_guard<std::mutex> lock(m);
        synced.push_back(path);
    });
    // A change is in the file at once (a crash right after it keeps it) and on the disk a
    // moment later, without the caller waiting.
    UserDefaults::standard().set("a", 1);
    EXPECT_NE(fs::readTextFile(UserDefaults::standard().filePath()).value_or("").find("\"a\""), std::string::npos);
    ASSERT_TRUE(fs::flushWrittenFiles());
    {
        std::lock_guard<std::mutex> lock(m);
        ASSERT_EQ(synced.size(), 2u);
        EXPECT_EQ(synced[0], UserDefaults::standard().filePath());
        EXPECT_EQ(synced[1], ApplicationHome::preferencesPath()) << "the folder, after the file";
        synced.clear();
    }
    // synchronize() waits for the disk itself: the file before its rename, then the folder.
    ASSERT_TRUE(UserDefaults::standard().synchronize());
    std::lock_guard<std::mutex> lock(m);
    ASSERT_EQ(synced.size(), 2u);
    EXPECT_NE(synced[0].find(ApplicationHome::preferencesPath() + "/defaults.json.tmp-"), std::string::npos);
    EXPECT_EQ(synced[1], ApplicationHome::preferencesPath()) << "the folder, after the rename";
}

// A file written just before its home was removed (a test's, a reset's) has nothing left to
// flush: the next flush of other files must not fail for it.
TEST_F(StoredDataTest, AFileWhoseFolderWentLeavesLaterFlushesSound) {
    ASSERT_TRUE(fs::flushWrittenFiles());
    const std::string folder = testRoot + "/gone";
    ASSERT_TRUE(fs::createDirectory(folder, true));
    ASSERT_TRUE(fs::writeFileAtomicFlushingLater(folder + "/file", platform::bytesOf("x")));
    ASSERT_TRUE(fs::removeItem(folder));
    UserDefaults::standard().set("after", 1);
    EXPECT_TRUE(fs::flushWrittenFiles());
}

TEST_F(StoredDataTest, StoringTheSameValueAgainWritesNothing) {
    UserDefaults::standard().set("count", 1);
    ASSERT_TRUE(fs::flushWrittenFiles());
    std::atomic<size_t> writes{0};
    fs::setSyncObserverForTesting([&](const std::string&) { ++writes; });
    UserDefaults::standard().set("count", 1);
    ASSERT_TRUE(fs::flushWrittenFiles());
    EXPECT_EQ(writes, 0u);
    UserDefaults::standard().set("count", 1.0);  // another kind of number is a change
    ASSERT_TRUE(fs::flushWrittenFiles());
    EXPECT_EQ(writes, 2u);
    UserDefaults::standard().set("count", 2);
    ASSERT_TRUE(fs::flushWrittenFiles());
    EXPECT_EQ(writes, 4u);
    fs::setSyncObserverForTesting({});
    relaunchDefaults();
    EXPECT_EQ(UserDefaults::standard().integer("count"), 2);

    // After a relaunch the number comes back from the file; a launch that stores it again
    // (as start-up does) writes nothing either.
    fs::setSyncObserverForTesting([&](const std::string&) { ++writes; });
    UserDefaults::standard().set("count", platform::Json(2));
    ASSERT_TRUE(fs::flushWrittenFiles());
    EXPECT_EQ(writes, 4u);
    fs::setSyncObserverForTesting({});
}

TEST_F(StoredDataTest, ANewHomeIsPrivateAndItsLockKeepsASecondProgramOut) {
    const std::string fresh = testRoot + "/new/home";
    switchHome(fresh);
    ASSERT_EQ(ApplicationHome::claim(), std::nullopt);
    EXPECT_EQ(modeOf(fresh), 0700u);
    EXPECT_EQ(modeOf(fresh + "/Library/Preferences"), 0700u);
    ASSERT_TRUE(fs::fileExists(fresh + "/home.lock"));
    ApplicationHome::releaseClaimForTesting();

    // Another program holds the home: the claim says so and writes nothing.
    int other = ::open((fresh + "/home.lock").c_str(), O_RDWR);
    ASSERT_GE(other, 0);
    ASSERT_EQ(::flock(other, LOCK_EX | LOCK_NB), 0);
    const auto before = snapshot(fresh);
    auto refused = ApplicationHome::claim();
    ASSERT_TRUE(refused);
    EXPECT_NE(refused->find(fresh), std::string::npos) << *refused;
    EXPECT_NE(refused->find("in use by another program"), std::string::npos) << *refused;
    EXPECT_EQ(snapshot(fresh), before);
    ::close(other);
    EXPECT_EQ(ApplicationHome::claim(), std::nullopt) << "free again once the other program ends";
}

TEST_F(StoredDataTest, AHomeThatIsAFileOrCannotBeWrittenIsRefusedByName) {
    const std::string file = testRoot + "/plain-file";
    ASSERT_TRUE(fs::writeFile(file, platform::bytesOf("x")));
    for (const std::string& path : {file, file + "/home"}) {
        ApplicationHome::setPath(path);
        auto problem = ApplicationHome::claim();
        ASSERT_TRUE(problem) << path;
        EXPECT_NE(problem->find(path), std::string::npos) << *problem;
    }
    // A data folder taken by a file cannot hold the store.
    const std::string blocked = testRoot + "/blocked";
    ASSERT_TRUE(fs::createDirectory(blocked + "/Library", true));
    ASSERT_TRUE(fs::writeFile(blocked + "/Library/Preferences", platform::bytesOf("x")));
    ApplicationHome::setPath(blocked);
    auto problem = ApplicationHome::claim();
    ASSERT_TRUE(problem);
    EXPECT_NE(problem->find(blocked + "/Library/Preferences"), std::string::npos) << *problem;
    EXPECT_EQ(fs::readFile(blocked + "/Library/Preferences"), platform::bytesOf("x"));
    ApplicationHome::setPath(home);
}

TEST_F(StoredDataTest, AChosenBundleMustExistAndHoldItsInfoDictionary) {
    EXPECT_EQ(platform::Bundle::checkChosenFolder(), std::nullopt) << "nothing chosen";
    const std::string missing = testRoot + "/no-bundle";
    const std::string empty = testRoot + "/empty-bundle";
    ASSERT_TRUE(fs::createDirectory(empty, true));
    for (const std::string& folder : {missing, empty}) {
        ::setenv("VELMORA_BUNDLE", folder.c_str(), 1);
        auto problem = platform::Bundle::checkChosenFolder();
        ASSERT_TRUE(problem) << folder;
        EXPECT_NE(problem->find(folder), std::string::npos) << *problem;
    }
    ASSERT_TRUE(fs::writeFile(empty + "/Info.json", platform::bytesOf("{}")));
    EXPECT_EQ(platform::Bundle::checkChosenFolder(), std::nullopt);
}

TEST_F(StoredDataTest, TheVendorIdentifierIsMadeOncePerHome) {
    auto& device = platform::Device::current();
    device.resetForTesting();
    auto first = device.identifierForVendor();
    ASSERT_TRUE(first);
    EXPECT_EQ(first->size(), 36u);
    EXPECT_EQ((*first)[14], '4') << *first;
    EXPECT_EQ(*first, platform::Device::current().identifierForVendor());

    device.resetForTesting();  // a relaunch reads the same identifier back
    EXPECT_EQ(device.identifierForVendor(), first);

    const std::string firstHome = home;
    switchHome(testRoot + "/another-installation");
    auto second = device.identifierForVendor();
    ASSERT_TRUE(second);
    EXPECT_NE(*second, *first);
    switchHome(firstHome);
    EXPECT_EQ(device.identifierForVendor(), first);
}

// The first launch makes the identifier on a thread of its own, beside the rest of the launch:
// nobody gets it before it is on the disk with its folder, and there is only ever one.
TEST_F(StoredDataTest, APreparedVendorIdentifierIsHandedOutOnlyOnceOnTheDisk) {
    auto& device = platform::Device::current();
    device.resetForTesting();
    const std::string library = ApplicationHome::libraryPath();
    const std::string stored = fs::joinPath(library, "vendor-identifier");
    ASSERT_FALSE(fs::fileExists(stored));

    // The flush of the folder (the new file's entry) is held until the caller below waits.
    std::mutex mutex;
    std::condition_variable changed;
    bool folderReached = false, released = false;
    std::vector<std::string> order;
    fs::setSyncObserverForTesting([&](const std::string& path) {
        if (path != library) return;
        std::unique_lock<std::mutex> lock(mutex);
        folderReached = true;
        changed.notify_all();
        changed.wait(lock, [&] { return released; });
        order.push_back("folder on the disk");
    });
    // A failed check still lets the thread go, or the reset at the end would wait for it.
    struct Release {
        std::mutex& mutex;
        std::condition_variable& changed;
        bool& released;
        ~Release() {
            std::lock_guard<std::mutex> lock(mutex);
            released = true;
            changed.notify_all();
        }
    } releaseAtEnd{mutex, changed, released};
    device.prepareIdentifierForVendor();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    {
        std::unique_lock<std::mutex> lock(mutex);
        ASSERT_TRUE(changed.wait_until(lock, deadline, [&] { return folderReached; }));
    }
    // The file is in place already: a caller that did not wait would read it and go.
    ASSERT_TRUE(fs::fileExists(stored));
    auto caller = std::async(std::launch::async, [&] {
        auto identifier = device.identifierForVendor();
        std::lock_guard<std::mutex> lock(mutex);
        order.push_back("handed out");
        return identifier;
    });
    // A device that waits never answers while the flush is held: this only gives one that
    // does not wait the time to show it (it fails the order below either way).
    EXPECT_EQ(caller.wait_for(std::chrono::milliseconds(500)), std::future_status::timeout);
    {
        std::lock_guard<std::mutex> lock(mutex);
        released = true;
        changed.notify_all();
    }
    ASSERT_EQ(caller.wait_until(deadline), std::future_status::ready);
    const auto identifier = caller.get();
    fs::setSyncObserverForTesting({});
    EXPECT_EQ(order, (std::vector<std::string>{"folder on the disk", "handed out"}));
    ASSERT_TRUE(identifier);
    EXPECT_EQ(fs::readTextFile(stored), identifier);

    // A relaunch reads the same back, prepared or not.
    device.resetForTesting();
    device.prepareIdentifierForVendor();
    EXPECT_EQ(device.identifierForVendor(), identifier);
    device.resetForTesting();
    EXPECT_EQ(device.identifierForVendor(), identifier);
}

}  // namespace
