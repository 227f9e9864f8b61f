/*
 * Bridges the app to a single route engine: it holds the engine, the last planned route and a
 * mutex, and turns engine results into JSON dictionaries. init_LBSlib comes first; until then the
 * engine calls answer with empty lists or neutral defaults. Each ranging cycle then goes in
 * through addBeacon_LBSlib, and getMyPosition_LBSlib reads the position. Planning a route stores
 * it in lbsPath_, which later position and guide calls hand back to the engine. The rest are
 * stateless helpers for images, alerts, JSON and the folder that holds the site's resources.
 */
#include "wayfinding-framework/engine/WV_CommonUtil.h"

#include <cmath>
#include <cstdio>

#include "platform/foundation/ApplicationHome.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/MainQueue.h"
#include "platform/ui/Alert.h"

namespace wayvell {
namespace {

constexpr const char* kWvCommonUtilTag = "WV_CommonUtil";
constexpr int kMaxJsonDepth = 64;

// Function-local statics are built on first use, so the bridge can be requested during another
// file's static initialisation.
std::unique_ptr<WV_CommonUtil>& instance() {
    static std::unique_ptr<WV_CommonUtil> bridge;
    return bridge;
}
std::once_flag& onceFlag() {
    static std::once_flag flag;
    return flag;
}

platform::Json guideDictionary(const GuideInfo& g) {
    return platform::Json{{"type", g.type}, {"info", g.text}, {"angle", g.angle}};
}

}  // namespace

// Concurrent first callers wait in call_once until the object exists. The reference stays valid
// until process exit, because nothing replaces the pointer.
WV_CommonUtil& WV_CommonUtil::sharedSingleton() {
    std::call_once(onceFlag(), [] { instance() = std::make_unique<WV_CommonUtil>(); });
    return *instance();
}

// Clears the state in place and keeps the object: the once flag cannot be rearmed, and references
// handed out earlier must stay valid.
void WV_CommonUtil::resetForTesting() {
    auto& bridge = sharedSingleton();
    std::lock_guard lock(bridge.mutex_);
    bridge.lbsLib_.reset();
    bridge.lbsPath_.clear();
    bridge.lbsPath2_.clear();
    bridge.naviMode = false;
    bridge.dmCount = 0;
    bridge.myPosition = platform::Json::object();
}

platform::Json WV_CommonUtil::placeDictionary(const CNode& node) {
    return platform::Json{{"name", node.name}, {"nidx", node.id}, {"px", node.x}, {"py", node.y}, {"mapid", node.mapCode}};
}

// The "type" entry depends on the id alone: 0 for the map with id 0, 1 for every other map.
platform::Json WV_CommonUtil::mapDictionary(const COneMap& map) {
    return platform::Json{{"index", map.id},           {"buildingIdx", map.buildingIdx}, {"type", map.id == 0 ? 0 : 1},
                          {"name", map.name},          {"floor", map.floor},             {"totalFloor", map.totalFloor},
                          {"filenm", map.fileName}};
}

// ---------------------------------------------------------------- engine

void WV_CommonUtil::init_LBSlib(const std::string& path) {
    // Read outside the lock: callers keep using the old engine meanwhile.
    auto engine = std::make_shared<LBSLib>(path);
    // The lock covers just the swap, so a slow file read does not block callers. Each engine call
    // holds the mutex for its whole duration, so none is still inside the old engine when it is
    // released here.
    std::lock_guard lock(mutex_);
    lbsLib_ = std::move(engine);
}

// Tells whether init_LBSlib has run, not whether it read anything: a missing or malformed site
// file still leaves an engine, an empty one.
bool WV_CommonUtil::hasEngine() {
    std::lock_guard lock(mutex_);
    return lbsLib_ != nullptr;
}

// One call is one complete ranging cycle. An empty list still opens and closes a cycle, so the
// engine learns that nothing was heard.
void WV_CommonUtil::addBeacon_LBSlib(const std::vector<std::shared_ptr<const RangedBeaconValues>>& beacons) {
    std::lock_guard lock(mutex_);
    if (!lbsLib_) return;
    lbsLib_->startBeacon();
    for (const auto& b : beacons) {
        if (!b) continue;
        // The engine takes six ints in exactly this order, so the compiler would not notice two of
        // them swapped.
        lbsLib_->addBeacon(b->beaconValue(RangedBeaconValues::Major), b->beaconValue(RangedBeaconValues::Minor),
                           b->beaconValue(RangedBeaconValues::Battery), b->beaconValue(RangedBeaconValues::Rssi),
                           b->beaconValue(RangedBeaconValues::TxPower), b->beaconValue(RangedBeaconValues::InRange));
    }
    lbsLib_->endBeacon();
}

bool WV_CommonUtil::getInitState_LBSlib() {
    std::lock_guard lock(mutex_);
    return lbsLib_ && lbsLib_->InitState();
}

// Lists just the maps whose file is present and not empty in the resource folder, so it can be
// shorter than the engine's own list.
platform::Json WV_CommonUtil::getMapList_LBSlib() {
    std::lock_guard lock(mutex_);
    platform::Json list = platform::Json::array();
    if (!lbsLib_) return list;
    // Resolved once, so that all maps are checked against the same folder. resourceFolder() runs
    // with mutex_ held here, so neither it nor its helpers may take that lock.
    const std::string documents = resourceFolder();
    for (const auto& m : lbsLib_->getMapList()) {
        // Large enough for the longest line: two texts of at most 254 bytes, eight ints of at most
        // 11 characters and nine spaces make 605 bytes plus the terminator.
        char line[1024];
        std::snprintf(line, sizeof line, "%d %d %d %d %d %d %s %s %d %d", m.params[0], m.buildingIdx, m.floor, m.id,
                      m.params[3], m.params[4], m.name.c_str(), m.fileName.c_str(), m.attr, m.totalFloor);
        platform::logDebug(kWvCommonUtilTag, line);
        // The name comes from the site file, so it is checked before it becomes part of a path.
        if (!platform::fs::isPlainFileName(m.fileName)) continue;
        auto size = platform::fs::fileSize(platform::fs::joinPath(documents, m.fileName));
        if (!size || *size == 0) continue;
        list.push_back(mapDictionary(m));
    }
    return list;
}

// No value means that there is no engine or that it is not initialised yet, which callers can thus
// tell from a real position at (0, 0).
std::optional<platform::Json> WV_CommonUtil::getMyPosition_LBSlib(double latitude, double longitude) {
    std::lock_guard lock(mutex_);
    if (!lbsLib_ || !lbsLib_->InitState()) return std::nullopt;
    // The engine gets the stored route along with the GPS point; the route is empty until one has
    // been planned.
    MyPos p = lbsLib_->getMyPos(latitude, longitude, &lbsPath_);
    char line[128];
    std::snprintf(line, sizeof line, "myPos : %d %d %d %d %d", p.state, p.x, p.y, p.mapid, p.isStair ? 1 : 0);
    platform::logDebug(kWvCommonUtilTag, line);
    return platform::Json{{"state", p.state}, {"px", p.x}, {"py", p.y}, {"mapid", p.mapid}, {"isStair", p.isStair ? 1 : 0}};
}

platform::Json WV_CommonUtil::getGuideInfo_LBSlib(int mapCode, int x, int y) {
    std::lock_guard lock(mutex_);
    // Without an engine the guide reads "move forward" with angle 0, so the caller has something
    // to show.
    if (!lbsLib_) return guideDictionary(GuideInfo{"전방으로 이동", 3, 0});
    std::vector<int> route = lbsPath_;
    return guideDictionary(lbsLib_->getGuideInfo(route, mapCode, x, y));
}

platform::Json WV_CommonUtil::getPlace_LBSlib(const std::optional<std::string>& text) {
    std::lock_guard lock(mutex_);
    platform::Json list = platform::Json::array();
    if (!lbsLib_) return list;
    // A missing text finds every place, as the empty one does.
    const std::string wanted = text.value_or("");
    // Fetches all places and filters here by plain byte comparison. Case matters: "oom" finds
    // "Room 1", "room" does not.
    for (const auto& n : lbsLib_->getPlace(std::nullopt)) {
        if (wanted.empty() || n.name.find(wanted) != std::string::npos) list.push_back(placeDictionary(n));
    }
    return list;
}

platform::Json WV_CommonUtil::getPath_LBSlib(int start, int end) {
    std::lock_guard lock(mutex_);
    platform::Json list = platform::Json::array();
    if (!lbsLib_) return list;
    // Replaces the route that getMyPosition_LBSlib and getGuideInfo_LBSlib use. lbsPath2_ is left
    // alone and keeps the result of the last getPathWithVirture_LBSlib call.
    lbsPath_ = lbsLib_->getPath(start, end);
    for (int position : lbsPath_) {
        // Positions without a node are left out, so the list may be shorter than lbsPath_.
        if (const CNode* n = lbsLib_->getNode(position)) list.push_back(placeDictionary(*n));
    }
    return list;
}

platform::Json WV_CommonUtil::getPathWithVirture_LBSlib(int start, int end) {
    std::lock_guard lock(mutex_);
    platform::Json list = platform::Json::array();
    if (!lbsLib_) return list;
    lbsPath_ = lbsLib_->getPath(start, end);
    // Both forms are kept: lbsPath_ holds node positions for the engine's later calls, lbsPath2_
    // the full nodes that are returned here.
    lbsPath2_ = lbsLib_->getPathWithVirture(lbsPath_);
    for (const auto& n : lbsPath2_) {
        platform::logDebug(kWvCommonUtilTag, n.name);
        list.push_back(placeDictionary(n));
    }
    return list;
}

// Returns -1 without an engine, the same id that a default CNode carries.
int WV_CommonUtil::getNodeIndex_LBSlib(int x, int y, int mapCode) {
    std::lock_guard lock(mutex_);
    return lbsLib_ ? lbsLib_->getNode(x, y, mapCode).id : -1;
}

platform::Json WV_CommonUtil::getNode_LBSlib(int position) {
    std::lock_guard lock(mutex_);
    const CNode* n = lbsLib_ ? lbsLib_->getNode(position) : nullptr;
    // An unknown position still yields a dictionary, that of a default node: nidx -1, empty name,
    // point (0, 0). Callers have to test nidx. The node belongs to the engine, so it is converted
    // while the lock is held.
    return placeDictionary(n ? *n : CNode{});
}

platform::Json WV_CommonUtil::getNodeFromMap_LBSlib(int x, int y, int mapCode) {
    std::lock_guard lock(mutex_);
    CNode n = lbsLib_ ? lbsLib_->getNodeFromMap(x, y, mapCode) : CNode{};
    platform::logDebug(kWvCommonUtilTag, n.name);
    return placeDictionary(n);
}

int WV_CommonUtil::getDistanceIndex_LBSlib(int start, int end) {
    std::lock_guard lock(mutex_);
    // A missing engine looks like an unreachable node: both give 999999.
    return lbsLib_ ? lbsLib_->getDistanceIndex(start, end) : kNoDistance;
}

int WV_CommonUtil::getPointAngle_LBSlib(int x1, int y1, int x2, int y2) { return LBSLib::getPointAngle(x1, y1, x2, y2); }

namespace {
// Converting a double outside the int range is undefined in C++, hence the clamp: 3e9 becomes
// 2147483647. NaN would pass through std::clamp, so it is handled first. Fractions are cut towards
// zero: 2.9 gives 2 and -2.9 gives -2.
int clampToInt(double v) {
    if (std::isnan(v)) return 0;
    return int(std::clamp(v, -2147483648.0, 2147483647.0));
}
}  // namespace

// The engine works in whole numbers, so fractions of the inputs are dropped before the rotation:
// 45.9 degrees turns as 45.
platform::Point WV_CommonUtil::getRotationPosition_LBSlib(platform::Point centre, platform::Size size, float degrees) {
    POSXY p = LBSLib::getRotationPosition(clampToInt(centre.x), clampToInt(centre.y), clampToInt(size.width),
                                          clampToInt(size.height), clampToInt(degrees));
    return platform::Point{double(p.x), double(p.y)};
}

platform::Size WV_CommonUtil::getRotationSize_LBSlib(platform::Size size, float degrees) {
    POSXY p = LBSLib::getRotationSize(clampToInt(size.width), clampToInt(size.height), clampToInt(degrees));
    return platform::Size{double(p.x), double(p.y)};
}

void WV_CommonUtil::setSpeed_LBSlib(int level) {
    std::lock_guard lock(mutex_);
    if (lbsLib_) lbsLib_->setSpeed(level);
}

int WV_CommonUtil::speedStep() {
    std::lock_guard lock(mutex_);
    // 80 is also the step a new engine starts with, so the value does not jump when one is loaded.
    // Fractions of the step are cut off.
    return lbsLib_ ? int(lbsLib_->step()) : 80;
}

// Returns a copy made under the lock, so the caller may iterate over it while another thread plans
// a new route.
std::vector<int> WV_CommonUtil::lbsPath() {
    std::lock_guard lock(mutex_);
    return lbsPath_;
}

std::vector<CNode> WV_CommonUtil::lbsPath2() {
    std::lock_guard lock(mutex_);
    return lbsPath2_;
}

// ---------------------------------------------------------------- utilities

int WV_CommonUtil::getDistance(double x1, double y1, double x2, double y2) {
    // Four times the straight distance, cut to an int: (0, 0) to (3, 4) gives 4 * 5 = 20, and (0,
    // 0) to (1, 1) gives 5.
    return clampToInt(4 * std::sqrt((x1 - x2) * (x1 - x2) + (y1 - y2) * (y1 - y2)));
}

std::optional<platform::Json> WV_CommonUtil::parsingJSON(const platform::Bytes& data) {
    std::string_view text(reinterpret_cast<const char*>(data.data()), data.size());
    // Checked before parsing, so that deeply nested input never reaches the parser.
    if (platform::json::nestsTooDeep(text, kMaxJsonDepth)) return std::nullopt;
    return platform::json::parse(text, false);
}

// Stretches the image to exactly the given size without keeping its proportions. Both sides are
// first rounded to float precision.
std::shared_ptr<platform::Image> WV_CommonUtil::resizeImage(const std::shared_ptr<const platform::Image>& image,
                                                            platform::Size size) {
    platform::Size s{double(float(size.width)), double(float(size.height))};
    return platform::Image::drawn(s, 1, {platform::Image::Drawing{image, std::nullopt, platform::Rect(0, 0, s.width, s.height)}});
}

std::shared_ptr<platform::Image> WV_CommonUtil::rotateImage(const std::shared_ptr<const platform::Image>& image, float degrees) {
    if (!image) return nullptr;
    const float radians = degrees * 0.017453292f;
    const double w = image->size().width, h = image->size().height;
    // Absolute values keep both sides of the box positive in every quadrant.
    const double c = std::fabs(std::cos(double(radians))), s = std::fabs(std::sin(double(radians)));
    // The smallest upright box around the turned image: 200 x 100 at 90 degrees has c near 0 and s
    // near 1, which gives about 100 x 200.
    platform::Size box{w * c + h * s, w * s + h * c};
    // The unturned image is centred in the box and may stick out of it. In the same example its
    // corner is at (-50, 50), which puts its centre at (50, 100), the middle of the box.
    platform::Image::Drawing drawing{image, std::nullopt, platform::Rect((box.width - w) / 2, (box.height - h) / 2, w, h)};
    drawing.rotation = radians;
    return platform::Image::drawn(box, 1, {drawing});
}

void WV_CommonUtil::showAlertView(const std::shared_ptr<platform::ViewController>& controller, const std::string& title,
                                  const std::string& message) {
    if (!controller) return;
    auto alert = platform::AlertController::make(title, message);
    alert->addAction(platform::AlertAction::make("확인", platform::AlertAction::Style::Destructive));
    controller->present(alert, true);
}

void WV_CommonUtil::showAlertView(const std::shared_ptr<platform::ViewController>& controller, const std::string& title,
                                  const std::string& message, const std::string& ok,
                                  const std::optional<std::string>& cancel, Action okAction, Action cancelAction) {
    if (!controller) return;
    auto alert = platform::AlertController::make(title, message);
    // The handler holds its own copy of the action, because the alert outlives this call. The
    // action goes through the main queue, and an empty one is skipped.
    alert->addAction(platform::AlertAction::make(ok, platform::AlertAction::Style::Destructive, [okAction](platform::AlertAction&) {
        if (okAction) platform::dispatchMain(okAction);
    }));
    // Without a cancel text there is no cancel button, so cancelAction can never run.
    if (cancel) {
        alert->addAction(platform::AlertAction::make(*cancel, platform::AlertAction::Style::Cancel,
                                                     [cancelAction](platform::AlertAction&) {
                                                         if (cancelAction) platform::dispatchMain(cancelAction);
                                                     }));
    }
    controller->present(alert, true);
}

void WV_CommonUtil::showActionSheet(const std::shared_ptr<platform::ViewController>& controller, const std::string& title,
                                    const std::string& message, const std::vector<std::string>& list,
                                    const std::optional<std::string>& cancel, EntryAction okAction, Action cancelAction,
                                    bool withIdx) {
    if (!controller) return;
    auto sheet = platform::AlertController::make(title, message, platform::AlertController::Style::ActionSheet);
    for (size_t i = 0; i < list.size(); ++i) {
        // What okAction receives: for the second entry of {"A", "B"} it is "1" with withIdx and
        // "B" without. Equal entries can be told apart by index only. The text is copied into the
        // handler since the list belongs to the caller.
        std::string argument = withIdx ? std::to_string(int(i)) : list[i];
        sheet->addAction(platform::AlertAction::make(list[i], platform::AlertAction::Style::Default,
                                                     [okAction, argument](platform::AlertAction&) {
                                                         if (okAction) platform::dispatchMain([okAction, argument] { okAction(argument); });
                                                     }));
    }
    if (cancel) {
        sheet->addAction(platform::AlertAction::make(*cancel, platform::AlertAction::Style::Cancel,
                                                     [cancelAction](platform::AlertAction&) {
                                                         if (cancelAction) platform::dispatchMain(cancelAction);
                                                     }));
    }
    controller->present(sheet, true);
}

std::string WV_CommonUtil::resourceRoot() {
    return platform::fs::joinPath(platform::ApplicationHome::documentsPath(), "Wayvell");
}

std::string WV_CommonUtil::resourcePointerPath() { return platform::fs::joinPath(resourceRoot(), "current"); }

// Expects a JSON object such as {"folder": "a1", "version": 3}. The folder must be a plain name of
// an existing directory below resourceRoot(); the version must be present but may have any type
// and is passed on as is. Whatever fails gives no value.
std::optional<WV_CommonUtil::ResourcePointer> WV_CommonUtil::readResourcePointer() {
    auto bytes = platform::fs::readFile(resourcePointerPath());
    if (!bytes) return std::nullopt;
    auto document = parsingJSON(*bytes);
    if (!document || !document->is_object()) return std::nullopt;
    auto folder = document->find("folder");
    auto version = document->find("version");
    if (folder == document->end() || !folder->is_string() || version == document->end()) return std::nullopt;
    const std::string name = folder->get<std::string>();
    if (!platform::fs::isPlainFileName(name) || !platform::fs::isDirectory(platform::fs::joinPath(resourceRoot(), name)))
        return std::nullopt;
    return ResourcePointer{name, *version};
}

// Reads the pointer anew on each call, so a changed pointer takes effect at the next call. Without
// a usable pointer the documents folder itself serves.
std::string WV_CommonUtil::resourceFolder() {
    if (auto pointer = readResourcePointer()) return platform::fs::joinPath(resourceRoot(), pointer->folder);
    return platform::ApplicationHome::documentsPath();
}

void WV_CommonUtil::test() {
    std::string path = platform::fs::joinPath(platform::ApplicationHome::documentsPath(), "map_test.lbs");
    platform::logDebug(kWvCommonUtilTag, "test path : " + path);
    if (!platform::fs::readFile(path)) platform::logDebug(kWvCommonUtilTag, "NULL");
}

// Works in the documents folder, not in resourceFolder(). No value means a rejected name; a file
// that cannot be read gives an empty text.
std::optional<std::string> WV_CommonUtil::readFile(const std::string& name) {
    if (!platform::fs::isPlainFileName(name)) {
        platform::logWarning(kWvCommonUtilTag, "readFile: not a plain file name");
        return std::nullopt;
    }
    std::string path = platform::fs::joinPath(platform::ApplicationHome::documentsPath(), name);
    // A missing file is created empty, so the first read of a new name returns an empty text and
    // leaves the file behind.
    if (!platform::fs::fileExists(path)) platform::fs::writeFile(path, {});
    auto bytes = platform::fs::readFile(path);
    if (!bytes) return std::string();
    return std::string(bytes->begin(), bytes->end());
}

}  // namespace wayvell
