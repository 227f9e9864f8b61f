/*
 * Tests the resource bundle, the edition settings, the keyed archive and the file helpers, and
 * also the folders the test fixture itself provides. Most tests write real files below bundlePath
 * or testRoot and read them back through the interface under test. Bundle::main() and
 * EditionSettings::shared() are shared objects that the tests change in place, so the order of
 * steps within a test matters: a later expectation often rests on a value loaded or set earlier.
 */
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/foundation/ApplicationHome.h"
#include "platform/foundation/Base64.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/KeyedArchive.h"
#include "platform/foundation/Settings.h"
#include "platform/testing/PlatformTest.h"

using platform::Bundle;
using platform::Bytes;
using platform::EditionSettings;
using platform::Json;
using platform::KeyedArchiver;
using platform::testing::PlatformTest;
namespace fs = platform::fs;

class FoundationABundleTest : public PlatformTest {
protected:
    // NAME may hold folders: for "strings/broken.json" the folder "strings" is made first, as
    // writeFileAtomic() makes none. A failed ASSERT_TRUE leaves only this helper; the test that
    // called it runs on, marked as failed.
    void writeResource(const std::string& name, const std::string& text) {
        std::string path = fs::joinPath(bundlePath, name);
        fs::createDirectory(path.substr(0, path.find_last_of('/')), true);
        ASSERT_TRUE(fs::writeFileAtomic(path, platform::bytesOf(text)));
    }
};

TEST_F(FoundationABundleTest, InfoDictionaryAndResourcesComeFromTheResourceFolder) {
    writeResource("Info.json", R"({"CFBundleIdentifier":"com.example.patient","CFBundleDisplayName":"환자",
        "CFBundleShortVersionString":"2.1.0","CFBundleURLTypes":[{"CFBundleURLSchemes":["velmora"]}]})");
    writeResource("custom_authenticator_selector.plist", "x");
    writeResource("TavroBleMap.bundle/floor.txt", "1F");
    Bundle& bundle = Bundle::main();
    bundle.setResourcePath(bundlePath);

    EXPECT_EQ(bundle.identifier(), "com.example.patient");
    EXPECT_EQ(bundle.object("CFBundleDisplayName"), Json("환자"));
    EXPECT_EQ(bundle.object("CFBundleShortVersionString"), Json("2.1.0"));
    EXPECT_EQ(bundle.infoDictionary()["CFBundleURLTypes"][0]["CFBundleURLSchemes"][0], "velmora");
    // A key that Info.json lacks gives nullopt, not a null Json. The same key is set further down.
    EXPECT_EQ(bundle.object("UIBackgroundModes"), std::nullopt);

    EXPECT_EQ(bundle.pathForResource("custom_authenticator_selector", "plist"),
              bundlePath + "/custom_authenticator_selector.plist");
    // The resource's name may lead through a folder, here one inside the resource folder.
    EXPECT_EQ(bundle.pathForResource("TavroBleMap.bundle/floor", "txt"), bundlePath + "/TavroBleMap.bundle/floor.txt");
    // Missing resources and names that would leave the folder are simply not there.
    EXPECT_EQ(bundle.pathForResource("Speech", "nib"), std::nullopt);
    EXPECT_EQ(bundle.pathForResource("../home/x", ""), std::nullopt);
    EXPECT_EQ(bundle.pathForResource("", ""), std::nullopt);

    // Values set by code win over those of Info.json, and may add keys the file does not have.
    bundle.setIdentifier("com.example.test");
    bundle.setInfoValue("UIBackgroundModes", Json::array({"location"}));
    EXPECT_EQ(bundle.identifier(), "com.example.test");
    EXPECT_EQ(bundle.object("UIBackgroundModes"), Json::array({"location"}));
}

// The order of lookup is a string set by code, then the table's file, then the caller's default,
// then the key itself.
TEST_F(FoundationABundleTest, LocalizedStringsFallBackToTheDefaultThenTheKey) {
    // A table is the file of that name under "strings"; Localizable is the one used when the call
    // names none.
    writeResource("strings/Localizable.json", R"({"kBTNOK":"확인"})");
    writeResource("strings/fingerprint_subtitle.json", R"({"face":"얼굴"})");
    writeResource("strings/broken.json", "{");
    Bundle& bundle = Bundle::main();
    bundle.setResourcePath(bundlePath);

    EXPECT_EQ(bundle.localizedString("kBTNOK"), "확인");
    EXPECT_EQ(bundle.localizedString("kBTNOK", "OK"), "확인");
    EXPECT_EQ(bundle.localizedString("missing", "fallback"), "fallback");
    EXPECT_EQ(bundle.localizedString("missing"), "missing");
    EXPECT_EQ(bundle.localizedString("face", "empty", "fingerprint_subtitle"), "얼굴");
    // The key exists in Localizable, but a lookup in a named table does not go on to that one, so
    // the default is returned.
    EXPECT_EQ(bundle.localizedString("kBTNOK", "empty", "fingerprint_subtitle"), "empty");
    // An empty default counts as none, so the key comes back. A table that does not parse behaves
    // like one that is absent.
    EXPECT_EQ(bundle.localizedString("x", "", "broken"), "x");
    EXPECT_EQ(bundle.localizedString("x", "", "no-such-table"), "x");

    bundle.setLocalizedString("missing", "set by test");
    EXPECT_EQ(bundle.localizedString("missing"), "set by test");
    // Setting one string leaves the strings from the file in place.
    EXPECT_EQ(bundle.localizedString("kBTNOK"), "확인");
}

