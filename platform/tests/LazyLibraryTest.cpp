#include <string>

#include "platform/coreimage/QrDetector.h"
#include "platform/foundation/FileManager.h"
#include "platform/maker/VelmoraDBManager.h"
#include "platform/testing/PlatformTest.h"
#include "platform/ui/ImageCodec.h"

namespace {

bool mapsLibrary(const std::string& name) {
    auto maps = platform::fs::readFile("/proc/self/maps");
    return maps && platform::textOf(*maps).find(name) != std::string::npos;
}

// Libraries that serve one feature are loaded by the first use of the feature, not at start.
// (A suite of its own: each suite runs in a process of its own, so nothing before it used
// them. Libraries that the real web engine brings in anyway are left out.)
class LazyLibraries : public platform::testing::PlatformTest {};

TEST_F(LazyLibraries, AreMappedAtTheFirstUseOfTheirFeature) {
    ASSERT_FALSE(mapsLibrary("libzbar")) << "the QR detector is mapped at start";
#ifndef VELMORA_HAVE_WEBKITGTK
    // A binary that links the real engine at start loads SQLCipher with it, ahead of the
    // engine's own SQLite (see platform/CMakeLists.txt); the database must open either way.
    ASSERT_FALSE(mapsLibrary("libsqlcipher")) << "the encrypted database is mapped at start";
#endif

    platform::RgbPixels blank{16, 16, std::vector<uint8_t>(16 * 16 * 3, 0xFF)};
    auto png = platform::encodePng(blank);
    ASSERT_TRUE(png);
    auto codes = platform::QrDetector::detect(*png);
    ASSERT_TRUE(codes);
    EXPECT_TRUE(codes->empty());
    EXPECT_TRUE(mapsLibrary("libzbar"));

    auto database = platform::VelmoraDBManager::initWithDataBaseFilename("lazy.db", "lazy-key");
    ASSERT_TRUE(database);
    EXPECT_TRUE(mapsLibrary("libsqlcipher"));
}

}  // namespace
