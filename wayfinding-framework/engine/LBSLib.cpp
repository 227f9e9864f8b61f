/*
 * Loads one site's maps, beacons and walking nodes from a binary file and answers position,
 * routing, guidance and place-search queries on them. The parse either fills all the lists and
 * then computes edge weights, or drops everything and leaves an empty site. Positioning needs its
 * calls in order: startBeacon, addBeacon per reading, endBeacon to settle the current map and
 * active beacons, then getMyPos, which turns that shared state into a point near the node network.
 * Planning runs Dijkstra over the weights, and routes are lists of positions in the node list,
 * which the guidance and the point insertion take as input.
 */
#include "wayfinding-framework/engine/LBSLib.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <cstdio>
#include <functional>
#include <limits>
#include <queue>
#include <set>
#include <utility>

#include <sys/mman.h>

#include "platform/foundation/FileManager.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/Settings.h"

namespace wayvell {
namespace {

constexpr const char* kLBSLibTag = "LBSLib";
// A segment of the walking route never gets more inserted points than this; a real site's
// segments stay far below it, a corrupt file's coordinates would otherwise exhaust memory.
constexpr double kMaxInsertedPerSegment = 10000;
// Likewise for the snapping points along one edge.
constexpr int64_t kMaxSnapPoints = 4096;

// Truncation toward zero that stays defined for values outside int (corrupt coordinates or
// scales): they saturate, and NaN gives 0.
int toInt(double v) {
    // NaN compares false with both limits below, so without this test it would reach the cast,
    // which is undefined for it.
    if (std::isnan(v)) return 0;
    if (v >= 2147483647.0) return std::numeric_limits<int>::max();
    if (v <= -2147483648.0) return std::numeric_limits<int>::min();
    return static_cast<int>(v);
}

// Taking doubles means integer coordinates are widened before they are subtracted, so the
// differences cannot overflow int.
double distance(double x1, double y1, double x2, double y2) {
    return std::sqrt((x1 - x2) * (x1 - x2) + (y1 - y2) * (y1 - y2));
}

// Dropping the fraction makes near-equal points tie: 5.2 and 5.9 both give 5. Callers compare with
// a strict less-than, so the candidate seen first keeps its place.
int truncatedDistance(int x1, int y1, int x2, int y2) { return toInt(distance(x1, y1, x2, y2)); }

// Maps the pages of a large array as it is filled, a chunk ahead of the records being stored:
// one call per chunk instead of one fault per 4 KiB page, huge pages where the system allows,
// and each chunk still in the cache when the records reach it (mapping a page clears it).
// A site of many nodes spends most of its first parse on these pages otherwise. Failures only
// cost that time.
class FillAhead {
public:
    // An array under 4 MiB (two chunks) leaves all three addresses at 0, which makes reach() do
    // nothing. Otherwise the start is rounded up and the end down to whole pages, so pages shared
    // with neighbouring memory are left alone. The array must not move while this object is in
    // use.
    FillAhead(const void* data, size_t recordSize, size_t records) : recordSize_(recordSize) {
        const uintptr_t first = reinterpret_cast<uintptr_t>(data);
        const size_t bytes = recordSize * records;
        if (!data || bytes < 2 * kChunk) return;
        base_ = first;
        end_ = (first + bytes) & ~(kPage - 1);
        next_ = (first + kPage - 1) & ~(kPage - 1);
        // Huge pages are asked for on the 2 MiB blocks lying entirely inside the array, hence the
        // rounding up at the start and down at the end.
        const uintptr_t hugeBegin = (first + kChunk - 1) & ~(kChunk - 1), hugeEnd = end_ & ~(kChunk - 1);
        if (hugeEnd > hugeBegin) ::madvise(reinterpret_cast<void*>(hugeBegin), hugeEnd - hugeBegin, MADV_HUGEPAGE);
    }
    // The first `records` records are about to be stored.
    void reach(size_t records) {
        const uintptr_t at = base_ + records * recordSize_;
        // Stays at least half a chunk (1 MiB) ahead of the end of the records, until the array's
        // last whole page is reached.
        while (next_ < end_ && next_ < at + kChunk / 2) {
            // The first step may be short, to get onto a chunk boundary; later ones are full
            // chunks. From 0x201000 the stop is 0x400000, and from there 0x600000.
            const uintptr_t stop = std::min(end_, (next_ + kChunk) & ~(kChunk - 1));
#ifdef MADV_POPULATE_WRITE
            ::madvise(reinterpret_cast<void*>(next_), stop - next_, MADV_POPULATE_WRITE);
#endif
            // Advances whether or not the system call worked or was compiled in, so the loop ends
            // either way.
            next_ = stop;
        }
    }

private:
    static constexpr uintptr_t kChunk = uintptr_t(2) << 20, kPage = 4096;
    size_t recordSize_;
    uintptr_t base_ = 0, next_ = 0, end_ = 0;
};

// Reads the file's big-endian integers and texts in order; the first fault stops everything.
class Cursor {
public:
    // Holds a view of the bytes, which must outlive the cursor and any text it returns. After a
    // fault the checked reads return 0 or an empty text without moving, so a caller may read a
    // whole record and test failed() afterwards.
    explicit Cursor(std::span<const uint8_t> bytes) : bytes_(bytes) {}

    bool failed() const { return !fault_.empty(); }
    const std::string& fault() const { return fault_; }
    size_t faultOffset() const { return faultOffset_; }
    size_t offset() const { return pos_; }

    int integer(const char* what) {
        if (failed()) return 0;
        // pos_ never passes the end, so this subtraction cannot wrap; comparing pos_ + 4 with the
        // size would not give that guarantee for every size.
        if (bytes_.size() - pos_ < 4) return fail(std::string("file ends inside ") + what), 0;
        return unchecked();
    }

