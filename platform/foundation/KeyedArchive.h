#pragma once
#include <optional>
#include <string>

#include "platform/PlatformExport.h"
#include "platform/foundation/Base64.h"
#include "platform/foundation/Json.h"

namespace platform {

// An archived object: the name of its record type and its fields as a JSON value, which
// may hold data (Json binary) anywhere inside.
struct ArchivedObject {
    std::string typeName;
    Json value;
};

// The archive format is ours alone: a compact JSON text carrying the type name and the
// value, with data values kept as base64.
class PLATFORM_EXPORT KeyedArchiver {
public:
    static Bytes archivedData(const std::string& typeName, const Json& value);
    // None when the bytes are not an archive.
    static std::optional<ArchivedObject> unarchive(const Bytes& data);
    // None also when the archive holds another type.
    static std::optional<Json> unarchive(const Bytes& data, const std::string& expectedTypeName);
};

namespace json {
// JSON with data values: binary becomes {"$data": "<base64>"} and keys starting with "$"
// are escaped, so plain JSON files can keep data and read it back exactly.
// Dates travel as {"$date": <seconds since 1970>} in the same way.
Json encodeTagged(const Json& value);
Json decodeTagged(const Json& value);
// The same form for a journal or a log, except that data shows only its size,
// {"$data": "<n> bytes"}: the bytes may be secrets, and a value written as null would read
// as no value at all.
PLATFORM_EXPORT Json encodeTaggedShowingSizes(const Json& value);

// A date value: data of a subtype of its own holding the seconds since 1970, so that no
// number, text or data is ever taken for a date.
Json makeDate(double secondsSince1970);
bool isDate(const Json& value);
std::optional<double> dateSeconds(const Json& value);
}  // namespace json

}  // namespace platform
