// The engine: the ranked presence table, the position estimate and its acceptance.
#include "positioning/Engine/PresenceEngineInternal.h"

namespace tavro {

using namespace presence_engine;

// ---------------------------------------------------------------- ranked table

int TavroPresenceMonService::findIndex(const std::vector<PresenceBeacon>& list, const PresenceBeacon& beacon) {
    // Ids match without regard to case, and the first match wins. No lock is taken here, so a
    // caller passing presenceArray must already hold presenceMutex_.
    for (size_t i = 0; i < list.size(); ++i)
        if (sameIgnoringCase(list[i].id, beacon.id)) return static_cast<int>(i);
    return -1;
}

void TavroPresenceMonService::setPresenceBeacon(const PresenceBeacon& beacon) {
    // NUM is read before presenceMutex_ is taken because the getter locks mutex_. calcNPosition
    // takes mutex_ first and presenceMutex_ second, so calling the getter under presenceMutex_
    // would reverse that order and could deadlock. The floor of 0 keeps a negative sum from
    // turning into a huge size_t in the trim below.
    int keep = std::max(0, getNumOfBeaconForCalculation() + PresenceConfig::BUF());
    std::lock_guard lock(presenceMutex_);
    int i = findIndex(presenceArray, beacon);
    // A known id is overwritten in place, so a beacon holds one row however often it is heard.
    if (i < 0)
        presenceArray.push_back(beacon);
    else
        presenceArray[static_cast<size_t>(i)] = beacon;
    // Strongest first is what calcNPosition relies on when it takes row 0 as its anchor. The
    // stable sort leaves rows of equal rssi in their earlier order, and the trim then drops rows
    // from the weak end.
    std::stable_sort(presenceArray.begin(), presenceArray.end(),
                     [](const PresenceBeacon& a, const PresenceBeacon& b) { return a.rssi > b.rssi; });
    while (presenceArray.size() > static_cast<size_t>(keep)) presenceArray.pop_back();
}

void TavroPresenceMonService::removeOldSignals() {
    double now = Util::now();
    size_t removed = 0;
    {
        std::lock_guard lock(presenceMutex_);
        auto limit = static_cast<double>(PresenceConfig::SIG_REMOVE_TIME());
        for (auto it = presenceArray.begin(); it != presenceArray.end();) {
            if (now - it->time > limit) {
                Util::log(Util::DEBUG_SCAN(), [&] { return sformat("remove old signal: %s, diff is: %f", it->id.c_str(), now - it->time); });
                it = presenceArray.erase(it);
                ++removed;
            } else {
                ++it;
            }
        }
    }
    // presenceMutex_ is released by now, since the in/out part takes its own lock and calls back
    // into the engine. The time is passed on just when a row was dropped, but the check runs each
    // time.
    if (removed) inOut_->setLastInOut(now);
    inOut_->checkInOut();
}

// ---------------------------------------------------------------- estimate and acceptance

Pos TavroPresenceMonService::calcNPosition() {
    std::lock_guard lock(mutex_);
    selectedBeaconArray.clear();
    calcPointArray.clear();
    // Estimate over a snapshot: the old-signal timer may shrink the table meanwhile.
    std::vector<PresenceBeacon> table = presenceTable();
    if (table.size() >= 2 && prevPos_.x != 0 && prevPos_.y != 0) {
        double d0 = calcDistance(prevPos_.x, prevPos_.y, table[0].x, table[0].y);
        double d1 = calcDistance(prevPos_.x, prevPos_.y, table[1].x, table[1].y);
        // Drops a top beacon that is far from the last position while the runner-up is near. With
        // EXCLUDE_METER at 30, distances of 70 and 20 drop it (70 >= 60 and 20 < 30); 50 and 20 do
        // not.
        if (d0 >= 2 * EXCLUDE_METER && d1 < EXCLUDE_METER) {
            {
                std::lock_guard tableLock(presenceMutex_);
                // Looked up again by id because the live table may have changed since the
                // snapshot, so index 0 could now be another beacon.
                int at = findIndex(presenceArray, table[0]);
                if (at >= 0) presenceArray.erase(presenceArray.begin() + at);
            }
            say("[WANNING] CalcNPostion, Remove 1st beacon id =" + table[0].id);
            table.erase(table.begin());
        }
    }
    size_t used = std::min(table.size(), static_cast<size_t>(std::max(NUM, 0)));
    // No beacons to estimate from (an empty table or NUM 0): no estimate.
    if (used == 0) return Pos(0, 0);
    const PresenceBeacon& strongest = table[0];
    Pos f(strongest.x, strongest.y);
    selectedBeaconArray.push_back(f);
    calcPointArray.push_back(f);
    for (size_t i = 1; i < used; ++i) {
        const PresenceBeacon& b = table[i];
        if (calcDistance(prevPos_.x, prevPos_.y, b.x, b.y) >= EXCLUDE_METER) {
            say("Exclude beacon id: " + b.id);
            continue;
        }
        // Never negative, as the table is sorted by rssi. With SOLE_THRESHOLD at 20 and the
        // strongest at -60, a beacon at -65 has deficit 5 and pull 0.25, so its point moves a
        // quarter of the way to the strongest. At -90 the deficit of 30 is capped to 20 and the
        // pull is 1: the point lands on the strongest and still counts in the mean, but is left
        // out of selectedBeaconArray.
        double deficit = static_cast<double>(strongest.rssi - b.rssi);
        if (deficit > SOLE_THRESHOLD) {
            deficit = SOLE_THRESHOLD;
        } else {
            selectedBeaconArray.push_back(Pos(b.x, b.y));
        }
        // A threshold of 0 collapses every weaker beacon onto the strongest.
        double pull = SOLE_THRESHOLD > 0 ? deficit / SOLE_THRESHOLD : (deficit > 0 ? 1.0 : 0.0);
        calcPointArray.push_back(Pos(b.x - (b.x - f.x) * pull, b.y - (b.y - f.y) * pull));
    }
    Pos sum(0, 0);
    for (const Pos& p : calcPointArray) {
        sum.x += p.x;
        sum.y += p.y;
    }
    // At least 1, because the strongest beacon's point was added before the loop.
    auto n = static_cast<double>(calcPointArray.size());
    return Pos(sum.x / n, sum.y / n);
}

double TavroPresenceMonService::calcDistance(double lat0, double lng0, double lat1, double lng1) {
    double d = Util::calcDistance(lat0, lng0, lat1, lng1);
    Util::log([&] { return sformat("distance: %f", d); });
    return d;
}

// Largest change per axis for one update, with 0 meaning no limit. Limits of 1 to 5 give a fixed
// step; above 6 it widens with moveCount, using integer division. For MOVE_LIMIT 20 the step is
// diff below a count of 10, 4 * diff below 12, 8 * diff below 15, and unlimited from 15 on.
double TavroPresenceMonService::stepLimit() const {
    const double diff = PresenceConfig::DIFF1();
    int limit = MOVE_LIMIT;
    if (limit == 0 || limit == 6) return 0;
    if (limit <= 1) return diff;
    if (limit <= 5) return diff * limit;
    if (moveCount < limit / 2) return diff;
    if (moveCount < 2 * (limit / 3)) return 4 * diff;
    if (moveCount < 3 * (limit / 4)) return 8 * diff;
    return 0;
}

void TavroPresenceMonService::acceptPosition(Pos p, double now) {
    if (prevPos_.x == 0 && prevPos_.y == 0) prevPos_ = p;
    // calcNPosition returns Pos(0, 0) when it has no estimate; leaving here keeps currentPos_ and
    // timeNow as they were.
    if (p.x == 0 || p.y == 0) return;
    double s = stepLimit();
    // Compares the summed coordinate differences, not metres. A jump is taken whole, skipping both
    // the step clamp and the no-move hold below.
    if (std::fabs(p.x - prevPos_.x) + std::fabs(p.y - prevPos_.y) >= kJumpDegrees * PresenceConfig::DIFF1()) {
        timeNow = now;
        currentPos_ = p;
        prevPos_ = p;
        say("Jump to remote location");
        return;
    }
    // Each axis is clamped on its own: with s at 3 and a previous x of 10, an x of 18 becomes 13.
    if (s > 0) {
        if (p.x - prevPos_.x > s)
            p.x = prevPos_.x + s;
        else if (prevPos_.x - p.x > s)
            p.x = prevPos_.x - s;
        if (p.y - prevPos_.y > s)
            p.y = prevPos_.y + s;
        else if (prevPos_.y - p.y > s)
            p.y = prevPos_.y - s;
    }
    // A lastMoveTime of 0 means onSensorCallback has not yet reported movement, so the hold cannot
    // apply. Once it applies, the position stays at prevPos_ while timeNow still advances.
    if (lastMoveTime != 0 && static_cast<int64_t>(now - lastMoveTime) >= PresenceConfig::SUSTAIN_TIME()) {
        say(sformat("No Move: diff=%f", now - lastMoveTime));
        timeNow = now;
        currentPos_ = prevPos_;
    } else {
        timeNow = now;
        currentPos_ = p;
        prevPos_ = p;
        moveCount = 0;
    }
}

void TavroPresenceMonService::onSensorCallback(const std::vector<double>& values) {
    bool moving = std::any_of(values.begin(), values.end(), [](double v) { return v != 0; });
    if (!moving) return;
    std::lock_guard lock(mutex_);
    Util::log(Util::DEBUG_SENSOR(), [&] {
        return sformat("[onSensorCallback] MOVING : lastMoveTime : %f , moveCount : %d", lastMoveTime, moveCount);
    });
    lastMoveTime = Util::now();
    moveCount = 0;
}

}  // namespace tavro
