/*
 * Keeps a project's map files up to date, loads them, and turns ranged beacons into the map spots
 * they belong to. checkVersion asks the resource server, and requestDone either loads the stored
 * files or starts a download whose transfers share one DownloadRun. finishDownload switches to the
 * new folder by writing the pointer file once all files have arrived; otherwise the stored version
 * is loaded again. Both ways end in setResourceInfo, which saves the version and tells the
 * delegate. Scanning matches each report against the loaded beacon list, so spots are found only
 * after a list has been loaded.
 */
#include "wayfinding-framework/Wayvell.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <filesystem>
#include <mutex>
#include <set>

#include "platform/foundation/ApplicationHome.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/Clock.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/Http.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/Settings.h"
#include "platform/foundation/UserDefaults.h"
#include "wayfinding-framework/FrameworkResources.h"
#include "wayfinding-framework/ResourceNames.h"
#include "wayfinding-framework/WVHttpRequest.h"
#include "wayfinding-framework/engine/WV_CommonUtil.h"

namespace wayvell {
namespace {

constexpr const char* kWayvellTag = "Wayvell";
constexpr const char* kTempPrefix = "wvdownload-";
constexpr double kScanStartDelay = 0.1;
constexpr double kDownloadDelay = 0.1;
constexpr double kThereWindow = 5.0;

// The resource server: "<scheme>://<host>:<port><prefix>", ending in "/".
std::string resourceBase() {
    // The result is used as a plain string prefix for request addresses, so the slashes are
    // settled here: a prefix of "maps" becomes "/maps/", and an empty one becomes a single "/".
    // The empty test must come first, because front() and back() need at least one character.
    auto& s = platform::EditionSettings::shared();
    std::string scheme = s.string("wayvellResourceScheme", "http");
    std::string host = s.string("wayvellResourceHost", "localhost");
    platform::Json portValue = s.value("wayvellResourcePort", 8888);
    std::string port = portValue.is_number_integer() ? std::to_string(portValue.get<long long>())
                                                     : formatValue(portValue).value_or("8888");
    std::string prefix = s.string("wayvellResourcePrefix", "/Wayvell/");
    if (prefix.empty() || prefix.front() != '/') prefix.insert(prefix.begin(), '/');
    if (prefix.back() != '/') prefix.push_back('/');
    return scheme + "://" + host + ":" + port + prefix;
}

size_t sizeSetting(const char* key, size_t fallback) {
    platform::Json v = platform::EditionSettings::shared().value(key, fallback);
    // A value of the wrong type or a negative number gives the fallback: -5 or "many" is ignored,
    // 500 is taken. Without the sign test, a negative number would turn into a huge size_t and
    // lift the limit.
    return v.is_number_unsigned() || (v.is_number_integer() && v.get<long long>() > 0) ? v.get<size_t>() : fallback;
}

// The resource server is plain http by default: a version is bounded in file count, in the
// size of each file and in total, and fetched a few files at a time.
size_t maxFileBytes() { return sizeSetting("wayvellResourceMaxFileBytes", 64 * 1024 * 1024); }
size_t maxVersionFiles() { return sizeSetting("wayvellResourceMaxFiles", 300); }
size_t maxVersionBytes() { return sizeSetting("wayvellResourceMaxTotalBytes", 256 * 1024 * 1024); }
constexpr size_t kParallelDownloads = 3;
// However slowly a file arrives, its transfer ends after this long.
constexpr double kFileDeadlineSeconds = 600;

std::atomic<uint64_t> gFolderSerial{0};

std::mutex& switchHookMutex() {
    static std::mutex m;
    return m;
}
std::function<bool(Wayvell::SwitchStep)>& switchHook() {
    static std::function<bool(Wayvell::SwitchStep)> hook;
    return hook;
}

// Answers whether the switch should stop after this step; with no hook set it goes on. The hook is
// copied under the lock and called outside it, so a hook may itself call setSwitchHookForTesting.
bool stopSwitchAfter(Wayvell::SwitchStep step) {
    std::function<bool(Wayvell::SwitchStep)> hook;
    {
        std::lock_guard lock(switchHookMutex());
        hook = switchHook();
    }
    return hook && hook(step);
}

std::string documents(const std::string& name) {
    return platform::fs::joinPath(platform::ApplicationHome::documentsPath(), name);
}

// Only a string or a number counts as a version; any other stored type is treated as if nothing
// had been saved.
std::optional<platform::Json> savedVersion() {
    auto v = platform::UserDefaults::standard().object(Wayvell::kCurrentVersionKey);
    if (v && (v->is_string() || v->is_number())) return v;
    return std::nullopt;
}

// The version whose files are in use: the pointer's, which a kill between the switch and
// saving the version may have left ahead of the saved one; else the saved one.
std::optional<platform::Json> storedVersion() {
    if (auto pointer = WV_CommonUtil::readResourcePointer()) return pointer->version;
    return savedVersion();
}

std::string inResources(const std::string& name) { return platform::fs::joinPath(WV_CommonUtil::resourceFolder(), name); }

// A fresh folder for one download under the resource root.
std::optional<std::string> newVersionFolder() {
    const std::string root = WV_CommonUtil::resourceRoot();
    if (!platform::fs::createDirectory(root, true)) return std::nullopt;
    for (int attempt = 0; attempt < 100; ++attempt) {
        // The time separates runs of the process and the serial separates names made in the same
        // millisecond, as in "v-5000-0" and "v-5000-1". The clock can be set back while the serial
        // restarts at 0, so an existing name is still skipped. The "v-" prefix is what
        // removeUnnamedFolders looks for.
        std::string name = "v-" + std::to_string(platform::Clock::current().wallMs()) + "-" +
                           std::to_string(gFolderSerial.fetch_add(1));
        if (platform::fs::fileExists(platform::fs::joinPath(root, name))) continue;
        if (platform::fs::createDirectory(platform::fs::joinPath(root, name), false)) return name;
    }
    return std::nullopt;
}

// Folders under the resource root that the pointer does not name: downloads a kill or a
// failure left behind, and versions switched away from.
void removeUnnamedFolders(const std::optional<std::string>& keep) {
    const std::string root = WV_CommonUtil::resourceRoot();
    for (const auto& name : platform::fs::listDirectory(root)) {
        // The rfind from position 0 is a prefix test, so entries not starting with "v-" are left
        // alone. Without a folder to keep, all version folders go.
        if (name.rfind("v-", 0) != 0 || (keep && name == *keep)) continue;
        platform::fs::removeItem(platform::fs::joinPath(root, name));
    }
}

// The version's name as local files use it: a plain name, or none.
std::optional<std::string> plainVersionName(const std::optional<platform::Json>& version) {
    // The version becomes part of a file name, so text that isn't a plain name is dropped here
    // rather than joined into a path.
    if (!version) return std::nullopt;
    auto text = formatValue(*version);
    if (!text || !isPlainName(*text)) return std::nullopt;
    return text;
}

std::optional<platform::Json> readSpotRecords(const std::string& path) {
    auto data = platform::fs::readFile(path);
    if (!data) return std::nullopt;
    auto document = WV_CommonUtil::parsingJSON(*data);
    if (!document) return std::nullopt;
    return spotRecords(*document);
}

}  // namespace

// One download of a version's files into a folder of its own: at most a few transfers at a
// time, each streamed to its file; the last to end hands the result to the main queue. A facade
// has one at a time: a later version check's run, and the facade's end, end it (endRun).
struct DownloadRun {
    // Weak, because the transfers' callbacks hold the run: a strong pointer would keep the facade
    // alive until the last transfer ended.
    std::weak_ptr<Wayvell> facade;
    std::weak_ptr<WayvellDelegate> delegate;
    // Shared with the facade's downloadCount_, so a transfer can still store its count when the
    // facade is already gone.
    std::shared_ptr<std::atomic<int>> count;
    platform::Json version;
    std::string folder;  // its name under the resource root
    std::string base;    // of the file addresses
    size_t fileCap = 0;
    size_t totalCap = 0;
    std::vector<DownloadRecord> records;
    std::vector<char> succeeded;
    // Guards next, finished, totalBytes, abandoned, ended, tasks and the entries of succeeded once
    // transfers run. The other fields are filled in before the first transfer starts and only read
    // afterwards, so they need no lock.
    std::mutex mutex;
    size_t next = 0;
    // Counts the files that ended, failed ones included; the run is over when it equals the number
    // of records.
    int finished = 0;
    uint64_t totalBytes = 0;
    // Set when the total limit is passed or the facade ends the run. Records not yet started are
    // then counted as failed without a transfer.
    bool abandoned = false;
    // Ended by its facade: it tells nobody anything more, and only its folder is removed.
    bool ended = false;
    std::vector<std::shared_ptr<platform::HttpTask>> tasks;
    std::string path(size_t i) const {
        return platform::fs::joinPath(platform::fs::joinPath(WV_CommonUtil::resourceRoot(), folder), records[i].targetFilenm);
    }
};

WayvellDelegate::~WayvellDelegate() = default;
WayvellMapDelegate::~WayvellMapDelegate() = default;

Wayvell::Wayvell() = default;

Wayvell::~Wayvell() {
    // An answer never reaches an ended facade, and nothing it started goes on.
    if (httpRequest_) httpRequest_->cancel();
    endRun(run_);
    if (locationMgr_) {
        locationMgr_->stopUpdatingLocation();
        locationMgr_->stopUpdatingHeading();
    }
}

std::shared_ptr<Wayvell> Wayvell::init() {
    // Setup happens after construction because setUpLocation calls shared_from_this, which throws
    // while no shared_ptr owns the object yet.
    std::shared_ptr<Wayvell> self(new Wayvell());
    self->setUpLocation();
    self->mapScale_ = 1.0f;
    self->isLibReady_ = true;
    self->isRotation_ = false;
    self->moveSpeed_ = 1;
    self->setCustomImage(std::nullopt);
    self->uuidList_ = std::make_shared<std::vector<std::string>>(std::vector<std::string>{kNoneUuid});
    return self;
}

std::shared_ptr<Wayvell> Wayvell::initWithData() {
    std::shared_ptr<Wayvell> self(new Wayvell());
    self->uuidList_ = std::make_shared<std::vector<std::string>>();
    auto path = platform::Bundle::main().pathForResource("oskvi_beacon", "json");
    auto data = path ? platform::fs::readFile(*path) : std::nullopt;
    auto document = data ? WV_CommonUtil::parsingJSON(*data) : std::nullopt;
    auto records = document ? spotRecords(*document) : std::nullopt;
    // With the bundled file missing or unreadable, the caller still gets a facade, but one without
    // a location manager and with isLibReady_ not set here.
    if (!records) return self;
    self->mapList_ = WV_CommonUtil::sharedSingleton().getMapList_LBSlib();
    self->beaconList_ = std::move(*records);
    self->setUpLocation();
    self->mapScale_ = 1.0f;
    self->isLibReady_ = true;
    self->isRotation_ = false;
    return self;
}

void Wayvell::setUpLocation() {
    locationMgr_ = platform::CLLocationManager::make();
    // The delegate is set before the updates start, so the first location or heading has somewhere
    // to go.
    locationMgr_->setDelegate(std::weak_ptr<platform::CLLocationManagerDelegate>(shared_from_this()));
    locationMgr_->setDesiredAccuracy(platform::kCLLocationAccuracyBest);
    locationMgr_->requestAlwaysAuthorization();
    locationMgr_->startUpdatingLocation();
    locationMgr_->startUpdatingHeading();
}

std::shared_ptr<WayvellDelegate> Wayvell::delegate() const { return delegate_.lock(); }
void Wayvell::setDelegate(std::weak_ptr<WayvellDelegate> delegate) { delegate_ = std::move(delegate); }
std::shared_ptr<WayvellMapDelegate> Wayvell::mapDelegate() const { return mapDelegate_.lock(); }
void Wayvell::setMapDelegate(std::weak_ptr<WayvellMapDelegate> delegate) { mapDelegate_ = std::move(delegate); }

void Wayvell::setCustomImage(const std::optional<std::vector<std::shared_ptr<platform::Image>>>& images) {
    // The bundled images are set first and then replaced one by one, in the order own position,
    // start, end. A short list or a null entry keeps the default: a null followed by one image
    // changes only the start image.
    myImage_ = FrameworkResources::image("my.png");
    startImage_ = FrameworkResources::image("start_pos.png");
    endImage_ = FrameworkResources::image("end_pos.png");
    if (!images) return;
    if (images->size() > 0 && (*images)[0]) myImage_ = (*images)[0];
    if (images->size() > 1 && (*images)[1]) startImage_ = (*images)[1];
    if (images->size() > 2 && (*images)[2]) endImage_ = (*images)[2];
}

std::vector<std::string> Wayvell::uuidList() const {
    // The caller gets a copy made under the lock, so it can walk through it while requestDone adds
    // further entries.
    std::lock_guard lock(lock_);
    return uuidList_ ? *uuidList_ : std::vector<std::string>{};
}
platform::Json Wayvell::beaconList() const {
    std::lock_guard lock(lock_);
    return beaconList_;
}
platform::Json Wayvell::mapList() const { return mapList_; }
platform::Json Wayvell::versionMapList() const { return versionMapList_; }
std::optional<platform::Json> Wayvell::currentVersion() const { return currentVersion_; }
int Wayvell::downloadCount() const { return downloadCount_->load(); }
int Wayvell::projectIdx() const { return projectIdx_; }
std::vector<std::shared_ptr<const platform::ScannedBeacon>> Wayvell::scannedDevice() const {
    std::lock_guard lock(lock_);
    return scannedDevice_;
}

void Wayvell::didUpdateLocations(platform::CLLocationManager&, const std::vector<platform::CLLocation>& locations) {
    if (!locations.empty()) latestLocation_ = locations.back();
}

// ---------------------------------------------------------------- version check

void Wayvell::checkVersion(int projectIdx) {
    // One check at a time: the earlier request is cancelled before projectIdx_ changes, since the
    // download address is later built from projectIdx_.
    if (httpRequest_) httpRequest_->cancel();
    httpRequest_ = WVHttpRequest::make();
    projectIdx_ = projectIdx;
    auto saved = storedVersion();
    // With no stored version the server is sent the text "(null)", the same text loadResources
    // puts into file names when there is no usable version.
    const std::string version = saved ? formatValue(*saved).value_or("(null)") : "(null)";
    const std::string url = resourceBase() + "pages/getversion.jsp?idx=" + std::to_string(projectIdx) +
                            "&version=" + encodeQueryValue(version);
    httpRequest_->requestUrl(url, platform::Json(), weak_from_this(), &Wayvell::requestDone, 0, "");
}

void Wayvell::requestDone(platform::Json answer) {
    VersionAnswer read = readVersionAnswer(answer);
    // A stop answer changes nothing and makes no delegate call.
    if (read.stop) return;
    {
        std::lock_guard lock(lock_);
        for (auto& uuid : read.uuids) uuidList_->push_back(uuid);
    }
    versionMapList_ = read.list;
    if (read.newVersion) {
        // This is already the new version although its files are not here yet, because
        // createDownloadList works from it. If the download is refused or fails,
        // loadLocalResources puts the stored version back.
        currentVersion_ = read.newVersion;
        if (auto d = delegate()) {
            d->versionDidCheck(platform::Json{{"isNewVersion", "Y"},
                                              {"version", *currentVersion_},
                                              {"link", answer["link"]},
                                              {"jsonlink", answer["jsonlink"]}});
        }
        // The old files stay until the new ones are complete.
        std::weak_ptr<Wayvell> weak = weak_from_this();
        // The delegate has heard of the new version before the download is even queued. The weak
        // pointer lets the facade end during the delay, in which case nothing is downloaded.
        platform::MainQueue::shared().asyncAfter(kDownloadDelay, [weak] {
            if (auto self = weak.lock()) self->downloadResource();
        });
        return;
    }
    // A refused announcement is only logged; from here on it is handled like an answer without a
    // new version, and the delegate gets "N".
    if (read.announcesNewVersion) platform::logWarning(kWayvellTag, "new version not taken: " + read.refusal);
    loadLocalResources();
    if (auto d = delegate()) d->versionDidCheck(platform::Json{{"isNewVersion", "N"}});
    setResourceInfo();
}

void Wayvell::loadLocalResources() {
    // Read again from the pointer or the saved value, since currentVersion_ may still name a
    // version whose download did not succeed.
    currentVersion_ = storedVersion();
    loadResources(plainVersionName(currentVersion_));
}

void Wayvell::loadResources(const std::optional<std::string>& versionName) {
    const std::string name = versionName.value_or("(null)");
    // Version "12" is read from map_12.lbs and map_12.json in the current resource folder.
    const std::string site = inResources("map_" + name + ".lbs");
    const std::string spots = inResources("map_" + name + ".json");
    auto records = readSpotRecords(spots);
    WV_CommonUtil::sharedSingleton().init_LBSlib(site);
    // If the spot file can't be read, the beacon list already in memory stays. The file is read
    // before the lock is taken, so scanning doesn't wait for the disk.
    if (records) {
        std::lock_guard lock(lock_);
        beaconList_ = std::move(*records);
    }
    // Must follow init_LBSlib, because the list comes from the same shared object that was just
    // given the new site file.
    mapList_ = WV_CommonUtil::sharedSingleton().getMapList_LBSlib();
}

platform::Json Wayvell::createDownloadList() {
    // The count starts at 0 for each new list. An empty list is returned when there is no version
    // or its records can't be made, and downloadResource then falls back to the stored files.
    downloadCount_->store(0);
    platform::Json list = platform::Json::array();
    auto records = currentVersion_ ? downloadRecords(*currentVersion_, versionMapList_) : std::nullopt;
    if (!records) return list;
    for (const auto& r : *records) list.push_back({{"originFilenm", r.originFilenm}, {"targetFilenm", r.targetFilenm}});
    return list;
}

void Wayvell::setSwitchHookForTesting(std::function<bool(SwitchStep)> stopAfter) {
    std::lock_guard lock(switchHookMutex());
    switchHook() = std::move(stopAfter);
}

void Wayvell::downloadResource() {
    platform::Json list = createDownloadList();
    if (list.empty()) {
        loadLocalResources();
        setResourceInfo();
        return;
    }
    // Checked before anything is removed or created, so a refused version leaves the disk as it
    // was.
    if (list.size() > maxVersionFiles()) {
        platform::logWarning(kWayvellTag, "version of " + std::to_string(list.size()) + " files refused: the stored version stays");
        loadLocalResources();
        setResourceInfo();
        return;
    }
    // Leftovers of downloads that an ended process left behind.
    for (const auto& name : platform::fs::listDirectory(platform::ApplicationHome::documentsPath()))
        if (name.rfind(kTempPrefix, 0) == 0) platform::fs::removeItem(documents(name));
    // An earlier run of this facade ends before its folder goes with the other leftovers.
    endRun(run_);
    run_.reset();
    auto pointer = WV_CommonUtil::readResourcePointer();
    // Keeps only the folder the pointer names. This has to run before newVersionFolder, or it
    // would remove the folder just made for this download.
    removeUnnamedFolders(pointer ? std::optional<std::string>(pointer->folder) : std::nullopt);
    auto folder = newVersionFolder();
    if (!folder) {
        platform::logWarning(kWayvellTag, "no folder for the new version: the stored version stays");
        loadLocalResources();
        setResourceInfo();
        return;
    }

    auto run = std::make_shared<DownloadRun>();
    run_ = run;
    run->facade = weak_from_this();
    // The run keeps the delegate set at this moment; a later setDelegate doesn't change who hears
    // about these files.
    run->delegate = delegate_;
    run->count = downloadCount_;
    run->version = *currentVersion_;
    run->folder = *folder;
    run->base = resourceBase() + "upload/" + std::to_string(projectIdx_) + "/";
    run->fileCap = maxFileBytes();
    run->totalCap = maxVersionBytes();
    for (size_t i = 0; i < list.size(); ++i) run->records.push_back({list[i]["originFilenm"], list[i]["targetFilenm"]});
    run->succeeded.assign(run->records.size(), 0);
    // Each call opens one lane, and downloadEnded refills it with the next record. With fewer than
    // three records the surplus calls return at once.
    for (size_t i = 0; i < kParallelDownloads; ++i) startNextDownload(run);
}

void Wayvell::endRun(const std::shared_ptr<DownloadRun>& run) {
    if (!run) return;
    // The tasks are copied under the lock and cancelled outside it: should a cancel call back on
    // this thread, downloadEnded would need the same mutex and block forever.
    std::vector<std::shared_ptr<platform::HttpTask>> cancel;
    {
        std::lock_guard lock(run->mutex);
        if (run->ended) return;
        run->ended = true;
        run->abandoned = true;
        cancel = run->tasks;
    }
    // Each cancelled transfer ends as failed; those not started never start.
    for (auto& task : cancel) task->cancel();
}

void Wayvell::startNextDownload(const std::shared_ptr<DownloadRun>& run) {
    size_t i;
    bool abandoned;
    {
        std::lock_guard lock(run->mutex);
        if (run->next >= run->records.size()) return;
        // Taking the index and moving it on under one lock gives each record to exactly one lane.
        i = run->next++;
        abandoned = run->abandoned;
    }
    // The record is still reported as ended, because the run only finishes when finished reaches
    // the number of records. This method and downloadEnded then call each other until none are
    // left.
    if (abandoned) {
        downloadEnded(run, i, false);
        return;
    }
    platform::HttpRequest request;
    request.url = run->base + encodePathSegment(run->records[i].originFilenm);
    request.maxBodyBytes = run->fileCap;
    request.deadlineSeconds = kFileDeadlineSeconds;
    auto task = platform::HttpSession::shared().downloadTask(
        std::move(request), run->path(i), [run, i](const platform::HttpResponse& response) {
            // A transfer can succeed and still carry an error page, so a status from 200 to 299 is
            // required as well; a 404 counts as failed.
            const bool ok = response.ok() && response.status >= 200 && response.status < 300;
            if (!ok) {
                platform::logWarning(kWayvellTag, "download failed: status " + std::to_string(response.status) + ", error " +
                                                      std::to_string(response.errorCode));
            }
            downloadEnded(run, i, ok);
        });
    bool abandonedMeanwhile;
    {
        // Adding the task and reading the flag under one lock closes a gap: either whoever
        // abandons the run finds this task in the list, or the flag is seen here and the task is
        // cancelled below.
        std::lock_guard lock(run->mutex);
        run->tasks.push_back(task);
        abandonedMeanwhile = run->abandoned;
    }
    // Ended or refused while this transfer started: it ends as the others did.
    if (abandonedMeanwhile) task->cancel();
}

void Wayvell::downloadEnded(const std::shared_ptr<DownloadRun>& run, size_t i, bool stored) {
    if (stored) {
        auto size = platform::fs::fileSize(run->path(i));
        // A transfer reported as successful whose file has no readable size counts as failed.
        stored = size.has_value();
        std::vector<std::shared_ptr<platform::HttpTask>> cancel;
        {
            std::lock_guard lock(run->mutex);
            run->totalBytes += size.value_or(0);
            // With a limit of 256 MB, a 10 MB file arriving after 250 MB abandons the run. Testing
            // abandoned as well makes the warning and the cancelling happen once.
            if (run->totalBytes > run->totalCap && !run->abandoned) {
                platform::logWarning(kWayvellTag, "version larger than " + std::to_string(run->totalCap) + " bytes refused");
                run->abandoned = true;
                cancel = run->tasks;
            }
            // Also covers the file that passed the limit and those that arrive after the run was
            // given up.
            if (run->abandoned) stored = false;
        }
        for (auto& task : cancel) task->cancel();
    }
    int count;
    bool ended;
    {
        std::lock_guard lock(run->mutex);
        run->succeeded[i] = stored ? 1 : 0;
        // Counting under the lock gives each caller a different number, so exactly one of them
        // sees the final count and hands the run over.
        count = ++run->finished;
        ended = run->ended;
    }
    if (!ended) run->count->store(count);
    // Failed files are reported too, so downloadCount tells how many files have ended, not how
    // many were stored.
    if (auto d = ended ? nullptr : run->delegate.lock()) {
        d->fileDidDownload(platform::Json{{"filenm", run->records[i].targetFilenm},
                                          {"downloadCount", std::to_string(count)},
                                          {"totalCount", std::to_string(run->records.size())}});
    }
    if (size_t(count) == run->records.size()) {
        platform::dispatchMain([run] {
            // Asked again on the main queue, because the facade may have ended the run after the
            // last transfer was counted. Then only the folder is left to remove.
            bool ended;
            {
                std::lock_guard lock(run->mutex);
                ended = run->ended;
            }
            if (auto facade = ended ? nullptr : run->facade.lock()) {
                facade->finishDownload(run);
            } else {
                platform::fs::removeItem(platform::fs::joinPath(WV_CommonUtil::resourceRoot(), run->folder));
            }
        });
        return;
    }
    startNextDownload(run);
}

void Wayvell::finishDownload(const std::shared_ptr<DownloadRun>& run) {
    // A later download may have put its own run here, and that one must not be dropped.
    if (run_ == run) run_.reset();
    const std::string root = WV_CommonUtil::resourceRoot();
    const std::string folder = platform::fs::joinPath(root, run->folder);
    bool complete;
    {
        std::lock_guard lock(run->mutex);
        // One failed file is enough to refuse the whole version, so a partly filled folder never
        // gets the pointer.
        complete = !run->abandoned &&
                   std::all_of(run->succeeded.begin(), run->succeeded.end(), [](char c) { return c != 0; });
    }
    // The way out for a failed switch: the new folder goes, the stored version is loaded, and the
    // delegate still hears that loading has ended.
    auto keepStored = [&](const char* why) {
        platform::logWarning(kWayvellTag, std::string(why) + ": the stored version stays");
        platform::fs::removeItem(folder);
        loadLocalResources();
        setResourceInfo();
    };
    if (!complete) return keepStored("download incomplete");
    // Every file is on the disk (each was flushed before its rename); the folder's entries too.
    platform::fs::syncFolder(folder);
    if (stopSwitchAfter(SwitchStep::FilesStored)) return;

    // The one step that switches versions: readers follow the pointer, so they see the old
    // version whole or the new one whole.
    const platform::Json pointer{{"folder", run->folder}, {"version", run->version}};
    const std::string text = pointer.dump();
    // Written atomically, so a kill leaves either the old pointer or the new one. If writing
    // fails, the old files are still there to fall back on, since nothing of theirs has been
    // removed yet.
    if (!platform::fs::writeFileAtomic(WV_CommonUtil::resourcePointerPath(), platform::Bytes(text.begin(), text.end())))
        return keepStored("could not switch to the new version");
    if (stopSwitchAfter(SwitchStep::PointerWritten)) return;

    // The version is saved once, as the resources are ready (setResourceInfo); a kill before
    // that finds the new version through the pointer.
    currentVersion_ = run->version;

    // The old version: its folder, or the files stored in Documents before version folders.
    removeUnnamedFolders(run->folder);
    // Old files go only after the pointer is written. A kill in between leaves surplus files
    // behind, whereas the reverse order could leave a pointer to a folder that no longer exists.
    for (const auto& name : platform::fs::listDirectory(platform::ApplicationHome::documentsPath()))
        if (isResourceFileName(name)) platform::fs::removeItem(documents(name));
    loadResources(plainVersionName(currentVersion_));
    setResourceInfo();
}

void Wayvell::setResourceInfo() {
    // Saves the version whose loading was just attempted, or clears the key when there is none, so
    // no earlier value lingers. The delegate is called after that and can already read the saved
    // version.
    if (currentVersion_) {
        platform::UserDefaults::standard().set(kCurrentVersionKey, *currentVersion_);
    } else {
        platform::UserDefaults::standard().remove(kCurrentVersionKey);
    }
    if (auto d = delegate()) d->wayvellDidLoad(nullptr);
}

// ---------------------------------------------------------------- scanning

void Wayvell::startScan() {
    dm_ = platform::BeaconScanner::shared();
    dm_->setDelegate(std::weak_ptr<platform::BeaconScannerDelegate>(shared_from_this()));
    // If the state is not yet 1, the scan starts later from beaconScannerDidUpdateState, which is
    // why the delegate is set first.
    if (dm_->bluetoothState() == 1) startScanningSoon();
}

void Wayvell::startScanningSoon() {
    std::weak_ptr<Wayvell> weak = weak_from_this();
    platform::MainQueue::shared().asyncAfter(kScanStartDelay, [weak] {
        auto self = weak.lock();
        if (!self || !self->dm_) return;
        self->dm_->startScanning(self->uuidList_, false);
    });
}

// Makes this object the scanner's delegate without starting a scan itself; a later change to state
// 1 starts one through the callback.
void Wayvell::setBeaconManager() {
    dm_ = platform::BeaconScanner::shared();
    dm_->setDelegate(std::weak_ptr<platform::BeaconScannerDelegate>(shared_from_this()));
    dmCount_ = 0;
    (void)dm_->bluetoothState();
}

void Wayvell::stopScan() {
    platform::BeaconScanner::shared()->stopScanning();
    // Clearing the list makes isThereBeaconWithCode answer no at once, while isThereBeacon can
    // still say yes until its five seconds have passed.
    std::lock_guard lock(lock_);
    scannedDevice_.clear();
}

void Wayvell::beaconScannerDidUpdateState(platform::BeaconScanner&, int state) {
    if (state == 1) startScanningSoon();
}

void Wayvell::beaconScannerDidRangeBeacons(platform::BeaconScanner&,
                                           const std::vector<std::shared_ptr<const platform::ScannedBeacon>>& beacons) {
    std::lock_guard lock(lock_);
    // Replaced by each report, with beacons that match no spot included; isThereBeaconWithCode
    // searches this list.
    scannedDevice_ = beacons;
    platform::Json result = platform::Json::array();
    bool matched = false;
    const double now = platform::Clock::current().referenceSeconds();
    for (const auto& beacon : beacons) {
        const std::string major = std::to_string(beacon->value(platform::ScannedBeacon::Major));
        const std::string minor = std::to_string(beacon->value(platform::ScannedBeacon::Minor));
        const std::string rssi = std::to_string(beacon->value(platform::ScannedBeacon::Rssi));
        if (!beaconList_.is_array()) break;
        for (auto& spot : beaconList_) {
            if (!spot.is_object()) continue;
            const auto majorIt = spot.find("major");
            const auto minorIt = spot.find("minor");
            // The numbers are compared as text, so a spot with "7" matches a beacon's 7 but one
            // with "07" does not. Spots that hold them as JSON numbers are skipped.
            if (majorIt == spot.end() || minorIt == spot.end() || !majorIt->is_string() || !minorIt->is_string()) continue;
            if (majorIt->get_ref<const std::string&>() != major || minorIt->get_ref<const std::string&>() != minor) continue;
            // Written into the loaded list itself, so beaconList() also shows the last strength
            // seen. The search goes on after a hit, and spots sharing the same numbers are all
            // reported.
            spot["rssi"] = rssi;
            result.push_back(spot);
            thereTimeMs_ = platform::Clock::current().wallMs();
            matched = true;
        }
    }
    // Strongest first, compared as numbers: -60 comes before -75, and -100 comes last, which a
    // text comparison would get wrong. Equal strengths keep the order in which they were found.
    std::stable_sort(result.begin(), result.end(), [](const platform::Json& a, const platform::Json& b) {
        return integerValue(a["rssi"]) > integerValue(b["rssi"]);
    });
    // Without a match latestTime_ stays as it is, so the next detection reports the whole time
    // since the last one that matched.
    if (!matched) return;
    // Adding 0.5 before cutting off rounds to the nearest second: 2.6 becomes 3 and 2.4 becomes 2.
    // The clamp keeps the value within int, since converting a larger double is undefined.
    const double seconds = std::trunc(now - latestTime_ + 0.5);
    const int reported = int(std::clamp(seconds, -2147483648.0, 2147483647.0));
    if (auto d = delegate()) d->beaconDidDetect(reported, result);
    latestTime_ = now;
}

bool Wayvell::isThereBeacon() const {
    // Zero means no spot has matched yet. Otherwise a match up to and including 5000 ms ago
    // counts.
    if (thereTimeMs_ == 0) return false;
    return platform::Clock::current().wallMs() - thereTimeMs_ <= int64_t(kThereWindow * 1000);
}

bool Wayvell::isThereBeaconWithCode(const std::string& code) const {
    // Looks for any spot with this code whose numbers were in the latest report, without a time
    // limit. Unlike the matching above, the numbers are compared as integers, and a missing one
    // counts as 0.
    std::lock_guard lock(lock_);
    if (!beaconList_.is_array()) return false;
    for (const auto& spot : beaconList_) {
        if (!spot.is_object() || !spot.contains("target_code") || !spot["target_code"].is_string() ||
            spot["target_code"] != code)
            continue;
        const long long major = spot.contains("major") ? integerValue(spot["major"]) : 0;
        const long long minor = spot.contains("minor") ? integerValue(spot["minor"]) : 0;
        for (const auto& beacon : scannedDevice_)
            if (beacon->value(platform::ScannedBeacon::Major) == major &&
                beacon->value(platform::ScannedBeacon::Minor) == minor)
                return true;
    }
    return false;
}

}  // namespace wayvell