TEST_F(FoundationABundleTest, ABundleWithoutAFolderAnswersEmpty) {
    // The reset comes before main() is asked, so the bundle starts without a resource folder and
    // every read below has to cope with that.
    Bundle::resetForTesting();
    Bundle& bundle = Bundle::main();
    EXPECT_EQ(bundle.identifier(), "");
    EXPECT_EQ(bundle.infoDictionary(), Json::object());
    EXPECT_EQ(bundle.pathForResource("properties", "plist"), std::nullopt);
    EXPECT_EQ(bundle.localizedString("kBTNOK", "OK"), "OK");
}

TEST_F(FoundationABundleTest, EditionSettingsUseTheFileThenTheCallersDefault) {
    EditionSettings& settings = EditionSettings::shared();
    // Nothing is loaded yet, so the caller's default is the answer.
    EXPECT_EQ(settings.string("portalHost", "https://default.example"), "https://default.example");

    writeResource("settings.json", R"({"portalHost":"https://127.0.0.1:8443","retries":3,"name":5})");
    ASSERT_TRUE(settings.loadFile(bundlePath + "/settings.json"));
    EXPECT_EQ(settings.string("portalHost", "https://default.example"), "https://127.0.0.1:8443");
    EXPECT_EQ(settings.value("retries", 1), Json(3));
    // The file holds the number 5 under this key. string() does not convert it but falls back to
    // the default.
    EXPECT_EQ(settings.string("name", "fallback"), "fallback");  // not text
    EXPECT_EQ(settings.value("absent", Json::array()), Json::array());

    // A value set by code replaces the one loaded from the file.
    settings.set("portalHost", "http://127.0.0.1:1234");
    EXPECT_EQ(settings.string("portalHost", ""), "http://127.0.0.1:1234");
    EXPECT_TRUE(settings.has("retries"));

    writeResource("bad.json", "[1,2]");
    // "[1,2]" is valid JSON but not an object, so the load is refused.
    EXPECT_FALSE(settings.loadFile(bundlePath + "/bad.json"));
    EXPECT_FALSE(settings.loadFile(bundlePath + "/none.json"));
    // Neither failed load touched what was there: 3 is still the value from settings.json.
    EXPECT_EQ(settings.value("retries", 1), Json(3));

    EditionSettings::resetForTesting();
    // The reference taken at the top is still used after the reset, which empties the settings.
    EXPECT_FALSE(settings.has("retries"));
}

TEST_F(FoundationABundleTest, KeyedArchiveRoundTripsTypeAndValueIncludingData) {
    // The record mixes binary data, a number, a text, and a key starting with a dollar sign over
    // an array of empty binary, null and a fraction. All of it must come back equal.
    Json record = {{"biometricsDataTemplate", Json::binary({1, 2, 3})},
                   {"biometricsDataType", 4},
                   {"biometricsDataProvider", "provider"},
                   {"$odd", Json::array({Json::binary({}), nullptr, 1.5})}};
    Bytes archived = KeyedArchiver::archivedData("ObjectToArchvieExtractor", record);
    auto back = KeyedArchiver::unarchive(archived);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->typeName, "ObjectToArchvieExtractor");
    EXPECT_EQ(back->value, record);
    // Given a type name, unarchive() returns the bare value, and only if the archive carries that
    // same name; another name gives nullopt.
    EXPECT_EQ(KeyedArchiver::unarchive(archived, "ObjectToArchvieExtractor"), record);
    EXPECT_EQ(KeyedArchiver::unarchive(archived, "PembloOfflineLoggerData"), std::nullopt);

    // The archived value may be a plain number; it need not be an object.
    auto counter = KeyedArchiver::unarchive(KeyedArchiver::archivedData("NSNumber", 5), "NSNumber");
    EXPECT_EQ(counter, Json(5));

    // Well-formed JSON of the wrong shape is refused just as broken or empty text is, by nullopt
    // and not by an exception.
    for (const std::string bad : {"", "{}", "not json", R"({"type":"x","root":1})", "[1]"}) {
        EXPECT_EQ(KeyedArchiver::unarchive(platform::bytesOf(bad)), std::nullopt) << bad;
    }
}

