/*
 * Turns loosely typed JSON from a server into checked file names, download records and spot
 * records. Lenient readers accept numbers and texts alike, while whatever becomes part of a
 * downloaded file's name must also pass isPlainName or strictFloor. readVersionAnswer drives this:
 * it reads the answer, then has downloadRecords build the records, and one bad value refuses them
 * all. The functions keep no state between calls.
 */
#include "wayfinding-framework/ResourceNames.h"

#include <cmath>
#include <cstdio>
#include <limits>

#include "platform/foundation/FileManager.h"
#include "platform/foundation/Url.h"

namespace wayvell {

// Accepts ASCII letters, digits, ".", "_" and "-", plus non-ASCII characters in valid UTF-8.
// "a..b" and "a b" are both refused.
bool isPlainName(const std::string& text) {
    if (!platform::fs::isPlainFileName(text) || text.find("..") != std::string::npos || !platform::isValidUtf8(text))
        return false;
    // The unsigned type matters: as negative chars, the bytes of non-ASCII characters would fall
    // below 0x80 and be refused.
    for (unsigned char c : text) {
        const bool ascii = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
                           c == '_' || c == '-';
        if (!ascii && c < 0x80) return false;
    }
    return true;
}

// Gives the text form used in names. Booleans, null, arrays and objects have none.
std::optional<std::string> formatValue(const platform::Json& value) {
    if (value.is_string()) return value.get<std::string>();
    // Unsigned values get their own conversion because they can exceed the range of long long.
    if (value.is_number_integer()) return value.is_number_unsigned() ? std::to_string(value.get<unsigned long long>())
                                                                     : std::to_string(value.get<long long>());
    if (value.is_number_float()) {
        const double d = value.get<double>();
        // Whole numbers lose their fraction, so 12.0 becomes "12" and matches the integer 12; 2.5
        // stays "2.5".
        if (std::isfinite(d) && d == std::floor(d) && std::fabs(d) < 1e15) return std::to_string((long long)d);
        char text[64];
        std::snprintf(text, sizeof text, "%.17g", d);
        return std::string(text);
    }
    return std::nullopt;
}

// Reads any JSON value as an integer without failing: out-of-range numbers clamp to the nearest
// limit, and values with no number in them give 0. Texts are read up to the first character that
// is not a digit, so " -7x" gives -7 and "abc" gives 0.
long long integerValue(const platform::Json& value) {
    constexpr long long kMax = std::numeric_limits<long long>::max(), kMin = std::numeric_limits<long long>::min();
    if (value.is_boolean()) return value.get<bool>() ? 1 : 0;
    if (value.is_number_unsigned()) {
        auto u = value.get<unsigned long long>();
        return u > (unsigned long long)kMax ? kMax : (long long)u;
    }
    if (value.is_number_integer()) return value.get<long long>();
    if (value.is_number_float()) {
        const double d = value.get<double>();
        if (std::isnan(d)) return 0;
        // Converting a double outside the range of long long is undefined, so the cut is made
        // slightly below the real limit of about 9.223e18.
        if (d >= 9.2e18) return kMax;
        if (d <= -9.2e18) return kMin;
        return (long long)d;
    }
    if (!value.is_string()) return 0;
    const std::string& s = value.get_ref<const std::string&>();
    size_t i = 0;
    while (i < s.size() && (s[i] == ' ' || s[i] == '\t' || s[i] == '\n' || s[i] == '\r')) ++i;
    bool negative = false;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) negative = s[i++] == '-';
    long long v = 0;
    for (; i < s.size() && s[i] >= '0' && s[i] <= '9'; ++i) {
        const int digit = s[i] - '0';
        // Tests before multiplying, since signed overflow is undefined. With v at
        // 922337203685477580, a next digit of 7 still fits, while 8 returns the limit for the
        // sign.
        if (v > (kMax - digit) / 10) return negative ? kMin : kMax;
        v = v * 10 + digit;
    }
    return negative ? -v : v;
}

int intOf(const platform::Json& dict, const char* key) {
    return dict.is_object() && dict.contains(key) ? int(integerValue(dict[key])) : 0;
}

// Floors above ground count from zero and those below start at 101: 1 gives "000", 3 gives "002",
// -1 gives "101". Floor 0 also gives "000".
std::string floorCode(long long floor) {
    long long code = 0;
    if (floor >= 1) code = floor - 1;
    if (floor <= -1) code = 100 - floor;
    char text[32];
    std::snprintf(text, sizeof text, "%03lld", code);
    return text;
}

namespace {

// A floor must be a whole number: an integer, or a text of an optional "-" and digits.
std::optional<long long> strictFloor(const platform::Json& entry) {
    // A missing floor counts as 0, whereas one that is present but malformed is refused.
    if (!entry.contains("floor")) return 0;
    const auto& f = entry["floor"];
    if (f.is_number_integer()) return integerValue(f);
    if (f.is_number_float()) {
        const double d = f.get<double>();
        if (std::isfinite(d) && d == std::floor(d) && std::fabs(d) < 1e9) return (long long)d;
        return std::nullopt;
    }
    if (!f.is_string()) return std::nullopt;
    const std::string& s = f.get_ref<const std::string&>();
    size_t i = s.size() > 0 && s[0] == '-' ? 1 : 0;
    // Refuses "" and a lone "-". The limit of 10 characters, sign included, keeps the number far
    // from the clamping in integerValue.
    if (i == s.size() || s.size() > 10) return std::nullopt;
    for (size_t k = i; k < s.size(); ++k)
        if (s[k] < '0' || s[k] > '9') return std::nullopt;
    return integerValue(f);
}

}  // namespace

