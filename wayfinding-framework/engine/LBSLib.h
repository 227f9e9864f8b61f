#pragma once
#include <algorithm>
#include <array>
#include <cstdint>
#include <deque>
#include <initializer_list>
#include <iterator>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace wayvell {

// Texts of the site file keep at most this many bytes.
inline constexpr int kMaxSiteText = 254;
// Stands for a missing edge and for a node that no route reaches.
inline constexpr int kNoDistance = 999999;

struct COneMap {
    int id = -1;
    std::string name;
    int floor = 0;
    int attr = 0;
    int totalFloor = 0;
    int buildingIdx = 0;
    std::string fileName;
    std::array<int, 6> params{};
    // Centimetres per map unit. An unknown map has none, so nothing is inserted or measured
    // along its segments.
    double scale = 0;
};

struct CBeacon {
    int attr0 = 0;
    int x = 0;
    int y = 0;
    int mapCode = 0;
    int attr1 = 0;
    int attr2 = 0;
    std::string name;
    int major = 0;
    int minor = 0;
};

struct TRect {
    int left = 0;
    int top = 0;
    int right = 0;
    int bottom = 0;
    // Half-open: the right and bottom edges lie outside.
    bool contains(int x, int y) const { return left <= x && x < right && top <= y && y < bottom; }
};

// A node's neighbour positions or edge weights: a few numbers kept inside the node, so that
// reading a site of many nodes does not allocate twice per node; longer lists move to the heap.
class NodeLinks {
public:
    using value_type = int;
    using size_type = size_t;
    using iterator = int*;
    using const_iterator = const int*;

    NodeLinks() = default;
    NodeLinks(std::initializer_list<int> values) { assign(values.begin(), values.end()); }
    NodeLinks(const NodeLinks& other) { assign(other.begin(), other.end()); }
    NodeLinks(NodeLinks&& other) noexcept { take(other); }
    NodeLinks& operator=(const NodeLinks& other) {
        if (this != &other) {
            size_ = 0;
            assign(other.begin(), other.end());
        }
        return *this;
    }
    NodeLinks& operator=(NodeLinks&& other) noexcept {
        if (this != &other) {
            delete[] heap_;
            take(other);
        }
        return *this;
    }
    ~NodeLinks() { delete[] heap_; }
    operator std::vector<int>() const { return std::vector<int>(begin(), end()); }

    size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }
    int* data() { return heap_ ? heap_ : inline_; }
    const int* data() const { return heap_ ? heap_ : inline_; }
    int* begin() { return data(); }
    int* end() { return data() + size_; }
    const int* begin() const { return data(); }
    const int* end() const { return data() + size_; }
    int& operator[](size_t i) { return data()[i]; }
    int operator[](size_t i) const { return data()[i]; }
    bool operator==(const NodeLinks& other) const { return std::equal(begin(), end(), other.begin(), other.end()); }

    void clear() { size_ = 0; }
    void reserve(size_t n) {
        if (n <= capacity_) return;
        int* grown = new int[n];
        std::copy(begin(), end(), grown);
        delete[] heap_;
        heap_ = grown;
        capacity_ = uint32_t(n);
    }
    void resize(size_t n) {
        reserve(n);
        if (n > size_) std::fill(data() + size_, data() + n, 0);
        size_ = uint32_t(n);
    }
    // As resize(), leaving the new entries for the caller to write.
    void resizeForOverwrite(size_t n) {
        reserve(n);
        size_ = uint32_t(n);
    }
    void push_back(int value) {
        if (size_ == capacity_) reserve(size_t(capacity_) * 2);
        data()[size_++] = value;
    }

private:
    // A corridor node has up to four neighbours. Lists stay below 2^32 entries: a site file
    // cannot hold more.
    static constexpr uint32_t kInline = 4;

    template <class It>
    void assign(It first, It last) {
        reserve(size_t(std::distance(first, last)));
        size_ = uint32_t(std::copy(first, last, data()) - data());
    }
    void take(NodeLinks& other) {
        heap_ = std::exchange(other.heap_, nullptr);
        size_ = std::exchange(other.size_, 0);
        capacity_ = std::exchange(other.capacity_, kInline);
        if (!heap_) std::copy(other.inline_, other.inline_ + size_, inline_);
    }

    int* heap_ = nullptr;
    uint32_t size_ = 0;
    uint32_t capacity_ = kInline;
    int inline_[kInline] = {};
};

struct CNode {
    // Provided, so that a node made in place (a site of many nodes) is not zeroed first.
    CNode() noexcept {}

    int id = -1;
    int x = 0;
    int y = 0;
    int mapCode = 0;
    int attr1 = 0;
    int attr2 = 0;
    std::string name;
    TRect rect;
    NodeLinks neighbours;
    NodeLinks weights;
};

struct POSXY {
    int x = 0;
    int y = 0;
    bool operator==(const POSXY&) const = default;
};

// One ranging sample of the current cycle, as the scanner reports it.
struct RawBeacon {
    int major = 0;
    int minor = 0;
    int battery = 0;
    int rssi = 0;
    int txPower = 0;
    int inRange = 0;
};