    // Whether `n` more bytes are there to read: a record whose fixed part fits is read
    // without a check per field (the checked reads name the field that runs past the end).
    bool holds(size_t n) const { return !failed() && bytes_.size() - pos_ >= n; }

    // The next integer, after holds() said it is there.
    int unchecked() {
        const uint8_t* p = bytes_.data() + pos_;
        // Each byte is widened to unsigned before the shift, so a top byte of 0x80 or more does
        // not shift into a sign bit. Bytes 00 00 01 02 give 258, and FF FF FF FF becomes -1 in the
        // cast.
        uint32_t v = (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | uint32_t(p[3]);
        pos_ += 4;
        return static_cast<int>(v);
    }

    size_t left() const { return bytes_.size() - pos_; }

    int count(const char* what) {
        // Remembered before the read so that a negative count is reported at its own offset and
        // not at the one after it.
        size_t at = pos_;
        int n = integer(what);
        if (!failed() && n < 0) fail(std::string("negative ") + what, at);
        return failed() ? 0 : n;
    }

    // A text longer than the record holds keeps its first bytes; the rest is skipped so
    // that the next field is read from the right place. The kept bytes, in the file itself.
    std::string_view text(const char* what) {
        size_t at = pos_;
        int n = integer(what);
        if (failed()) return {};
        if (n < 0) return fail(std::string("negative length of ") + what, at), std::string_view();
        if (bytes_.size() - pos_ < size_t(n)) return fail(std::string("file ends inside ") + what), std::string_view();
        const char* start = reinterpret_cast<const char*>(bytes_.data() + pos_);
        // Only the returned length is capped; the position still moves by the full n.
        size_t keep = std::min<size_t>(size_t(n), kMaxSiteText);
        pos_ += size_t(n);
        // The record is zero-terminated: an embedded zero ends the text.
        if (const void* z = std::memchr(start, 0, keep)) keep = size_t(static_cast<const char*>(z) - start);
        return std::string_view(start, keep);
    }

    void fail(std::string fault, std::optional<size_t> at = std::nullopt) {
        // Keeps the first fault, the one that explains the rest. The text must not be empty,
        // because failed() is judged by it.
        if (failed()) return;
        fault_ = std::move(fault);
        faultOffset_ = at.value_or(pos_);
    }

private:
    std::span<const uint8_t> bytes_;
    size_t pos_ = 0;
    std::string fault_;
    size_t faultOffset_ = 0;
};

}  // namespace

// ---------------------------------------------------------------- site settings

SiteSettings SiteSettings::fromEditionSettings() {
    SiteSettings s;
    auto& settings = platform::EditionSettings::shared();
    platform::Json names = settings.value("wayfindingBuildingNames", platform::Json::array());
    if (names.is_array()) {
        // Names go by position: surplus ones are ignored, and an entry that is not a string leaves
        // its slot at the default without shifting the later ones. compareBuilding() looks names
        // up by this same index.
        for (size_t i = 0; i < names.size() && i < s.buildings.size(); ++i) {
            if (names[i].is_string()) s.buildings[i] = names[i].get<std::string>();
        }
    }
    platform::Json lat = settings.value("wayfindingOriginLatitude", 0.0);
    platform::Json lon = settings.value("wayfindingOriginLongitude", 0.0);
    // A setting of another type is ignored, and the origin keeps the value it was constructed
    // with.
    if (lat.is_number()) s.originLat = lat.get<double>();
    if (lon.is_number()) s.originLon = lon.get<double>();
    return s;
}

// ---------------------------------------------------------------- iBeacon

iBeacon::iBeacon(const CBeacon& b)
    : mapCode(b.mapCode), x(b.x), y(b.y), name(b.name), major(b.major), minor(b.minor), beacon(b) {}

// Makes a beacon from a point and a running number, padded to five digits: 7 gives BEACON_00007.
// The embedded record gets the same point and name, so the two agree.
iBeacon::iBeacon(int px, int py, int number) : x(px), y(py) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "BEACON_%05d", number);
    name = buf;
    beacon.x = px;
    beacon.y = py;
    beacon.name = name;
}

// Keeps a sliding window of the latest windowSize distances. The oldest is dropped only once the
// window is exceeded, so a full window stays full and full_ never needs resetting.
void iBeacon::setMeter(double metres) {
    samples_.push_back(metres);
    if (samples_.size() > size_t(windowSize)) samples_.pop_front();
    if (!full_ && samples_.size() >= size_t(windowSize)) full_ = true;
}

double iBeacon::getMeter() const {
    // Until the window has filled, 0 means that no average exists yet, not that the beacon is at
    // zero distance. endBeacon() therefore passes on full beacons only.
    if (samples_.size() < size_t(windowSize)) return 0;
    double sum = 0;
    for (double m : samples_) sum += m;
    return sum / windowSize;
}

double iBeacon::getlastMeter() const {
    // The mean of the two newest distances also waits for a full window, although two samples
    // would be enough to compute it.
    if (!full_ || samples_.size() < 2) return 0;
    return (samples_[samples_.size() - 1] + samples_[samples_.size() - 2]) / 2;
}

// ---------------------------------------------------------------- reading

LBSLib::LBSLib(const std::string& path, SiteSettings site) : site_(std::move(site)) {
    platform::logDebug(kLBSLibTag, "fp_lbs : " + path);
    auto bytes = platform::fs::readFile(path);
    // An unreadable file is logged and leaves an empty site, on which lookups return null, a
    // default record or kNoDistance.
    if (!bytes) {
        platform::logWarning(kLBSLibTag, "NULL");
        return;
    }
    read(std::span<const uint8_t>(bytes->data(), bytes->size()));
}

