/*
 * Turns instants (seconds since 1970, as a double) into calendar fields and text in a time zone,
 * and back. A TimeZone holds shared Rules, which answer one question: the UTC offset at a given
 * instant, taken from a TZif file, a POSIX TZ rule or a fixed offset. Formatting runs from the
 * instant through dateComponents to the pattern's tokens; parsing walks the same tokens and ends
 * in dateFromComponents, which searches for the offset that fits the local time. The process-wide
 * default zone, an override plus a cache keyed by $TZ, is the only shared changing state and is
 * guarded by zoneMutex. formatDouble stands apart and writes plain numbers.
 */
#include "platform/foundation/DateFormat.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <mutex>
#include <system_error>
#include <unistd.h>
#include <vector>

namespace platform {

// ---- calendar arithmetic (proleptic Gregorian, days since 1970-01-01) ----

namespace {

// Counts years from 1 March, so the leap day falls at the end of a year and month lengths follow
// one formula. January and February therefore belong to the year before. For 1970-01-01, y becomes
// 1969, era 4, yoe 369, doy 306 and doe 135080, and 4 * 146097 + 135080 - 719468 gives 0.
int64_t daysFromCivil(int64_t y, int64_t m, int64_t d) {
    y -= m <= 2;
    // Division in C++ truncates toward zero; the shift by 399 makes it round down for negative
    // years, which keeps yoe within 0..399.
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const int64_t yoe = y - era * 400;
    // Days before the month in a year that starts in March: April is month 1 there and gives (153
    // + 2) / 5 = 31, the length of March.
    const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + doe - 719468;
}

// Inverse of daysFromCivil, for days before 1970 too. An era is 400 years, always 146097 days, so
// the work is done on doe, the day within the era (0..146096).
void civilFromDays(int64_t z, int& year, int& month, int& day) {
    z += 719468;
    const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const int64_t doe = z - era * 146097;
    // The divisions take out the leap days that have gone by, so that dividing by 365 does not run
    // into the next year on the last days of a leap cycle.
    const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const int64_t mp = (5 * doy + 2) / 153;
    day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
    month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
    // January and February were counted with the previous March-based year, so they get one year
    // added back.
    year = static_cast<int>(yoe + era * 400 + (month <= 2));
}

bool isLeap(int64_t y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

// m must be 1..12, since it indexes the table directly; callers check or normalise the month
// first.
int daysInMonth(int64_t y, int m) {
    static const int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return m == 2 && isLeap(y) ? 29 : kDays[m - 1];
}

// Rounds toward minus infinity where plain division rounds toward zero. The second before 1970
// must fall on day -1: floorDiv(-1, 86400) is -1, while -1 / 86400 is 0.
int64_t floorDiv(int64_t a, int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }

// ---- POSIX TZ rules ("KST-9", "CET-1CEST,M3.5.0,M10.5.0/3") ----

struct TransitionRule {
    char kind = 'M';  // 'J' (1..365, no Feb 29), 'D' (0..365), 'M' (month.week.weekday)
    // Which of these count depends on kind: day alone for 'J' and 'D'; month, week and weekday for
    // 'M'. Week 5 means the last such weekday of the month.
    int day = 0, week = 0, month = 0, weekday = 0;
    int timeSeconds = 7200;
};

// Both offsets are seconds east of UTC, the opposite sign to the TZ text. dstOffset, start and end
// mean something only when hasDst is true.
struct PosixRule {
    int stdOffset = 0;  // seconds east of UTC
    bool hasDst = false;
    int dstOffset = 0;
    TransitionRule start, end;
};

// Steps over a zone abbreviation and drops it, as only the offsets are used. The form in angle
// brackets may hold digits and signs ("<+03>-3"); the bare form needs at least three letters.
bool parsePosixName(std::string_view& s) {
    if (!s.empty() && s.front() == '<') {
        size_t close = s.find('>');
        if (close == std::string_view::npos) return false;
        s.remove_prefix(close + 1);
        return true;
    }
    size_t n = 0;
    while (n < s.size() && ((s[n] >= 'a' && s[n] <= 'z') || (s[n] >= 'A' && s[n] <= 'Z'))) ++n;
    if (n < 3) return false;
    s.remove_prefix(n);
    return true;
}

// Reads at most four digits and leaves the rest in s. The cap keeps value at 9999 or less, so an
// hour count times 3600 still fits an int.
bool parseNumber(std::string_view& s, int& value) {
    size_t n = 0;
    value = 0;
    while (n < s.size() && s[n] >= '0' && s[n] <= '9' && n < 4) value = value * 10 + (s[n++] - '0');
    s.remove_prefix(n);
    return n > 0;
}

// [+-]hh[:mm[:ss]] in seconds.
bool parsePosixTime(std::string_view& s, int& seconds) {
    int sign = 1;
    if (!s.empty() && (s.front() == '+' || s.front() == '-')) {
        sign = s.front() == '-' ? -1 : 1;
        s.remove_prefix(1);
    }
    int h = 0, m = 0, sec = 0;
    if (!parseNumber(s, h)) return false;
    if (!s.empty() && s.front() == ':') {
        s.remove_prefix(1);
        if (!parseNumber(s, m)) return false;
        if (!s.empty() && s.front() == ':') {
            s.remove_prefix(1);
            if (!parseNumber(s, sec)) return false;
        }
    }
    // The sign covers the whole time, not just the hours: "-1:30" gives -(3600 + 1800) = -5400. On
    // failure seconds is left untouched.
    seconds = sign * (h * 3600 + m * 60 + sec);
    return true;
}

// Reads one rule from the front of s and leaves what follows for the caller, which expects a comma
// after the start rule and nothing after the end rule.
bool parseTransition(std::string_view& s, TransitionRule& rule) {
    if (s.empty()) return false;
    if (s.front() == 'M') {
        s.remove_prefix(1);
        rule.kind = 'M';
        if (!parseNumber(s, rule.month) || s.empty() || s.front() != '.') return false;
        s.remove_prefix(1);
        if (!parseNumber(s, rule.week) || s.empty() || s.front() != '.') return false;
        s.remove_prefix(1);
        if (!parseNumber(s, rule.weekday)) return false;
        if (rule.month < 1 || rule.month > 12 || rule.week < 1 || rule.week > 5 || rule.weekday > 6) return false;
    } else if (s.front() == 'J') {
        s.remove_prefix(1);
        rule.kind = 'J';
        if (!parseNumber(s, rule.day) || rule.day < 1 || rule.day > 365) return false;
    } else {
        rule.kind = 'D';
        if (!parseNumber(s, rule.day) || rule.day > 365) return false;
    }
    // Without a "/time" part the change happens at 02:00 local time.
    rule.timeSeconds = 7200;
    if (!s.empty() && s.front() == '/') {
        s.remove_prefix(1);
        if (!parsePosixTime(s, rule.timeSeconds)) return false;
    }
    return true;
}

// Accepts a string only if it is consumed to the end; trailing text makes the whole rule invalid.
std::optional<PosixRule> parsePosixRule(std::string_view s) {
    PosixRule rule;
    int offset = 0;
    if (!parsePosixName(s) || !parsePosixTime(s, offset)) return std::nullopt;
    // POSIX counts offsets west of Greenwich as positive. "KST-9" reads as -32400 and is stored as
    // +32400, nine hours east.
    rule.stdOffset = -offset;
    if (s.empty()) return rule;
    if (!parsePosixName(s)) return std::nullopt;
    rule.hasDst = true;
    // Daylight time is one hour ahead of standard time unless the string gives its own offset.
    rule.dstOffset = rule.stdOffset + 3600;
    if (!s.empty() && s.front() != ',') {
        if (!parsePosixTime(s, offset)) return std::nullopt;
        rule.dstOffset = -offset;
    }
    if (s.empty()) {
        // A daylight name without rules gets a default: from the second Sunday of March to the
        // first Sunday of November. It is fed through the same parsing below.
        s = ",M3.2.0,M11.1.0";
    }
    if (s.front() != ',') return std::nullopt;
    s.remove_prefix(1);
    if (!parseTransition(s, rule.start) || s.empty() || s.front() != ',') return std::nullopt;
    s.remove_prefix(1);
    if (!parseTransition(s, rule.end) || !s.empty()) return std::nullopt;
    return rule;
}

// Local wall seconds (of the offset in force before the change) of a transition in a year.
int64_t transitionLocalSeconds(const TransitionRule& rule, int year) {
    int64_t day;
    if (rule.kind == 'J') {
        int d = rule.day;  // Feb 29 is never counted
        // Day 60 is 1 March in every year, so in a leap year days from 60 on move one further to
        // step over 29 February.
        day = daysFromCivil(year, 1, 1) + d - 1 + (isLeap(year) && d >= 60 ? 1 : 0);
    } else if (rule.kind == 'D') {
        // Counted from 0 with 29 February included: day 59 is 29 February in a leap year and 1
        // March in others.
        day = daysFromCivil(year, 1, 1) + rule.day;
    } else {
        int64_t first = daysFromCivil(year, rule.month, 1);
        // Day 0 (1970-01-01) was a Thursday: (0 + 11) % 7 = 4. Adding 11 also lifts the negative
        // remainders of days before 1970 above zero.
        int firstWeekday = static_cast<int>(((first % 7) + 11) % 7);  // 0 = Sunday
        // Goes to the first wanted weekday, then on by whole weeks; the loop below steps back if
        // that leaves the month. For M3.5.0 in 2023, 1 March is a Wednesday, so the result is 1 +
        // 4 + 28 = day 33, past the 31st, and it falls back to 26 March.
        int64_t d = first + (rule.weekday - firstWeekday + 7) % 7 + 7 * (rule.week - 1);
        while (d >= first + daysInMonth(year, rule.month)) d -= 7;
        day = d;
    }
    return day * 86400 + rule.timeSeconds;
}

// Offset at the UTC instant t. The year whose transitions apply is taken from the local date in
// standard time.
int posixOffsetAt(const PosixRule& rule, int64_t t) {
    if (!rule.hasDst) return rule.stdOffset;
    int64_t days = floorDiv(t + rule.stdOffset, 86400);
    int year, month, day;
    civilFromDays(days, year, month, day);
    // Each change is written in the local time in force before it, so the start is converted with
    // the standard offset and the end with the daylight one. For "CET-1CEST,M3.5.0,M10.5.0/3" both
    // land on 01:00 UTC.
    int64_t startUtc = transitionLocalSeconds(rule.start, year) - rule.stdOffset;
    int64_t endUtc = transitionLocalSeconds(rule.end, year) - rule.dstOffset;
    // Where the start comes later in the year than the end, as in the southern hemisphere,
    // daylight time spans the new year, and the test is turned round: everything outside the
    // winter stretch.
    bool dst = startUtc < endUtc ? (t >= startUtc && t < endUtc) : !(t >= endUtc && t < startUtc);
    return dst ? rule.dstOffset : rule.stdOffset;
}

// ---- TZif files ----

struct ZoneData {
    // UTC instants in ascending order, which the binary search in tzifOffsetAt relies on.
    // typeIndex runs parallel to it and names the type that begins at each instant.
    std::vector<int64_t> transitions;
    std::vector<uint8_t> typeIndex;
    // Indexed by type, in step with typeDst: seconds east of UTC and whether the type is daylight
    // time.
    std::vector<int> typeOffsets;
    std::vector<bool> typeDst;
    std::optional<PosixRule> footer;
};

// TZif stores its integers big-endian; reading byte by byte works whatever the byte order or
// alignment of the host.
uint32_t be32(const uint8_t* p) { return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3]; }
int64_t be64(const uint8_t* p) { return static_cast<int64_t>((uint64_t(be32(p)) << 32) | be32(p + 4)); }

// Gives none for a file that is cut short, lacks the "TZif" mark or points to a type that does not
// exist, so lookups can index the tables without checking again.
std::optional<ZoneData> parseTzif(const std::vector<uint8_t>& file) {
    auto header = [&](size_t at, std::array<uint32_t, 6>& counts) {
        if (file.size() < at + 44 || std::memcmp(file.data() + at, "TZif", 4) != 0) return false;
        for (int i = 0; i < 6; ++i) counts[i] = be32(file.data() + at + 20 + 4 * i);
        return true;
    };
    std::array<uint32_t, 6> c{};  // isutcnt isstdcnt leapcnt timecnt typecnt charcnt
    if (!header(0, c)) return std::nullopt;
    char version = static_cast<char>(file[4]);
    size_t at = 44;
    int timeSize = 4;
    if (version >= '2') {
        // From version 2 on, the first block with 4-byte times is followed by a second one with
        // 8-byte times. The first is skipped: 5 bytes per transition (time and type index), 6 per
        // type, 8 per leap second, then the single-byte tables. The second header replaces the
        // counts.
        at += size_t(c[3]) * 5 + size_t(c[4]) * 6 + c[5] + size_t(c[2]) * 8 + c[1] + c[0];
        if (!header(at, c)) return std::nullopt;
        at += 44;
        timeSize = 8;
    }
    size_t need = size_t(c[3]) * (timeSize + 1) + size_t(c[4]) * 6 + c[5] + size_t(c[2]) * (timeSize + 4) + c[1] + c[0];
    // Checked before the tables are read, as the loops below advance p with no bounds test of
    // their own. At least one type must exist, because tzifOffsetAt falls back to type 0.
    if (file.size() < at + need || c[4] == 0) return std::nullopt;
    ZoneData zone;
    const uint8_t* p = file.data() + at;
    for (uint32_t i = 0; i < c[3]; ++i, p += timeSize)
        zone.transitions.push_back(timeSize == 8 ? be64(p) : static_cast<int32_t>(be32(p)));
    for (uint32_t i = 0; i < c[3]; ++i, ++p) {
        if (*p >= c[4]) return std::nullopt;
        zone.typeIndex.push_back(*p);
    }
    for (uint32_t i = 0; i < c[4]; ++i, p += 6) {
        zone.typeOffsets.push_back(static_cast<int32_t>(be32(p)));
        zone.typeDst.push_back(p[4] != 0);
    }
    // Steps over the abbreviations, leap seconds and indicator bytes, which are not used, to reach
    // the footer.
    p += c[5] + size_t(c[2]) * (timeSize + 4) + c[1] + c[0];
    if (timeSize == 8) {
        size_t footerAt = static_cast<size_t>(p - file.data());
        if (footerAt + 1 < file.size() && file[footerAt] == '\n') {
            // The footer is a POSIX TZ string between two newlines. If it does not parse, footer
            // stays empty and the last transition's type holds from then on.
            auto end = std::find(file.begin() + static_cast<long>(footerAt) + 1, file.end(), '\n');
            std::string footer(file.begin() + static_cast<long>(footerAt) + 1, end);
            if (!footer.empty()) zone.footer = parsePosixRule(footer);
        }
    }
    return zone;
}

int tzifOffsetAt(const ZoneData& zone, int64_t t) {
    if (zone.transitions.empty() || t < zone.transitions.front()) {
        // Before the first recorded transition the first standard-time type applies, or type 0 if
        // all types are daylight time.
        for (size_t i = 0; i < zone.typeDst.size(); ++i)
            if (!zone.typeDst[i]) return zone.typeOffsets[i];
        return zone.typeOffsets[0];
    }
    // The table ends at some year; after its last entry the footer rule works out the changes for
    // later dates.
    if (t >= zone.transitions.back() && zone.footer) return posixOffsetAt(*zone.footer, t);
    // Finds the first transition after t, so the one before it is in force, and a t equal to a
    // transition already gets the new offset. The early return above ensures there is one before
    // it.
    auto it = std::upper_bound(zone.transitions.begin(), zone.transitions.end(), t);
    size_t index = static_cast<size_t>(std::distance(zone.transitions.begin(), it)) - 1;
    return zone.typeOffsets[zone.typeIndex[index]];
}

std::optional<std::vector<uint8_t>> readZoneFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::vector<uint8_t> data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // More than 1 MiB is treated like a file that could not be read.
    if (data.size() > (1 << 20)) return std::nullopt;
    return data;
}

std::string zoneInfoDir() {
    const char* dir = std::getenv("TZDIR");
    return dir && *dir ? dir : "/usr/share/zoneinfo";
}

// Takes "+9", "+09", "+930", "+0900" and "+09:00". Colons are dropped, and with three or four
// digits the last two are minutes: "+9:30" becomes "930", 9 h 30 min. The sign is required and +
// means east, unlike in a POSIX TZ string.
std::optional<int> parseFixedOffset(std::string_view s) {
    if (s.empty() || (s.front() != '+' && s.front() != '-')) return std::nullopt;
    int sign = s.front() == '-' ? -1 : 1;
    s.remove_prefix(1);
    std::string digits;
    for (char ch : s) {
        if (ch == ':') continue;
        if (ch < '0' || ch > '9') return std::nullopt;
        digits += ch;
    }
    int h = 0, m = 0;
    if (digits.size() == 1 || digits.size() == 2) {
        h = std::stoi(digits);
    } else if (digits.size() == 3 || digits.size() == 4) {
        h = std::stoi(digits.substr(0, digits.size() - 2));
        m = std::stoi(digits.substr(digits.size() - 2));
    } else {
        return std::nullopt;
    }
    if (h > 18 || m > 59) return std::nullopt;
    return sign * (h * 3600 + m * 60);
}

// Fixed zones get one spelling however they were written: an offset of -5400 becomes "GMT-0130".
std::string offsetName(int offset) {
    char buf[16];
    int a = std::abs(offset);
    std::snprintf(buf, sizeof buf, "GMT%c%02d%02d", offset < 0 ? '-' : '+', a / 3600, (a / 60) % 60);
    return buf;
}

}  // namespace

