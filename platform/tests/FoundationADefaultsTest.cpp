/*
 * Tests the store of user defaults: typed reads and writes, removal, registered values, the write
 * observer, dates, and the file that keeps it all. The usual pattern is to set values, call
 * relaunchDefaults(), and read again, so that the answers come from the file and not from memory.
 * switchHome() points the same calls at another home, and with it at another store. Each test
 * reaches the store through defaults(), anew for every call.
 */
#include <string>
#include <thread>
#include <vector>

#include "platform/foundation/ApplicationHome.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/testing/PlatformTest.h"

using platform::ApplicationHome;
using platform::Bytes;
using platform::Json;
using platform::UserDefaults;
using platform::testing::PlatformTest;
namespace fs = platform::fs;

class FoundationADefaultsTest : public PlatformTest {
protected:
    // Asks for the store on each use, so no test holds a reference across relaunchDefaults() or
    // switchHome().
    UserDefaults& defaults() { return UserDefaults::standard(); }
};

TEST_F(FoundationADefaultsTest, TypedValuesSurviveARelaunchOverTheSameHome) {
    defaults().set("loginPatient", "홍길동/1");
    defaults().set("empty", "");
    defaults().set("count", 7);
    // This is 2^53 + 1, which a double cannot hold: a store that passed integers through double
    // would give back a number ending in 992.
    defaults().set("big", int64_t{9007199254740993});
    defaults().set("ratio", 0.25);
    defaults().set("TUTORIAL", true);
    defaults().setData("AsmToken", Bytes{0x00, 0xff, 0x10});
    defaults().set("list", Json::array({1, "two", Json::binary({9})}));
    // A caller's key may start with a dollar sign; the entry must stay part of an ordinary
    // dictionary and not be read as data.
    defaults().set("dict", Json{{"$data", "not data"}, {"z", 1}, {"a", Json::object()}});

    relaunchDefaults();

    EXPECT_EQ(defaults().string("loginPatient"), "홍길동/1");
    EXPECT_EQ(defaults().string("empty"), "");
    EXPECT_EQ(defaults().integer("count"), 7);
    EXPECT_EQ(defaults().integer("big"), 9007199254740993);
    EXPECT_DOUBLE_EQ(defaults().doubleValue("ratio"), 0.25);
    EXPECT_TRUE(defaults().boolean("TUTORIAL"));
    EXPECT_EQ(defaults().data("AsmToken"), (Bytes{0x00, 0xff, 0x10}));
    EXPECT_EQ(*defaults().array("list"), (Json::array({1, "two", Json::binary({9})})));
    auto dict = defaults().dictionary("dict");
    ASSERT_TRUE(dict);
    EXPECT_EQ(*dict, (Json{{"$data", "not data"}, {"z", 1}, {"a", Json::object()}}));
    EXPECT_EQ(dict->begin().key(), "$data");  // key order kept
}

TEST_F(FoundationADefaultsTest, AnotherHomeSeesNothingAndTheFirstHomeStillHasItsValues) {
    // The path is copied before the switch, because the way back needs it.
    std::string firstHome = home;
    defaults().set("fidoId", "abc");
    switchHome(testRoot + "/second-device");
    EXPECT_FALSE(defaults().has("fidoId"));
    EXPECT_EQ(defaults().string("fidoId"), std::nullopt);
    // The same key gets another value here, so the last check also shows that the second home did
    // not write over the first.
    defaults().set("fidoId", "other");

    switchHome(firstHome);
    EXPECT_EQ(defaults().string("fidoId"), "abc");
}

TEST_F(FoundationADefaultsTest, AbsentIsDistinctFromEmptyAndRemoveIsPersisted) {
    // An empty text is a value: has() is true, and string() gives "" and not nullopt.
    defaults().set("k", "");
    EXPECT_TRUE(defaults().has("k"));
    EXPECT_EQ(defaults().string("k"), "");
    defaults().remove("k");
    EXPECT_FALSE(defaults().has("k"));
    EXPECT_EQ(defaults().string("k"), std::nullopt);
    defaults().set("n", 3);
    defaults().set("n", nullptr);  // storing nothing removes
    // Both removals are checked only after the relaunch, so they must have reached the file.
    relaunchDefaults();
    EXPECT_FALSE(defaults().has("k"));
    EXPECT_FALSE(defaults().has("n"));
}

