/*
 * Feeds site files to LBSLib, from handwritten bytes and from SiteFileBuilder, and checks what the
 * engine reads, refuses and computes. The handwritten site pins the byte layout independently of
 * the builder, and the malformation test patches its bytes at known offsets. The fixture collects
 * log messages while a test runs, so a refused file is judged by an empty engine together with the
 * message logged. Tests that load several files clear the collected messages between loads.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/foundation/FileManager.h"
#include "platform/foundation/Log.h"
#include "platform/testing/PlatformTest.h"
#include "wayfinding-framework/engine/LBSLib.h"
#include "wayfinding-framework/engine/tests/SiteFileBuilder.h"

namespace wayvell {
namespace {

using testing::SiteFileBuilder;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

// Skips whatever is not a hex digit, so blanks may group the bytes freely, and turns each pair of
// digits into one byte. A last digit without a partner is dropped.
std::vector<uint8_t> fromHex(const std::string& hex) {
    std::vector<uint8_t> out;
    std::string digits;
    for (char c : hex) {
        if (std::isxdigit(static_cast<unsigned char>(c))) digits.push_back(c);
    }
    for (size_t i = 0; i + 1 < digits.size(); i += 2) out.push_back(uint8_t(std::stoi(digits.substr(i, 2), nullptr, 16)));
    return out;
}

std::string zeros(int n) {
    std::string s;
    for (int i = 0; i < n; ++i) s += " 00000000";
    return s + " ";
}

// The two-node site: one map, no beacons, nodes A and an unnamed one joined both ways.
std::vector<uint8_t> smallSite() {
    // The runs of zeros cover neighbouring fields. After the map's file name they are the five
    // integers before its scale. In node 0 they are two zero integers, left and top; in node 1
    // they are those two, the whole rectangle and the length of its empty name.
    return fromHex("00000007 00000001 000f4240 00000002 3146 00000001 00000000 00000002 00000000 0000000c "
                   "6d313030303030302e706e67" +
                   zeros(5) + "00000064 00000000 00000002" +
                   " 00000000 00000000 00000000 000f4240" + zeros(4) + "0000000a 0000000a 00000001 41 00000001 00000001" +
                   " 00000001 0000001e 00000028 000f4240" + zeros(7) + "00000001 00000000");
}

class SiteFileTest : public platform::testing::PlatformTest {
protected:
    void SetUp() override {
        PlatformTest::SetUp();
        // The sink captures this fixture, so it must not outlive it; TearDown replaces it with an
        // empty one.
        platform::Log::setSink([this](platform::LogLevel, const std::string&, const std::string& m) { lines.push_back(m); });
    }
    void TearDown() override {
        platform::Log::setSink({});
        PlatformTest::TearDown();
    }
    bool logged(const std::string& part) const {
        for (const auto& l : lines) {
            if (l.find(part) != std::string::npos) return true;
        }
        return false;
    }
    std::vector<std::string> lines;
};

TEST_F(SiteFileTest, ReadsTheSmallSite) {
    auto bytes = smallSite();
    // 82 bytes up to and including the node count, 53 for node 0 and 52 for node 1, which has no
    // name byte.
    ASSERT_EQ(bytes.size(), 187u);
    LBSLib lib = LBSLib::fromBytes(bytes);
    auto maps = lib.getMapList();
    ASSERT_EQ(maps.size(), 1u);
    EXPECT_EQ(maps[0].id, 1000000);
    EXPECT_EQ(maps[0].name, "1F");
    EXPECT_EQ(maps[0].floor, 1);
    EXPECT_EQ(maps[0].totalFloor, 2);
    EXPECT_EQ(maps[0].fileName, "m1000000.png");
    EXPECT_EQ(maps[0].params[5], 100);
    EXPECT_DOUBLE_EQ(maps[0].scale, 10.0);
    EXPECT_TRUE(lib.beacons().empty());
    ASSERT_EQ(lib.nodes().size(), 2u);
    const CNode& a = lib.nodes()[0];
    EXPECT_EQ(a.rect.left, 0);
    EXPECT_EQ(a.rect.right, 10);
    EXPECT_EQ(a.rect.bottom, 10);
    EXPECT_EQ(a.name, "A");
    EXPECT_THAT(a.neighbours, ElementsAre(1));
    // The nodes lie at (0, 0) and (30, 40), 50 pixels apart; times the scale 10.0 that makes 500.
    EXPECT_THAT(a.weights, ElementsAre(500));
    const CNode& b = lib.nodes()[1];
    EXPECT_EQ(b.x, 30);
    EXPECT_EQ(b.y, 40);
    EXPECT_EQ(b.name, "");
    EXPECT_THAT(b.neighbours, ElementsAre(0));
    EXPECT_THAT(b.weights, ElementsAre(500));

    EXPECT_EQ(lib.getNodeFromMap(5, 5, 1000000).id, 0);
    EXPECT_EQ(lib.getNodeFromMap(0, 0, 1000000).id, 0);   // left and top edges are inside
    EXPECT_EQ(lib.getNodeFromMap(10, 5, 1000000).id, -1);  // the right edge is outside
    EXPECT_EQ(lib.getNodeFromMap(5, 10, 1000000).id, -1);
    EXPECT_EQ(lib.getNodeFromMap(5, 5, 1000001).id, -1);
    EXPECT_EQ(lib.getMapInfo(42).id, -1);
    EXPECT_EQ(lib.getNode(-1), nullptr);
    EXPECT_EQ(lib.getNode(2), nullptr);
    // No edge joins a node to itself, so the answer is kNoDistance and not 0.
    EXPECT_EQ(lib.getDistance(0, 0), kNoDistance);
    EXPECT_EQ(lib.getDistance(0, 1), 500);
}

TEST_F(SiteFileTest, ReadsFromAPathAndAMissingFileGivesAnEmptyEngine) {
    std::string path = platform::fs::joinPath(testRoot, "map_1.lbs");
    auto bytes = smallSite();
    ASSERT_TRUE(platform::fs::writeFile(path, bytes));
    LBSLib lib(path);
    EXPECT_EQ(lib.nodes().size(), 2u);
    EXPECT_TRUE(logged("fp_lbs : " + path));

    // Drops the first load's messages, so that "NULL" can come from the absent file alone.
    lines.clear();
    LBSLib missing(platform::fs::joinPath(testRoot, "absent.lbs"));
    EXPECT_TRUE(missing.isEmpty());
    EXPECT_TRUE(logged("NULL"));
}

TEST_F(SiteFileTest, EveryMalformationGivesAnEmptyEngineAndNamesTheFault) {
    auto bytes = smallSite();
    // Tries each proper prefix, from no bytes at all to 186; the full 187 bytes are left out
    // because they form a valid file.
    for (size_t cut = 0; cut < bytes.size(); ++cut) {
        lines.clear();
        LBSLib lib = LBSLib::fromBytes(std::span(bytes.data(), cut));
        EXPECT_TRUE(lib.isEmpty()) << cut;
        EXPECT_TRUE(logged("NULL")) << cut;
        EXPECT_TRUE(logged("file ends inside")) << cut;
    }

    // Each case overwrites the four bytes at offset with value and expects the fault at
    // faultOffset, where the bad integer starts. With two nodes the valid neighbours are 0 and 1,
    // so 2 is the first index too high, and 0xffffffff reads as -1, the first too low.
    struct Case {
        size_t offset;
        uint32_t value;
        std::string fault;
        size_t faultOffset;
    };
    // Offsets: map count 4, beacon count 74, node count 78, node 0's neighbour 131.
    for (const Case& c : {Case{4, 0xffffffff, "negative map count", 4}, Case{74, 0xffffffff, "negative beacon count", 74},
                          Case{78, 0xffffffff, "negative node count", 78},
                          Case{131, 2, "neighbour outside the node list", 131},
                          Case{131, 0xffffffff, "neighbour outside the node list", 131},
                          Case{12, 0x80000000, "negative length of map name", 12}}) {
        lines.clear();
        // A new copy for each case, so that an earlier case's damage cannot cause the fault being
        // looked for.
        auto broken = bytes;
        for (int i = 0; i < 4; ++i) broken[c.offset + size_t(i)] = uint8_t(c.value >> (24 - 8 * i));
        LBSLib lib = LBSLib::fromBytes(broken);
        EXPECT_TRUE(lib.isEmpty()) << c.fault;
        EXPECT_TRUE(logged(c.fault + " at byte " + std::to_string(c.faultOffset))) << c.fault;
    }

    // Nodes need a map to weigh their edges.
    SiteFileBuilder noMap;
    noMap.nodes = {{0, 0, 5, "A", {}}};
    lines.clear();
    EXPECT_TRUE(LBSLib::fromBytes(noMap.bytes()).isEmpty());
    EXPECT_TRUE(logged("nodes without any map"));
}

TEST_F(SiteFileTest, LongTextsKeepTheirFirstBytesAndTheNextSectionStillReads) {
    SiteFileBuilder site;
    // A name of 254 bytes is kept whole. One of 300 loses its last 46, but the reader must still
    // step over them, or the node count and the neighbour count that follow would be read from the
    // middle of the text.
    site.maps = {{1000000, std::string(254, 'm'), 1, 1, 0, "", 100}};
    site.beacons = {{1, 2, 1000000, 100, 7, std::string(300, 'b')}};
    site.nodes = {{3, 4, 1000000, std::string(300, 'n'), {}}, {5, 6, 1000000, "B", {0}}};
    LBSLib lib = LBSLib::fromBytes(site.bytes());
    ASSERT_FALSE(lib.isEmpty());
    EXPECT_EQ(lib.getMapList()[0].name, std::string(254, 'm'));
    EXPECT_EQ(lib.getMapList()[0].fileName, "");
    ASSERT_EQ(lib.beacons().size(), 1u);
    EXPECT_EQ(lib.beacons()[0].name, std::string(254, 'b'));
    EXPECT_EQ(lib.beacons()[0].major, 100);
    EXPECT_EQ(lib.beacons()[0].minor, 7);
    ASSERT_EQ(lib.nodes().size(), 2u);
    EXPECT_EQ(lib.nodes()[0].name, std::string(254, 'n'));
    EXPECT_EQ(lib.nodes()[1].name, "B");
    EXPECT_EQ(lib.nodes()[1].x, 5);
    EXPECT_THAT(lib.nodes()[1].neighbours, ElementsAre(0));
}

TEST_F(SiteFileTest, OutdoorEdgesUseTheFirstMapsScaleIndoorOnesTheSecondMaps) {
    SiteFileBuilder site;
    site.maps = {{0, "out", 0, 0, 0, "", 25}, {1000000, "1F", 1, 2, 0, "", 100}, {1000001, "2F", 2, 2, 0, "", 50}};
    // Both pairs are 10 pixels apart: outdoors 10 * 2.5 = 25, indoors 10 * 10.0 = 100. Map
    // 1000001's own scale of 5.0 would have given 50.
    site.nodes = {{0, 0, 0, "", {1}}, {10, 0, 0, "", {0}}, {0, 0, 1000001, "", {3}}, {10, 0, 1000001, "", {2}}};
    LBSLib lib = LBSLib::fromBytes(site.bytes());
    EXPECT_THAT(lib.nodes()[0].weights, ElementsAre(25));
    EXPECT_THAT(lib.nodes()[2].weights, ElementsAre(100));  // 1000001's own scale is not consulted
}

}  // namespace
}  // namespace wayvell