struct TimeZone::Rules {
    std::string name;
    int fixedOffset = 0;
    std::optional<ZoneData> zone;
    std::optional<PosixRule> posix;

    // Zone file data comes first, then the POSIX rule; fixedOffset counts only when neither is
    // set.
    int offsetAt(int64_t t) const {
        if (zone) return tzifOffsetAt(*zone, t);
        if (posix) return posixOffsetAt(*posix, t);
        return fixedOffset;
    }
};

namespace {

std::shared_ptr<TimeZone::Rules> fixedRules(std::string name, int offset) {
    auto rules = std::make_shared<TimeZone::Rules>();
    rules->name = std::move(name);
    rules->fixedOffset = offset;
    return rules;
}

std::mutex& zoneMutex() {
    static std::mutex m;
    return m;
}
// Holds the zone given to setDefault, if any. Read or change it only with zoneMutex held.
std::optional<TimeZone>& defaultOverride() {
    static std::optional<TimeZone> zone;
    return zone;
}

}  // namespace

TimeZone TimeZone::utc() { return TimeZone(fixedRules("UTC", 0)); }

// Tries the UTC names, then a fixed offset with or without a "GMT" or "UTC" prefix, then the zone
// database. The prefix is cut from a copy, so a name that turns out not to be an offset is looked
// up whole.
std::optional<TimeZone> TimeZone::named(std::string_view name) {
    if (name == "UTC" || name == "GMT" || name == "Z" || name == "Etc/UTC" || name == "Etc/GMT")
        return TimeZone(fixedRules(std::string(name == "Z" ? "UTC" : name), 0));
    std::string_view rest = name;
    if (rest.substr(0, 3) == "GMT" || rest.substr(0, 3) == "UTC") rest.remove_prefix(3);
    if (auto offset = parseFixedOffset(rest)) return TimeZone(fixedRules(offsetName(*offset), *offset));
    // A zone name is a relative path into the database, nothing more.
    if (name.empty() || name.front() == '/' || name.find("..") != std::string_view::npos) return std::nullopt;
    for (char ch : name)
        if (!(std::isalnum(static_cast<unsigned char>(ch)) || ch == '/' || ch == '_' || ch == '-' || ch == '+'))
            return std::nullopt;
    auto file = readZoneFile(zoneInfoDir() + "/" + std::string(name));
    if (!file) return std::nullopt;
    auto zone = parseTzif(*file);
    if (!zone) return std::nullopt;
    auto rules = std::make_shared<Rules>();
    rules->name = std::string(name);
    rules->zone = std::move(zone);
    return TimeZone(rules);
}