// Runs the same parse on bytes already in memory. A malformed buffer gives an empty site here too,
// with the site settings kept.
LBSLib LBSLib::fromBytes(std::span<const uint8_t> bytes, SiteSettings site) {
    LBSLib lib;
    lib.site_ = std::move(site);
    lib.read(bytes);
    return lib;
}

// Reads the lists in file order: maps, beacons, nodes. The cursor's faults are sticky, so the
// loops test for them once per record and the outcome is handled in one place at the end.
void LBSLib::read(std::span<const uint8_t> bytes) {
    Cursor in(bytes);
    // The value is not used, but it has to be read to bring the cursor to the map count.
    in.integer("header");
    // Each list is sized once from its count, within what the rest of the file can hold.
    int mapCount = in.count("map count");
    // The least bytes a record can take, with empty texts: 52 for a map and 36 for a beacon. With
    // 5200 bytes left, a map count of a billion reserves room for 100.
    constexpr size_t kSmallestMap = 11 * 4 + 2 * 4, kSmallestBeacon = 8 * 4 + 4;
    maps_.reserve(std::min(size_t(mapCount), in.left() / kSmallestMap));
    for (int i = 0; i < mapCount && !in.failed(); ++i) {
        COneMap& m = maps_.emplace_back();
        m.id = in.integer("map id");
        m.name.assign(in.text("map name"));
        m.floor = in.integer("map floor");
        m.attr = in.integer("map attribute");
        m.totalFloor = in.integer("map floor count");
        m.buildingIdx = in.integer("map building");
        m.fileName.assign(in.text("map file name"));
        for (int& p : m.params) p = in.integer("map parameter");
        // The file stores the scale times ten: a parameter of 25 means 2.5.
        m.scale = m.params[5] / 10.0;
    }
    int beaconCount = in.count("beacon count");
    beacons_.reserve(std::min(size_t(beaconCount), in.left() / kSmallestBeacon));
    siteBeacons_.reserve(beacons_.capacity());
    for (int i = 0; i < beaconCount && !in.failed(); ++i) {
        CBeacon& b = beacons_.emplace_back();
        b.attr0 = in.integer("beacon attribute");
        b.x = in.integer("beacon x");
        b.y = in.integer("beacon y");
        b.mapCode = in.integer("beacon map");
        b.attr1 = in.integer("beacon attribute");
        b.attr2 = in.integer("beacon attribute");
        b.major = in.integer("beacon major");
        b.minor = in.integer("beacon minor");
        b.name.assign(in.text("beacon name"));
        // Must come after the fields and name are read, because the iBeacon copies them when it is
        // constructed.
        siteBeacons_.emplace_back(b);
    }
    int nodeCount = in.count("node count");
    // A record takes at least its ten numbers and two counts: a count the file cannot hold
    // reserves no more than the file could.
    constexpr size_t kFixedNode = 10 * 4, kSmallestNode = kFixedNode + 2 * 4;
    nodes_.reserve(std::min(size_t(nodeCount), in.left() / kSmallestNode));
    // Created after the reserve, since it works on the address and capacity of the storage the
    // records will go into.
    FillAhead fill(nodes_.data(), sizeof(CNode), nodes_.capacity());
    for (int i = 0; i < nodeCount && !in.failed(); ++i) {
        // Called before the record is constructed, so that its memory is already mapped when it is
        // written.
        fill.reach(nodes_.size() + 1);
        CNode& n = nodes_.emplace_back();
        // Both branches must read the same ten fields in the same order. The second runs when
        // fewer than 40 bytes are left, so it ends in a fault that names the field where the file
        // stops.
        if (in.holds(kFixedNode)) {
            n.id = in.unchecked();
            n.x = in.unchecked();
            n.y = in.unchecked();
            n.mapCode = in.unchecked();
            n.attr1 = in.unchecked();
            n.attr2 = in.unchecked();
            n.rect.left = in.unchecked();
            n.rect.top = in.unchecked();
            n.rect.right = in.unchecked();
            n.rect.bottom = in.unchecked();
        } else {
            n.id = in.integer("node id");
            n.x = in.integer("node x");
            n.y = in.integer("node y");
            n.mapCode = in.integer("node map");
            n.attr1 = in.integer("node attribute");
            n.attr2 = in.integer("node attribute");
            n.rect.left = in.integer("node area");
            n.rect.top = in.integer("node area");
            n.rect.right = in.integer("node area");
            n.rect.bottom = in.integer("node area");
        }
        n.name.assign(in.text("node name"));
        int neighbourCount = in.count("neighbour count");
        // The list is sized in one go only after the file is known to hold it. A larger count
        // falls to the loop below, which grows the list entry by entry until the fault and so
        // never allocates for the announced size.
        if (neighbourCount > 0 && in.holds(size_t(neighbourCount) * 4)) {
            n.neighbours.resizeForOverwrite(size_t(neighbourCount));
            for (int& neighbour : n.neighbours) {
                size_t at = in.offset();
                // Neighbours are positions in the node list, not node ids. They may point to nodes
                // further on in the file, so the check uses the announced count and not the number
                // read so far.
                neighbour = in.unchecked();
                // Checked against the announced node count; the list is complete once read.
                if (neighbour < 0 || neighbour >= nodeCount) {
                    in.fail("neighbour outside the node list", at);
                    break;
                }
            }
            continue;
        }
        for (int k = 0; k < neighbourCount && !in.failed(); ++k) {
            size_t at = in.offset();
            int position = in.integer("neighbour");
            if (!in.failed() && (position < 0 || position >= nodeCount)) in.fail("neighbour outside the node list", at);
            n.neighbours.push_back(position);
        }
    }
    // computeWeights() reads maps_[0] for its scale, which would be out of bounds if there were
    // nodes and no maps.
    if (!in.failed() && !nodes_.empty() && maps_.empty()) in.fail("nodes without any map");

    if (in.failed()) {
        platform::logWarning(kLBSLibTag, "NULL");
        platform::logWarning(kLBSLibTag, "malformed site file: " + in.fault() + " at byte " + std::to_string(in.faultOffset()));
        // Clearing every list means that queries never see a half-read site, whose neighbour
        // positions could point past the nodes that were read.
        maps_.clear();
        beacons_.clear();
        siteBeacons_.clear();
        nodes_.clear();
        return;
    }
    // Has to wait for the complete node list, because an edge may lead to a node that comes later
    // in the file.
    computeWeights();
}

