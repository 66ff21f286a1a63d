/*
 * Converts stored time values to Time and formats Time as RFC 3339 text. A strict cursor parses
 * text into calendar fields, which become seconds since 1970 through the day count and are then
 * shifted by the UTC offset; integer columns are read as seconds, or as milliseconds past a
 * threshold. Formatting runs the path backwards: it adds the offset back, splits days from seconds
 * of day with floor division, and turns the day count into a date, printing by hand for ordinary
 * fields and through snprintf otherwise.
 */
#include "database/time.h"

#include <cstdio>
#include <optional>

namespace tellovarix::database {
namespace {

// Days since 1970-01-01 of a proleptic Gregorian date (H. Hinnant's algorithm).
std::int64_t daysFromCivil(std::int64_t y, unsigned m, unsigned d) {
  // Years are counted from March so the leap day comes last; a January or February date therefore
  // belongs to the previous year here.
  y -= m <= 2;
  // 146097 is the number of days in 400 Gregorian years (400 × 365 + 97 leap days). era rounds
  // toward minus infinity for negative years, so yoe stays in 0..399.
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const auto yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

struct Civil {
  std::int64_t year;
  unsigned month, day;
};

Civil civilFromDays(std::int64_t z) {
  z += 719468;
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const auto doe = static_cast<unsigned>(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  const unsigned d = doy - (153 * mp + 2) / 5 + 1;
  const unsigned m = mp < 10 ? mp + 3 : mp - 9;
  // Months are numbered from March, which pushes January and February into the next calendar year;
  // that is the reason for adding (m <= 2).
  return {static_cast<std::int64_t>(yoe) + era * 400 + (m <= 2), m, d};
}

bool isLeap(std::int64_t y) { return y % 4 == 0 && (y % 100 != 0 || y % 400 == 0); }

unsigned daysIn(unsigned month, std::int64_t year) {
  static constexpr unsigned kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // Year 0 counts as a leap year, since 0 % 400 == 0. month must be 1..12, which parse checks
  // before it calls this.
  return month == 2 && isLeap(year) ? 29 : kDays[month - 1];
}

std::int64_t floorDiv(std::int64_t a, std::int64_t b) {
  std::int64_t q = a / b;
  // Rounds toward minus infinity where / truncates toward zero: floorDiv(-7, 2) gives -4, not -3.
  if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
  return q;
}

// A cursor over the text being parsed; every reader fails rather than guess.
class Cursor {
 public:
  explicit Cursor(std::string_view s) : s_(s) {}
  bool done() const { return i_ == s_.size(); }
  bool peek(char c) const { return i_ < s_.size() && s_[i_] == c; }
  bool take(char c) {
    if (!peek(c)) return false;
    ++i_;
    return true;
  }
  std::optional<char> takeAny() { return done() ? std::nullopt : std::optional<char>(s_[i_++]); }
  bool digitNext() const { return i_ < s_.size() && s_[i_] >= '0' && s_[i_] <= '9'; }
  // Exactly n digits.
  std::optional<int> fixed(int n) {
    // Callers ask for at most 4 digits, so v stays at or below 9999.
    int v = 0;
    for (int k = 0; k < n; ++k) {
      if (!digitNext()) return std::nullopt;
      v = v * 10 + (s_[i_++] - '0');
    }
    return v;
  }
  // One or two digits (the hour field accepts "9" as well as "09").
  std::optional<int> oneOrTwo() {
    if (!digitNext()) return std::nullopt;
    int v = s_[i_++] - '0';
    if (digitNext()) v = v * 10 + (s_[i_++] - '0');
    return v;
  }
  // Digits of a fraction of a second; digits past the ninth are read and ignored.
  std::int32_t fraction() {
    std::int32_t nanos = 0;
    int count = 0;
    while (digitNext()) {
      if (count < 9) {
        nanos = nanos * 10 + (s_[i_] - '0');
        ++count;
      }
      ++i_;
    }
    // Pads the digits out to nanoseconds: ".5" reads 5 with count 1, and that is scaled by 10
    // eight more times to 500000000.
    for (; count < 9; ++count) nanos *= 10;
    return nanos;
  }

 private:
  std::string_view s_;
  std::size_t i_ = 0;
};

std::optional<Time> parse(std::string_view text) {
  Cursor c(text);
  auto year = c.fixed(4);
  if (!year || !c.take('-')) return std::nullopt;
  auto month = c.fixed(2);
  if (!month || !c.take('-')) return std::nullopt;
  auto day = c.fixed(2);
  // The day is checked against its month and year, so a 31st in a 30-day month, or a 29th of
  // February outside a leap year, fails.
  if (!day || *month < 1 || *month > 12 || *day < 1 ||
      static_cast<unsigned>(*day) > daysIn(static_cast<unsigned>(*month), *year)) {
    return std::nullopt;
  }
  int hour = 0, minute = 0, second = 0;
  std::int32_t nanos = 0, offset = 0;
  // Text that ends after the date is midnight UTC; text that ends after HH:MM leaves the seconds
  // at zero.
  if (!c.done()) {
    if (!c.take(' ') && !c.take('T')) return std::nullopt;
    auto h = c.oneOrTwo();
    if (!h || !c.take(':')) return std::nullopt;
    auto mi = c.fixed(2);
    if (!mi || *h > 23 || *mi > 59) return std::nullopt;
    hour = *h;
    minute = *mi;
    if (!c.done()) {  // seconds are required by every longer form
      if (!c.take(':')) return std::nullopt;
      auto s = c.fixed(2);
      if (!s || *s > 59) return std::nullopt;
      second = *s;
      if (c.peek('.')) {
        c.take('.');
        if (!c.digitNext()) return std::nullopt;
        nanos = c.fraction();
      }
      if (!c.done()) {
        // TimeFromText has already removed a trailing Z, so only +HH:MM or -HH:MM may follow here;
        // any other character, or any text after the minutes, fails.
        auto sign = c.takeAny();
        if (sign != '+' && sign != '-') return std::nullopt;
        auto oh = c.fixed(2);
        if (!oh || !c.take(':')) return std::nullopt;
        auto om = c.fixed(2);
        // Offsets of 24 hours or 60 minutes occur in the wild and are accepted.
        if (!om || *oh > 24 || *om > 60 || !c.done()) return std::nullopt;
        offset = (*oh * 3600 + *om * 60) * (sign == '-' ? -1 : 1);
      }
    }
  }
  const std::int64_t local =
      daysFromCivil(*year, static_cast<unsigned>(*month), static_cast<unsigned>(*day)) * 86400 +
      hour * 3600 + minute * 60 + second;
  // The clock fields are local to the offset, so subtracting the offset gives UTC: 12:00 at +02:00
  // is stored as 10:00 UTC, with offset 7200 kept for formatting.
  return MakeTime(local - offset, nanos, offset);
}

}  // namespace

Time MakeTime(std::int64_t unix_seconds, std::int32_t nanos, std::int32_t offset_seconds) {
  Time t;
  t.unix_seconds = unix_seconds;
  t.nanos = nanos;
  t.offset_seconds = offset_seconds;
  // The zero flag is set only for that exact instant with no fraction and no offset; FormatRFC3339
  // prints such a time as year 1.
  t.zero = unix_seconds == kZeroTimeUnix && nanos == 0 && offset_seconds == 0;
  return t;
}

Time TimeFromText(std::string_view text) {
  // Only one trailing Z is dropped; any text that parse refuses yields a default Time.
  if (!text.empty() && text.back() == 'Z') text.remove_suffix(1);
  return parse(text).value_or(Time{});
}

Time TimeFromUnix(std::int64_t seconds) { return MakeTime(seconds, 0, 0); }

Time TimeFromColumnInteger(std::int64_t value) {
  constexpr std::int64_t kMillisAbove = 1'000'000'000'000;
  // Magnitudes above 10^12 are read as milliseconds. For example, -1000000000500 gives seconds
  // -1000000001 by floor division and a remainder of -500, which is lifted to 500, so nanos is
  // 500000000.
  if (value > kMillisAbove || value < -kMillisAbove) {
    const std::int64_t seconds = floorDiv(value, 1000);
    // The remainder from the value itself: seconds * 1000 overflows near the int64 limits.
    std::int64_t millis = value % 1000;
    if (millis < 0) millis += 1000;
    return MakeTime(seconds, static_cast<std::int32_t>(millis * 1'000'000), 0);
  }
  return TimeFromUnix(value);
}

namespace {

// Appends v as exactly `width` decimal digits. REQUIRES: 0 <= v < 10^width.
char* digits(char* p, unsigned v, int width) {
  for (int i = width - 1; i >= 0; --i) {
    p[i] = static_cast<char>('0' + v % 10);
    v /= 10;
  }
  return p + width;
}

// The formatting done with printf, for fields outside the everyday ranges (years
// before 0 or after 9999, offsets of 100 hours or more, fractions out of range).
std::size_t formatRFC3339Slow(const Time& t, std::int64_t year, unsigned month, unsigned day,
                              std::int64_t secs, char* buf) {
  constexpr std::size_t kRoom = kRFC3339Max;
  // Years are printed with %04lld, so a negative year keeps its minus sign. Trailing fraction
  // zeros are stripped here just as on the fast path.
  std::size_t n = static_cast<std::size_t>(
      std::snprintf(buf, kRoom, "%04lld-%02u-%02uT%02lld:%02lld:%02lld",
                    static_cast<long long>(year), month, day, static_cast<long long>(secs / 3600),
                    static_cast<long long>(secs / 60 % 60), static_cast<long long>(secs % 60)));
  if (t.nanos != 0) {
    n += static_cast<std::size_t>(std::snprintf(buf + n, kRoom - n, ".%09d", t.nanos));
    while (buf[n - 1] == '0') --n;
  }
  if (t.offset_seconds == 0) {
    buf[n++] = 'Z';
  } else {
    const int off = t.offset_seconds < 0 ? -t.offset_seconds : t.offset_seconds;
    n += static_cast<std::size_t>(std::snprintf(buf + n, kRoom - n, "%c%02d:%02d",
                                                t.offset_seconds < 0 ? '-' : '+', off / 3600,
                                                off / 60 % 60));
  }
  return n;
}

}  // namespace

std::size_t FormatRFC3339(const Time& t, char* buf) {
  static constexpr std::string_view kZero = "0001-01-01T00:00:00Z";
  // Zero times skip the arithmetic and always print as year 1 at midnight UTC.
  if (t.zero) return kZero.copy(buf, kZero.size());
  const std::int64_t local = t.unix_seconds + t.offset_seconds;
  // Floor division keeps secs in 0..86399 for instants before 1970: a local value of -1 is day -1
  // at 23:59:59.
  const std::int64_t days = floorDiv(local, 86400);
  const std::int64_t secs = local - days * 86400;
  const Civil date = civilFromDays(days);
  const int off = t.offset_seconds < 0 ? -t.offset_seconds : t.offset_seconds;
  // digits() needs every field to fit its width, so years outside 0..9999, out-of-range nanos, and
  // offsets of 100 hours or more take the snprintf path instead.
  if (date.year < 0 || date.year > 9999 || t.nanos < 0 || t.nanos > 999'999'999 ||
      off / 3600 > 99) {
    return formatRFC3339Slow(t, date.year, date.month, date.day, secs, buf);
  }
  // Every time in a list answer passes here: plain digit code, no printf.
  char* p = digits(buf, static_cast<unsigned>(date.year), 4);
  *p++ = '-';
  p = digits(p, date.month, 2);
  *p++ = '-';
  p = digits(p, date.day, 2);
  *p++ = 'T';
  p = digits(p, static_cast<unsigned>(secs / 3600), 2);
  *p++ = ':';
  p = digits(p, static_cast<unsigned>(secs / 60 % 60), 2);
  *p++ = ':';
  p = digits(p, static_cast<unsigned>(secs % 60), 2);
  if (t.nanos != 0) {
    *p++ = '.';
    auto frac = static_cast<unsigned>(t.nanos);
    int width = 9;
    // For example, nanos 120000000 shrinks to 12 with width 2 and prints as ".12".
    while (frac % 10 == 0) {  // trailing zeros dropped; frac is not 0 here
      frac /= 10;
      --width;
    }
    p = digits(p, frac, width);
  }
  if (t.offset_seconds == 0) {
    *p++ = 'Z';
  } else {
    *p++ = t.offset_seconds < 0 ? '-' : '+';
    p = digits(p, static_cast<unsigned>(off / 3600), 2);
    *p++ = ':';
    p = digits(p, static_cast<unsigned>(off / 60 % 60), 2);
  }
  return static_cast<std::size_t>(p - buf);
}

// Both wrappers format into a stack buffer of kRFC3339Max bytes and copy out only the length that
// was written.
void AppendRFC3339(std::string& out, const Time& t) {
  char buf[kRFC3339Max];
  out.append(buf, FormatRFC3339(t, buf));
}

std::string FormatRFC3339(const Time& t) {
  char buf[kRFC3339Max];
  return std::string(buf, FormatRFC3339(t, buf));
}

}  // namespace tellovarix::database
