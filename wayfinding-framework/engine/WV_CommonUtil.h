#pragma once
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/foundation/Base64.h"
#include "platform/foundation/Json.h"
#include "platform/ui/Geometry.h"
#include "platform/ui/Image.h"
#include "wayfinding-framework/engine/LBSLib.h"

namespace platform {
class ViewController;
}

namespace wayvell {

// What the bridge reads of one ranged beacon of the scanning package: integer values by kind.
class RangedBeaconValues {
public:
    enum Kind { Major = 2, Minor = 3, Rssi = 7, Battery = 8, TxPower = 11, InRange = 12 };
    virtual ~RangedBeaconValues() = default;
    virtual int beaconValue(int kind) const = 0;
};

// The framework's one door to the engine: owns the current engine and the route planned
// last, and hands engine results out as dictionaries with fixed keys. Replacing the engine and
// every use of it are serialised by one lock, so an engine is never replaced under a caller.
class WV_CommonUtil {
public:
    static WV_CommonUtil& sharedSingleton();
    // A fresh bridge without engine or route, for tests.
    static void resetForTesting();

    // --- engine ---
    void init_LBSlib(const std::string& path);
    void addBeacon_LBSlib(const std::vector<std::shared_ptr<const RangedBeaconValues>>& beacons);
    bool getInitState_LBSlib();
    platform::Json getMapList_LBSlib();
    std::optional<platform::Json> getMyPosition_LBSlib(double latitude, double longitude);
    platform::Json getGuideInfo_LBSlib(int mapCode, int x, int y);
    platform::Json getPlace_LBSlib(const std::optional<std::string>& text);
    platform::Json getPath_LBSlib(int start, int end);
    platform::Json getPathWithVirture_LBSlib(int start, int end);
    int getNodeIndex_LBSlib(int x, int y, int mapCode);
    platform::Json getNode_LBSlib(int position);
    platform::Json getNodeFromMap_LBSlib(int x, int y, int mapCode);
    int getDistanceIndex_LBSlib(int start, int end);
    int getPointAngle_LBSlib(int x1, int y1, int x2, int y2);
    platform::Point getRotationPosition_LBSlib(platform::Point centre, platform::Size size, float degrees);
    platform::Size getRotationSize_LBSlib(platform::Size size, float degrees);
    void setSpeed_LBSlib(int level);
    // The walking step the engine places route points at (80 without an engine).
    int speedStep();

    std::vector<int> lbsPath();
    std::vector<CNode> lbsPath2();
    bool hasEngine();

    bool naviMode = false;
    int dmCount = 0;
    platform::Json myPosition = platform::Json::object();

    // --- stored resources ---
    // Each resource version is stored in a folder of its own under the resource root
    // ("<Documents>/Wayvell"); the pointer file "current" there names the folder in use and its
    // version, and is replaced in one atomic step when a new version is complete. Folders the
    // pointer does not name are never read.
    struct ResourcePointer {
        std::string folder;
        platform::Json version;
    };
    static std::string resourceRoot();
    static std::string resourcePointerPath();
    static std::optional<ResourcePointer> readResourcePointer();
    // The folder the resource files are read from: the pointer's, or Documents itself for
    // files stored before there were version folders.
    static std::string resourceFolder();

    // --- utilities ---
    static int getDistance(double x1, double y1, double x2, double y2);
    // None when the data is not JSON or nests deeper than outside JSON may.
    static std::optional<platform::Json> parsingJSON(const platform::Bytes& data);
    static std::shared_ptr<platform::Image> resizeImage(const std::shared_ptr<const platform::Image>& image, platform::Size size);
    static std::shared_ptr<platform::Image> rotateImage(const std::shared_ptr<const platform::Image>& image, float degrees);

    // The view controller's selectors become actions, performed on the main queue.
    using Action = std::function<void()>;
    using EntryAction = std::function<void(const std::string&)>;
    static void showAlertView(const std::shared_ptr<platform::ViewController>& controller, const std::string& title,
                              const std::string& message);
    static void showAlertView(const std::shared_ptr<platform::ViewController>& controller, const std::string& title,
                              const std::string& message, const std::string& ok, const std::optional<std::string>& cancel,
                              Action okAction, Action cancelAction);
    static void showActionSheet(const std::shared_ptr<platform::ViewController>& controller, const std::string& title,
                                const std::string& message, const std::vector<std::string>& list,
                                const std::optional<std::string>& cancel, EntryAction okAction, Action cancelAction,
                                bool withIdx);
    static void test();
    // A plain file name in the Documents folder (created empty when missing); none for a name
    // that would leave the folder.
    static std::optional<std::string> readFile(const std::string& name);

    static platform::Json placeDictionary(const CNode& node);
    static platform::Json mapDictionary(const COneMap& map);

private:
    std::mutex mutex_;
    std::shared_ptr<LBSLib> lbsLib_;
    std::vector<int> lbsPath_;
    std::vector<CNode> lbsPath2_;
};

}  // namespace wayvell
