/*
 * Checks the small helpers that the map code leans on: image keys, beacon key parts, colours, Json
 * conversions, locale strings, bundle lookups and generated images. MapUtil is called through
 * static functions and ObjcUtil through its single instance. Several results depend on process
 * state that a test sets first, namely the log sink, the preferred languages and the files inside
 * the main bundle. Helpers that find nothing differ in their answer: text lookups fall back to
 * what was passed in, while image paths and Json conversions give an empty optional.
 */
#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "platform/foundation/Bundle.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/Log.h"
#include "platform/ui/Image.h"
#include "positioning/BaseUtil/MapUtil.h"
#include "positioning/tests/PositioningTestFixture.h"

namespace tavro {
namespace {

class MapUtilTest : public testing::PositioningTest {
protected:
    // The log sink belongs to the process, so it is removed here as well in case a test left
    // linesOf early.
    void TearDown() override {
        platform::Log::setSink({});
        PositioningTest::TearDown();
    }
    // Lines written under MapUtil's tag while the call runs.
    template <typename Call>
    std::vector<std::string> linesOf(Call call) {
        // Held by a shared pointer that the sink copies, so the sink never refers to a local
        // variable of a call that has returned.
        auto lines = std::make_shared<std::vector<std::string>>();
        platform::Log::setSink([lines](platform::LogLevel, const std::string& tag, const std::string& message) {
            // Other code may log while the call runs; filtering by tag keeps such lines out of the
            // exact comparisons.
            if (tag == "MapUtil") lines->push_back(message);
        });
        call();
        platform::Log::setSink({});
        return *lines;
    }
};

TEST_F(MapUtilTest, KeysIdsAndLogSwitches) {
    // A negative floor keeps its sign directly after the key text, with no separator added.
    EXPECT_EQ(MapUtil::createKeyStrForMapFile("U", -1), "U_floor_image-1");
    EXPECT_EQ(MapUtil::createKeyStrForMapFile("U", 12), "U_floor_image12");

    // An id must split on "_" into exactly three parts, the second being the major and the third
    // the minor. Two or four parts give neither, but an empty part still counts: "a__c" has the
    // major "" and the minor "c".
    const std::vector<std::tuple<std::optional<std::string>, std::optional<std::string>, std::optional<std::string>>>
        ids = {
            {"UUID_60003_7", "60003", "7"}, {"a__c", "", "c"},         {"a_b_c_d", std::nullopt, std::nullopt},
            {"a_b", std::nullopt, std::nullopt}, {"", std::nullopt, std::nullopt}, {std::nullopt, std::nullopt, std::nullopt},
        };
    for (const auto& [id, major, minor] : ids) {
        EXPECT_EQ(MapUtil::getMajor(id), major) << id.value_or("(none)");
        EXPECT_EQ(MapUtil::getMinor(id), minor) << id.value_or("(none)");
    }

    // Without a switch the line is written; with one, the switch decides, so `false` drops the
    // line altogether.
    EXPECT_EQ(linesOf([] { MapUtil::log("tag search"); }), (std::vector<std::string>{"tag search"}));
    EXPECT_TRUE(linesOf([] { MapUtil::log(false, "quiet"); }).empty());
    EXPECT_EQ(linesOf([] { MapUtil::log(true, "loud"); }), (std::vector<std::string>{"loud"}));
}

TEST_F(MapUtilTest, ColoursAndJsonValues) {
    // Each pair of digits is divided by 255: FF gives 1, 80 gives 128/255 and 00 gives 0. The
    // alpha is 1 unless passed.
    EXPECT_EQ(MapUtil::hexRGBToUIColor("#FF8000"), platform::Color::rgba(1, 128.0 / 255, 0, 1));
    EXPECT_EQ(MapUtil::hexRGBToUIColor("#0000ff", 0.5), platform::Color::rgba(0, 0, 1, 0.5));
    // Without the "#" the first digit is lost: "FF8000" reads as 0x0F8000.
    EXPECT_EQ(MapUtil::hexRGBToUIColor("FF8000"), platform::Color::rgba(15.0 / 255, 128.0 / 255, 0, 1));
    EXPECT_EQ(MapUtil::hexRGBToUIColor(""), platform::Color::rgba(0, 0, 0, 1));
    // Takes the colour as a number, so there is no leading "#" to skip.
    EXPECT_EQ(ObjcUtil::getInstance().getUIColorFromRGBHex(0x3366FF),
              platform::Color::rgba(0x33 / 255.0, 0x66 / 255.0, 1, 1));

    using platform::Json;
    // Text is read as a whole number up to the first character that does not fit, so "42.9abc"
    // gives 42. A Json number keeps its fraction, as the next line shows.
    EXPECT_EQ(MapUtil::getNumberFromJsonObject(Json("42.9abc")), 42.0);
    EXPECT_EQ(MapUtil::getNumberFromJsonObject(Json(2.5)), 2.5);
    EXPECT_EQ(MapUtil::getNumberFromJsonObject(Json::array()), std::nullopt);
    EXPECT_EQ(MapUtil::getNumberFromJsonObject(Json()), std::nullopt);
    EXPECT_EQ(MapUtil::getStringFromJsonObject(Json("x")), "x");
    // Numbers are turned into text, but an object is refused rather than serialised.
    EXPECT_EQ(MapUtil::getStringFromJsonObject(Json(7)), "7");
    EXPECT_EQ(MapUtil::getStringFromJsonObject(Json::object()), std::nullopt);

    auto bytes = [](const std::string& text) { return platform::Bytes(text.begin(), text.end()); };
    EXPECT_EQ(MapUtil::JSONSerializationFromData(bytes("{\"a\":[1]}"), 0), (Json{{"a", {1}}}));
    // Data cut off in the middle gives an empty optional, the same answer as no data at all.
    EXPECT_EQ(MapUtil::JSONSerializationFromData(bytes("{\"a\":"), 0), std::nullopt);
    EXPECT_EQ(MapUtil::JSONSerializationFromData(std::nullopt, 0), std::nullopt);
}

TEST_F(MapUtilTest, LanguagesAndLibraryBundles) {
    auto& util = ObjcUtil::getInstance();
    // The first language in the list is the current one.
    setLanguages({"en-US", "ko-KR"});
    EXPECT_EQ(util.getCurrentLanguage(), "en-US");
    // The text is a comma-separated list of locale:text pairs, and the pair whose locale equals
    // the current language is used. If none matches, the whole text comes back unchanged.
    EXPECT_EQ(util.getCurrentLocaleString(std::string("ko-KR:약국,en-US:Pharmacy,ja:薬局")), "Pharmacy");
    EXPECT_EQ(util.getCurrentLocaleString(std::string("ko-KR:약국,ja:薬局")), "ko-KR:약국,ja:薬局");
    EXPECT_EQ(util.getCurrentLocaleString(std::string("en-US:Pharmacy")), "Pharmacy");
    EXPECT_EQ(util.getCurrentLocaleString(std::nullopt), std::nullopt);
    setLanguages({});
    EXPECT_EQ(util.getCurrentLanguage(), std::nullopt);
    // With no current language the result is empty even though there is text, unlike the case
    // where a language is set but not listed.
    EXPECT_EQ(util.getCurrentLocaleString(std::string("a:b")), std::nullopt);

    // The exported resource bundle inside the main bundle.
    const std::string exported = platform::Bundle::main().resourcePath() + "/TavroBleMap.bundle";
    // The directories and files are made for real below the main bundle's resource path, because
    // the lookups read from disk.
    ASSERT_TRUE(platform::fs::createDirectory(exported + "/strings", true));
    ASSERT_TRUE(platform::fs::writeFile(exported + "/strings/Localizable.json",
                                        platform::Bytes{'{', '"', 'k', '"', ':', '"', 'v', '"', '}'}));
    ASSERT_TRUE(platform::fs::writeFile(exported + "/arrow.png", platform::Bytes{1}));
    EXPECT_EQ(util.getLocalizedStringForkeyInExportedBundle("k"), "v");
    // A missing key is returned as the text itself, so a caller cannot tell it from a translation
    // that equals its key.
    EXPECT_EQ(util.getLocalizedStringForkeyInExportedBundle("missing"), "missing");
    EXPECT_EQ(util.getLocalizedImagePathInExportedBundle("arrow", "png"), exported + "/arrow.png");
    EXPECT_EQ(util.getLocalizedImagePathInExportedBundle("none", "png"), std::nullopt);
    // No bundle carries the library's identifier here.
    EXPECT_EQ(util.getLocalizedStringForkeyInBundle("k"), "k");
    EXPECT_EQ(util.getLocalizedImagePathInBundle("arrow", "png"), std::nullopt);

    auto resized = util.resizeImage(platform::Image::blank({10, 10}), {4, 2});
    // The size asked for is taken as it is: a square of 10 by 10 becomes 4 by 2 without keeping
    // its proportions.
    EXPECT_EQ(resized->size(), (platform::Size{4, 2}));
    EXPECT_EQ(resized->scale(), 1.0);
    // Fitted to the text by the text-width rule: "3" 0.55 + "층" 1.0 at 17 points, 1.2 lines high.
    auto label = util.createImageWithText("3층");
    ASSERT_TRUE(label);
    // The width is (0.55 + 1.0) * 17 = 26.35, rounded up to 27; the height is 1.2 * 17 = 20.4,
    // rounded up to 21.
    EXPECT_EQ(label->size(), (platform::Size{27, 21}));
    EXPECT_TRUE(label->pngData());

    auto marker = NaviMarkerImageInfo::initWithImgName(true, "go_01", {75, 75});
    EXPECT_TRUE(marker->isNaviMode);
    EXPECT_EQ(marker->imgName, "go_01");
    EXPECT_EQ(marker->imgSize, (platform::Size{75, 75}));
}

}  // namespace
}  // namespace tavro