TEST_F(FoundationADefaultsTest, TypedReadsConvertLikeThePlatform) {
    // One stored value and what each of the four typed reads must make of it.
    struct Case {
        Json value;
        int64_t integer;
        double dbl;
        bool boolean;
        std::optional<std::string> text;
    };
    // Numbers are read from the front of a text: "12abc" gives 12, and "  -3.5" skips its blanks
    // and gives -3 as an integer, cut towards zero. "YES" is 0 as a number yet true as a boolean.
    // A stored number has a text form, 2.9 giving "2.9", while a stored boolean or array has none.
    const std::vector<Case> cases = {
        {"12abc", 12, 12, true, "12abc"},
        {"  -3.5", -3, -3.5, true, "  -3.5"},
        {"YES", 0, 0, true, "YES"},
        {"true", 0, 0, true, "true"},
        {"no", 0, 0, false, "no"},
        {"0", 0, 0, false, "0"},
        {"", 0, 0, false, ""},
        {2.9, 2, 2.9, true, "2.9"},
        {0, 0, 0, false, "0"},
        {true, 1, 1, true, std::nullopt},
        {Json::array({1}), 0, 0, false, std::nullopt},
    };
    for (size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(i);
        // The key is the same for every row, so each set also replaces a value of another type.
        defaults().set("k", cases[i].value);
        EXPECT_EQ(defaults().integer("k"), cases[i].integer);
        EXPECT_DOUBLE_EQ(defaults().doubleValue("k"), cases[i].dbl);
        EXPECT_EQ(defaults().boolean("k"), cases[i].boolean);
        EXPECT_EQ(defaults().string("k"), cases[i].text);
    }
    // Absent numbers and booleans read as 0 and false, so only has() or the optional reads tell
    // absence from a stored zero.
    EXPECT_EQ(defaults().integer("absent"), 0);
    EXPECT_FALSE(defaults().boolean("absent"));
    EXPECT_EQ(defaults().data("absent"), std::nullopt);
    defaults().set("k", "text");
    // Data, arrays and dictionaries are not converted from text: the wrong type reads as absent.
    EXPECT_EQ(defaults().data("k"), std::nullopt);
    EXPECT_EQ(defaults().array("k"), std::nullopt);
    EXPECT_EQ(defaults().dictionary("k"), std::nullopt);
}

TEST_F(FoundationADefaultsTest, BooleanReadOfText) {
    // The start of the text decides: Y or T in either case is true, and so is a digit other than 0
    // after a sign or zeros. "007" reaches its 7 and is true, "000" never finds one, and "9x" is
    // settled before the x.
    const std::vector<std::pair<std::string, bool>> cases = {
        {"YES", true}, {"yes", true}, {"T", true}, {"true", true}, {"1", true}, {"9x", true}, {"007", true},
        {"-3", true},  {"NO", false}, {"false", false}, {"0", false}, {"000", false}, {"", false}, {"abc", false},
    };
    for (const auto& [text, expected] : cases) {
        defaults().set("b", text);
        EXPECT_EQ(defaults().boolean("b"), expected) << text;
    }
}

TEST_F(FoundationADefaultsTest, WritesAreAtomicAndABrokenFileStartsEmpty) {
    defaults().set("a", 1);
    std::string file = defaults().filePath();
    EXPECT_EQ(file, ApplicationHome::preferencesPath() + "/defaults.json");
    // Nothing but the store itself is left in the folder: the temporary was renamed.
    EXPECT_EQ(fs::listDirectory(ApplicationHome::preferencesPath()), (std::vector<std::string>{"defaults.json"}));

    // The text is JSON cut off in the middle, written straight over the store's file.
    ASSERT_TRUE(fs::writeFile(file, platform::bytesOf("{\"a\": 1,")));
    relaunchDefaults();
    EXPECT_FALSE(defaults().has("a"));
    // A store that began with a broken file must still save: the 2 is read back after another
    // relaunch.
    defaults().set("b", 2);
    relaunchDefaults();
    EXPECT_EQ(defaults().integer("b"), 2);
}

