// libFuzzer target for the store's time reader and the RFC 3339 writer. Input: DATETIME
// text as a column may hold it; its first eight bytes also make an integer column value.
// Properties checked on arbitrary bytes:
//  - nothing crashes, overflows or hits undefined behaviour (sanitizers);
//  - a time that reads is in range (fraction below a second, offset within 24:60);
//  - the three writers give the same text, and that text reads back to the same time.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "database/time.h"

namespace {

using namespace tellovarix::database;

void check(bool ok) {
  if (!ok) std::abort();
}

void roundTrip(const Time& t) {
  check(t.nanos >= 0 && t.nanos < 1'000'000'000);
  // Offsets are read up to 24 hours and 60 minutes, as some writers put them.
  constexpr std::int32_t kMaxOffset = 24 * 3600 + 60 * 60;
  check(t.offset_seconds >= -kMaxOffset && t.offset_seconds <= kMaxOffset);
  const std::string text = FormatRFC3339(t);
  std::string appended = "x";
  AppendRFC3339(appended, t);
  char buf[kRFC3339Max];
  const std::size_t n = FormatRFC3339(t, buf);
  check(n <= kRFC3339Max && std::string_view(buf, n) == text && appended == "x" + text);
  if (t.IsZero()) {
    check(text == "0001-01-01T00:00:00Z");
    return;
  }
  // An offset read as "24:60" is written as "25:00", which no reader takes back;
  // every smaller offset must survive the round trip.
  if (t.offset_seconds <= -25 * 3600 || t.offset_seconds >= 25 * 3600) return;
  const Time back = TimeFromText(text);
  check(back == t);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  roundTrip(TimeFromText(text));
  if (size >= 8) {
    std::int64_t v;
    std::memcpy(&v, data, sizeof v);
    const Time t = TimeFromColumnInteger(v);
    // Instants outside years 1..9999 have no four-digit text to read back; they must
    // still format without fault.
    if (t.unix_seconds >= kZeroTimeUnix && t.unix_seconds < 253402300800) {
      roundTrip(t);
    } else {
      (void)FormatRFC3339(t);
    }
  }
  return 0;
}