TEST_F(FoundationABundleTest, FileHelpers) {
    std::string dir = testRoot + "/files";
    // The second argument decides two things: whether missing parents are made, and whether a
    // folder that exists already counts as success.
    EXPECT_TRUE(fs::createDirectory(dir, false));
    EXPECT_FALSE(fs::createDirectory(dir, false));  // exists already
    EXPECT_TRUE(fs::createDirectory(dir, true));
    EXPECT_FALSE(fs::createDirectory(dir + "/a/b", false));
    EXPECT_TRUE(fs::createDirectory(dir + "/a/b", true));
    // A chain is made from its deepest missing folder up, each folder private; a file in the
    // way fails it.
    const std::string chain = testRoot + "/chain";
    // A slash at the end of the path is accepted.
    EXPECT_TRUE(fs::createDirectory(chain + "/c/d/e/", true));
    EXPECT_TRUE(fs::isDirectory(chain + "/c/d/e"));
    struct stat made {};
    ASSERT_EQ(::stat((chain + "/c/d").c_str(), &made), 0);
    // The mask leaves the permission bits alone. "d" is a folder in the middle of the chain, so
    // this shows that 0700 holds for more than the last one.
    EXPECT_EQ(made.st_mode & 0777, 0700u);
    ASSERT_TRUE(fs::writeFileAtomic(chain + "/plain", Bytes{1}));
    EXPECT_FALSE(fs::createDirectory(chain + "/plain", true));
    EXPECT_FALSE(fs::createDirectory(chain + "/plain/x/y", true));
    EXPECT_FALSE(fs::isDirectory(chain + "/plain/x"));

    std::string file = dir + "/asm.db";
    EXPECT_FALSE(fs::fileExists(file));
    // A file that is absent reads as nullopt, while an empty one, further down, reads as empty
    // Bytes.
    EXPECT_EQ(fs::readFile(file), std::nullopt);
    EXPECT_TRUE(fs::writeFileAtomic(file, Bytes{1, 2}));
    // The second write replaces the content as a whole: one byte remains of what were two.
    EXPECT_TRUE(fs::writeFileAtomic(file, Bytes{3}));
    EXPECT_EQ(fs::readFile(file), Bytes{3});
    EXPECT_EQ(fs::fileSize(file), 1u);
    EXPECT_TRUE(fs::writeFileAtomic(file, Bytes{}));
    EXPECT_EQ(fs::readFile(file), Bytes{});
    // The parent folder is missing, and the write does not create it.
    EXPECT_FALSE(fs::writeFileAtomic(dir + "/missing/x", Bytes{1}));
    EXPECT_FALSE(fs::writeFileAtomic(dir + "/a", Bytes{1}));  // a folder is not replaced
    EXPECT_EQ(fs::readFile(dir), std::nullopt);
    // The exact list also shows that the writes, failed ones included, left no temporary file
    // here.
    EXPECT_EQ(fs::listDirectory(dir), (std::vector<std::string>{"a", "asm.db"}));

    // "a" still holds "b", so removal takes a folder with its contents. The second call finds
    // nothing and returns false.
    EXPECT_TRUE(fs::removeItem(dir + "/a"));
    EXPECT_FALSE(fs::removeItem(dir + "/a"));
    EXPECT_EQ(fs::listDirectory(dir), (std::vector<std::string>{"asm.db"}));
    EXPECT_TRUE(fs::listDirectory(dir + "/none").empty());
    EXPECT_EQ(fs::joinPath("a/", "/b"), "a/b");
}

// A name from outside names one entry directly inside the folder it is joined to, never the
// folder itself, its parent or a path through it.
TEST_F(FoundationABundleTest, OnlyPlainFileNamesStayInsideTheirFolder) {
    // Dots are refused only where they are the whole name, "." or "..", so "..." and "..a" pass.
    // Slash, backslash and a null character are refused anywhere, and the length may be 255 bytes
    // but not 256. The names with a null character are built with an explicit length, since a bare
    // literal would end at it and leave "a", a plain name.
    const struct {
        std::string name;
        bool plain;
    } cases[] = {
        {"asm.db", true},
        {"진료비.pdf", true},
        {"a..b", true},
        {"..a", true},
        {".hidden", true},
        {"...", true},
        {std::string(255, 'a'), true},
        {"", false},
        {".", false},
        {"..", false},
        {"a/b", false},
        {"/a", false},
        {"a/", false},
        {"../x", false},
        {"a\\b", false},
        {"..\\x", false},
        {std::string("a\0b", 3), false},
        {std::string(1, '\0'), false},
        {std::string(256, 'a'), false},
    };
    for (const auto& c : cases) EXPECT_EQ(fs::isPlainFileName(c.name), c.plain) << "\"" << c.name << "\"";
}

