/*
 * Checks the tables that link beacons to contents, event numbers and code actions, and the records
 * kept for delivered contents. Lookups build a key from UUID, major and minor, follow the mapping
 * table to content numbers and then find those in the content table, so both tables must be set
 * before a beacon has contents. An update puts a new table in place of the old one, so a reader
 * still holding the old table is not disturbed.
 */
#include <gtest/gtest.h>

#include "positioning/Engine/ContentProvider.h"
#include "positioning/Engine/EngineParts.h"
#include "positioning/tests/PositioningTestFixture.h"

namespace tavro {
namespace {

// The UUID is in lower case while table keys are upper-cased by getFullId, so each lookup with it
// also checks that case does not matter.
const std::string kUuid = "e2c56db5-dffb-48d2-b060-d0f5a71096e0";

std::shared_ptr<ContentInfo> content(int64_t num, const std::string& type) {
    auto c = std::make_shared<ContentInfo>();
    c->conNum = num;
    c->conType = type;
    return c;
}

std::shared_ptr<ContentsMappingInfo> mapping(int64_t conNum, int64_t evtNum) {
    // Every mapping made here belongs to the same beacon, major 1 and minor 2.
    auto m = std::make_shared<ContentsMappingInfo>(kUuid, 1, 2);
    m->conNum = conNum;
    m->evtNum = evtNum;
    m->conType = "CPN";
    return m;
}

class ContentProviderTest : public testing::PositioningTest {
protected:
    ContentProvider provider;
};

TEST_F(ContentProviderTest, WelcomeAndGoodbyeAreTheHighestNumberedOfTheirTypeIgnoringCase) {
    EXPECT_EQ(provider.getWelcomeContent(), nullptr);  // no table yet
    // Contents 3 and 7 are both welcome contents although their types differ in case, and the
    // higher number wins. No content has the goodbye type, so that lookup gives null.
    provider.setContentsList({{3, content(3, "WEL")}, {7, content(7, "wel")}, {5, content(5, "CPN")}});
    ASSERT_NE(provider.getWelcomeContent(), nullptr);
    EXPECT_EQ(provider.getWelcomeContent()->conNum, 7);
    EXPECT_EQ(provider.getGoodbyeContent(), nullptr);
    EXPECT_EQ(provider.getContent(5)->conType, "CPN");
    EXPECT_EQ(provider.getContent(9), nullptr);
}

TEST_F(ContentProviderTest, BeaconContentsFollowTheMappingAndSkipZeroAndUnknownNumbers) {
    const std::string key = Util::getFullId(kUuid, 1, 2);
    EXPECT_FALSE(provider.getBeaconContentsList(kUuid, 1, 2).has_value());
    provider.setContentsList({{5, content(5, "CPN")}, {6, content(6, "WEL")}});
    // Number 0 and number 9, which is not in the content table, are skipped. The rest keep their
    // mapping order and repeats, which gives 5, 6, 5.
    provider.updateAllContentsMap(ContentProvider::MappingTable{
        {key, {mapping(0, 1), mapping(5, 11), mapping(9, 12), mapping(6, 13), mapping(5, 14)}}});
    EXPECT_TRUE(provider.contentReady());

    // The lower-case UUID finds the upper-cased key.
    auto list = provider.getBeaconContentsList(kUuid, 1, 2);
    ASSERT_TRUE(list.has_value());
    std::vector<int64_t> nums;
    for (const auto& c : *list) nums.push_back(c->conNum);
    EXPECT_EQ(nums, (std::vector<int64_t>{5, 6, 5}));
    // The filter goes by the type of the content, not of the mapping: all five mappings say "CPN",
    // but content 6 is "WEL", so only the two entries for 5 remain.
    auto typed = provider.getBeaconContentsList(kUuid, 1, 2, std::string("cpn"));
    ASSERT_TRUE(typed.has_value());
    EXPECT_EQ(typed->size(), 2u);

    // Another beacon has no mapping: none, not an empty list.
    EXPECT_FALSE(provider.getBeaconContentsList(kUuid, 1, 3).has_value());

    EXPECT_EQ(provider.getEvtNum(kUuid, 1, 2, 5), 11);  // the first of two items
    // A mapping for number 0 exists with event number 1, but 0 is not looked up as a content and
    // gives 0, just like the unmapped number 4.
    EXPECT_EQ(provider.getEvtNum(kUuid, 1, 2, 0), 0);
    EXPECT_EQ(provider.getEvtNum(kUuid, 1, 2, 4), 0);
    // The beacon is listed once, however many of its mappings match.
    EXPECT_EQ(provider.getBeaconList("CPN"), std::vector<std::string>{key});
}

TEST_F(ContentProviderTest, UpdatesReplaceTablesWholeAndAnAbsentMapEmptiesThem) {
    const std::string key = Util::getFullId(kUuid, 1, 2);
    auto beacon = std::make_shared<BeaconInfo>();
    beacon->beaconNum = 4;
    provider.updateAllBeacons(ContentProvider::BeaconTable{{key, beacon}});
    provider.updateAllCodeAction(ContentProvider::CodeActionTable{{key, std::make_shared<CodeAction>(kUuid, 1, 2)}});
    // This pointer keeps the present table alive after the provider has moved on to another.
    auto held = provider.beaconList();
    ASSERT_NE(provider.getBeacon(kUuid, 1, 2), nullptr);
    ASSERT_NE(provider.getCodeAction(kUuid, 1, 2), nullptr);

    provider.updateAllBeacons(std::nullopt);
    provider.updateAllCodeAction(std::nullopt);
    EXPECT_EQ(provider.getBeacon(kUuid, 1, 2), nullptr);
    EXPECT_EQ(provider.getCodeAction(kUuid, 1, 2), nullptr);
    // An absent map leaves an empty table and not a null one, so readers need no extra check after
    // an update.
    ASSERT_NE(provider.beaconList(), nullptr);
    EXPECT_TRUE(provider.beaconList()->empty());
    // A reader that took the former table keeps it whole.
    EXPECT_EQ(held->size(), 1u);
}

TEST_F(ContentProviderTest, DeliveryRecordsAreKeyedByContentNumber) {
    BeaconContentManager manager;
    EXPECT_EQ(manager.getContent(5), nullptr);
    auto first = std::make_shared<BeaconContent>();
    auto second = std::make_shared<BeaconContent>();
    manager.addContent(5, first);
    manager.addContent(5, second);
    // Adding under a number already in use replaces the earlier record and does not keep both. The
    // map itself is keyed by the number written as text.
    EXPECT_EQ(manager.getContent(5), second);
    EXPECT_EQ(manager.siteContents().count("5"), 1u);
    manager.clear();
    EXPECT_TRUE(manager.siteContents().empty());
}

TEST_F(ContentProviderTest, TheEngineUsesTheSharedContentTable) {
    auto table = EngineParts::installed().contentProvider();
    // Both must be the same object, or tables loaded into the shared provider would not reach the
    // engine.
    EXPECT_EQ(table, ContentProvider::sharedInstance());
}

}  // namespace
}  // namespace tavro
