/*
 * Checks the helpers the positioning code rests on: tuning values, cache names, compass
 * arithmetic, tolerant JSON readers, preferences, device and file helpers, records and geofence
 * polygons. Tests compare results with fixed values, so boundary cases such as 22.5 degrees or
 * floor 200 state the rule itself. Tuning values, preferences, device details and the language
 * list are reached through static calls, so a write goes to state outside the test object. The
 * polygon tests share one unit square, built corner by corner, and check its boundary ring,
 * containment, centre and distance against hand-worked figures.
 */
#include <gtest/gtest.h>

#include <limits>

#include "platform/foundation/ApplicationHome.h"
#include "platform/foundation/Bookmark.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/Settings.h"
#include "platform/ui/Device.h"
#include "positioning/BaseUtil/Pos.h"
#include "positioning/SdkCommon/Geofence.h"
#include "positioning/SdkCommon/SiteRecords.h"
#include "positioning/tests/PositioningTestFixture.h"

namespace tavro {
namespace {

using platform::Json;

class BaseUtilTest : public testing::PositioningTest {};

TEST_F(BaseUtilTest, TuningValuesStartValuesAndSetters) {
    EXPECT_EQ(PresenceConfig::SIG_REMOVE_TIME(), 10000);
    EXPECT_EQ(Config::BLE_COUNT(), 10);
    EXPECT_EQ(PresenceConfig::BROADCAST_TERM(), 0);
    EXPECT_EQ(PresenceConfig::SIG_MAX(), 4);
    EXPECT_EQ(PresenceConfig::SIG_MAX_VAR(), 5.0);
    EXPECT_EQ(PresenceConfig::SIG_MIN_VAR(), 1.0);
    EXPECT_EQ(PresenceConfig::SIG_AMP(), 5.0);
    EXPECT_EQ(PresenceConfig::NOISE(), 0.01);
    EXPECT_EQ(PresenceConfig::SERVER_SEND_TERM(), 3000);
    EXPECT_EQ(PresenceConfig::SHORTEST_PATH_THRESHOLD_VALUE(), 6);
    EXPECT_EQ(PresenceConfig::GEFOENCE_START_HEARTBEAT_DELAY(), 3);
    EXPECT_EQ(PresenceConfig::GEFOENCE_START_HEARTBEAT_PEROID(), 1.0);
    EXPECT_EQ(PresenceConfig::GEFOENCE_DETECT_DELAY(), 3);
    EXPECT_EQ(PresenceConfig::FLOOR_BASE(), 60000);
    EXPECT_EQ(PresenceConfig::FLOOR_BEACON_RSSI_CORRECTION_VALUE_B(), 11);
    // The value reads back as a whole number with the fraction cut off, so 4.9 gives 4 and not 5.
    // Since 4 is also the start value, the 5.0 below is what shows that a write takes effect.
    PresenceConfig::setSIG_MAX(4.9);
    EXPECT_EQ(PresenceConfig::SIG_MAX(), 4);
    PresenceConfig::setSIG_MAX(5.0);
    EXPECT_EQ(PresenceConfig::SIG_MAX(), 5);
    std::string uuid = "ABC";
    PresenceConfig::setUUID(uuid);
    // Changing the caller's string after the call must not reach the configuration, which has to
    // keep its own copy.
    uuid += "D";
    EXPECT_EQ(PresenceConfig::UUID(), "ABC");
    // Valid floors run from -10 to 200 with both ends included; basements are negative.
    EXPECT_TRUE(PresenceConfig::isValidFloor(-10));
    EXPECT_TRUE(PresenceConfig::isValidFloor(200));
    EXPECT_FALSE(PresenceConfig::isValidFloor(-11));
    EXPECT_FALSE(PresenceConfig::isValidFloor(201));
    EXPECT_EQ(PresenceConfig::PRESENCEPARAM_INFO_HOSTURL(), "");
    EXPECT_EQ(PresenceConfig::JSONOBJ_CPKEY_VALUE(), "QRX_LUMEN_DELTA7");
    // The addresses below are built from this setting, so it has to be set before they are read.
    // The node path ends in a slash and the log path does not.
    platform::EditionSettings::shared().set("positioningApiBase", "https://127.0.0.1:8443");
    EXPECT_EQ(PresenceConfig::NODE_INFO_HOSTURL(), "https://127.0.0.1:8443/beacon/node/");
    EXPECT_EQ(PresenceConfig::LOCATION_SEND_HOSTURL(), "https://127.0.0.1:8443/log/presence/beacon");
}

TEST_F(BaseUtilTest, CacheNamesAndKeys) {
    EXPECT_EQ(ServerConfig::NODE_PREFIX(), "modDate_Node_");
    EXPECT_EQ(ServerConfig::NODE_FILE_SUFFIX(), "_route_info.txt");
    EXPECT_EQ(ServerConfig::PRESENCE_BEACON_PREFIX(), "modDate_PresenceBeacon_");
    EXPECT_EQ(ServerConfig::PRESENCE_BEACON_FILE_SUFFIX(), "_presence_beacon_info.txt");
    EXPECT_EQ(ServerConfig::CONTENTS_PREFIX(), "modDate_Contents_");
    EXPECT_EQ(ServerConfig::CONTENT_FILE_SUFFIX(), "_contents_info.txt");
    EXPECT_EQ(ServerConfig::MAP_FILE_SUFFIX(), "_map_info.txt");
    EXPECT_EQ(ServerConfig::GEOFENCING_PREFIX(), "modDate_Geofencing_");
    EXPECT_EQ(ServerConfig::GEOFENCING_FILE_SUFFIX(), "_geofencing_info.txt");
    EXPECT_EQ(ServerConfig::PRESENCEPARM_FILE_SUFFIX(), "_presence_param_info.txt");

    std::string u = "e2c56db5-dffb-48d2-b060-d0f5a71096e0";
    // The UUID is upper-cased and joined to the two numbers with underscores. Tables keyed this
    // way find a beacon whichever case its UUID arrives in.
    EXPECT_EQ(Util::getFullId(u, 60003, 7), "E2C56DB5-DFFB-48D2-B060-D0F5A71096E0_60003_7");
    // The "-1" at the end is the floor number with its sign, not a separator. The two keys also
    // differ after the UUID: the first has an underscore there and the second has none.
    EXPECT_EQ(Util::createKeyStrForMapFile("U", -1), "U_floor_image-1");
    EXPECT_EQ(Util::createKeyStrForMapFileModDate("U", -1), "Ufloor_image_mod_date-1");

    // A UUID is accepted in either case and comes back in upper case, so one site gets one file
    // name. Text holding a slash, dots, a blank or a newline, and empty text, gives no value,
    // which keeps path parts out of the name.
    EXPECT_EQ(Util::siteUuidForFileName("E2C56DB5-DFFB-48D2-B060-D0F5A71096E0"),
              "E2C56DB5-DFFB-48D2-B060-D0F5A71096E0");
    EXPECT_EQ(Util::siteUuidForFileName(u), "E2C56DB5-DFFB-48D2-B060-D0F5A71096E0");
    for (const char* bad : {"../x", "a/b", "", "E2C56DB5 ", "..", "E2C5\n"})
        EXPECT_FALSE(Util::siteUuidForFileName(bad)) << bad;
}

TEST_F(BaseUtilTest, CompassBearingAndDistance) {
    // Each direction covers 45 degrees and includes its lower bound: 22.5 is already NE, while
    // 22.4999 is still N, and N starts again at 337.5. Angles are not wrapped first: 400 would
    // become 40, which is NE, but it counts as N along with the angles just above 337.5.
    const std::vector<std::pair<double, std::string>> cases = {
        {22.5, "NE"}, {22.4999, "N"}, {337.5, "N"}, {400, "N"}, {-0.1, ""}, {0, "N"},
        {67.5, "E"},  {180, "S"},     {225, "SW"},  {270, "W"}, {300, "NW"}, {150, "SE"},
    };
    for (const auto& [degree, word] : cases) EXPECT_EQ(Util::getDirectionFromTrueDegree(degree), word) << degree;
    // Adding the second argument gives 370, which is N whether or not it is wrapped to 10.
    // Subtracting it would give 330, which is NW.
    EXPECT_EQ(Util::getDirectionFromTrueDegree(350, 20), "N");
    // The arguments are two latitude and longitude pairs, start before end. One degree more
    // longitude is due east, 90. The way back is 270 and not -90, an angle for which
    // getDirectionFromTrueDegree has no word.
    EXPECT_DOUBLE_EQ(Util::getDegree(0, 0, 0, 1), 90);
    EXPECT_DOUBLE_EQ(Util::getDegree(0, 1, 0, 0), 270);
    EXPECT_EQ(Util::getOrientation(0, 0, 0, 1), "E");
    // At latitude 37.5 a degree of longitude is about 111.3 km times cos 37.5, or 88.3 km, so
    // 0.00003 degrees is about 2.65 m. The tolerance is one percent.
    EXPECT_NEAR(Util::calcDistance(37.5, 127.0, 37.5, 127.00003), 2.65, 0.0265);
}

TEST_F(BaseUtilTest, TolerantJsonReaders) {
    // Numbers turn into text, but null and arrays give no value, so a caller can tell "not
    // readable" from a real string.
    EXPECT_EQ(Util::getStringFromJsonObject(Json(3)), "3");
    EXPECT_EQ(Util::getStringFromJsonObject(Json(2.5)), "2.5");
    EXPECT_EQ(Util::getStringFromJsonObject(Json("본관")), "본관");
    EXPECT_FALSE(Util::getStringFromJsonObject(Json(nullptr)));
    EXPECT_FALSE(Util::getStringFromJsonObject(Json::array({1})));

    // Numbers are true unless zero, and the words are matched whatever the case of their first
    // letter. Null and objects count as false instead of failing. "007" is true because its
    // leading zeros do not make it the number 0.
    const std::vector<std::pair<Json, bool>> booleans = {
        {Json("true"), true}, {Json("0"), false}, {Json(0.0), false}, {Json("Yes"), true}, {Json("no"), false},
        {Json(2), true},      {Json(true), true}, {Json(nullptr), false}, {Json::object(), false}, {Json("007"), true},
    };
    for (const auto& [value, expected] : booleans) EXPECT_EQ(Util::getBooleanFromJsonObject(value), expected) << value;

    // The whole text has to be a decimal number. "12abc" gives no value here, whereas toInt below
    // reads the leading digits of "42abc".
    EXPECT_FALSE(Util::getNumberFromJsonObject(Json("abc")));
    EXPECT_FALSE(Util::getNumberFromJsonObject(Json("")));
    EXPECT_FALSE(Util::getNumberFromJsonObject(Json("0x10")));
    EXPECT_FALSE(Util::getNumberFromJsonObject(Json("12abc")));
    EXPECT_FALSE(Util::getNumberFromJsonObject(Json(nullptr)));
    EXPECT_EQ(Util::getNumberFromJsonObject(Json("-12.5")), -12.5);
    EXPECT_EQ(Util::getNumberFromJsonObject(Json(60003)), 60003.0);

    // toInt does not report failure: missing and empty text both give 0, which a caller cannot
    // tell from a real "0". Leading blanks are skipped, reading stops at the first character that
    // does not fit, and a number too large stops at the top of the 32-bit range.
    EXPECT_EQ(Util::toInt(std::nullopt), 0);
    EXPECT_EQ(Util::toInt(""), 0);
    EXPECT_EQ(Util::toInt("42abc"), 42);
    EXPECT_EQ(Util::toInt(" -7"), -7);
    EXPECT_EQ(Util::toInt("99999999999"), 2147483647);
}

TEST_F(BaseUtilTest, CouponBeacons) {
    // The answer depends on both numbers together. With the second held at 12345, the first passes
    // as 1234 or 66234 but fails as 1235, one higher.
    EXPECT_TRUE(Util::checkIfCouponBeacon(1234, 12345));
    EXPECT_TRUE(Util::checkIfCouponBeacon(66234, 12345));
    EXPECT_FALSE(Util::checkIfCouponBeacon(12345, 12345));
    EXPECT_FALSE(Util::checkIfCouponBeacon(1235, 12345));
}

TEST_F(BaseUtilTest, PreferencesDeviceAndFiles) {
    EXPECT_EQ(SdkPreference::getIntValue("k", 7), 7);
    // A stored 0 has to win over the default 7, so the reader must ask whether the key exists and
    // not whether its value is non-zero.
    SdkPreference::putInt("k", 0);
    EXPECT_EQ(SdkPreference::getIntValue("k", 7), 0);
    // A write without a key is dropped without an error, so the read below gets its default 9 and
    // not 5.
    SdkPreference::putInt(std::nullopt, 5);
    EXPECT_EQ(SdkPreference::getIntValue(std::nullopt, 9), 9);
    SdkPreference::putDouble("d", 1.5);
    EXPECT_EQ(SdkPreference::getDoubleValue("d", 0), 1.5);
    SdkPreference::putBool("b", true);
    EXPECT_TRUE(SdkPreference::getBoolValue("b", false));
    SdkPreference::put("s", Json("site"));
    EXPECT_EQ(SdkPreference::getStrValue("s"), Json("site"));
    EXPECT_FALSE(SdkPreference::getStrValue(std::nullopt));

    platform::Device::current().setMachineIdentifier("iPhone10,3");
    EXPECT_EQ(Util::getDeviceModel(), "iPhone X");
    // An identifier with no known name comes back unchanged, so the result is still usable for a
    // model the table does not list.
    platform::Device::current().setMachineIdentifier("iPhone99,1");
    EXPECT_EQ(Util::getDeviceModel(), "iPhone99,1");
    EXPECT_EQ(Util::deviceModelName("x86_64"), "Simulator");
    EXPECT_EQ(Util::deviceModelName("iPad6,7"), "iPad Pro (12.9\")");
    platform::Device::current().setSystemVersion("12.4");
    EXPECT_EQ(Util::getOSVersionInfoStr(), "I_12.4");

    EXPECT_EQ(Pos(37.5, 127).toString(), "POS[ 37.5 , 127 ]");
    // Coordinates are printed to twenty digits, which exposes the double nearest to 0.1. Whole
    // values are printed without a decimal point.
    EXPECT_EQ(Pos(0.1, 0).toString(), "POS[ 0.10000000000000000555 , 0 ]");

    auto documents = Util::applicationDocumentDirectory();
    ASSERT_TRUE(documents);
    platform::fs::createDirectory(*documents, true);
    std::string file = platform::fs::joinPath(*documents, "U_floor_image1.png");
    ASSERT_TRUE(platform::fs::writeFile(file, {1, 2, 3}));
    // The bookmark leads back to the path as long as the file exists. After the removal below it
    // gives no value, so a stored bookmark does not yield the path of a deleted file.
    auto bookmark = Util::getBookmarkFromPath(file);
    ASSERT_TRUE(bookmark);
    EXPECT_EQ(Util::getPathFromBookmark(*bookmark), file);
    EXPECT_TRUE(Util::FileManagerRemoveItemAtPath(file));
    EXPECT_FALSE(Util::getPathFromBookmark(*bookmark));
    EXPECT_FALSE(Util::FileManagerRemoveItemAtPath(std::nullopt));

    // An empty optional and nullopt mean different things here: the first makes the reading fail,
    // which is reported as 0, and the second ends the override. Keep nullopt last, so that a set
    // figure does not outlast these checks.
    platform::setFreeDiskSpaceForTesting(std::optional<uint64_t>(12345));
    EXPECT_EQ(Util::getFreeDiskspace(), 12345u);
    platform::setFreeDiskSpaceForTesting(std::optional<uint64_t>());
    EXPECT_EQ(Util::getFreeDiskspace(), 0u);
    platform::setFreeDiskSpaceForTesting(std::nullopt);
    EXPECT_GT(Util::getFreeDiskspace(), 0u);

    // File logging is off at the start, and log() must then not even create the file.
    EXPECT_FALSE(FileLogger::sharedInstance().fileLogEnable());
    FileLogger::sharedInstance().log("nothing");
    EXPECT_FALSE(platform::fs::fileExists(platform::fs::joinPath(*documents, "application.log")));
}

TEST_F(BaseUtilTest, RecordsAndLocalisedNames) {
    BeaconInfo beacon;
    EXPECT_EQ(beacon.proximityRssi, -55);
    EXPECT_EQ(beacon.beaconNum, 0);
    EXPECT_FALSE(beacon.beaconDesc);
    StatusInfo status;
    EXPECT_EQ(status.statusType, 1);
    // Codes 1 to 3 have a text. The others tried here, 4 and 7, give an empty string and no error.
    const std::vector<std::pair<int, std::string>> descs = {{1, "NONE"}, {2, "NODE_LOADED"}, {3, "CONTENTS_LOADED"},
                                                            {4, ""},     {7, ""}};
    for (const auto& [code, text] : descs) {
        status.setStatusType(code);
        EXPECT_EQ(status.getDesc(), text);
    }
    // The default floor is kept only when it arrives as a JSON number. The text "3" is dropped and
    // not converted, unlike in Util::getNumberFromJsonObject, which accepts numeric text.
    TavroBranchInfo textFloor("b", "n", "u", 1, 2, Json("3"));
    EXPECT_FALSE(textFloor.defaultFloor);
    TavroBranchInfo numberFloor("b", "n", "u", 1, 2, Json(3));
    EXPECT_EQ(numberFloor.defaultFloor, Json(3));

    BranchInfo branch;
    // One string packs the names as language:name pairs separated by commas. The part of the
    // device language before the hyphen picks the pair, so "en-US" finds "en". With no matching
    // pair, as for "ja-JP", the whole packed string is returned.
    branch.name = "ko:본관,en:Main Building";
    const std::vector<std::pair<std::string, std::string>> names = {
        {"en-US", "Main Building"}, {"ko-KR", "본관"}, {"ja-JP", "ko:본관,en:Main Building"}};
    for (const auto& [language, expected] : names) {
        setLanguages({language});
        EXPECT_EQ(branch.getLocalPositionName(), expected) << language;
    }
    branch.name.reset();
    EXPECT_FALSE(branch.getLocalPositionName());
}

TEST_F(BaseUtilTest, TheLanguageListIsRegisteredAndTheDeviceAgrees) {
    // Removing the stored list uncovers the registered default, so readers still get "ko-KR" and
    // not an empty result. The device reads and writes the same list, which the last check
    // confirms by setting it on one side and reading it on the other.
    platform::UserDefaults::standard().remove("AppleLanguages");
    EXPECT_EQ(platform::UserDefaults::standard().array("AppleLanguages"), Json::array({"ko-KR"}));
    EXPECT_EQ(platform::Device::current().preferredLanguages(), std::vector<std::string>{"ko-KR"});
    platform::Device::current().setPreferredLanguages({"en-US", "ko"});
    EXPECT_EQ(platform::UserDefaults::standard().array("AppleLanguages"), Json::array({"en-US", "ko"}));
}

class PolygonTest : public testing::PositioningTest {
protected:
    // The corners go round the square in order, starting at (0,0). Boundary points come out in the
    // same order, so the expected ring below depends on it.
    GeofencePolygon square() {
        GeofencePolygon p;
        p.addPoint(0, 0);
        p.addPoint(1, 0);
        p.addPoint(1, 1);
        p.addPoint(0, 1);
        return p;
    }
};

TEST_F(PolygonTest, SquareRingContainmentAndCentre) {
    auto p = square();
    const double e = 1e-5;
    // Each corner gives two points, one pushed outwards by 1e-5 degrees from each of its two
    // edges. Corner (0,0) gives (-e,0) and (0,-e), so four corners make eight points.
    std::vector<Pos> ring = {{-e, 0}, {0, -e}, {1, -e}, {1 + e, 0}, {1 + e, 1}, {1, 1 + e}, {0, 1 + e}, {-e, 1}};
    auto got = p.getBoundaryPoints();
    ASSERT_EQ(got.size(), ring.size());
    for (size_t i = 0; i < ring.size(); ++i) {
        EXPECT_NEAR(got[i].x, ring[i].x, 1e-15) << i;
        EXPECT_NEAR(got[i].y, ring[i].y, 1e-15) << i;
    }
    EXPECT_TRUE(p.contains(0.5, 0.5));
    EXPECT_FALSE(p.contains(1.5, 0.5));
    // This point lies between the edge at 1 and the ring at 1 + 1e-5. Points inside the square
    // itself do not count as boundary, as the next check shows.
    EXPECT_TRUE(p.containsOnlyInBoundary(1 + 0.5e-5, 0.5));
    EXPECT_FALSE(p.containsOnlyInBoundary(0.5, 0.5));
    EXPECT_FALSE(p.contains(std::nullopt));
    Pos c = p.getCenterOfPoygon();
    // The centre agrees with the mean direction of the corners on a sphere, not with the flat
    // average. With x as latitude, tan x = tan 0.5 / cos 0.5 in degrees, which gives 0.500019. By
    // symmetry y stays at 0.5.
    EXPECT_NEAR(c.x, 0.5000190382, 1e-9);
    EXPECT_NEAR(c.y, 0.5, 1e-12);

    GeofencePolygon empty;
    // A polygon without points gives (0,0), which looks like a real position, so callers have to
    // check for points themselves.
    EXPECT_EQ(empty.getCenterOfPoygon(), Pos(0, 0));
    GeofencePolygon two;
    // Two points enclose no area: even their midpoint is outside, there is no ring, and the
    // distance is the largest double, which loses to any real distance in a search for the
    // smallest.
    two.addPoint(0, 0);
    two.addPoint(1, 1);
    EXPECT_FALSE(two.contains(0.5, 0.5));
    EXPECT_TRUE(two.getBoundaryPoints().empty());
    EXPECT_EQ(two.getDistanceByNearestVertexFrom(Pos(5, 5)), 1.7976931348623157e308);
}

TEST_F(PolygonTest, DistanceIsTheNearestVertexOrEdgeMidpoint) {
    auto p = square();
    // A point inside also gets the largest double, so that value does not mean "far away".
    EXPECT_EQ(p.getDistanceByNearestVertexFrom(Pos(0.5, 0.5)), std::numeric_limits<double>::max());
    // Beside the right edge but nearer its lower corner than its midpoint along the edge.
    Pos outside(0.2, 1.001);
    // The candidates are the four corners and the four edge midpoints. Corner (0,1) wins, about
    // 0.2 degrees away, against 0.3 for the midpoint (0.5,1).
    double expected = std::min({Util::calcDistance(0.2, 1.001, 1, 0), Util::calcDistance(0.2, 1.001, 1, 1),
                                Util::calcDistance(0.2, 1.001, 0, 1), Util::calcDistance(0.2, 1.001, 0, 0),
                                Util::calcDistance(0.2, 1.001, 0.5, 0), Util::calcDistance(0.2, 1.001, 1, 0.5),
                                Util::calcDistance(0.2, 1.001, 0.5, 1), Util::calcDistance(0.2, 1.001, 0, 0.5)});
    EXPECT_DOUBLE_EQ(p.getDistanceByNearestVertexFrom(outside), expected);
    // The edge itself is only 0.001 degrees away, about 200 times nearer than the corner, so the
    // factor 10 leaves plenty of room.
    EXPECT_GT(expected, Util::calcDistance(0.2, 1.001, 0.2, 1.0) * 10) << "not the perpendicular distance";
}

TEST_F(PolygonTest, ReflexCornerGivesOnePointOnTheBisector) {
    // An L: the corner (1,1) is reflex.
    GeofencePolygon l;
    for (auto [x, y] : std::vector<std::pair<double, double>>{{0, 0}, {2, 0}, {2, 1}, {1, 1}, {1, 2}, {0, 2}})
        l.addPoint(x, y);
    auto ring = l.getBoundaryPoints();
    // The five convex corners give two points each and the reflex one gives a single point: 5 * 2
    // + 1 = 11.
    EXPECT_EQ(ring.size(), 11u);
    int nearReflex = 0;
    for (const Pos& r : ring)
        if (std::abs(r.x - 1) < 2e-5 && std::abs(r.y - 1) < 2e-5) {
            ++nearReflex;
            // The notch of the L lies where both coordinates exceed 1, so outwards means larger x
            // and larger y. Equal offsets put the point on the bisector.
            EXPECT_GT(r.x, 1);
            EXPECT_GT(r.y, 1);
            EXPECT_NEAR(r.x - 1, r.y - 1, 1e-12);
        }
    EXPECT_EQ(nearReflex, 1);
}

TEST_F(PolygonTest, GeofenceInfoCopiesAndContents) {
    GeofenceInfo info;
    info.fcName = "진료실";
    info.addPolygonPoint(0, 0);
    info.addPolygonPoint(1, 0);
    info.addPolygonPoint(1, 1);
    info.addPolygonPoint(0, 1);
    info.checkoutaddPoplygonPoints();
    auto content = std::make_shared<GeofenceContent>();
    content->refSubType = "ENTER";
    info.addContent("ENTER", content);
    // Content added without an action name is not stored under an empty slot: the lookup without a
    // name below finds nothing.
    info.addContent(std::nullopt, content);
    info.addExtStaySec("STAY1", 30.0);
    EXPECT_EQ(info.getContentForAction("ENTER"), content);
    EXPECT_EQ(info.getContentForAction("LEAVE"), nullptr);
    EXPECT_EQ(info.getContentForAction(std::nullopt), nullptr);

    // The copy has its own name and points, so the changes that follow must not reach it. Contents
    // are shared pointers to the same objects, so a change inside a content shows through both.
    GeofenceInfo copy = info.copy();
    info.fcName = "changed";
    info.addPolygonPoint(5, 5);
    EXPECT_EQ(copy.fcName, "진료실");
    EXPECT_EQ(copy.polygon.getPoints().size(), 4u);
    EXPECT_EQ(copy.polygon.getBoundaryPoints().size(), 8u);
    EXPECT_EQ(copy.getContentForAction("ENTER"), content);
    EXPECT_EQ(copy.extStaySecMap.at("STAY1"), 30.0);
    EXPECT_TRUE(copy.contain(Pos(0.5, 0.5)));
    EXPECT_NEAR(copy.distanceFromCenter(Pos(0.5000190382, 0.5)), 0, 1e-3);
    // Without points the result is -1, which no real distance can be. Otherwise the distance would
    // be measured from the (0,0) that an empty polygon reports as its centre.
    EXPECT_EQ(GeofenceInfo().distanceFromCenter(Pos(1, 1)), -1);
}

}  // namespace
}  // namespace tavro
