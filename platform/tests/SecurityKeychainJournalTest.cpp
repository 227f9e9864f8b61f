// The keychain's changes go to a journal beside the sealed snapshot: what they leave after a
// restart, a torn last record, a snapshot that replaced the journal, and the decoded keys kept.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/foundation/FileManager.h"
#include "platform/security/DeviceModel.h"
#include "platform/security/Keychain.h"
#include "platform/security/KeychainJournal.h"
#include "platform/testing/PlatformTest.h"

namespace platform {
namespace {

class SecurityKeychainJournalTest : public testing::PlatformTest {
protected:
    void SetUp() override {
        PlatformTest::SetUp();
        DeviceModel::resetForTesting();
        Keychain::reloadForTesting();
    }
    void TearDown() override {
        Keychain::setCompactionThresholdForTesting(0);
        Keychain::reloadForTesting();
        PlatformTest::TearDown();
    }

    static SecAttributes password(const std::string& account) {
        SecAttributes a;
        a.secClass = SecClass::GenericPassword;
        a.service = "svc";
        a.account = account;
        return a;
    }

    static std::optional<std::string> readText(const std::string& account) {
        SecAttributes query = password(account);
        query.returnData = true;
        SecItemResult result;
        if (SecItemCopyMatching(query, &result) != errSecSuccess || !result.data) return std::nullopt;
        return textOf(*result.data);
    }

    static void put(const std::string& account, const std::string& text) {
        SecAttributes item = password(account);
        item.valueData = bytesOf(text);
        if (SecItemAdd(item) == errSecDuplicateItem) {
            SecAttributes change;
            change.valueData = bytesOf(text);
            ASSERT_EQ(SecItemUpdate(password(account), change), errSecSuccess);
        }
    }

    static std::string journalPath() { return Keychain::filePath() + ".journal"; }
    static uint64_t journalSize() {
        std::error_code error;
        auto size = std::filesystem::file_size(journalPath(), error);
        return error ? 0 : size;
    }

