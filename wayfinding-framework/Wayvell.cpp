#include "wayfinding-framework/Wayvell.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <filesystem>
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

size_t maxFileBytes() {
    platform::Json v = platform::EditionSettings::shared().value("wayvellResourceMaxFileBytes", 64 * 1024 * 1024);
    return v.is_number_unsigned() || (v.is_number_integer() && v.get<long long>() > 0) ? v.get<size_t>()
                                                                                       : size_t(64 * 1024 * 1024);
}

std::string documents(const std::string& name) {
    return platform::fs::joinPath(platform::ApplicationHome::documentsPath(), name);
}

std::optional<platform::Json> savedVersion() {
    auto v = platform::UserDefaults::standard().object(Wayvell::kCurrentVersionKey);
    if (v && (v->is_string() || v->is_number())) return v;
    return std::nullopt;
}

// The version's name as local files use it: a plain name, or none.
std::optional<std::string> plainVersionName(const std::optional<platform::Json>& version) {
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

// One download of a version's files: transfers go to temporary names and count here; the
// last one hands the result to the main queue.
struct DownloadRun {
    std::weak_ptr<Wayvell> facade;
    std::weak_ptr<WayvellDelegate> delegate;
    std::shared_ptr<std::atomic<int>> count;
    platform::Json version;
    std::vector<DownloadRecord> records;
    std::vector<std::string> tempNames;
    std::vector<char> succeeded;
    std::atomic<int> finished{0};
    std::mutex mutex;
};

WayvellDelegate::~WayvellDelegate() = default;
WayvellMapDelegate::~WayvellMapDelegate() = default;

Wayvell::Wayvell() = default;

Wayvell::~Wayvell() {
    // An answer never reaches an ended facade.
    if (httpRequest_) httpRequest_->cancel();
    if (locationMgr_) {
        locationMgr_->stopUpdatingLocation();
        locationMgr_->stopUpdatingHeading();
    }
}

std::shared_ptr<Wayvell> Wayvell::init() {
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
    myImage_ = FrameworkResources::image("my.png");
    startImage_ = FrameworkResources::image("start_pos.png");
    endImage_ = FrameworkResources::image("end_pos.png");
    if (!images) return;
    if (images->size() > 0 && (*images)[0]) myImage_ = (*images)[0];
    if (images->size() > 1 && (*images)[1]) startImage_ = (*images)[1];
    if (images->size() > 2 && (*images)[2]) endImage_ = (*images)[2];
}

std::vector<std::string> Wayvell::uuidList() const {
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
    if (httpRequest_) httpRequest_->cancel();
    httpRequest_ = WVHttpRequest::make();
    projectIdx_ = projectIdx;
    auto saved = savedVersion();
    const std::string version = saved ? formatValue(*saved).value_or("(null)") : "(null)";
    const std::string url = resourceBase() + "pages/getversion.jsp?idx=" + std::to_string(projectIdx) +
                            "&version=" + encodeQueryValue(version);
    httpRequest_->requestUrl(url, platform::Json(), weak_from_this(), &Wayvell::requestDone, 0, "");
}

void Wayvell::requestDone(platform::Json answer) {
    VersionAnswer read = readVersionAnswer(answer);
    if (read.stop) return;
    {
        std::lock_guard lock(lock_);
        for (auto& uuid : read.uuids) uuidList_->push_back(uuid);
    }
    versionMapList_ = read.list;
    if (read.newVersion) {
        currentVersion_ = read.newVersion;
        if (auto d = delegate()) {
            d->versionDidCheck(platform::Json{{"isNewVersion", "Y"},
                                              {"version", *currentVersion_},
                                              {"link", answer["link"]},
                                              {"jsonlink", answer["jsonlink"]}});
        }
        // The old files stay until the new ones are complete.
        std::weak_ptr<Wayvell> weak = weak_from_this();
        platform::MainQueue::shared().asyncAfter(kDownloadDelay, [weak] {
            if (auto self = weak.lock()) self->downloadResource();
        });
        return;
    }
    if (read.announcesNewVersion) platform::logWarning(kWayvellTag, "new version not taken: " + read.refusal);
    loadLocalResources();
    if (auto d = delegate()) d->versionDidCheck(platform::Json{{"isNewVersion", "N"}});
    setResourceInfo();
}

void Wayvell::loadLocalResources() {
    currentVersion_ = savedVersion();
    loadResources(plainVersionName(currentVersion_));
}

void Wayvell::loadResources(const std::optional<std::string>& versionName) {
    const std::string name = versionName.value_or("(null)");
    const std::string site = documents("map_" + name + ".lbs");
    const std::string spots = documents("map_" + name + ".json");
    auto records = readSpotRecords(spots);
    WV_CommonUtil::sharedSingleton().init_LBSlib(site);
    if (records) {
        std::lock_guard lock(lock_);
        beaconList_ = std::move(*records);
    }
    mapList_ = WV_CommonUtil::sharedSingleton().getMapList_LBSlib();
}

platform::Json Wayvell::createDownloadList() {
    downloadCount_->store(0);
    platform::Json list = platform::Json::array();
    auto records = currentVersion_ ? downloadRecords(*currentVersion_, versionMapList_) : std::nullopt;
    if (!records) return list;
    for (const auto& r : *records) list.push_back({{"originFilenm", r.originFilenm}, {"targetFilenm", r.targetFilenm}});
    return list;
}

void Wayvell::downloadResource() {
    platform::Json list = createDownloadList();
    if (list.empty()) {
        loadLocalResources();
        setResourceInfo();
        return;
    }
    // Leftovers of a download that an ended process left behind.
    for (const auto& name : platform::fs::listDirectory(platform::ApplicationHome::documentsPath()))
        if (name.rfind(kTempPrefix, 0) == 0) platform::fs::removeItem(documents(name));

    auto run = std::make_shared<DownloadRun>();
    run->facade = weak_from_this();
    run->delegate = delegate_;
    run->count = downloadCount_;
    run->version = *currentVersion_;
    for (size_t i = 0; i < list.size(); ++i) {
        run->records.push_back({list[i]["originFilenm"], list[i]["targetFilenm"]});
        run->tempNames.push_back(kTempPrefix + std::to_string(i) + ".part");
    }
    run->succeeded.assign(run->records.size(), 0);
    const std::string base = resourceBase() + "upload/" + std::to_string(projectIdx_) + "/";
    const size_t cap = maxFileBytes();
    for (size_t i = 0; i < run->records.size(); ++i) {
        platform::HttpRequest request;
        request.url = base + encodePathSegment(run->records[i].originFilenm);
        request.maxBodyBytes = cap;
        platform::HttpSession::shared().dataTask(std::move(request), [run, i](const platform::HttpResponse& response) {
            const bool ok = response.ok() && response.status >= 200 && response.status < 300;
            bool written = false;
            if (ok) written = platform::fs::writeFileAtomic(documents(run->tempNames[i]), response.body);
            if (ok && !written) platform::logWarning(kWayvellTag, "could not store a downloaded file");
            if (!ok) platform::logWarning(kWayvellTag, "download failed: status " + std::to_string(response.status));
            int count;
            {
                std::lock_guard lock(run->mutex);
                run->succeeded[i] = written ? 1 : 0;
                count = ++run->finished;
            }
            run->count->store(count);
            if (auto d = run->delegate.lock()) {
                d->fileDidDownload(platform::Json{{"filenm", run->records[i].targetFilenm},
                                                  {"downloadCount", std::to_string(count)},
                                                  {"totalCount", std::to_string(run->records.size())}});
            }
            if (size_t(count) == run->records.size()) {
                platform::dispatchMain([run] {
                    if (auto facade = run->facade.lock()) {
                        facade->finishDownload(run);
                    } else {
                        for (const auto& t : run->tempNames) platform::fs::removeItem(documents(t));
                    }
                });
            }
        });
    }
}

void Wayvell::finishDownload(const std::shared_ptr<DownloadRun>& run) {
    bool complete;
    {
        std::lock_guard lock(run->mutex);
        complete = std::all_of(run->succeeded.begin(), run->succeeded.end(), [](char c) { return c != 0; });
    }
    if (!complete) {
        platform::logWarning(kWayvellTag, "download incomplete: the stored version stays");
        for (const auto& t : run->tempNames) platform::fs::removeItem(documents(t));
        loadLocalResources();
        setResourceInfo();
        return;
    }
    std::set<std::string> targets;
    for (size_t i = 0; i < run->records.size(); ++i) {
        std::error_code error;
        std::filesystem::rename(documents(run->tempNames[i]), documents(run->records[i].targetFilenm), error);
        if (error) platform::logWarning(kWayvellTag, "could not move a downloaded file into place");
        targets.insert(run->records[i].targetFilenm);
    }
    platform::fs::syncFolder(platform::ApplicationHome::documentsPath());
    for (const auto& name : platform::fs::listDirectory(platform::ApplicationHome::documentsPath()))
        if (isResourceFileName(name) && !targets.count(name)) platform::fs::removeItem(documents(name));
    currentVersion_ = run->version;
    loadResources(plainVersionName(currentVersion_));
    setResourceInfo();
}

void Wayvell::setResourceInfo() {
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

void Wayvell::setBeaconManager() {
    dm_ = platform::BeaconScanner::shared();
    dm_->setDelegate(std::weak_ptr<platform::BeaconScannerDelegate>(shared_from_this()));
    dmCount_ = 0;
    (void)dm_->bluetoothState();
}

void Wayvell::stopScan() {
    platform::BeaconScanner::shared()->stopScanning();
    std::lock_guard lock(lock_);
    scannedDevice_.clear();
}

void Wayvell::beaconScannerDidUpdateState(platform::BeaconScanner&, int state) {
    if (state == 1) startScanningSoon();
}

void Wayvell::beaconScannerDidRangeBeacons(platform::BeaconScanner&,
                                           const std::vector<std::shared_ptr<const platform::ScannedBeacon>>& beacons) {
    std::lock_guard lock(lock_);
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
            if (majorIt == spot.end() || minorIt == spot.end() || !majorIt->is_string() || !minorIt->is_string()) continue;
            if (majorIt->get_ref<const std::string&>() != major || minorIt->get_ref<const std::string&>() != minor) continue;
            spot["rssi"] = rssi;
            result.push_back(spot);
            thereTimeMs_ = platform::Clock::current().wallMs();
            matched = true;
        }
    }
    std::stable_sort(result.begin(), result.end(), [](const platform::Json& a, const platform::Json& b) {
        return integerValue(a["rssi"]) > integerValue(b["rssi"]);
    });
    if (!matched) return;
    const double seconds = std::trunc(now - latestTime_ + 0.5);
    const int reported = int(std::clamp(seconds, -2147483648.0, 2147483647.0));
    if (auto d = delegate()) d->beaconDidDetect(reported, result);
    latestTime_ = now;
}

bool Wayvell::isThereBeacon() const {
    if (thereTimeMs_ == 0) return false;
    return platform::Clock::current().wallMs() - thereTimeMs_ <= int64_t(kThereWindow * 1000);
}

bool Wayvell::isThereBeaconWithCode(const std::string& code) const {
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