namespace {

// The zone that $TZ (or, without it, /etc/localtime) describes.
std::optional<TimeZone> environmentZone(const std::string& tzValue) {
    // An empty value gives none here, and defaultZone then turns to /etc/localtime.
    if (!tzValue.empty()) {
        std::string_view value = tzValue;
        if (value.front() == ':') value.remove_prefix(1);
        if (auto zone = TimeZone::named(value)) return zone;
        return std::nullopt;
    }
    return std::nullopt;
}

}  // namespace

// An override from setDefault wins, then the cached zone as long as $TZ still has the value it was
// built from. Otherwise $TZ is tried as a zone name and then as a POSIX rule, or, when unset or
// empty, /etc/localtime is read. If none of these works the result is UTC.
TimeZone TimeZone::defaultZone() {
    const char* tz = std::getenv("TZ");
    std::string tzValue = tz ? tz : "";
    static std::optional<std::pair<std::string, TimeZone>> cached;
    {
        std::lock_guard<std::mutex> lock(zoneMutex());
        if (defaultOverride()) return *defaultOverride();
        if (cached && cached->first == tzValue) return cached->second;
    }
    // The zone is built without the lock, as this may read files. Two threads may both do the
    // work; the later one just replaces the cached entry.
    TimeZone zone = utc();
    if (auto named = environmentZone(tzValue)) {
        zone = *named;
    } else if (!tzValue.empty()) {
        std::string_view value = tzValue;
        if (value.front() == ':') value.remove_prefix(1);
        if (auto posix = parsePosixRule(value)) {
            auto rules = std::make_shared<Rules>();
            rules->name = std::string(value);
            rules->posix = posix;
            zone = TimeZone(rules);
        }
    } else if (auto file = readZoneFile("/etc/localtime")) {
        if (auto data = parseTzif(*file)) {
            auto rules = std::make_shared<Rules>();
            rules->name = "localtime";
            char link[512];
            ssize_t n = readlink("/etc/localtime", link, sizeof link - 1);
            // readlink adds no terminating zero, so the string is built from the returned length.
            // A target of "/usr/share/zoneinfo/Asia/Seoul" gives the name "Asia/Seoul"; if the
            // path is no link the name stays "localtime".
            if (n > 0) {
                std::string target(link, static_cast<size_t>(n));
                size_t at = target.find("zoneinfo/");
                if (at != std::string::npos) rules->name = target.substr(at + 9);
            }
            rules->zone = std::move(data);
            zone = TimeZone(rules);
        }
    }
    std::lock_guard<std::mutex> lock(zoneMutex());
    cached.emplace(tzValue, zone);
    return zone;
}