    // Four threads each put an item of their own per round, move a shared counter item of their
    // own and remove every third of their items; `round` runs the round's changes (in a scope,
    // or not). Every item ends as the last change made it, in memory and after a reload.
    template <class Round>
    static void changesFromThreadsReplay(const std::string& prefix, int rounds, Round&& round) {
        Keychain::setCompactionThresholdForTesting(16 * 1024);
        constexpr int kThreads = 4;
        std::vector<std::thread> threads;
        for (int t = 0; t < kThreads; ++t) {
            threads.emplace_back([&, t] {
                for (int i = 0; i < rounds; ++i) {
                    round(i, [&] {
                        const std::string own = prefix + std::to_string(t) + "-" + std::to_string(i);
                        put(own, own);
                        put(prefix + std::to_string(t), std::to_string(i));
                        if (i % 3 == 0) {
                            EXPECT_EQ(SecItemDelete(password(own)), errSecSuccess);
                        }
                    });
                }
            });
        }
        for (auto& thread : threads) thread.join();
        auto expectAll = [&] {
            for (int t = 0; t < kThreads; ++t) {
                EXPECT_EQ(readText(prefix + std::to_string(t)), std::to_string(rounds - 1));
                for (int i = 0; i < rounds; ++i) {
                    const std::string own = prefix + std::to_string(t) + "-" + std::to_string(i);
                    EXPECT_EQ(readText(own), i % 3 == 0 ? std::nullopt : std::optional<std::string>(own)) << own;
                }
            }
            EXPECT_EQ(Keychain::itemCountForTesting(), size_t{kThreads} * (1 + rounds - (rounds + 2) / 3));
        };
        expectAll();
        Keychain::reloadForTesting();
        expectAll();
    }
};

TEST_F(SecurityKeychainJournalTest, AddsUpdatesAndRemovalsOutliveARestart) {
    put("a", "1");
    put("b", "2");
    put("c", "3");
    put("b", "2'");
    ASSERT_EQ(SecItemDelete(password("a")), errSecSuccess);
    put("d", "4");
    // The changes after the first write are records in the journal, not a new snapshot.
    EXPECT_GT(journalSize(), 0u);

    Keychain::reloadForTesting();
    EXPECT_FALSE(readText("a"));
    EXPECT_EQ(readText("b"), "2'");
    EXPECT_EQ(readText("c"), "3");
    EXPECT_EQ(readText("d"), "4");
    EXPECT_EQ(Keychain::itemCountForTesting(), 3u);
    EXPECT_TRUE(Keychain::synchronize());
}

TEST_F(SecurityKeychainJournalTest, AGrownJournalIsFoldedIntoANewSnapshot) {
    Keychain::setCompactionThresholdForTesting(4096);
    put("big", std::string(500, 'x'));
    uint64_t largest = 0;
    int emptied = 0;
    for (int i = 0; i < 40; ++i) {
        const uint64_t before = journalSize();
        put("counter", std::to_string(i));
        put("big", std::string(500, static_cast<char>('a' + i % 26)));
        if (journalSize() < before) ++emptied;
        largest = std::max(largest, journalSize());
    }
    // The journal was emptied along the way and stayed bounded (it grows on while a new
    // snapshot is being written, up to twice its threshold).
    EXPECT_GE(emptied, 2);
    EXPECT_LT(largest, 3u * 4096);
    Keychain::reloadForTesting();
    EXPECT_EQ(readText("counter"), "39");
    EXPECT_EQ(readText("big"), std::string(500, static_cast<char>('a' + 39 % 26)));
}

// Changes made from several threads at once reach the journal in the order they were made in
// memory (a removal shifts the positions later records name), snapshots folded in between.
TEST_F(SecurityKeychainJournalTest, ChangesFromSeveralThreadsReplayToTheSameItems) {
    changesFromThreadsReplay("t", 60, [](int, auto&& changes) { changes(); });
}

// Behind a write, a caller's changes wait for its scope: all of them in one write at its end
// (none before), or each at once when no one else writes; either way they are on file once
// wait() returns, and reads inside see them.
TEST_F(SecurityKeychainJournalTest, ChangesBehindAWriteAreOnFileOnceTheScopeWaited) {
    put("first", "0");
    const uint64_t before = journalSize();
    {
        Keychain::WriteBehind scope;
        put("a", "1");
        put("b", "2");
        put("a", "1'");
        EXPECT_EQ(readText("a"), "1'");
        EXPECT_EQ(journalSize(), before);
        EXPECT_TRUE(scope.wait());
        EXPECT_GT(journalSize(), before);
    }
    const uint64_t between = journalSize();
    {
        Keychain::WriteBehind scope(Keychain::WriteBehind::Start::WhenFree);
        put("c", "3");
        EXPECT_GT(journalSize(), between);
        ASSERT_EQ(SecItemDelete(password("b")), errSecSuccess);
    }  // the end of the scope waits too
    Keychain::reloadForTesting();
    EXPECT_EQ(readText("a"), "1'");
    EXPECT_FALSE(readText("b"));
    EXPECT_EQ(readText("c"), "3");
}

// The same from several threads, each in scopes of both kinds, snapshots folded in between:
// the records still reach the journal in the order the changes were made.
TEST_F(SecurityKeychainJournalTest, ChangesBehindWritesFromSeveralThreadsReplayToTheSameItems) {
    changesFromThreadsReplay("w", 40, [](int i, auto&& changes) {
        Keychain::WriteBehind scope(i % 2 == 0 ? Keychain::WriteBehind::Start::AtEnd
                                               : Keychain::WriteBehind::Start::WhenFree);
        changes();
        EXPECT_TRUE(scope.wait());
    });
}

// A change of nothing but a number label (a sign counter, at every signature) is recorded as
// the number alone, not the whole item, and replays like any other change: after other
// changes of the item, across folds into new snapshots, and after a text label.
TEST_F(SecurityKeychainJournalTest, ANumberLabelChangeIsRecordedWithoutTheItem) {
    const std::string value(2000, 'v');
    put("item", value);
    auto label = [](SecAttrValue value) {
        SecAttributes change;
        change.label = std::move(value);
        return SecItemUpdate(password("item"), change);
    };
    auto expectLabel = [&](const SecAttrValue& expected) {
        SecAttributes query = password("item");
        query.returnData = true;
        query.returnAttributes = true;
        SecItemResult found;
        ASSERT_EQ(SecItemCopyMatching(query, &found), errSecSuccess);
        ASSERT_TRUE(found.attributes && found.attributes->label);
        EXPECT_EQ(*found.attributes->label, expected);
        EXPECT_EQ(found.data, bytesOf(value));
    };
    const uint64_t before = journalSize();
    for (int64_t n = 1; n <= 20; ++n) ASSERT_EQ(label(SecAttrValue(n)), errSecSuccess);
    EXPECT_LT(journalSize() - before, 20u * 200);
    Keychain::reloadForTesting();
    expectLabel(SecAttrValue(int64_t{20}));

    ASSERT_EQ(label(SecAttrValue(std::string("named"))), errSecSuccess);
    put("item", value);
    ASSERT_EQ(label(SecAttrValue(int64_t{-7})), errSecSuccess);
    Keychain::reloadForTesting();
    expectLabel(SecAttrValue(int64_t{-7}));

    Keychain::setCompactionThresholdForTesting(4096);
    for (int64_t n = 100; n < 400; ++n) ASSERT_EQ(label(SecAttrValue(n)), errSecSuccess);
    EXPECT_TRUE(Keychain::synchronize());
    Keychain::reloadForTesting();
    expectLabel(SecAttrValue(int64_t{399}));
}

// Only a change of nothing but the number is recorded as the number: a number label set
// together with any other attribute keeps that attribute too, after a restart.
TEST_F(SecurityKeychainJournalTest, ANumberLabelSetWithOtherAttributesKeepsThemAfterARestart) {
    struct Case {
        const char* account;
        std::function<void(SecAttributes&)> set;    // the other attribute changed
        std::function<bool(const SecItemResult&)> holds;
    };
    const Case cases[] = {
        {"data", [](SecAttributes& c) { c.valueData = bytesOf("new data"); },
         [](const SecItemResult& r) { return r.data == bytesOf("new data"); }},
        {"generic", [](SecAttributes& c) { c.generic = SecAttrValue(std::string("new generic")); },
         [](const SecItemResult& r) { return r.attributes->generic == SecAttrValue(std::string("new generic")); }},
        {"accessible", [](SecAttributes& c) { c.accessible = SecAttrAccessible::AlwaysThisDeviceOnly; },
         [](const SecItemResult& r) { return r.attributes->accessible == SecAttrAccessible::AlwaysThisDeviceOnly; }},
    };
    for (const Case& c : cases) put(c.account, "old data");
    for (const Case& c : cases) {
        SecAttributes change;
        change.label = SecAttrValue(int64_t{41});
        c.set(change);
        ASSERT_EQ(SecItemUpdate(password(c.account), change), errSecSuccess) << c.account;
    }
    Keychain::reloadForTesting();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.account);
        SecAttributes query = password(c.account);
        query.returnData = true;
        query.returnAttributes = true;
        SecItemResult found;
        ASSERT_EQ(SecItemCopyMatching(query, &found), errSecSuccess);
        ASSERT_TRUE(found.attributes);
        EXPECT_EQ(found.attributes->label, SecAttrValue(int64_t{41}));
        EXPECT_TRUE(c.holds(found)) << "the change of the other attribute was lost";
    }
}