// Fills weights parallel to neighbours: weights[j] is the cost of the edge to neighbours[j], and
// the other methods rely on the two having equal length.
void LBSLib::computeWeights() {
    for (auto& node : nodes_) {
        double scale = node.mapCode == 0 ? maps_[0].scale : (maps_.size() >= 2 ? maps_[1].scale : maps_[0].scale);
        node.weights.resizeForOverwrite(node.neighbours.size());
        int* weight = node.weights.data();
        for (int k : node.neighbours) {
            // Within a map the cost is length times scale: from (0,0) to (30,40) at scale 2 it is
            // 50 * 2 = 100. An edge to another map costs a flat 200, whatever the coordinates.
            const CNode& other = nodes_[size_t(k)];
            *weight++ = other.mapCode == node.mapCode ? toInt(distance(node.x, node.y, other.x, other.y) * scale) : 200;
        }
    }
}

// ---------------------------------------------------------------- site queries

const CNode* LBSLib::getNode(int index) const {
    // Takes a position in the list, not a node id. The null result is how route code here filters
    // out bad positions; the pointer lasts as long as nodes_ is unchanged.
    if (index < 0 || size_t(index) >= nodes_.size()) return nullptr;
    return &nodes_[size_t(index)];
}

COneMap LBSLib::getMapInfo(int code) const {
    for (const auto& m : maps_) {
        if (m.id == code) return m;
    }
    return COneMap{};
}

CNode LBSLib::getNodeFromMap(int x, int y, int mapCode) const {
    // Where areas overlap, the node that comes first in the file wins.
    for (const auto& n : nodes_) {
        if (n.mapCode == mapCode && n.rect.contains(x, y)) return n;
    }
    return CNode{};
}

// Gives the weight of a direct edge only; getDistanceIndex() sums a whole route. If a neighbour is
// listed twice the first entry counts, as it does in shortest().
int LBSLib::getDistance(int from, int to) const {
    const CNode* n = getNode(from);
    if (!n) return kNoDistance;
    for (size_t j = 0; j < n->neighbours.size(); ++j) {
        if (n->neighbours[j] == to) return n->weights[j];
    }
    return kNoDistance;
}

// ---------------------------------------------------------------- positioning

double LBSLib::mesureMeter(double measuredPower, double rssi) { return std::pow(10.0, (measuredPower - rssi) / 20.0); }

// Starts a new scan by dropping the raw readings. The distance windows of the site's beacons and
// the current map carry over from scan to scan.
void LBSLib::startBeacon() { samples_.clear(); }

void LBSLib::addBeacon(int major, int minor, int battery, int rssi, int txPower, int inRange) {
    // Readings weaker than -99 never enter the scan; -99 itself does.
    if (rssi < -99) return;
    samples_.push_back(RawBeacon{major, minor, battery, rssi, txPower, inRange});
}

// Closes a scan: feeds the readings into the site beacons' windows, collects the beacons whose
// window is full, then decides the current map. getMyPos() depends on the list and map left here.
void LBSLib::endBeacon() {
    std::stable_sort(samples_.begin(), samples_.end(), compareRSSI);
    activeBeacons_.clear();
    for (const auto& s : samples_) {
        // Uses a fixed reference of -59, not the reading's own txPower. An rssi of -59 gives 10^0
        // = 1 and one of -79 gives 10^(20/20) = 10.
        double m = mesureMeter(-59, s.rssi);
        auto it = std::find_if(siteBeacons_.begin(), siteBeacons_.end(),
                               [&](const iBeacon& b) { return b.major == s.major && b.minor == s.minor; });
        if (it == siteBeacons_.end()) continue;
        // Updates the beacon inside siteBeacons_, where its window persists between scans; the
        // active list gets a copy taken after the update.
        it->setMeter(m);
        if (it->isFull()) activeBeacons_.push_back(*it);
    }
    std::stable_sort(activeBeacons_.begin(), activeBeacons_.end(), compareMeter);

    // -1 means no vote in this scan, which is the case with no active beacon or with exactly two.
    int candidate = -1;
    if (activeBeacons_.size() == 1) {
        candidate = activeBeacons_[0].mapCode;
    } else if (activeBeacons_.size() >= 3) {
        candidate = getMapIdFromList();
    }

    // Before the first fix the first active beacon's map is taken at once. Afterwards a map has to
    // win several votes, so that one stray scan does not switch it.
    if (!initState_) {
        if (!activeBeacons_.empty()) currentMap_ = activeBeacons_[0].mapCode;
    } else if (candidate != -1) {
        if (candidate == candidateMap_) {
            int previous = candidateCount_;
            candidateCount_ = previous + 1;
            // The first vote for a new candidate sets the count to 1. A non-zero map then takes
            // over on its fourth vote (previous is 3), map 0 on its second (previous is 1). Scans
            // without a vote leave the count alone; a vote for another map restarts it.
            if ((candidate != 0 && previous >= 3) || (candidate == 0 && previous >= 1)) currentMap_ = candidate;
        } else {
            candidateMap_ = candidate;
            candidateCount_ = 1;
        }
    }
    platform::logDebug(kLBSLibTag, "\n" + std::to_string(currentMap_) + "\n");

    // Returning before initState_ is set keeps the quick first choice available until some beacon
    // is active.
    if (activeBeacons_.empty()) return;
    initState_ = true;
    // Comes after the map decision, which needs the beacons of all maps. getMyPos() can then take
    // the first two entries as lying on the current map. The list may end up empty, which it
    // reports as state 0.
    std::erase_if(activeBeacons_, [&](const iBeacon& b) { return b.mapCode != currentMap_; });
}