// Passing none lifts the override, and $TZ or /etc/localtime decides again. Formatters already
// built keep their zone, since they ask for the default only on construction.
void TimeZone::setDefault(std::optional<TimeZone> zone) {
    std::lock_guard<std::mutex> lock(zoneMutex());
    defaultOverride() = std::move(zone);
}

const std::string& TimeZone::name() const { return rules_->name; }

int TimeZone::offsetSecondsAt(double wallSeconds) const {
    // Rounds down, not toward zero, so an instant of -0.5 belongs to second -1.
    return rules_->offsetAt(static_cast<int64_t>(std::floor(wallSeconds)));
}

// The fraction is always counted forward from the whole second below: -0.25 in UTC becomes
// 23:59:59 on 1969-12-31 with fraction 0.75.
DateComponents dateComponents(double wallSeconds, const TimeZone& zone) {
    DateComponents c;
    double whole = std::floor(wallSeconds);
    c.fraction = wallSeconds - whole;
    auto t = static_cast<int64_t>(whole);
    c.utcOffsetSeconds = zone.offsetSecondsAt(whole);
    int64_t local = t + c.utcOffsetSeconds;
    int64_t days = floorDiv(local, 86400);
    int64_t secs = local - days * 86400;
    civilFromDays(days, c.year, c.month, c.day);
    c.hour = static_cast<int>(secs / 3600);
    c.minute = static_cast<int>(secs / 60 % 60);
    c.second = static_cast<int>(secs % 60);
    // Weekdays run from 1 for Sunday to 7 for Saturday.
    c.weekday = static_cast<int>(((days % 7) + 11) % 7) + 1;
    return c;
}