// A fold waits for the records queued before its marker while their callers seal them; a
// record sealed while the fold waits must wake it (the caller then waits for the fold's
// write lock in turn, so a missed wake-up hangs both).
TEST_F(SecurityKeychainJournalTest, AFoldWaitingForARecordBeingSealedIsWokenWhenItIsSealed) {
    put("first", "0");   // the snapshot
    put("second", "0");  // a record in the journal, which a threshold of one byte then folds
    std::mutex mutex;
    std::condition_variable changed;
    bool sealerPaused = false, foldWaiting = false, released = false;
    std::thread::id sealer;
    Keychain::setStepHookForTesting([&](std::string_view step) {
        std::unique_lock<std::mutex> lock(mutex);
        if (step == "seal" && std::this_thread::get_id() == sealer && !released) {
            sealerPaused = true;
            changed.notify_all();
            changed.wait(lock, [&] { return released; });
        } else if (step == "await-sealed" && !foldWaiting) {
            foldWaiting = true;
            changed.notify_all();
        }
    });
    std::atomic<int> finished{0};
    std::thread slow([&] {
        {
            std::lock_guard<std::mutex> lock(mutex);
            sealer = std::this_thread::get_id();
        }
        put("slow", "sealed late");
        ++finished;
    });
    auto waitFor = [&](const bool& flag) {
        std::unique_lock<std::mutex> lock(mutex);
        return changed.wait_for(lock, std::chrono::seconds(30), [&] { return flag; });
    };
    ASSERT_TRUE(waitFor(sealerPaused));
    // The next change folds the journal, and the fold waits for the slow record.
    Keychain::setCompactionThresholdForTesting(1);
    std::thread folding([&] {
        put("fold", "now");
        ++finished;
    });
    const bool waited = waitFor(foldWaiting);
    {
        std::lock_guard<std::mutex> lock(mutex);
        released = true;
    }
    changed.notify_all();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (finished < 2 && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
    if (finished < 2) {
        // Both threads hang for good: nothing of this process can be trusted to end.
        std::fprintf(stderr, "the fold was never woken by the sealed record\n");
        std::_Exit(1);
    }
    slow.join();
    folding.join();
    Keychain::setStepHookForTesting({});
    EXPECT_TRUE(waited);
    Keychain::reloadForTesting();
    EXPECT_EQ(readText("slow"), "sealed late");
    EXPECT_EQ(readText("fold"), "now");
}

// A fold's snapshot replaces the file only once the journal records it takes in are on the
// disk: until it is there, those records are all that holds the changes.
TEST_F(SecurityKeychainJournalTest, AFoldFlushesItsJournalBeforeTheSnapshotReplacesTheFile) {
    Keychain::setCompactionThresholdForTesting(4096);
    put("first", "1");  // the first change writes the snapshot
    ASSERT_TRUE(Keychain::synchronize());
    const Bytes oldSnapshot = *fs::readFile(Keychain::filePath());
    struct stat journal {};
    ASSERT_EQ(::stat(journalPath().c_str(), &journal), 0);
    // Every flush of the journal's own file (moved aside by the fold): its size then, and
    // whether the old snapshot was still in place.
    std::mutex mutex;
    std::vector<std::pair<uint64_t, bool>> flushes;
    KeychainJournal::setFlushObserverForTesting([&](int fd) {
        struct stat file {};
        if (::fstat(fd, &file) != 0 || file.st_ino != journal.st_ino || file.st_dev != journal.st_dev) return;
        const bool oldInPlace = fs::readFile(Keychain::filePath()) == oldSnapshot;
        std::lock_guard<std::mutex> lock(mutex);
        flushes.emplace_back(static_cast<uint64_t>(file.st_size), oldInPlace);
    });
    const std::string kept = Keychain::filePath() + ".kept";
    ASSERT_EQ(::link(journalPath().c_str(), kept.c_str()), 0);
    for (uint64_t before = 0, i = 0; journalSize() >= before; ++i) {
        before = journalSize();
        put("fill", std::string(1000, static_cast<char>('a' + i % 26)));
    }
    ASSERT_TRUE(Keychain::synchronize());
    KeychainJournal::setFlushObserverForTesting({});
    ASSERT_NE(*fs::readFile(Keychain::filePath()), oldSnapshot) << "the fold wrote no snapshot";
    struct stat folded {};
    ASSERT_EQ(::stat(kept.c_str(), &folded), 0);
    fs::removeItem(kept);
    std::lock_guard<std::mutex> lock(mutex);
    const bool flushedFirst = std::any_of(flushes.begin(), flushes.end(), [&](const auto& flush) {
        return flush.first == static_cast<uint64_t>(folded.st_size) && flush.second;
    });
    EXPECT_TRUE(flushedFirst) << "the folded journal's last records reached the disk after the new snapshot";
}

TEST_F(SecurityKeychainJournalTest, ATornLastRecordIsDroppedAndTheJournalKeptAside) {
    put("a", "1");
    put("b", "2");
    put("a", "1'");
    // A crash in the middle of an append: half a record at the end.
    Bytes journal = *fs::readFile(journalPath());
    const uint64_t whole = journal.size();
    put("b", "never confirmed");
    Bytes torn = *fs::readFile(journalPath());
    torn.resize(whole + (torn.size() - whole) / 2);
    ASSERT_TRUE(fs::writeFileAtomic(journalPath(), torn));

    Keychain::reloadForTesting();
    EXPECT_EQ(readText("a"), "1'");
    EXPECT_EQ(readText("b"), "2");
    EXPECT_TRUE(fs::fileExists(journalPath() + ".damaged"));
    // Writing goes on after the recovery, and that survives a restart too.
    put("c", "3");
    Keychain::reloadForTesting();
    EXPECT_EQ(readText("a"), "1'");
    EXPECT_EQ(readText("c"), "3");
}

TEST_F(SecurityKeychainJournalTest, RecordsOfAnEarlierSnapshotAreNotReplayedAgain) {
    Keychain::setCompactionThresholdForTesting(4096);
    put("a", "1");
    put("n", "0");
    for (int i = 1; i <= 3; ++i) put("n", std::to_string(i));
    const Bytes oldJournal = *fs::readFile(journalPath());
    // Enough changes for a new snapshot, then a crash before the journal was emptied: the old
    // records are back beside the new snapshot.
    for (int i = 4; journalSize() >= oldJournal.size(); ++i) put("fill", std::string(1000, static_cast<char>('a' + i % 26)));
    put("n", "final");
    ASSERT_EQ(SecItemDelete(password("a")), errSecSuccess);
    Keychain::reloadForTesting();
    ASSERT_EQ(readText("n"), "final");
    const Bytes snapshotJournal = *fs::readFile(journalPath());
    Bytes mixed = oldJournal;
    mixed.insert(mixed.end(), snapshotJournal.begin(), snapshotJournal.end());
    ASSERT_TRUE(fs::writeFileAtomic(journalPath(), mixed));

    Keychain::reloadForTesting();
    EXPECT_EQ(readText("n"), "final");
    EXPECT_FALSE(readText("a"));
    EXPECT_FALSE(fs::fileExists(journalPath() + ".damaged"));
}

TEST_F(SecurityKeychainJournalTest, AnItemRemovedBeforeTheSnapshotDoesNotComeBackFromOldRecords) {
    Keychain::setCompactionThresholdForTesting(4096);
    put("first", "1");  // the first change writes the snapshot; the journal starts after it
    put("gone", "old");
    const Bytes oldJournal = *fs::readFile(journalPath());  // holds the addition of "gone"
    ASSERT_EQ(SecItemDelete(password("gone")), errSecSuccess);
    // A new snapshot without "gone", then a crash that left the old records in front of the
    // new ones.
    for (int i = 0; journalSize() >= oldJournal.size(); ++i) put("fill", std::string(1000, static_cast<char>('a' + i % 26)));
    put("first", "2");
    Keychain::reloadForTesting();
    ASSERT_FALSE(readText("gone"));
    const Bytes snapshotJournal = *fs::readFile(journalPath());
    Bytes mixed = oldJournal;
    mixed.insert(mixed.end(), snapshotJournal.begin(), snapshotJournal.end());
    ASSERT_TRUE(fs::writeFileAtomic(journalPath(), mixed));

    Keychain::reloadForTesting();
    EXPECT_FALSE(readText("gone")) << "a record of the older snapshot was replayed";
    EXPECT_EQ(readText("first"), "2");
    EXPECT_FALSE(fs::fileExists(journalPath() + ".damaged"));
}

// A grown journal is folded into a new snapshot on the flush thread: the journal ends in a
// fold record and moves aside while a new one takes the later changes. A crash at any point of
// that keeps every change: before the new snapshot is in place (the old snapshot, the moved
// journal, the new one) and after it (the new snapshot, the moved journal not yet removed).
TEST_F(SecurityKeychainJournalTest, AFoldCutShortByACrashLosesNoChange) {
    Keychain::setCompactionThresholdForTesting(4096);
    put("first", "1");  // the first change writes the snapshot
    put("n", "0");
    const Bytes oldSnapshot = *fs::readFile(Keychain::filePath());
    // The journal's own file, kept under a second name: it takes the fold record before it is
    // moved aside, and outlives its removal.
    const std::string kept = Keychain::filePath() + ".kept";
    ASSERT_EQ(::link(journalPath().c_str(), kept.c_str()), 0);
    int i = 1;
    for (uint64_t before = 0; journalSize() >= before; ++i) {
        before = journalSize();
        put("n", std::to_string(i));
        put("fill", std::string(1000, static_cast<char>('a' + i % 26)));
    }
    // Changes after the fold began, into the new journal.
    put("n", "final");
    ASSERT_EQ(SecItemDelete(password("first")), errSecSuccess);
    put("late", "after the fold");
    ASSERT_TRUE(Keychain::synchronize());
    const Bytes newSnapshot = *fs::readFile(Keychain::filePath());
    const Bytes newJournal = *fs::readFile(journalPath());
    const Bytes folded = *fs::readFile(kept);
    ASSERT_NE(newSnapshot, oldSnapshot) << "the fold wrote no snapshot";
    ASSERT_FALSE(fs::fileExists(journalPath() + ".folding")) << "the fold left its journal behind";

    for (const Bytes* snapshot : {&oldSnapshot, &newSnapshot}) {
        SCOPED_TRACE(snapshot == &oldSnapshot ? "old snapshot" : "new snapshot");
        Keychain::reloadForTesting();
        ASSERT_TRUE(fs::writeFileAtomic(Keychain::filePath(), *snapshot));
        ASSERT_TRUE(fs::writeFileAtomic(journalPath() + ".folding", folded));
        ASSERT_TRUE(fs::writeFileAtomic(journalPath(), newJournal));
        Keychain::reloadForTesting();
        EXPECT_EQ(readText("n"), "final");
        EXPECT_FALSE(readText("first"));
        EXPECT_EQ(readText("late"), "after the fold");
        EXPECT_EQ(readText("fill"), std::string(1000, static_cast<char>('a' + (i - 1) % 26)));
        EXPECT_FALSE(fs::fileExists(journalPath() + ".damaged"));
        // The cut-short fold is finished at the load: one snapshot again, and it holds.
        EXPECT_FALSE(fs::fileExists(journalPath() + ".folding"));
        Keychain::reloadForTesting();
        EXPECT_EQ(readText("n"), "final");
        EXPECT_EQ(readText("late"), "after the fold");
    }
    fs::removeItem(kept);
}

TEST_F(SecurityKeychainJournalTest, AStoredKeyIsDecodedOnceAndHandedOutAgain) {
    SecAttributes attributes;
    attributes.applicationTag = bytesOf("tag");
    SecKeyPairParameters parameters;
    parameters.keyType = SecAttrKeyType::RSA;
    parameters.keySizeInBits = 1024;
    parameters.isPermanent = true;
    parameters.privateKeyAttributes = &attributes;
    SecKeyRef generated;
    ASSERT_EQ(SecKeyGeneratePair(parameters, nullptr, &generated), errSecSuccess);

    SecAttributes query;
    query.secClass = SecClass::Key;
    query.keyClass = SecAttrKeyClass::Private;
    query.applicationTag = bytesOf("tag");
    query.returnRef = true;
    SecItemResult first;
    SecItemResult second;
    ASSERT_EQ(SecItemCopyMatching(query, &first), errSecSuccess);
    ASSERT_EQ(SecItemCopyMatching(query, &second), errSecSuccess);
    EXPECT_EQ(first.ref, generated);
    EXPECT_EQ(second.ref, generated);

    // After a restart the key comes from the file: decoded at the first look-up, then kept.
    Keychain::reloadForTesting();
    ASSERT_EQ(SecItemCopyMatching(query, &first), errSecSuccess);
    ASSERT_EQ(SecItemCopyMatching(query, &second), errSecSuccess);
    ASSERT_TRUE(first.ref);
    EXPECT_NE(first.ref, generated);
    EXPECT_EQ(first.ref, second.ref);
    EXPECT_EQ(SecKeyCopyExternalRepresentation(first.ref), SecKeyCopyExternalRepresentation(generated));
}

}  // namespace
}  // namespace platform