int LBSLib::getMapIdFromList() const {
    if (activeBeacons_.size() < 3) return -1;
    std::vector<POSXY> tally;
    // The first beacon counts double and the next two count once. For maps 5, 7, 7 the tally is 2
    // against 2, and the strict comparison below leaves the tie with map 5.
    tally.push_back(POSXY{activeBeacons_[0].mapCode, 2});
    for (size_t i = 1; i < 3; ++i) {
        int map = activeBeacons_[i].mapCode;
        auto it = std::find_if(tally.begin(), tally.end(), [&](const POSXY& p) { return p.x == map; });
        if (it != tally.end()) {
            it->y += 1;
        } else {
            tally.push_back(POSXY{map, 1});
        }
    }
    if (tally.size() == 1) return tally[0].x;
    if (tally.size() == 2) return tally[1].y > tally[0].y ? tally[1].x : tally[0].x;
    for (const auto& p : tally) {
        if (p.y == 2) return p.x;
    }
    return tally[0].x;
}

// Reports the position found by the last endBeacon(), snapped to the node network. State 0 marks a
// result without a usable point. The route is optional and affects isStair only.
MyPos LBSLib::getMyPos(double latitude, double longitude, const std::vector<int>* route) {
    MyPos pos;
    if (activeBeacons_.empty()) {
        pos.state = 0;
        return pos;
    }
    int x = 0, y = 0;
    // Map 0 is placed by latitude and longitude, any other map by its beacons, with a single
    // beacon giving its own coordinates.
    if (currentMap_ != 0) {
        const iBeacon& b0 = activeBeacons_[0];
        if (activeBeacons_.size() == 1) {
            x = b0.x;
            y = b0.y;
        } else {
            const iBeacon& b1 = activeBeacons_[1];
            double m0 = b0.getMeter(), m1 = b1.getMeter();
            // Divides the line between the two beacons in proportion to their distances. With x at
            // 100 and 200 and distances 1 and 3, the result is 100 + 1 * 100 / 4 = 125, closer to
            // the nearer beacon.
            x = toInt(b0.x + std::trunc(m0 * (double(b1.x) - b0.x) / (m0 + m1)));
            y = toInt(b0.y + std::trunc(m0 * (double(b1.y) - b0.y) / (m0 + m1)));
        }
    } else {
        // Offsets from the site origin become map units: a latitude 0.00045 above the origin gives
        // x of about 500.
        x = toInt((latitude - site_.originLat) / 9e-7);
        y = toInt((longitude - site_.originLon) / 1.1e-6);
    }
    CNode node = getNode(x, y, currentMap_);
    pos.mapid = currentMap_;
    if (node.id == -1) {
        pos.state = 0;
        return pos;
    }
    // The first node ever found is only remembered, so a point is reported from the second
    // successful call on.
    if (lastNode_.id == -1) {
        lastNode_ = node;
        pos.state = 0;
        return pos;
    }
    lastNode_ = node;
    POSXY p = getNodePoint(node, x, y);
    pos.x = p.x;
    pos.y = p.y;
    pos.isStair = false;
    // A node named as leading up the stairs sets the flag by itself. A stair entrance does so only
    // if the route's next node is such a node, since the entrance alone does not tell where the
    // walker is going.
    if (route) {
        if (node.name.find("계단위로") != std::string::npos) {
            pos.isStair = true;
        } else if (node.name.find("계단입구") != std::string::npos) {
            for (size_t i = 0; i + 1 < route->size(); ++i) {
                if ((*route)[i] != node.id) continue;
                const CNode* next = getNode((*route)[i + 1]);
                if (next && next->name.find("계단위로") != std::string::npos) {
                    pos.isStair = true;
                    break;
                }
            }
        }
    }
    return pos;
}

CNode LBSLib::getNode(int x, int y, int mapCode) const {
    const CNode* best = nullptr;
    int bestDistance = 999999999;
    for (const auto& n : nodes_) {
        // Nodes whose name contains the marker are never chosen as the nearest node, though routes
        // can still pass through them.
        if (n.mapCode != mapCode || n.name.find("@!#") != std::string::npos) continue;
        int d = truncatedDistance(x, y, n.x, n.y);
        if (d < bestDistance) {
            bestDistance = d;
            best = &n;
        }
    }
    return best ? *best : CNode{};
}

