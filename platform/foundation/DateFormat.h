#pragma once
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "platform/PlatformExport.h"

namespace platform {

// Calendar fields of an instant in a time zone (Gregorian calendar).
struct DateComponents {
    int year = 1970, month = 1, day = 1, hour = 0, minute = 0, second = 0;
    double fraction = 0;     // sub-second part, [0, 1)
    int utcOffsetSeconds = 0;  // of the zone at that instant
    int weekday = 5;         // 1 Sunday ... 7 Saturday
};

// A time zone: "UTC"/"GMT", a fixed offset ("+09:00", "GMT+9", "UTC-0330"), or an IANA
// name read from the system zone database ("Asia/Seoul").
class PLATFORM_EXPORT TimeZone {
public:
    static std::optional<TimeZone> named(std::string_view name);
    static TimeZone utc();
    // The process default: what setDefault chose, else $TZ, else the system's local zone,
    // else UTC.
    static TimeZone defaultZone();
    static void setDefault(std::optional<TimeZone> zone);  // none: back to $TZ / system

    const std::string& name() const;
    int offsetSecondsAt(double wallSeconds) const;

    struct Rules;

private:
    explicit TimeZone(std::shared_ptr<const Rules> rules) : rules_(std::move(rules)) {}
    std::shared_ptr<const Rules> rules_;
};

PLATFORM_EXPORT DateComponents dateComponents(double wallSeconds, const TimeZone& zone);
// The instant of local calendar fields (fraction and weekday ignored); fields out of range
// roll over (month 13 -> January of the next year). A local time that a clock change
// repeats gives its first occurrence; one that a change skips is read with the offset from
// before the change (02:30 in a spring-forward gap becomes 03:30).
PLATFORM_EXPORT double dateFromComponents(const DateComponents& components, const TimeZone& zone);
// Adds calendar years, keeping the local time; Feb 29 becomes Feb 28 when needed.
PLATFORM_EXPORT double addingYears(double wallSeconds, int years, const TimeZone& zone);

// Formats and parses fixed patterns in the Unicode style used by the platform:
//   yyyy yy MM M dd d HH H hh h mm m ss s SSS a EEE Z ZZZZZ  and 'quoted text' ('' = ').
// Letters outside the list are kept as they are; other characters are literals.
// "Z" writes "+0900", "ZZZZZ" writes "+09:00" or "Z". Parsing is strict: all fields
// present, widths of fixed-width fields exact, nothing left over; "Z" accepts "+0900",
// "+09:00" or "Z" (and then overrides the formatter's zone).
class PLATFORM_EXPORT DateFormatter {
public:
    explicit DateFormatter(std::string pattern, std::optional<TimeZone> zone = std::nullopt);

    std::string format(double wallSeconds) const;
    std::optional<double> parse(std::string_view text) const;

    const std::string& pattern() const { return pattern_; }
    const TimeZone& timeZone() const { return zone_; }

private:
    std::string pattern_;
    TimeZone zone_;
};

// Shortest text that reads back as the same double, always with a fraction or exponent:
// 5 -> "5.0", 0.1 -> "0.1", 1e21 -> "1e+21", NaN -> "nan", infinity -> "inf"/"-inf".
PLATFORM_EXPORT std::string formatDouble(double value);

}  // namespace platform