// Fields out of range carry over: month 14 is February of the next year, month 0 December of the
// year before, and surplus days, hours, minutes and seconds simply add up. The fraction and
// utcOffsetSeconds of c are ignored, so callers add the fraction themselves.
double dateFromComponents(const DateComponents& c, const TimeZone& zone) {
    int64_t month0 = c.month - 1;
    int64_t year = c.year + floorDiv(month0, 12);
    month0 -= floorDiv(month0, 12) * 12;
    int64_t local = (daysFromCivil(year, month0 + 1, 1) + c.day - 1) * 86400 + int64_t(c.hour) * 3600 +
                    int64_t(c.minute) * 60 + c.second;
    // Try the offsets around the local time; the earliest consistent instant wins, and a
    // local time inside a gap is read with the offset from before the gap.
    int before = zone.offsetSecondsAt(static_cast<double>(local - 2 * 86400));
    int after = zone.offsetSecondsAt(static_cast<double>(local + 2 * 86400));
    int at = zone.offsetSecondsAt(static_cast<double>(local));
    std::optional<int64_t> best;
    // An offset fits only if the zone really has it at the instant it leads to. When clocks go
    // back from +2 to +1, a local 02:30 fits both 00:30 and 01:30 UTC, and the earlier is taken.
    for (int offset : {before, at, after}) {
        int64_t t = local - offset;
        if (zone.offsetSecondsAt(static_cast<double>(t)) == offset && (!best || t < *best)) best = t;
    }
    // In a gap nothing fits. When clocks jump from 02:00 (+1) to 03:00 (+2), a local 02:30 is read
    // with +1 as 01:30 UTC, which shows as 03:30.
    return static_cast<double>(best ? *best : local - before);
}