// Moves a raw point onto the node, one of its neighbours or a point along the edges between them,
// whichever is nearest.
POSXY LBSLib::getNodePoint(const CNode& node, int x, int y) const {
    // Candidates are weighed as they come, in the order they would be listed: the first of
    // equally near ones wins.
    POSXY best{node.x, node.y};
    int bestDistance = 999999999;
    auto consider = [&](POSXY c) {
        int d = truncatedDistance(x, y, c.x, c.y);
        if (d < bestDistance) {
            bestDistance = d;
            best = c;
        }
    };
    for (int k : node.neighbours) {
        const CNode* other = getNode(k);
        if (!other) continue;
        POSXY K{other->x, other->y};
        if (other->mapCode != node.mapCode) {
            consider(K);
            continue;
        }
        // In 64 bits: corrupt coordinates must not overflow the differences.
        int64_t dx = int64_t(K.x) - node.x, dy = int64_t(K.y) - node.y;
        int L = truncatedDistance(node.x, node.y, K.x, K.y);
        // Edges shorter than 80 offer no point in between, and those from 80 to 159 offer their
        // midpoint.
        if (L >= 80 && L < 160) {
            consider(POSXY{int(node.x + dx / 2), int(node.y + dy / 2)});
        } else if (L >= 160) {
            // Longer edges get n inner points, which cut them into n + 1 equal parts. A length of
            // 240 gives n = 3, so points at 60, 120 and 180.
            int64_t n = L / 80;
            int64_t from = 1, to = n;
            if (n > kMaxSnapPoints) {
                // Only corrupt coordinates make segments this long: weigh the points around the
                // foot of the perpendicular instead of millions of them.
                double t = ((double(x) - node.x) * double(dx) + (double(y) - node.y) * double(dy)) /
                           (double(dx) * double(dx) + double(dy) * double(dy));
                // t is the foot's position as a fraction of the edge, and times n + 1 it becomes a
                // point index. The clamp handles a foot beyond either end by centring on the first
                // or last inner point.
                int64_t centre = int64_t(std::clamp(t * double(n + 1), 1.0, double(n)));
                from = std::max<int64_t>(1, centre - kMaxSnapPoints / 2);
                to = std::min<int64_t>(n, centre + kMaxSnapPoints / 2);
            }
            for (int64_t j = from; j <= to; ++j) {
                // Multiplying before dividing keeps the fraction that dx / (n + 1) alone would
                // lose at every step.
                consider(POSXY{int(node.x + dx * j / (n + 1)), int(node.y + dy * j / (n + 1))});
            }
        }
        consider(K);
    }
    // Weighed last, so at equal distance a neighbour or an edge point is preferred to the node
    // itself.
    consider(POSXY{node.x, node.y});
    return best;
}

// ---------------------------------------------------------------- planning

void LBSLib::shortest(int start, std::vector<int64_t>& dist, std::vector<int>& prev) const {
    // Dijkstra from start, which the callers must have checked to be a valid position. Afterwards
    // dist holds the cost or this maximum for unreached nodes, and prev the node before each one,
    // or -1.
    const int64_t unreached = std::numeric_limits<int64_t>::max();
    dist.assign(nodes_.size(), unreached);
    prev.assign(nodes_.size(), -1);
    std::vector<bool> settled(nodes_.size(), false);
    using Entry = std::pair<int64_t, int>;  // (distance, position): the settle order
    std::priority_queue<Entry, std::vector<Entry>, std::greater<Entry>> queue;
    dist[size_t(start)] = 0;
    queue.push({0, start});
    while (!queue.empty()) {
        auto [d, pick] = queue.top();
        queue.pop();
        // The queue cannot lower an entry in place, so a better distance is pushed as a new one.
        // The outdated entry surfaces later and is skipped here.
        if (settled[size_t(pick)] || d != dist[size_t(pick)]) continue;
        settled[size_t(pick)] = true;
        const CNode& n = nodes_[size_t(pick)];
        for (size_t j = 0; j < n.neighbours.size(); ++j) {
            int i = n.neighbours[j];
            // The weight of an edge is that of its first listing.
            if (std::find(n.neighbours.begin(), n.neighbours.begin() + long(j), i) != n.neighbours.begin() + long(j)) continue;
            int w = n.weights[j];
            if (w == kNoDistance || settled[size_t(i)]) continue;
            // Summed in 64 bits, because single weights can already reach the int maximum.
            int64_t candidate = d + w;
            // Strict, so among equally long ways the one found first stays. With the queue
            // ordering equal distances by position, routes are repeatable.
            if (candidate < dist[size_t(i)]) {
                dist[size_t(i)] = candidate;
                prev[size_t(i)] = pick;
                queue.push({candidate, i});
            }
        }
    }
}

// Returns positions from start to end inclusive, built by following prev backwards from end. Equal
// start and end give a single entry; a bad position or an unreachable end gives an empty route.
std::vector<int> LBSLib::getPath(int start, int end) const {
    if (!getNode(start) || !getNode(end)) return {};
    std::vector<int64_t> dist;
    std::vector<int> prev;
    shortest(start, dist, prev);
    std::vector<int> route{end};
    while (route.front() != start) {
        int p = prev[size_t(route.front())];
        if (p < 0) return {};  // end is not reached from start
        route.insert(route.begin(), p);
    }
    return route;
}

int LBSLib::getDistanceIndex(int start, int end) const {
    if (!getNode(start) || !getNode(end)) return kNoDistance;
    std::vector<int64_t> dist;
    std::vector<int> prev;
    shortest(start, dist, prev);
    int64_t d = dist[size_t(end)];
    if (d == std::numeric_limits<int64_t>::max()) return kNoDistance;
    // The 64-bit sum is limited to the int range instead of wrapping around.
    return int(std::clamp<int64_t>(d, std::numeric_limits<int>::min(), std::numeric_limits<int>::max()));
}

// step_ is the spacing that getPathWithVirture() uses, so a higher level inserts fewer points. Any
// level other than 2, 3 or 4 gives 80.
void LBSLib::setSpeed(int level) {
    switch (level) {
        case 2: step_ = 160; break;
        case 3: step_ = 240; break;
        case 4: step_ = 320; break;
        default: step_ = 80; break;
    }
}

