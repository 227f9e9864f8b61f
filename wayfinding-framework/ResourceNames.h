#pragma once
#include <optional>
#include <string>
#include <vector>

#include "platform/foundation/Json.h"

namespace wayvell {

// Server values that become local file names and URL parts. A plain name is letters
// (UTF-8 beyond ASCII included), digits, ".", "_" and "-", not empty or ".", without "..": it stays
// inside the Documents folder and inside one URL path segment.
bool isPlainName(const std::string& text);

// The platform's "%@" of a value: text as it is, numbers in decimal; none for anything else.
std::optional<std::string> formatValue(const platform::Json& value);
// The platform's integer value of a number or a text (leading blanks, sign and digits); 0
// for anything else.
long long integerValue(const platform::Json& value);
// The integer under a key of a dictionary; 0 when it is missing or the value is no dictionary.
int intOf(const platform::Json& dict, const char* key);

// The floor part of a floor image name: "%03d" of floor - 1 above ground, of 100 - floor
// below, "000" for 0.
std::string floorCode(long long floor);

struct DownloadRecord {
    std::string originFilenm;
    std::string targetFilenm;
    bool operator==(const DownloadRecord&) const = default;
};

// What a version answer announces, checked. `newVersion` is set only when the answer
// carries "link" and "jsonlink" and every value that names a file is a plain name; the
// records are then the site file, the spot list and the floor images in "list" order
// (entries without "filenm" skipped).
struct VersionAnswer {
    bool stop = false;  // "result" other than 0
    std::vector<std::string> uuids;
    platform::Json list = platform::Json::array();
    bool announcesNewVersion = false;  // both links present
    std::optional<platform::Json> newVersion;
    std::vector<DownloadRecord> records;
    std::string refusal;  // why an announced version was not taken
};
VersionAnswer readVersionAnswer(const platform::Json& answer);

// The download list of a version and a "list" array, or none when a value is not a plain
// name (the reason in `refusal`).
std::optional<std::vector<DownloadRecord>> downloadRecords(const platform::Json& version, const platform::Json& list,
                                                           std::string* refusal = nullptr);

// Spot records of a spot list document: each object entry of "spot_data" with "name" set to
// "%@%05d" of its "id" and the integer value of its "minor". None when the document has no
// "spot_data" array.
std::optional<platform::Json> spotRecords(const platform::Json& document);

// Whether a Documents entry is a resource file of the framework ("map_*.lbs", "map_*.json",
// "m<digits>.png").
bool isResourceFileName(const std::string& name);

// The query value form of a version: the query set less "&", "=" and "+".
std::string encodeQueryValue(const std::string& text);
// One URL path segment.
std::string encodePathSegment(const std::string& text);

}  // namespace wayvell