// A staged file is nothing at its path until committed; a commit never replaces what is
// there, and a staged file given up leaves no temporary behind.
TEST_F(FoundationABundleTest, AStagedFileAppearsOnlyOnCommitAndNeverReplaces) {
    const std::string dir = testRoot + "/staged";
    ASSERT_TRUE(fs::createDirectory(dir, true));
    const std::string path = dir + "/id";
    {
        fs::StagedFile staged(path, Bytes{1, 2});
        EXPECT_FALSE(fs::fileExists(path));
        // Starts as the opposite of the expected answer, so the check below fails if commit() does
        // not write it. The second block does the same the other way round.
        bool existed = true;
        EXPECT_TRUE(staged.commit(&existed));
        EXPECT_FALSE(existed);
        EXPECT_FALSE(staged.commit());  // once
    }
    // Read after the block has ended: destroying a committed StagedFile leaves its file alone.
    EXPECT_EQ(fs::readFile(path), (Bytes{1, 2}));
    {
        fs::StagedFile second(path, Bytes{3});
        bool existed = false;
        EXPECT_FALSE(second.commit(&existed));
        EXPECT_TRUE(existed);
    }
    EXPECT_EQ(fs::readFile(path), (Bytes{1, 2}));
    { fs::StagedFile abandoned(dir + "/other", Bytes{4}); }
    // One entry remains, so neither the refused commit nor the abandoned file left a temporary.
    EXPECT_EQ(fs::listDirectory(dir), (std::vector<std::string>{"id"}));
    // A file that cannot be staged shows it when commit() returns false; the constructor does not
    // throw.
    EXPECT_FALSE(fs::StagedFile(dir + "/missing/x", Bytes{5}).commit());
}

// A death test's child runs the set-up again in a process of its own and leaves by exit(),
// never reaching the tear-down: its folder must not stay behind in the temporary folder.
TEST_F(FoundationABundleTest, ATestWhoseProcessEndsLeavesNoFolder) {
    // In this style the child starts the test program anew and runs this test up to the death
    // statement, so it gets a set-up and a testRoot of its own. A plain fork would share the
    // parent's.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The child runs this test again from its start: the note is the parent's.
    const std::string note = testRoot + "/child-root";
    ::setenv("VELMORA_TEST_CHILD_ROOT_NOTE", note.c_str(), 0);
    // The child inherits the parent's environment, and setenv() above is told not to overwrite
    // (its last argument is 0). So the child, whose own NOTE differs, still writes its testRoot
    // where the parent will look.
    auto leave = [&] {
        const char* where = std::getenv("VELMORA_TEST_CHILD_ROOT_NOTE");
        // Code 3 keeps a note that could not be written apart from the 0 expected below.
        if (!where || !fs::writeFile(where, platform::bytesOf(testRoot))) std::_Exit(3);
        // std::exit() skips the tear-down but, unlike std::_Exit(), still runs the exit handlers.
        std::exit(0);
    };
    EXPECT_EXIT(leave(), ::testing::ExitedWithCode(0), "");
    ::unsetenv("VELMORA_TEST_CHILD_ROOT_NOTE");
    const auto childRoot = fs::readFile(note);
    ASSERT_TRUE(childRoot);
    const std::string child(childRoot->begin(), childRoot->end());
    // Without this the next check would prove little: the child must have had a folder other than
    // the parent's.
    EXPECT_NE(child, testRoot);
    EXPECT_FALSE(std::filesystem::exists(child)) << child;
    // A forked child shares this test's folder and leaves it to this process.
    GTEST_FLAG_SET(death_test_style, "fast");
    EXPECT_EXIT(std::exit(0), ::testing::ExitedWithCode(0), "");
    // The forked child's exit must not have removed the folder the parent is still using.
    EXPECT_TRUE(fs::isDirectory(home));
}

// The documents, caches and preferences folders exist before a test makes anything itself.
TEST_F(FoundationABundleTest, EveryTestGetsItsOwnHome) {
    EXPECT_EQ(platform::ApplicationHome::path(), home);
    EXPECT_NE(home.find("velmora-test-"), std::string::npos);
    EXPECT_TRUE(fs::isDirectory(platform::ApplicationHome::documentsPath()));
    EXPECT_TRUE(fs::isDirectory(platform::ApplicationHome::cachesPath()));
    EXPECT_TRUE(fs::isDirectory(platform::ApplicationHome::preferencesPath()));
}