std::vector<CNode> LBSLib::getPathWithVirture(const std::vector<int>& route) const {
    std::vector<CNode> nodes;
    for (int position : route) {
        // Bad positions are dropped, and the nodes on either side of one are then treated as
        // consecutive.
        if (const CNode* n = getNode(position)) nodes.push_back(*n);
    }
    std::vector<CNode> out;
    for (size_t i = 0; i < nodes.size(); ++i) {
        const CNode& a = nodes[i];
        out.push_back(a);
        if (i + 1 == nodes.size()) break;
        const CNode& b = nodes[i + 1];
        // No points are inserted between maps, since the two nodes' coordinates do not share a
        // plane.
        if (b.mapCode != a.mapCode) continue;
        double s = getMapInfo(a.mapCode).scale;
        // The number of equal parts for the segment. At scale 2, a length of 400 and a step of 80
        // give 10 parts, so 9 inserted points, 40 units apart.
        double count = std::trunc(s * distance(a.x, a.y, b.x, b.y) / step_);
        // Written as a negation so that NaN is skipped too. Fewer than two parts leave no point to
        // insert.
        if (!(count >= 2)) continue;
        // One more than the limit, because n parts have n - 1 points between them.
        count = std::min(count, kMaxInsertedPerSegment + 1);
        int n = int(count);
        for (int j = 1; j < n; ++j) {
            CNode p;
            // The id of -1 sets inserted points apart from the route's own nodes.
            p.id = -1;
            p.mapCode = a.mapCode;
            p.x = toInt(a.x + (double(b.x) - a.x) * j / n);
            p.y = toInt(a.y + (double(b.y) - a.y) * j / n);
            out.push_back(std::move(p));
        }
    }
    return out;
}

// The angle at c between the directions to p and to n, from 0 to 360, where 180 is straight on.
// With p (-10,0) and c (0,0), n (0,10) gives 90 and n (0,-10) gives 270. getGuideInfo() reads
// these as right and left.
double LBSLib::getAngle(int px, int py, int cx, int cy, int nx, int ny) {
    double ux = double(px) - cx, uy = double(py) - cy;
    double vx = double(nx) - cx, vy = double(ny) - cy;
    double lu = std::sqrt(ux * ux + uy * uy), lv = std::sqrt(vx * vx + vy * vy);
    // Coinciding points have no angle: report no turn.
    if (lu == 0 || lv == 0) return 0;
    // Rounding can push the cosine of nearly collinear points just past 1 or -1, for which acos
    // would return NaN.
    double c = std::clamp((ux * vx + uy * vy) / (lu * lv), -1.0, 1.0);
    double a = std::acos(c) / 3.141592654 * 180;
    double cross = ux * vy - uy * vx;
    return cross > 0 ? 360 - a : a;
}

// The heading from the first point to the second in whole degrees, 0 to 359, with y growing
// downwards: (0,0) to (0,-10) is 0, to (10,0) is 90 and to (0,10) is 180.
int LBSLib::getPointAngle(int x1, int y1, int x2, int y2) {
    // Single precision, so that straight and diagonal headings come out whole.
    float deg = float(std::atan2(float(double(y2) - y1), float(double(x2) - x1))) * 57.29577951471995f;
    if (deg < 0) deg += 360;
    deg += 90;
    if (deg >= 360) deg -= 360;
    return int(deg);
}

// Finds the route node nearest to the walker on the given map, then looks ahead from it for the
// first turn or change of map. Type 1 is left, 2 is right and 3 covers everything else.
GuideInfo LBSLib::getGuideInfo(const std::vector<int>& route, int mapCode, int x, int y) const {
    GuideInfo forward{"전방으로 이동", 3, 0};
    if (route.empty()) return forward;
    auto nodeAt = [&](size_t i) -> const CNode* { return getNode(route[i]); };
    size_t b = 0;
    int bestDistance = 999999999;
    for (size_t i = 0; i < route.size(); ++i) {
        const CNode* n = nodeAt(i);
        if (!n || n->mapCode != mapCode) continue;
        int d = truncatedDistance(x, y, n->x, n->y);
        if (d < bestDistance) {
            bestDistance = d;
            b = i;
        }
    }
    // A turn needs three nodes, so with two or fewer left, counting the nearest, the answer is
    // plain forward.
    if (route.size() - b <= 2) return forward;

    double s = getMapInfo(mapCode).scale;
    const CNode* P = nullptr;
    const CNode* C = nullptr;
    const CNode* N = nullptr;
    GuideInfo guide;
    int metres = 0;
    char buf[256];
    for (size_t i = b; i + 1 < route.size(); ++i) {
        const CNode* here = nodeAt(i);
        if (!P) {
            // P is set once, to the first node on this map, and then stays. Distances and headings
            // are therefore measured from there to the turn, not from the node just before it.
            if (here && here->mapCode == mapCode) P = here;
            continue;
        }
        C = here;
        N = nodeAt(i + 1);
        if (!C || !N) {
            // A route from the planner never holds a position outside the node list.
            C = N = nullptr;
            break;
        }
        if (C->mapCode != mapCode) {
            // The hundreds part of the code tells whether both maps belong together, and the last
            // two digits give the floor. Going from 1201 to 1203 both have 12, so the text names
            // the lift to floor 3 + 1 = 4; going to 1301 it names a passage.
            if ((C->mapCode / 100) % 100 == (mapCode / 100) % 100) {
                std::snprintf(buf, sizeof buf, "엘리베이터를 이용하여 %d층으로 이동", C->mapCode % 100 + 1);
                guide.text = buf;
            } else {
                guide.text = "통로를 이용하여 이동";
            }
            guide.type = 3;
            return guide;
        }
        double dx = double(C->x) - P->x, dy = double(C->y) - P->y;
        metres = toInt(std::sqrt(dx * dx + dy * dy) * s / 100);
        guide.angle = getPointAngle(P->x, P->y, C->x, C->y);
        if (N->mapCode == mapCode) {
            int t = toInt(getAngle(P->x, P->y, C->x, C->y, N->x, N->y));
            // Angles from 31 to 119 are right turns and 211 to 299 left turns. Others, such as 180
            // for straight on, let the loop move to the next node.
            if (t >= 31 && t <= 119) {
                std::snprintf(buf, sizeof buf, "%dm 에서 우회전", metres);
                return GuideInfo{buf, 2, guide.angle};
            }
            if (t >= 211 && t <= 299) {
                std::snprintf(buf, sizeof buf, "%dm 에서 좌회전", metres);
                return GuideInfo{buf, 1, guide.angle};
            }
        } else {
            // Provisional: if the route continues past N, the next pass sees that node as C and
            // returns the lift or passage text instead. This one stands when N is the route's last
            // node.
            std::snprintf(buf, sizeof buf, "%dm까지 직진", metres);
            guide.text = buf;
            guide.type = 3;
        }
    }
    // A type still at -1 means the loop settled on nothing. If it ran to the end, N is the last
    // route node, and the instruction is to go straight on to it, measured directly from P.
    if (guide.type == -1) {
        guide.type = 3;
        if (P && C && N) {
            metres = toInt(s * distance(P->x, P->y, N->x, N->y) / 100);
            std::snprintf(buf, sizeof buf, "%dm까지 직진", metres);
            guide.text = buf;
            guide.angle = getPointAngle(P->x, P->y, N->x, N->y);
        } else {
            guide.text.clear();
            guide.angle = 0;
        }
    }
    return guide;
}

