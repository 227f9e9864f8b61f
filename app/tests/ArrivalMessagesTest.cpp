/*
 * Feeds texts and Json values to the arrival message types and compares what comes out, with no
 * application or server behind them. The envelope tests build their answers through one helper, so
 * a case differs from a valid answer in its body or in a field written out by hand. The spot
 * records are checked for what they return when a key is absent, null or of another type, and for
 * reading the same after a trip through Json. The countdown is stepped by direct calls, without a
 * timer. Constants and the helper are all the tests share.
 */
#include <gtest/gtest.h>

#include "app/Arrival/ArrivalMessages.h"
#include "app/Arrival/WayvellManager.h"

namespace app::testing {
namespace {

using platform::Json;

// Holds the six required fields and none of the optional ones (doctorId, receiptNo, centerCd), so
// it also shows how absent optionals read.
const char kTarget[] =
    R"({"visitDt":"20260105","reservationTm":"0930","deptCd":"IM","deptNm":"내과","doctorNm":"김의사","visitStatusCd":"R"})";

// The text is pasted straight after the last field, so it must be empty or begin with a comma. An
// empty text gives an envelope without a body key.
std::string envelopeWith(const std::string& members) {
    return R"({"elapsedTime":3,"status":"OK","errors":[],"message":"","timestamp":"t","bodyType":"list")" + members +
           "}";
}

TEST(ArrivalMessagesTest, EnvelopeDecodingIsStrict) {
    struct Case {
        const char* name;
        std::string text;
        bool decodes;
        int bodySize;  // -1: no body
    };
    // An absent body and a null one both count as no body (-1), while [] is a body of size 0. For
    // elapsedTime 2.0 passes and 1.5 does not: the value counts, not its notation. One bad element
    // refuses the whole envelope, even after a good one.
    const Case cases[] = {
        {"no body", envelopeWith(""), true, -1},
        {"null body", envelopeWith(R"(,"body":null)"), true, -1},
        {"empty body", envelopeWith(R"(,"body":[])"), true, 0},
        {"one target", envelopeWith(std::string(R"(,"body":[)") + kTarget + "]"), true, 1},
        {"extra keys anywhere",
         envelopeWith(R"(,"x":1,"body":[{"visitDt":"d","reservationTm":"t","deptCd":"c","deptNm":"n","doctorNm":"m","visitStatusCd":"R","more":[1]}])"),
         true, 1},
        {"elapsedTime as text",
         R"({"elapsedTime":"1","status":"OK","errors":[],"message":"","timestamp":"t","bodyType":"b"})", false, 0},
        {"elapsedTime with a fraction",
         R"({"elapsedTime":1.5,"status":"OK","errors":[],"message":"","timestamp":"t","bodyType":"b"})", false, 0},
        {"elapsedTime whole as a double",
         R"({"elapsedTime":2.0,"status":"OK","errors":[],"message":"","timestamp":"t","bodyType":"b"})", true, -1},
        {"no errors though OK", R"({"elapsedTime":1,"status":"OK","message":"","timestamp":"t","bodyType":"b"})",
         false, 0},
        {"errors holding a number",
         R"({"elapsedTime":1,"status":"OK","errors":[1],"message":"","timestamp":"t","bodyType":"b"})", false, 0},
        {"null status", R"({"elapsedTime":1,"status":null,"errors":[],"message":"","timestamp":"t","bodyType":"b"})",
         false, 0},
        {"target without doctorNm",
         envelopeWith(std::string(R"(,"body":[)") + kTarget +
                      R"(,{"visitDt":"d","reservationTm":"t","deptCd":"c","deptNm":"n","visitStatusCd":"R"}])"),
         false, 0},
        {"numeric deptCd",
         envelopeWith(R"(,"body":[{"visitDt":"d","reservationTm":"t","deptCd":7,"deptNm":"n","doctorNm":"m","visitStatusCd":"R"}])"),
         false, 0},
        {"optional of the wrong type",
         envelopeWith(R"(,"body":[{"visitDt":"d","reservationTm":"t","deptCd":"c","deptNm":"n","doctorNm":"m","visitStatusCd":"R","centerCd":1}])"),
         false, 0},
        {"body not a list", envelopeWith(R"(,"body":{})"), false, 0},
        {"body element not an object", envelopeWith(R"(,"body":["x"])"), false, 0},
        {"not an object", "[1]", false, 0},
        {"not JSON", "{", false, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string error;
        auto envelope = ArrivalTargetsResponse::decode(c.text, &error);
        ASSERT_EQ(envelope.has_value(), c.decodes) << error;
        // A refused text has to say why. bodySize is not looked at for these cases, so their 0
        // means nothing.
        if (!envelope) {
            EXPECT_FALSE(error.empty());
            continue;
        }
        EXPECT_EQ(envelope->body ? int(envelope->body->size()) : -1, c.bodySize);
    }

    auto one = ArrivalTargetsResponse::decode(envelopeWith(std::string(R"(,"body":[)") + kTarget + "]"));
    ASSERT_TRUE(one && one->body);
    // Refers into the body held by `one`, which has to stay alive and unchanged while target is
    // used.
    const auto& target = one->body->front();
    EXPECT_EQ(target.deptNm, "내과");
    EXPECT_EQ(target.doctorId, std::nullopt);
    EXPECT_EQ(target.receiptNo, std::nullopt);
    EXPECT_EQ(target.centerCd, std::nullopt);
    // Written back, the absent optionals are left out and the envelope reads the same.
    EXPECT_FALSE(target.toJson().contains("doctorId"));
    // Compares optional with optional: a decode that failed would give an empty one and so differ
    // from `one`.
    EXPECT_EQ(ArrivalTargetsResponse::decode(one->toJson().dump()), one);
}

TEST(ArrivalMessagesTest, ReceptionResultNeedsBothTexts) {
    auto ok = ConfirmArrivalResponse::decode(envelopeWith(R"(,"body":[{"returnCd":"0","returnMsg":"M"}])"));
    ASSERT_TRUE(ok && ok->body);
    EXPECT_EQ(ok->body->front().returnMsg, "M");
    // A null text is refused just like a missing key, so a decoded result has both texts.
    EXPECT_FALSE(ConfirmArrivalResponse::decode(envelopeWith(R"(,"body":[{"returnCd":"0","returnMsg":null}])")));
    EXPECT_FALSE(ConfirmArrivalResponse::decode(envelopeWith(R"(,"body":[{"returnMsg":"M"}])")));
}

TEST(ArrivalMessagesTest, SpotRecordDefaultsKeyAndCopy) {
    // With no major, minor or offset in the object, the key is made of -1 twice and the signal
    // value is -90.
    Item_ZVSpotData bare(Json::parse(R"({"dept_code":"IM"})"));
    EXPECT_EQ(bare.getRssi(), -90);
    EXPECT_EQ(bare.spotKey(), "-1,-1");
    EXPECT_EQ(bare.getBuildingName(), "");  // an absent key reads as the empty text
    EXPECT_EQ(bare.getDeptCode(), "IM");

    // Numbers may come as numbers or as text, and text is read up to the first character that is
    // no digit: major 10 and minor "203x" give the key "10,203".
    Item_ZVSpotData spot(Json::parse(
        R"({"id":"S1","major":10,"minor":"203x","rssiOffsetIos":"-75","dept_building":null,"mac":"AA","temp_field10":"t"})"));
    EXPECT_EQ(spot.spotKey(), "10,203");
    EXPECT_EQ(spot.getRssi(), -75);
    EXPECT_EQ(spot.getBuildingName(), std::nullopt);  // null stays null
    EXPECT_EQ(spot.getSpotCode(), "AA");
    EXPECT_EQ(spot.temp_field10, "t");

    auto copy = spot.copy();
    EXPECT_EQ(copy.getId(), "S1");
    EXPECT_EQ(copy.spotKey(), spot.spotKey());
    copy.savedData["id"] = "changed";
    EXPECT_EQ(spot.savedData["id"], "S1");  // each has its own spot object

    // Built from nothing, the record has no building at all, whereas one built from an object
    // without that key answers with the empty text. The reception decision treats the two
    // differently.
    Item_ZVSpotData empty;
    EXPECT_EQ(empty.getBuildingName(), std::nullopt);
    EXPECT_EQ(Item_ZVSpotData::spotKey(10, 203), "10,203");
}

TEST(ArrivalMessagesTest, WayfindingSpotRecordTakesTextsOnly) {
    // The unknown number x does no harm and a null rssi reads as absent, but a known field holding
    // a number refuses the record, as the latitude below shows.
    auto spot = MRVBeaconInfo::fromJson(Json::parse(R"({"minor":"23","target_code":"1,23","status":"활성","x":5,"rssi":null})"));
    ASSERT_TRUE(spot);
    EXPECT_EQ(spot->target_code, "1,23");
    EXPECT_EQ(spot->rssi, std::nullopt);
    EXPECT_EQ(MRVBeaconInfo::fromJson(spot->toJson()), spot);
    // A spot whose latitude is a number fails as a whole.
    EXPECT_FALSE(MRVBeaconInfo::fromJson(Json::parse(R"({"minor":"23","latitude":37.5})")));
    EXPECT_FALSE(MRVBeaconInfo::fromJson(Json::parse("[]")));
}

TEST(ArrivalMessagesTest, StopWatchCountsDownAndWraps) {
    StopWatch watch;
    std::vector<int> readings;
    for (int i = 0; i < 8; ++i) {
        readings.push_back(watch.intervalTime);
        watch.timeLimit();
    }
    // At 0 the next step puts 6 back, so a full round takes seven steps.
    EXPECT_EQ(readings, (std::vector<int>{6, 5, 4, 3, 2, 1, 0, 6}));
    // The step is not tied to the starting value: 10 still goes down to 9, while 11 and -3 go back
    // to 6 as 0 does.
    for (auto [from, to] : std::vector<std::pair<int, int>>{{0, 6}, {10, 9}, {11, 6}, {-3, 6}, {1, 0}}) {
        watch.intervalTime = from;
        watch.timeLimit();
        EXPECT_EQ(watch.intervalTime, to) << from;
    }
}

}  // namespace
}  // namespace app::testing