// Keeps the local date and clock time rather than adding a fixed number of seconds. 29 February
// becomes the 28th in a common year; left alone it would carry over to 1 March.
double addingYears(double wallSeconds, int years, const TimeZone& zone) {
    DateComponents c = dateComponents(wallSeconds, zone);
    c.year += years;
    if (c.month == 2 && c.day == 29 && !isLeap(c.year)) c.day = 28;
    return dateFromComponents(c, zone) + c.fraction;
}

// ---- formatter ----

namespace {

struct Token {
    char letter = 0;  // 0: literal
    int width = 0;
    std::string literal;
};

// Splits a pattern into runs of one field letter and literal text, for format and parse alike.
// "HH:mm" gives H of width 2, ":" and m of width 2. Letters that are no field count as literals.
std::vector<Token> tokenize(std::string_view pattern) {
    std::vector<Token> tokens;
    auto addLiteral = [&](std::string_view text) {
        // Neighbouring literals are joined into one token.
        if (tokens.empty() || tokens.back().letter != 0) tokens.push_back(Token{});
        tokens.back().literal += text;
    };
    for (size_t i = 0; i < pattern.size();) {
        char ch = pattern[i];
        // Quoted text is literal, and a doubled quote stands for one quote, inside or outside:
        // 'o''clock' gives o'clock. Without a closing quote the rest of the pattern is literal.
        if (ch == '\'') {
            if (i + 1 < pattern.size() && pattern[i + 1] == '\'') {
                addLiteral("'");
                i += 2;
                continue;
            }
            size_t j = i + 1;
            std::string text;
            while (j < pattern.size()) {
                if (pattern[j] == '\'') {
                    if (j + 1 < pattern.size() && pattern[j + 1] == '\'') {
                        text += '\'';
                        j += 2;
                        continue;
                    }
                    break;
                }
                text += pattern[j++];
            }
            addLiteral(text);
            i = j + 1;
            continue;
        }
        // strchr also finds the terminating zero of its string, so a zero character in the pattern
        // has to be excluded.
        if (std::strchr("yMdHhmsSaEZ", ch) != nullptr && ch != '\0') {
            size_t j = i;
            while (j < pattern.size() && pattern[j] == ch) ++j;
            tokens.push_back(Token{ch, static_cast<int>(j - i), {}});
            i = j;
            continue;
        }
        addLiteral(std::string_view(&pattern[i], 1));
        ++i;
    }
    return tokens;
}

const char* kMonths[] = {"January", "February", "March",     "April",   "May",      "June",
                         "July",    "August",   "September", "October", "November", "December"};
const char* kWeekdays[] = {"Sunday", "Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday"};

// The width is a minimum and does not count the sign: -5 at width 4 gives "-0005", and longer
// numbers are never cut.
std::string padded(int64_t value, int width) {
    std::string digits = std::to_string(value < 0 ? -value : value);
    std::string out = value < 0 ? "-" : "";
    if (static_cast<int>(digits.size()) < width) out.append(static_cast<size_t>(width) - digits.size(), '0');
    return out + digits;
}

// Writes hours and minutes only: 32400 gives "+09:00" with the colon, -12600 gives "-0330" without
// it.
std::string offsetText(int offset, bool colon, bool zForZero) {
    if (zForZero && offset == 0) return "Z";
    int a = std::abs(offset);
    std::string out(1, offset < 0 ? '-' : '+');
    out += padded(a / 3600, 2);
    if (colon) out += ':';
    out += padded(a / 60 % 60, 2);
    return out;
}

}  // namespace