// Lists named places that contain every word of the text in any order. A missing text or one of
// spaces only yields no words, and so lists them all.
std::vector<CNode> LBSLib::getPlace(const std::optional<std::string>& text) const {
    std::vector<std::string> tokens;
    if (text) {
        std::string upper = *text;
        for (char& c : upper) {
            // Changes ASCII letters only, so the bytes of multi-byte characters such as Hangul
            // pass through intact.
            if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
        }
        size_t i = 0;
        while (i < upper.size()) {
            while (i < upper.size() && upper[i] == ' ') ++i;
            size_t j = i;
            while (j < upper.size() && upper[j] != ' ') ++j;
            if (j > i) tokens.push_back(upper.substr(i, j - i));
            i = j;
        }
    }
    std::set<std::pair<int, std::string>> seen;
    std::vector<CNode> result;
    for (const auto& n : nodes_) {
        if (n.name.empty() || n.name[0] == '@') continue;
        if (!tokens.empty()) {
            // The map's name is part of the searched text, so a query can combine a map and a
            // place.
            std::string haystack = getMapInfo(n.mapCode).name + " " + n.name;
            bool all = std::all_of(tokens.begin(), tokens.end(),
                                   [&](const std::string& t) { return haystack.find(t) != std::string::npos; });
            if (!all) continue;
        }
        // Several nodes can share a name on one map; the first in file order stands for them. The
        // same name on another map is a separate result.
        if (!seen.insert({n.mapCode, n.name}).second) continue;
        result.push_back(n);
    }
    std::stable_sort(result.begin(), result.end(), [this](const CNode& a, const CNode& b) { return compareBuilding(a, b); });
    return result;
}

bool LBSLib::compareBuilding(const CNode& a, const CNode& b) const {
    auto building = [this](const CNode& n) -> const std::string& {
        static const std::string none;
        // The thousands part of the code picks the building: 5203 gives 5. Codes outside 0 to 6
        // share one static blank string, which also keeps the returned reference valid.
        int index = (n.mapCode / 1000) % 1000;
        return index >= 0 && index < 7 ? site_.buildings[size_t(index)] : none;
    };
    const std::string& ba = building(a);
    const std::string& bb = building(b);
    // Orders by building name, not by index, and by place name within a building.
    if (ba != bb) return ba < bb;
    return a.name < b.name;
}

// Rotates a point about (cx, cy); a positive angle turns the +x direction towards +y. Results are
// truncated to whole units.
POSXY LBSLib::transformation(int cx, int cy, int x, int y, int degrees) {
    double r = degrees * 3.141592 / 180;
    double dx = double(x) - cx, dy = double(y) - cy;
    return POSXY{toInt(std::cos(r) * dx - std::sin(r) * dy + cx), toInt(std::sin(r) * dx + std::cos(r) * dy + cy)};
}

// Gives the pivot's place inside the box that encloses the rotated w by h rectangle, by taking the
// smallest corner coordinates from the pivot. Unrotated, a 100 by 50 rectangle with its pivot at
// (50,25) gives (50,25).
POSXY LBSLib::getRotationPosition(int cx, int cy, int w, int h, int degrees) {
    int minX = 1000000, minY = 10000;
    for (auto [x, y] : {POSXY{0, 0}, POSXY{w, 0}, POSXY{0, h}, POSXY{w, h}}) {
        POSXY p = transformation(cx, cy, x, y, degrees);
        minX = std::min(minX, p.x);
        minY = std::min(minY, p.y);
    }
    return POSXY{toInt(double(cx) - minX), toInt(double(cy) - minY)};
}

// The size of the upright box enclosing a w by h rectangle after rotation about its middle, taken
// from the extremes of the four corners.
POSXY LBSLib::getRotationSize(int w, int h, int degrees) {
    int hw = w / 2, hh = h / 2;
    int maxX = -1000000, maxY = -1000000, minX = 1000000, minY = 1000000;
    // Using w - hw for the far side keeps odd sizes whole: a width of 5 has hw = 2 and runs from
    // -2 to 3, which is still 5.
    for (auto [x, y] : {POSXY{-hw, -hh}, POSXY{w - hw, -hh}, POSXY{-hw, h - hh}, POSXY{w - hw, h - hh}}) {
        POSXY p = transformation(0, 0, x, y, degrees);
        int px = toInt(double(p.x) + hw), py = toInt(double(p.y) + hh);
        maxX = std::max(maxX, px);
        maxY = std::max(maxY, py);
        minX = std::min(minX, px);
        minY = std::min(minY, py);
    }
    return POSXY{toInt(double(maxX) - minX), toInt(double(maxY) - minY)};
}

}  // namespace wayvell
