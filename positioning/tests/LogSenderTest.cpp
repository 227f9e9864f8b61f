/*
 * Sends queued log records to a local test server and checks what is posted, what is removed and
 * when the timer runs. A send marks its batch by setting the last send index to the number of
 * records taken, and the index returns to -1 once the answer is handled. The tests wait for that
 * value, because the answer arrives asynchronously. Success removes the batch, while failures are
 * counted against a limit shared by all senders.
 */
#include <gtest/gtest.h>

#include "platform/foundation/Clock.h"
#include "positioning/SdkCommon/Geofence.h"
#include "positioning/ServerSync/LogSenders.h"
#include "positioning/tests/PositioningServer.h"
#include "positioning/tests/PositioningTestFixture.h"

using namespace tavro;
using platform::Json;

namespace {

class LogSender : public tavro::testing::PositioningTest {
protected:
    void SetUp() override {
        PositioningTest::SetUp();
        sender = LocationLogSender::create();
        sender->setPostUrl(server.url("/log/presence/beacon"));
        sender->setDeviceId(std::string("device-1"));
    }
    void TearDown() override {
        sender.reset();
        // The limit is static, so a value left by one test would carry over into the next.
        LogRecordSenderBase::setFAIL_LIMIT(-1);
        PositioningTest::TearDown();
    }
    void addRecords(int count) {
        // Longitude and node id both grow with the index, so the records of a batch differ from
        // each other.
        for (int i = 0; i < count; ++i) sender->addLocationLogRecord(std::string("ABC"), Pos(37.5, 127.0 + i), 3, i, nullptr);
    }
    // One send with the server answering `body`; waits for the answer to be handled.
    void sendWith(const std::string& body) {
        server.answer("/log/presence/beacon", body);
        sender->sendData();
        // Without this wait a second send could start while the first batch is still out. A failed
        // ASSERT leaves only this helper, not the calling test.
        ASSERT_TRUE(main().runUntil([&] { return sender->lastSendIndex() == -1; }, 60));
    }