TEST_F(FoundationADefaultsTest, RegisteredDefaultsAnswerUntilAValueIsSetAndAreNotPersisted) {
    defaults().registerDefaults(Json{{"RegisteredList", Json::array({"one"})}});
    EXPECT_EQ(*defaults().array("RegisteredList"), Json::array({"one"}));
    defaults().set("RegisteredList", Json::array({"two"}));
    EXPECT_EQ(*defaults().array("RegisteredList"), Json::array({"two"}));
    // Removing takes away only the value that was set, and the registered one shows through again.
    defaults().remove("RegisteredList");
    EXPECT_EQ(*defaults().array("RegisteredList"), Json::array({"one"}));
    relaunchDefaults();
    // Registered values live in memory alone. With the set value removed above, nothing of this
    // key was left in the file.
    EXPECT_FALSE(defaults().has("RegisteredList"));
}

TEST_F(FoundationADefaultsTest, WriteObserverHearsSetsAndRemovals) {
    std::vector<std::pair<std::string, std::optional<Json>>> seen;
    defaults().setWriteObserver([&](const std::string& key, const std::optional<Json>& v) { seen.emplace_back(key, v); });
    defaults().set("x", 1);
    defaults().remove("x");
    // Removing a key that is not there reports nothing, which is why two entries are expected
    // after three calls.
    defaults().remove("never-there");
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].first, "x");
    EXPECT_EQ(seen[0].second, Json(1));
    // A removal reaches the observer as nullopt in place of a value.
    EXPECT_EQ(seen[1].second, std::nullopt);
}

TEST_F(FoundationADefaultsTest, ConcurrentWritersLoseNothing) {
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([this, t] {
            // Each thread writes 10 keys of its own, 40 in all, so no write may undo another's and
            // every one has to be found afterwards.
            for (int i = 0; i < 10; ++i) defaults().set("t" + std::to_string(t) + "-" + std::to_string(i), i);
        });
    }
    // All writers must have ended before the relaunch, or the file could be read while values were
    // still missing.
    for (auto& t : threads) t.join();
    relaunchDefaults();
    for (int t = 0; t < 4; ++t) {
        for (int i = 0; i < 10; ++i) EXPECT_EQ(defaults().integer("t" + std::to_string(t) + "-" + std::to_string(i)), i);
    }
}

// A date is a kind of its own: it survives a relaunch, and neither a number, a text, data
// nor a dictionary shaped like the stored form is taken for one.
TEST_F(FoundationADefaultsTest, DatesAreToldApartFromEveryOtherValue) {
    defaults().setDate("UD_PARK_SAVE_TIME", 1767225600.5);
    // The same number as the date above, stored as a plain number: only the kind tells them apart.
    defaults().set("number", 1767225600.5);
    defaults().set("text", "2026-01-01");
    defaults().setData("data", Bytes(8, 0));
    defaults().set("lookalike", Json{{"$date", 12.0}});
    // dateValue() makes a date that can sit inside an array; dateOf() below takes it out again. A
    // negative time is allowed.
    defaults().set("list", Json::array({UserDefaults::dateValue(-1.0)}));

    // The first pass reads what was just set. The relaunch at its end makes the second pass read
    // the same answers from the file.
    for (int launch = 0; launch < 2; ++launch) {
        SCOPED_TRACE(launch);
        EXPECT_EQ(defaults().date("UD_PARK_SAVE_TIME"), 1767225600.5);
        EXPECT_EQ(defaults().data("UD_PARK_SAVE_TIME"), std::nullopt);
        EXPECT_EQ(defaults().string("UD_PARK_SAVE_TIME"), std::nullopt);
        for (const char* key : {"number", "text", "data", "lookalike", "missing"}) {
            EXPECT_EQ(defaults().date(key), std::nullopt) << key;
        }
        EXPECT_EQ(*defaults().dictionary("lookalike"), (Json{{"$date", 12.0}}));
        EXPECT_EQ(UserDefaults::dateOf(defaults().array("list")->at(0)), -1.0);
        relaunchDefaults();
    }
}