// The working copy of a site beacon: its last distances (metres, oldest first).
class iBeacon {
public:
    static constexpr int windowSize = 4;

    explicit iBeacon(const CBeacon& beacon);
    iBeacon(int x, int y, int number);

    void setMeter(double metres);
    // Mean of the last four distances; 0 until four were heard.
    double getMeter() const;
    // Mean of the two newest distances once the window was full; 0 before.
    double getlastMeter() const;
    bool isFull() const { return full_; }
    const std::deque<double>& samples() const { return samples_; }

    int mapCode = 0;
    int x = 0;
    int y = 0;
    std::string name;
    int major = 0;
    int minor = 0;
    CBeacon beacon;

private:
    std::deque<double> samples_;
    bool full_ = false;
};

struct MyPos {
    bool isStair = false;
    int state = 1;
    int mapid = 0;
    int x = 0;
    int y = 0;
};

struct GuideInfo {
    std::string text;
    int type = -1;
    int angle = 0;
};

// Per-site data that the site file does not carry: the names of the site's buildings (search
// order) and the GPS point that anchors the outdoor map.
struct SiteSettings {
    std::array<std::string, 7> buildings;
    double originLat = 0;
    double originLon = 0;
    // From the edition settings "wayfindingBuildingNames" (array of texts),
    // "wayfindingOriginLatitude" and "wayfindingOriginLongitude"; empty names and (0, 0) by default.
    static SiteSettings fromEditionSettings();
};

// The positioning and route engine of one site file. Single-threaded.
class LBSLib {
public:
    // Reads the site file at path. A missing or malformed file gives an empty engine.
    explicit LBSLib(const std::string& path, SiteSettings site = SiteSettings::fromEditionSettings());
    // The same from the file's bytes.
    static LBSLib fromBytes(std::span<const uint8_t> bytes, SiteSettings site = SiteSettings::fromEditionSettings());

    // --- site data ---
    bool isEmpty() const { return maps_.empty() && beacons_.empty() && nodes_.empty(); }
    const CNode* getNode(int index) const;
    COneMap getMapInfo(int code) const;
    std::vector<COneMap> getMapList() const { return maps_; }
    const std::vector<CBeacon>& beacons() const { return beacons_; }
    const std::vector<CNode>& nodes() const { return nodes_; }
    CNode getNodeFromMap(int x, int y, int mapCode) const;
    int getDistance(int from, int to) const;

    // --- positioning ---
    void startBeacon();
    void addBeacon(int major, int minor, int battery, int rssi, int txPower, int inRange);
    void endBeacon();
    bool InitState() const { return initState_; }
    MyPos getMyPos(double latitude, double longitude, const std::vector<int>* route);
    CNode getNode(int x, int y, int mapCode) const;
    POSXY getNodePoint(const CNode& node, int x, int y) const;
    int getMapIdFromList() const;
    static bool compareRSSI(const RawBeacon& a, const RawBeacon& b) { return a.rssi > b.rssi; }
    static bool compareMeter(const iBeacon& a, const iBeacon& b) { return a.getMeter() < b.getMeter(); }
    static double mesureMeter(double measuredPower, double rssi);
    int currentMap() const { return currentMap_; }
    const std::vector<iBeacon>& activeBeacons() const { return activeBeacons_; }

    // --- planning ---
    std::vector<int> getPath(int start, int end) const;
    int getDistanceIndex(int start, int end) const;
    void setSpeed(int level);
    float step() const { return step_; }
    std::vector<CNode> getPathWithVirture(const std::vector<int>& route) const;
    GuideInfo getGuideInfo(const std::vector<int>& route, int mapCode, int x, int y) const;
    static double getAngle(int px, int py, int cx, int cy, int nx, int ny);
    static int getPointAngle(int x1, int y1, int x2, int y2);
    std::vector<CNode> getPlace(const std::optional<std::string>& text) const;
    bool compareBuilding(const CNode& a, const CNode& b) const;
    static POSXY transformation(int cx, int cy, int x, int y, int degrees);
    static POSXY getRotationPosition(int cx, int cy, int w, int h, int degrees);
    static POSXY getRotationSize(int w, int h, int degrees);

private:
    LBSLib() = default;
    void read(std::span<const uint8_t> bytes);
    void computeWeights();
    // Shortest distances from start (settle order: smallest distance, then lowest position)
    // with each node's predecessor; -1 where none.
    void shortest(int start, std::vector<int64_t>& dist, std::vector<int>& prev) const;

    SiteSettings site_;
    std::vector<COneMap> maps_;
    std::vector<CBeacon> beacons_;
    std::vector<iBeacon> siteBeacons_;
    std::vector<CNode> nodes_;

    std::vector<RawBeacon> samples_;
    std::vector<iBeacon> activeBeacons_;
    int currentMap_ = 0;
    int candidateMap_ = 0;
    int candidateCount_ = 0;
    bool initState_ = false;
    CNode lastNode_;

    float step_ = 80;
};

}  // namespace wayvell