    tavro::testing::PositioningServer<> server;
    std::shared_ptr<LocationLogSender> sender;
};

TEST_F(LogSender, ATickPostsTheQueueAndSuccessRemovesExactlyTheBatch) {
    addRecords(3);
    server.answer("/log/presence/beacon", R"({"result":"success"})");
    sender->setLogEnable(true);
    // The timer is started on the main queue, so it has to exist before the clock is advanced.
    pump();
    advance(PresenceConfig::SEND_LOCATION_LOG_TERM());
    EXPECT_EQ(sender->lastSendIndex(), 3);
    // Four records are now queued but the index stays at 3, so success may remove only the first
    // three.
    addRecords(1);  // arrives while the batch is out
    ASSERT_TRUE(main().runUntil([&] { return sender->lastSendIndex() == -1; }, 60));

    auto seen = server.requests();
    ASSERT_EQ(seen.size(), 1u);
    auto batch = Json::parse(seen[0].body);
    ASSERT_TRUE(batch.is_array());
    EXPECT_EQ(batch.size(), 3u);
    EXPECT_EQ(seen[0].headers.find("Content-Type")->second, "application/json");
    ASSERT_EQ(sender->getLogRecordCount(), 1);
    EXPECT_EQ(sender->logRecords()[0]["nodeID"], 0);  // the late record (node index restarts)
    EXPECT_EQ(sender->failedCount(), 0);
}

TEST_F(LogSender, FailuresKeepRecordsUnlessTheLimitIsReached) {
    struct Case {
        int32_t limit;
        int32_t recordsAfterTwoFailures;
        int32_t failedAfterTwo;
    } cases[] = {{-1, 2, 2}, {2, 0, 0}, {3, 2, 2}};
    for (const auto& c : cases) {
        sender->clearLogs();
        sender->setFailedCount(0);
        LogRecordSenderBase::setFAIL_LIMIT(c.limit);
        addRecords(2);
        sendWith(R"({"result":"fail"})");
        // An answer that cannot be parsed counts as a failure just like an explicit "fail".
        sendWith("not json");
        EXPECT_EQ(sender->getLogRecordCount(), c.recordsAfterTwoFailures) << c.limit;
        EXPECT_EQ(sender->failedCount(), c.failedAfterTwo) << c.limit;
    }
    // The last case left two records and two failures behind, so this success has something to
    // clear.
    LogRecordSenderBase::setFAIL_LIMIT(-1);
    sendWith(R"({"result":"success"})");
    EXPECT_EQ(sender->failedCount(), 0);
    EXPECT_EQ(sender->getLogRecordCount(), 0);
}

TEST_F(LogSender, AnAnswerWithoutABatchInFlightChangesNothing) {
    addRecords(2);
    sender->setLastSendIndex(-1);
    // With the index at -1 no records belong to the answer, so even a success must not remove the
    // queue.
    sender->postCallback(Json{{"result", "success"}}, std::nullopt);
    EXPECT_EQ(sender->getLogRecordCount(), 2);
}

TEST_F(LogSender, RecordLayouts) {
    // The odd 987 ms show that regDate is cut to whole seconds, not rounded up.
    clock->setWallMs(1700000000987);
    sender->addLocationLogRecord(std::string("ABC"), Pos(37.5, 127.0), 3, 7, nullptr);
    // Floor 0 counts as no floor, so both floor keys are left out.
    sender->addLocationLogRecord(std::string("ABC"), Pos(1, 2), 0, 1, nullptr);
    // A record without a position is not queued, which is why four calls give three records.
    sender->addLocationLogRecord(std::string("ABC"), std::nullopt, 3, 7, nullptr);
    GeofenceInfo fence;
    fence.fcNum = 12;
    fence.fcName = "\xEC\x9E\x85\xEA\xB5\xAC";
    // Set only after the first records, so the first keeps an empty number and the fence record
    // carries this one.
    Util::setPhoneNumber("010-1234-5678");
    sender->addLocationLogRecord(std::string("ABC"), Pos(1, 2), -1, 1, &fence);
    auto records = sender->logRecords();
    ASSERT_EQ(records.size(), 3u);
    // Comparing the whole text also fixes the order of the keys and the printing of 127.0 as 127.
    EXPECT_EQ(platform::json::compact(records[0]),
              R"({"regDate":1700000000,"UUID":"ABC","phoneNumber":"","deviceInfo":"device-1","lat":37.5,"lng":127,"nodeID":7,"placeID":"3","floor":"3"})");
    EXPECT_FALSE(records[1].contains("placeID"));
    EXPECT_FALSE(records[1].contains("floor"));
    EXPECT_EQ(records[2]["fcNum"], 12);
    EXPECT_EQ(records[2]["fcName"], "\xEC\x9E\x85\xEA\xB5\xAC");
    EXPECT_EQ(records[2]["floor"], "-1");
    EXPECT_EQ(records[2]["phoneNumber"], "010-1234-5678");

    auto fences = GeofenceLogSender::create();
    fences->setDeviceId(std::string("device-1"));
    fences->addGeofenceLogRecord(std::string("ABC"), 4, std::string("ENTER"), 9, 0);
    EXPECT_EQ(platform::json::compact(fences->logRecords()[0]),
              R"({"regDate":1700000000,"UUID":"ABC","conNum":9,"fcNum":4,"lat":0,"lng":0,"evtType":"ENTER","phoneNumber":"010-1234-5678","deviceInfo":"device-1"})");
}

TEST_F(LogSender, TimerFollowsTheSwitchAndTheTerm) {
    // Timers are compared with this base count, since others may already be running.
    const size_t before = main().activeTimerCount();
    // While logging is off a new term is only remembered and no timer is made.
    sender->changeLogTermAndRestart(60);
    pump();
    EXPECT_EQ(sender->logTerm(), 60);
    EXPECT_FALSE(sender->mTimer());
    EXPECT_EQ(main().activeTimerCount(), before);

    addRecords(2);
    sender->setLogEnable(true);
    sender->startTimerForSenddingLog();  // a second start replaces the first timer
    pump();
    EXPECT_EQ(main().activeTimerCount(), before + 1);
    ASSERT_TRUE(sender->mTimer());
    EXPECT_EQ(sender->mTimer()->interval(), 60);

    // Zero becomes 1, and the running timer is replaced instead of joined by another.
    sender->changeLogTermAndRestart(0);  // clamped
    pump();
    EXPECT_EQ(sender->logTerm(), 1);
    EXPECT_EQ(main().activeTimerCount(), before + 1);

    sender->setLogEnable(false);
    pump();
    EXPECT_EQ(sender->getLogRecordCount(), 0);
    EXPECT_FALSE(sender->mTimer());
    EXPECT_EQ(main().activeTimerCount(), before);
    // Ten minutes would be hundreds of ticks at a 1 s term, so an idle server shows the timer is
    // gone.
    advance(600);
    EXPECT_TRUE(server.requests().empty());
}

}  // namespace
