// Points in time as the store reads them from DATETIME columns and as records
// write them to JSON. A time keeps the UTC offset it was read with, so a value
// stored as "2024-05-01 10:00:00+02:00" is written back with "+02:00".
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace tellovarix::database {

struct Time {
  std::int64_t unix_seconds = 0;    // the instant, seconds since 1970-01-01T00:00:00Z
  std::int32_t nanos = 0;           // 0..999'999'999 past unix_seconds
  std::int32_t offset_seconds = 0;  // east of UTC; 0 is UTC and written "Z"
  bool zero = true;                 // the zero time, 0001-01-01T00:00:00Z

  bool IsZero() const { return zero; }
  friend bool operator==(const Time&, const Time&) = default;
};

// Seconds from 1970 to 0001-01-01T00:00:00Z, the instant of the zero time.
inline constexpr std::int64_t kZeroTimeUnix = -62135596800;

// Reads DATETIME text: one trailing 'Z' is dropped, then the first matching form of
//   YYYY-MM-DD[ T]HH:MM:SS[.fraction]±HH:MM
//   YYYY-MM-DD[ T]HH:MM:SS[.fraction]
//   YYYY-MM-DD[ T]HH:MM
//   YYYY-MM-DD
// is used (no offset means UTC; at most nine fraction digits count). Text in none
// of the forms, or with a field out of range, reads as the zero time.
Time TimeFromText(std::string_view text);

// A Unix time in whole seconds, in UTC.
Time TimeFromUnix(std::int64_t seconds);

// An integer found in a DATETIME column: Unix seconds, or milliseconds when its
// magnitude is above 10^12 (no plausible seconds value is that large), in UTC.
Time TimeFromColumnInteger(std::int64_t value);

// The time at `nanos` past `unix_seconds`, shown at `offset_seconds` east of UTC.
Time MakeTime(std::int64_t unix_seconds, std::int32_t nanos, std::int32_t offset_seconds);

// RFC 3339 text: "2024-05-01T10:00:00Z", "2024-05-01T10:00:00.25+02:00"; the
// fraction appears only when non-zero, without trailing zeros. The zero time is
// "0001-01-01T00:00:00Z".
std::string FormatRFC3339(const Time& t);
// The same text appended to `out`, or written to `buf` (its length returned),
// without a string of its own. REQUIRES: buf holds kRFC3339Max bytes.
inline constexpr std::size_t kRFC3339Max = 80;
void AppendRFC3339(std::string& out, const Time& t);
std::size_t FormatRFC3339(const Time& t, char* buf);

}  // namespace tellovarix::database