DateFormatter::DateFormatter(std::string pattern, std::optional<TimeZone> zone)
    : pattern_(std::move(pattern)), zone_(zone ? *zone : TimeZone::defaultZone()) {}

std::string DateFormatter::format(double wallSeconds) const {
    DateComponents c = dateComponents(wallSeconds, zone_);
    std::string out;
    for (const Token& t : tokenize(pattern_)) {
        switch (t.letter) {
        case 0: out += t.literal; break;
        // Two letters give the last two digits, kept positive for negative years (-1 gives 99);
        // other widths write the whole year.
        case 'y': out += t.width == 2 ? padded(((c.year % 100) + 100) % 100, 2) : padded(c.year, t.width); break;
        case 'M':
            if (t.width >= 4) out += kMonths[c.month - 1];
            else if (t.width == 3) out += std::string(kMonths[c.month - 1]).substr(0, 3);
            else out += padded(c.month, t.width);
            break;
        case 'd': out += padded(c.day, t.width); break;
        case 'H': out += padded(c.hour, t.width); break;
        // Twelve-hour clock: hours 0 and 12 both show as 12, and 13 shows as 1.
        case 'h': out += padded(c.hour % 12 == 0 ? 12 : c.hour % 12, t.width); break;
        case 'm': out += padded(c.minute, t.width); break;
        case 's': out += padded(c.second, t.width); break;
        // The small addition makes up for binary rounding: 0.29 * 100 comes out just below 29 and
        // would otherwise be cut to 28.
        case 'S': {
            // Truncated, as the platform does, not rounded.
            double scaled = std::floor(c.fraction * std::pow(10.0, t.width) + 1e-7);
            out += padded(static_cast<int64_t>(scaled), t.width);
            break;
        }
        case 'a': out += c.hour < 12 ? "AM" : "PM"; break;
        case 'E':
            out += t.width >= 4 ? kWeekdays[c.weekday - 1] : std::string(kWeekdays[c.weekday - 1]).substr(0, 3);
            break;
        // Five or more letters write "+09:00", or "Z" for zero; fewer write "+0900", and "+0000"
        // for zero.
        case 'Z': out += t.width >= 5 ? offsetText(c.utcOffsetSeconds, true, true) : offsetText(c.utcOffsetSeconds, false, false); break;
        }
    }
    return out;
}