// Builds pairs of a source file name and the name composed for it. The two map files come first,
// then one picture per list entry that has "filenm". Any refusal discards the whole result and
// puts the reason in refusal, which may be null.
std::optional<std::vector<DownloadRecord>> downloadRecords(const platform::Json& version, const platform::Json& list,
                                                           std::string* refusal) {
    auto fail = [refusal](const char* why) -> std::optional<std::vector<DownloadRecord>> {
        if (refusal) *refusal = why;
        return std::nullopt;
    };
    auto v = formatValue(version);
    if (!v || !isPlainName(*v)) return fail("version is not a plain name");
    std::vector<DownloadRecord> records{{"map_" + *v + ".lbs", "map_" + *v + ".lbs"},
                                        {"map_" + *v + ".json", "map_" + *v + ".json"}};
    if (!list.is_array()) return records;
    for (const auto& entry : list) {
        if (!entry.is_object() || !entry.contains("filenm")) continue;
        auto origin = formatValue(entry["filenm"]);
        if (!origin || !isPlainName(*origin)) return fail("file name is not a plain name");
        auto type = entry.contains("type") ? formatValue(entry["type"]) : std::optional<std::string>("(null)");
        if (!type || !isPlainName(*type)) return fail("type is not a plain name");
        auto floor = strictFloor(entry);
        if (!floor) return fail("floor is not a whole number");
        // Type 2 on floor 3 gives "m2000002.png", a form that isResourceFileName recognises.
        records.push_back({*origin, "m" + *type + "000" + floorCode(*floor) + ".png"});
    }
    return records;
}

VersionAnswer readVersionAnswer(const platform::Json& answer) {
    VersionAnswer out;
    if (!answer.is_object()) return out;
    if (answer.contains("result")) {
        // Null, 0 and "0" let the reading go on; 1 or "1" stops it before the other fields are
        // read.
        const auto& r = answer["result"];
        // A value the platform could not read as a number ends the handling too.
        if ((!r.is_primitive() && !r.is_null()) || integerValue(r) != 0) {
            out.stop = true;
            return out;
        }
    }
    if (answer.contains("uuid_list") && answer["uuid_list"].is_array()) {
        for (const auto& item : answer["uuid_list"])
            if (item.is_object() && item.contains("uuid") && item["uuid"].is_string()) out.uuids.push_back(item["uuid"]);
    }
    if (answer.contains("list") && answer["list"].is_array()) out.list = answer["list"];
    // Both links must be present; otherwise the uuids and the list are still returned, but no
    // records are built.
    out.announcesNewVersion = answer.contains("link") && answer.contains("jsonlink");
    if (!out.announcesNewVersion) return out;
    // A missing version becomes null, which downloadRecords refuses, so newVersion and records
    // stay unset and refusal says why.
    const platform::Json version = answer.contains("current_version") ? answer["current_version"] : platform::Json();
    if (auto records = downloadRecords(version, out.list, &out.refusal)) {
        out.newVersion = version;
        out.records = std::move(*records);
    }
    return out;
}

// Copies each spot and sets its "name", replacing one already there. Entries that are not objects
// are dropped, so the result can be shorter than "spot_data"; without that array there is no
// result.
std::optional<platform::Json> spotRecords(const platform::Json& document) {
    if (!document.is_object() || !document.contains("spot_data") || !document["spot_data"].is_array()) return std::nullopt;
    platform::Json records = platform::Json::array();
    for (const auto& entry : document["spot_data"]) {
        if (!entry.is_object()) continue;
        platform::Json record = entry;
        const std::string id = entry.contains("id") ? formatValue(entry["id"]).value_or("(null)") : "(null)";
        const long long minor = entry.contains("minor") ? integerValue(entry["minor"]) : 0;
        char number[32];
        // Pads to at least five digits: id "A" with minor 7 gives "A00007".
        std::snprintf(number, sizeof number, "%05d", int(minor));
        record["name"] = id + number;
        records.push_back(std::move(record));
    }
    return records;
}

bool isResourceFileName(const std::string& name) {
    auto endsWith = [&](const std::string& tail) {
        return name.size() >= tail.size() && name.compare(name.size() - tail.size(), tail.size(), tail) == 0;
    };
    if (name.rfind("map_", 0) == 0 && (endsWith(".lbs") || endsWith(".json"))) return true;
    // The length test demands at least one digit between "m" and ".png": "m1.png" passes, "m.png"
    // does not.
    if (name.size() > 5 && name[0] == 'm' && endsWith(".png")) {
        for (size_t i = 1; i + 4 < name.size(); ++i)
            if (name[i] < '0' || name[i] > '9') return false;
        return true;
    }
    return false;
}

// Escapes the characters that would split or alter a query even if the general encoding leaves
// them: "a&b=c" becomes "a%26b%3Dc". A bare "+" is often decoded as a space.
std::string encodeQueryValue(const std::string& text) {
    std::string out;
    for (char c : platform::percentEncode(text, platform::CharSet::UrlQueryAllowed)) {
        if (c == '&') {
            out += "%26";
        } else if (c == '=') {
            out += "%3D";
        } else if (c == '+') {
            out += "%2B";
        } else {
            out += c;
        }
    }
    return out;
}

// A slash must not start a new segment, so "a/b" becomes "a%2Fb".
std::string encodePathSegment(const std::string& text) {
    std::string out;
    for (char c : platform::percentEncode(text, platform::CharSet::UrlPathAllowed)) {
        if (c == '/') {
            out += "%2F";
        } else {
            out += c;
        }
    }
    return out;
}

}  // namespace wayvell
