/*
 * Site tables are held and searched here, and delivery records decide when a content is due. An
 * update builds a new table and swaps a pointer under the lock; a lookup copies that pointer and
 * searches without the lock, so it finishes on the table it began with. BeaconVisitHistory
 * combines these lookups into BeaconContent records, which BeaconContentManager shares by content
 * number. A record is due when the global show interval has passed and the reading is strong
 * enough, and accepting it stamps its show time.
 */
#include "positioning/Engine/ContentProvider.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cmath>

#include "positioning/BaseUtil/Format.h"

#include "positioning/BaseUtil/Util.h"

namespace tavro {
namespace {

// ASCII-only folding: content types are short Latin codes ("WEL", "BYE", "CPN").
bool sameType(const Text& a, const std::string& b) {
    // The size test must come first: std::equal is given no end for b and would otherwise read
    // past it. An absent type matches nothing, not even an empty text.
    if (!a || a->size() != b.size()) return false;
    return std::equal(a->begin(), a->end(), b.begin(), [](unsigned char x, unsigned char y) {
        return std::tolower(x) == std::tolower(y);
    });
}

// An absent table is stored as an empty one. A null table pointer therefore means that no update
// has happened since start or reset.
template <class Table>
std::shared_ptr<const Table> copyOrEmpty(const std::optional<Table>& table) {
    return std::make_shared<const Table>(table ? *table : Table{});
}

// In milliseconds. Atomic because it can be set while readings are being checked on another
// thread, and it is read without showLock.
std::atomic<double> gCouponShowDelay{BeaconContent::kDefaultCouponShowDelayMs};

// Delivery records are shared by every beacon and every content service; their show times
// change under this lock.
std::mutex& showLock() {
    static std::mutex m;
    return m;
}

const char* contentText(const Text& t) { return t ? t->c_str() : "(null)"; }

}  // namespace

// Handed out as a shared_ptr because each visit history keeps its own reference.
std::shared_ptr<ContentProvider> ContentProvider::sharedInstance() {
    static auto instance = std::make_shared<ContentProvider>();
    return instance;
}

void ContentProvider::updateAllBeacons(const std::optional<BeaconTable>& beacons) {
    // The copy is made before locking, so readers wait for no more than the pointer swap. The same
    // pattern serves the other tables.
    auto table = copyOrEmpty(beacons);
    Util::log(Util::DEBUG_CONTENTS(), "beaconList count:" + std::to_string(table->size()));
    std::lock_guard guard(lock_);
    beacons_ = std::move(table);
}

void ContentProvider::updateAllCodeAction(const std::optional<CodeActionTable>& actions) {
    auto table = copyOrEmpty(actions);
    std::lock_guard guard(lock_);
    codeActions_ = std::move(table);
}

void ContentProvider::updateAllContentsMap(const std::optional<MappingTable>& mapping) {
    auto table = copyOrEmpty(mapping);
    std::lock_guard guard(lock_);
    mapping_ = std::move(table);
    // Set under the same lock as the mapping, so whoever sees true also finds a mapping. An absent
    // mapping counts as ready too, with an empty table.
    contentReady_ = true;
}

// Leaves contentReady_ alone; readiness depends on the mapping. Delivery records made earlier keep
// the field values they copied.
void ContentProvider::setContentsList(const ContentTable& contents) {
    auto table = std::make_shared<const ContentTable>(contents);
    std::lock_guard guard(lock_);
    contents_ = std::move(table);
}

// The returned snapshot is not altered by later updates, which replace the pointer. Two getters
// called in a row may see tables from different updates.
std::shared_ptr<const ContentProvider::BeaconTable> ContentProvider::beaconList() const {
    std::lock_guard guard(lock_);
    return beacons_;
}
std::shared_ptr<const ContentProvider::CodeActionTable> ContentProvider::codeActionList() const {
    std::lock_guard guard(lock_);
    return codeActions_;
}
std::shared_ptr<const ContentProvider::MappingTable> ContentProvider::contentsMapList() const {
    std::lock_guard guard(lock_);
    return mapping_;
}
std::shared_ptr<const ContentProvider::ContentTable> ContentProvider::contentsList() const {
    std::lock_guard guard(lock_);
    return contents_;
}
bool ContentProvider::contentReady() const {
    std::lock_guard guard(lock_);
    return contentReady_;
}

// Returns the pointers to null, the state before any update, which is not the same as empty
// tables.
void ContentProvider::resetForTesting() {
    std::lock_guard guard(lock_);
    contentReady_ = false;
    contents_.reset();
    beacons_.reset();
    codeActions_.reset();
    mapping_.reset();
}

// Null covers three cases: no table yet, an unknown number, and an entry that is itself null.
std::shared_ptr<ContentInfo> ContentProvider::getContent(int64_t conNum) const {
    auto contents = contentsList();
    if (!contents) return nullptr;
    auto it = contents->find(conNum);
    return it == contents->end() ? nullptr : it->second;
}

// The last content is the one with the highest number, not the newest date. With WEL contents 3
// and 8 and a BYE content 9, asking for "wel" gives 8.
std::shared_ptr<ContentInfo> ContentProvider::getLastContent(const std::string& type) const {
    auto contents = contentsList();
    if (!contents) return nullptr;
    std::shared_ptr<ContentInfo> best;
    // Starting at -1 lets number 0 qualify, while negative numbers cannot be chosen.
    int64_t bestNum = -1;
    for (const auto& [num, content] : *contents) {
        if (content && sameType(content->conType, type) && content->conNum > bestNum) {
            best = content;
            bestNum = content->conNum;
        }
    }
    return best;
}

std::shared_ptr<BeaconInfo> ContentProvider::getBeacon(const std::string& uuid, int64_t major, int64_t minor) const {
    auto beacons = beaconList();
    if (!beacons) return nullptr;
    // The tables must be keyed by the text Util::getFullId produces; code actions and the mapping
    // are searched with the same key.
    auto it = beacons->find(Util::getFullId(uuid, major, minor));
    return it == beacons->end() ? nullptr : it->second;
}

std::shared_ptr<CodeAction> ContentProvider::getCodeAction(const std::string& uuid, int64_t major, int64_t minor) const {
    auto actions = codeActionList();
    if (!actions) return nullptr;
    auto it = actions->find(Util::getFullId(uuid, major, minor));
    return it == actions->end() ? nullptr : it->second;
}

// No value means that the mapping is not loaded or does not list the beacon. An empty vector means
// that the beacon is listed but none of its entries led to a matching content.
std::optional<std::vector<std::shared_ptr<ContentInfo>>> ContentProvider::getBeaconContentsList(
    const std::string& uuid, int64_t major, int64_t minor, const std::optional<std::string>& conType) const {
    auto mapping = contentsMapList();
    if (!mapping) return std::nullopt;
    auto it = mapping->find(Util::getFullId(uuid, major, minor));
    if (it == mapping->end()) return std::nullopt;
    // Taken separately from the mapping, so a mapped number may be missing from this table; such
    // entries are skipped below.
    auto contents = contentsList();
    std::vector<std::shared_ptr<ContentInfo>> found;
    for (const auto& item : it->second) {
        // Number 0 stands for no content here, and getEvtNum treats it the same way.
        if (!item || item->conNum == 0 || !contents) continue;
        auto c = contents->find(item->conNum);
        if (c == contents->end() || !c->second) continue;
        // Without a requested type everything passes. The type compared is that of the content
        // itself, whereas getBeaconList uses the type in the mapping entry.
        if (conType && !sameType(c->second->conType, *conType)) continue;
        if (Util::DEBUG_CONTENTS()) c->second->print();
        found.push_back(c->second);
    }
    return found;
}

// The first mapping entry with this content number decides. The result 0 stands for not found, so
// it cannot be told from a stored event number 0.
int64_t ContentProvider::getEvtNum(const std::string& uuid, int64_t major, int64_t minor, int64_t conNum) const {
    auto mapping = contentsMapList();
    if (!mapping) return 0;
    auto it = mapping->find(Util::getFullId(uuid, major, minor));
    if (it == mapping->end()) return 0;
    for (const auto& item : it->second) {
        if (item && item->conNum != 0 && item->conNum == conNum) return item->evtNum;
    }
    return 0;
}

std::vector<std::string> ContentProvider::getBeaconList(const std::string& type) const {
    std::vector<std::string> keys;
    auto mapping = contentsMapList();
    if (!mapping) return keys;
    for (const auto& [key, items] : *mapping) {
        // Stops at the first matching entry, so a beacon with several contents of the type is
        // listed once. The keys returned are full beacon ids.
        if (std::any_of(items.begin(), items.end(), [&](const auto& i) { return i && sameType(i->conType, type); })) {
            keys.push_back(key);
        }
    }
    return keys;
}

// ---------------------------------------------------------------- delivery records

BeaconContent::BeaconContent(const std::shared_ptr<BeaconVisitHistory>& history, const ContentInfo& item,
                             int64_t codeNo, int64_t eventNo, int64_t beaconNo, Text beaconDescription)
    : beaconId(beaconNo), beaconDesc(std::move(beaconDescription)), codeNum(codeNo), conNum(item.conNum),
      eventNum(eventNo), conType(item.conType), conName(item.conName), conDesc(item.conDesc),
      rssi(item.rssi == 0 ? -60 : item.rssi), startTime(item.sDate), endTime(item.eDate), imgURL1(item.imgURL1),
      imgURL2(item.imgURL2), imgURL3(item.imgURL3), imgURL4(item.imgURL4), imgURL5(item.imgURL5),
      soundURL1(item.soundURL1), soundURL2(item.soundURL2), soundURL3(item.soundURL3), url1(item.url1),
      url2(item.url2), url3(item.url3), text1(item.text1), text2(item.text2), text3(item.text3), parentObj(history) {}

double BeaconContent::COUPON_SHOW_DELAY() {
    double delay = gCouponShowDelay.load();
    Util::log(Util::DEBUG_COUPON(), sformat(">>>>>> %s COUPON_SHOW_DELAY:%f", __func__, delay));
    return delay;
}

// Applies to existing records from their next check on, because the interval is not stored in
// them.
void BeaconContent::setCouponDuration(double ms) {
    gCouponShowDelay.store(ms);
    Util::log(Util::DEBUG_COUPON(), sformat(">>>>>> %s COUPON_SHOW_DELAY:%f", __func__, ms));
}

// Clears the show time of the current stay and leaves lastCouponShowTime, which the interval check
// uses. A reset therefore does not make a content due sooner.
void BeaconContent::reset() {
    std::lock_guard guard(showLock());
    couponShowTime = 0;
}

// Takes showLock itself. The mutex is not recursive, so a caller already holding it would
// deadlock.
double BeaconContent::lastShownAt() const {
    std::lock_guard guard(showLock());
    return lastCouponShowTime;
}

// The comparison is strict. With an interval of 60000 ms and a last show at 100 s, a check at 160
// s gives 60000 and is refused, while 160.001 s gives 60001 and passes. A clock set back gives a
// negative difference, which is refused for any interval of zero or more.
bool BeaconContent::isRightCouponShowingInterval(double nowSeconds) const {
    double last;
    {
        std::lock_guard guard(showLock());
        last = lastCouponShowTime;
    }
    // Whole milliseconds on both sides, so that a show exactly one interval later compares
    // equal instead of off by a rounding error of the seconds.
    bool right = static_cast<double>(std::llround(nowSeconds * 1000) - std::llround(last * 1000)) > COUPON_SHOW_DELAY();
    Util::log(Util::DEBUG_COUPON(), right ? "true isRightCoutponShowingInterval" : "false isRightCoutponShowingInterval");
    return right;
}

// Here rssi is the weakest reading that still triggers; the constructor turns a configured 0 into
// -60. At -60 a reading of -55 passes and one of -70 fails. A reading that is too weak stamps
// nothing, so the content stays due.
bool BeaconContent::needToShow(int64_t readingRssi) {
    double now = Util::nowAsSeconds();
    if (!isRightCouponShowingInterval(now) || rssi > readingRssi) return false;
    // Locked only now, because isRightCouponShowingInterval takes the same non-recursive mutex.
    std::lock_guard guard(showLock());
    lastCouponShowTime = now;
    couponShowTime = now;
    return true;
}

// Builds a new object per call, so a receiver that sets its fields leaves the shared record
// unchanged. The strength passed on is the effective one, -60 where the source had 0, and codeNum
// travels as acNum.
std::shared_ptr<ContentInfo> BeaconContent::getContentInfo() const {
    auto c = std::make_shared<ContentInfo>();
    c->acNum = codeNum;
    c->conNum = conNum;
    c->eventNum = eventNum;
    c->conType = conType;
    c->conName = conName;
    c->sDate = startTime;
    c->eDate = endTime;
    c->rssi = rssi;
    c->imgURL1 = imgURL1;
    c->imgURL2 = imgURL2;
    c->imgURL3 = imgURL3;
    c->imgURL4 = imgURL4;
    c->imgURL5 = imgURL5;
    c->text1 = text1;
    c->text2 = text2;
    c->text3 = text3;
    c->url1 = url1;
    c->url2 = url2;
    c->url3 = url3;
    c->soundURL1 = soundURL1;
    c->soundURL2 = soundURL2;
    c->soundURL3 = soundURL3;
    c->conDesc = conDesc;
    return c;
}

std::string BeaconContent::getInfo() const {
    return sformat("ConNum:%ld, ConName:%s", static_cast<long>(conNum), contentText(conName));
}

void BeaconContent::print() const {
    // Leaves early to avoid formatting text nobody will see; the flag is then known to be set,
    // hence the literal true below.
    if (!Util::DEBUG_COUPON()) return;
    Util::log(true, getInfo());
    Util::log(true, sformat("codeNum:%ld, eventNum:%ld, rssi:%ld, lastCouponShowTime:%f", static_cast<long>(codeNum),
                            static_cast<long>(eventNum), static_cast<long>(rssi), lastShownAt()));
}

BeaconContentManager& BeaconContentManager::sharedInstance() {
    static BeaconContentManager instance;
    return instance;
}

// Null tells loadContentData to create the record. The key is the decimal text of the number, so 7
// is stored under "7".
std::shared_ptr<BeaconContent> BeaconContentManager::getContent(int64_t conNum) const {
    std::lock_guard guard(lock_);
    auto it = siteContents_.find(std::to_string(conNum));
    return it == siteContents_.end() ? nullptr : it->second;
}

void BeaconContentManager::addContent(int64_t conNum, std::shared_ptr<BeaconContent> content) {
    std::lock_guard guard(lock_);
    // Replaces an earlier record of that number; histories still holding the old one keep using
    // it.
    siteContents_[std::to_string(conNum)] = std::move(content);
}

// Copies the map so that callers can iterate without the lock. The records are not copied, so
// their show times remain live.
std::map<std::string, std::shared_ptr<BeaconContent>> BeaconContentManager::siteContents() const {
    std::lock_guard guard(lock_);
    return siteContents_;
}

// Releases the manager's references only; records held by a history or a queued delivery live on.
void BeaconContentManager::clear() {
    std::lock_guard guard(lock_);
    siteContents_.clear();
}

}  // namespace tavro