// The text must match the pattern from start to end; any mismatch gives none. Fields are gathered
// first and combined after the loop, because AM/PM or the month may come after the hour or day
// they affect.
std::optional<double> DateFormatter::parse(std::string_view text) const {
    DateComponents c;
    c.year = 2000;  // fields the pattern lacks take 2000-01-01 00:00:00
    int hour12 = -1;
    std::optional<bool> pm;
    std::optional<int> offset;
    double fraction = 0;
    size_t pos = 0;
    // Stops at maxDigits even if more digits follow, which lets fields touch: "20240305" splits
    // correctly under yyyyMMdd. pos moves only on success.
    auto readDigits = [&](int minDigits, int maxDigits, int64_t& value) {
        size_t n = 0;
        value = 0;
        while (pos + n < text.size() && static_cast<int>(n) < maxDigits && text[pos + n] >= '0' && text[pos + n] <= '9')
            value = value * 10 + (text[pos + n++] - '0');
        if (static_cast<int>(n) < minDigits) return false;
        pos += n;
        return true;
    };
    // Compares without regard to case and returns the index of the word, or -1 with pos unchanged.
    // Short forms are the first three letters of the full names.
    auto readWord = [&](const char* const* words, int count, bool abbreviated) -> int {
        for (int i = 0; i < count; ++i) {
            std::string word = abbreviated ? std::string(words[i]).substr(0, 3) : words[i];
            if (text.size() - pos >= word.size()) {
                bool same = true;
                for (size_t k = 0; k < word.size(); ++k)
                    if (std::tolower(static_cast<unsigned char>(text[pos + k])) !=
                        std::tolower(static_cast<unsigned char>(word[k])))
                        same = false;
                if (same) {
                    pos += word.size();
                    return i;
                }
            }
        }
        return -1;
    };
    for (const Token& t : tokenize(pattern_)) {
        int64_t v = 0;
        // A one-letter numeric field takes one or more digits; longer ones exactly that many.
        int minD = t.width == 1 ? 1 : t.width, maxD = t.width == 1 ? 2 : t.width;
        switch (t.letter) {
        case 0:
            if (text.substr(pos, t.literal.size()) != t.literal) return std::nullopt;
            pos += t.literal.size();
            break;
        case 'y':
            if (!readDigits(t.width == 1 ? 1 : t.width, t.width == 1 ? 4 : t.width, v)) return std::nullopt;
            // Two-digit years always fall in 2000..2099, so "99" is 2099.
            c.year = static_cast<int>(t.width == 2 ? 2000 + v : v);
            break;
        case 'M':
            if (t.width >= 3) {
                int m = readWord(kMonths, 12, t.width == 3);
                if (m < 0) return std::nullopt;
                c.month = m + 1;
            } else {
                if (!readDigits(minD, maxD, v) || v < 1 || v > 12) return std::nullopt;
                c.month = static_cast<int>(v);
            }
            break;
        case 'd':
            if (!readDigits(minD, maxD, v) || v < 1 || v > 31) return std::nullopt;
            c.day = static_cast<int>(v);
            break;
        case 'H':
            if (!readDigits(minD, maxD, v) || v > 23) return std::nullopt;
            c.hour = static_cast<int>(v);
            break;
        case 'h':
            if (!readDigits(minD, maxD, v) || v < 1 || v > 12) return std::nullopt;
            hour12 = static_cast<int>(v);
            break;
        case 'm':
            if (!readDigits(minD, maxD, v) || v > 59) return std::nullopt;
            c.minute = static_cast<int>(v);
            break;
        case 's':
            if (!readDigits(minD, maxD, v) || v > 59) return std::nullopt;
            c.second = static_cast<int>(v);
            break;
        case 'S':
            if (!readDigits(t.width, t.width, v)) return std::nullopt;
            fraction = static_cast<double>(v) / std::pow(10.0, t.width);
            break;
        case 'a': {
            static const char* const kAmPm[] = {"AM", "PM"};
            int which = readWord(kAmPm, 2, false);
            if (which < 0) return std::nullopt;
            pm = which == 1;
            break;
        }
        case 'E':
            // The weekday must be a valid name but is not compared with the date.
            if (readWord(kWeekdays, 7, t.width < 4) < 0) return std::nullopt;
            break;
        // Whatever the width, accepts "Z", "+0900" and "+09:00".
        case 'Z': {
            if (pos < text.size() && text[pos] == 'Z') {
                ++pos;
                offset = 0;
                break;
            }
            if (pos >= text.size() || (text[pos] != '+' && text[pos] != '-')) return std::nullopt;
            int sign = text[pos] == '-' ? -1 : 1;
            ++pos;
            int64_t h = 0, m = 0;
            if (!readDigits(2, 2, h)) return std::nullopt;
            if (pos < text.size() && text[pos] == ':') ++pos;
            if (!readDigits(2, 2, m) || h > 18 || m > 59) return std::nullopt;
            offset = sign * static_cast<int>(h * 3600 + m * 60);
            break;
        }
        }
    }
    if (pos != text.size()) return std::nullopt;
    // 12 AM is hour 0 and 12 PM hour 12, hence the remainder. Without an AM/PM field a twelve-hour
    // value counts as morning.
    if (hour12 >= 0) c.hour = hour12 % 12 + (pm.value_or(false) ? 12 : 0);
    else if (pm && *pm && c.hour < 12) c.hour += 12;
    // Can be checked only now that year and month are known. Without it "31.04." would quietly
    // become 1 May, as dateFromComponents carries over. Without a year in the pattern, 29 February
    // passes, 2000 being a leap year.
    if (c.day > daysInMonth(c.year, c.month)) return std::nullopt;
    // An offset in the text takes precedence over the formatter's zone: the fields are read as UTC
    // and the offset is subtracted, so 09:00 +0900 is 00:00 UTC.
    if (offset) {
        DateComponents utc = c;
        return dateFromComponents(utc, TimeZone::utc()) - *offset + fraction;
    }
    return dateFromComponents(c, zone_) + fraction;
}

// Writes the shortest digits that read back as the same double: 0.1 gives "0.1", 5 gives "5.0" and
// 1e21 gives "1e+21". The 64-byte buffer holds every result, since the plain form is limited to a
// narrow range.
std::string formatDouble(double value) {
    if (std::isnan(value)) return "nan";
    if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
    char buf[64];
    double magnitude = std::fabs(value);
    // Plain digits between 1e-4 and 2^53; scientific outside, as the platform writes them.
    bool plain = value == 0 || (magnitude >= 1e-4 && magnitude < 9007199254740992.0);
    auto result = plain ? std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed)
                        : std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
    std::string text(buf, result.ptr);
    if (plain) {
        // Shortest fixed form of a whole number has no point: add ".0".
        if (text.find('.') == std::string::npos) text += ".0";
        return text;
    }
    // "1e+21" and "1e-05": mantissa as is, exponent with sign and at least two digits.
    size_t e = text.find('e');
    std::string mantissa = text.substr(0, e);
    std::string exponent = text.substr(e + 1);
    char sign = exponent[0] == '-' ? '-' : '+';
    if (exponent[0] == '-' || exponent[0] == '+') exponent.erase(0, 1);
    while (exponent.size() > 2 && exponent[0] == '0') exponent.erase(0, 1);
    std::string out = mantissa;
    out += 'e';
    out += sign;
    if (exponent.size() < 2) out += '0';
    return out + exponent;
}

}  // namespace platform
