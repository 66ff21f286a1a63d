/*
 * Checks the store's time conversions: TimeFromText reads stored text into an instant with
 * nanoseconds and an offset, TimeFromColumnInteger reads integer columns as seconds or
 * milliseconds, and FormatRFC3339 and AppendRFC3339 write a time back as text. Text that matches
 * no accepted form reads as the zero time, which formats as year one, the same as a default Time.
 * Each test is a table of inputs with the expected unix seconds, nanoseconds or text, and every
 * row is labelled with SCOPED_TRACE so a failure names its input.
 */
#include "database/time.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>

namespace tellovarix::database {
namespace {

// One accepted text form: the expected RFC 3339 rewrite and the UTC instant it stands for.
struct TextCase {
  const char* text;
  const char* rfc3339;        // how the time read is written back
  std::int64_t unix_seconds;  // the instant read (ignored for the zero time)
};

TEST(TimeFromText, ReadsTheStoredFormsAndWritesRFC3339) {
  // An offset moves the instant but not the clock shown: "+02:00" gives 1714558830 − 7200 =
  // 1714551630, and "-05:30" adds 19800 for 1714578630. Fractions longer than nine digits are cut
  // to nine, and trailing zeros are dropped (".500" is written ".5"). "+00:00" and "-00:00" are
  // both written as Z. Missing minutes, seconds or the whole time read as zero, and a one-digit
  // hour ("9:05:00") is accepted.
  const TextCase cases[] = {
      {"2024-05-01 10:20:30", "2024-05-01T10:20:30Z", 1714558830},
      {"2024-05-01T10:20:30", "2024-05-01T10:20:30Z", 1714558830},
      {"2024-05-01 10:20:30Z", "2024-05-01T10:20:30Z", 1714558830},
      {"2024-05-01 10:20:30.123456789", "2024-05-01T10:20:30.123456789Z", 1714558830},
      {"2024-05-01 10:20:30.500", "2024-05-01T10:20:30.5Z", 1714558830},
      {"2024-05-01T10:20:30.1234567891234Z", "2024-05-01T10:20:30.123456789Z", 1714558830},
      {"2024-05-01 10:20:30+02:00", "2024-05-01T10:20:30+02:00", 1714551630},
      {"2024-05-01T10:20:30.25-05:30", "2024-05-01T10:20:30.25-05:30", 1714578630},
      {"2024-05-01 10:20:30+00:00", "2024-05-01T10:20:30Z", 1714558830},
      {"2024-05-01 10:20:30-00:00", "2024-05-01T10:20:30Z", 1714558830},
      {"2024-05-01 10:20", "2024-05-01T10:20:00Z", 1714558800},
      {"2024-05-01T10:20Z", "2024-05-01T10:20:00Z", 1714558800},
      {"2024-05-01", "2024-05-01T00:00:00Z", 1714521600},
      {"2024-05-01 9:05:00", "2024-05-01T09:05:00Z", 1714554300},
      {"2024-02-29 23:59:59", "2024-02-29T23:59:59Z", 1709251199},
      {"1969-12-31 23:59:59", "1969-12-31T23:59:59Z", -1},
      {"1900-03-01", "1900-03-01T00:00:00Z", -2203891200},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const Time t = TimeFromText(c.text);
    EXPECT_FALSE(t.IsZero());
    // unix_seconds is the UTC instant, so it differs between forms that show the same clock time
    // at different offsets.
    EXPECT_EQ(t.unix_seconds, c.unix_seconds);
    EXPECT_EQ(FormatRFC3339(t), c.rfc3339);
  }
}

struct InstantCase {
  std::int64_t unix_seconds;
  std::int32_t nanos, offset_seconds;
  const char* rfc3339;
};

// Years outside 0000..9999, tiny fractions and offsets of 100 hours take other
// formatting paths than everyday times; all must read the same way.
TEST(FormatRFC3339, WritesEveryFieldRangeAndAppendsInPlace) {
  // 360000 s is a 100-hour offset, so the epoch shows 4 days 4 hours later, written "+100:00".
  // 253402300800 is one second past 9999-12-31 and needs a five-digit year, and the year before
  // 0000 is written "-001".
  const InstantCase cases[] = {
      {0, 1, 0, "1970-01-01T00:00:00.000000001Z"},
      {0, 999'999'999, 0, "1970-01-01T00:00:00.999999999Z"},
      {0, 0, -(5 * 3600 + 30 * 60), "1969-12-31T18:30:00-05:30"},
      {0, 0, 360000, "1970-01-05T04:00:00+100:00"},
      {253402300799, 0, 0, "9999-12-31T23:59:59Z"},
      {253402300800, 0, 0, "10000-01-01T00:00:00Z"},
      {-62167219200, 0, 0, "0000-01-01T00:00:00Z"},
      {-62198755200, 0, 0, "-001-01-01T00:00:00Z"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.rfc3339);
    const Time t = MakeTime(c.unix_seconds, c.nanos, c.offset_seconds);
    EXPECT_EQ(FormatRFC3339(t), c.rfc3339);
    // AppendRFC3339 must keep the text already in the string and add after it.
    std::string out = "at ";
    AppendRFC3339(out, t);
    EXPECT_EQ(out, std::string("at ") + c.rfc3339);
  }
}

TEST(TimeFromText, TextInNoFormReadsAsTheZeroTime) {
  // Rejected by these cases: impossible dates, hour 24 and minute or second 60, an offset after a
  // time without seconds, a space before the offset, an offset without its colon or beyond 24
  // hours, a second Z, two-digit years, unpadded month or day, other separators, an hour alone,
  // and trailing text.
  const char* cases[] = {
      "",
      "not a time",
      "2024-02-30",  // no such day
      "2023-02-29",  // not a leap year
      "2024-13-01",
      "2024-05-01 24:00:00",
      "2024-05-01 10:60",
      "2024-05-01 10:20:60",
      "2024-05-01 10:20:30.",    // a point without digits
      "2024-05-01 10:20+02:00",  // an offset needs seconds
      "2024-05-01 10:20:30 +02:00",
      "2024-05-01 10:20:30+0200",
      "2024-05-01 10:20:30+25:00",
      "2024-05-01 10:20:30ZZ",  // only one Z is dropped
      "24-05-01",
      "2024-5-1",
      "2024/05/01",
      "2024-05-01 10",
      "2024-05-01 10:20:30 trailing",
  };
  for (const char* text : cases) {
    SCOPED_TRACE(text);
    const Time t = TimeFromText(text);
    EXPECT_TRUE(t.IsZero());
    EXPECT_EQ(FormatRFC3339(t), "0001-01-01T00:00:00Z");
  }
}

TEST(TimeFromText, TheFirstInstantOfYearOneIsTheZeroTime) {
  EXPECT_TRUE(TimeFromText("0001-01-01 00:00:00").IsZero());
  // The same instant shown at another offset is written with that offset.
  const Time shifted = TimeFromText("0001-01-01 01:00:00+01:00");
  EXPECT_FALSE(shifted.IsZero());
  EXPECT_EQ(FormatRFC3339(shifted), "0001-01-01T01:00:00+01:00");
}

TEST(TimeFromColumnInteger, ReadsSecondsOrMillisecondsAboveTenToTheTwelfth) {
  struct Case {
    std::int64_t value;
    std::int64_t unix_seconds;
    std::int32_t nanos;
    const char* rfc3339;
  };
  // Values above 10^12 are read as milliseconds: 1714558830123 gives 1714558830 s and 123 ms.
  // Exactly 10^12 is still seconds, which lands in year 33658. Negative milliseconds round down:
  // -1714558830123 gives -1714558831 s plus 877 ms.
  const Case cases[] = {
      {1714558830, 1714558830, 0, "2024-05-01T10:20:30Z"},
      {0, 0, 0, "1970-01-01T00:00:00Z"},
      {1714558830123, 1714558830, 123000000, "2024-05-01T10:20:30.123Z"},
      {1000000000000, 1000000000000, 0, "33658-09-27T01:46:40Z"},  // not above: seconds
      {1000000000001, 1000000000, 1000000, "2001-09-09T01:46:40.001Z"},
      {-1714558830123, -1714558831, 877000000, "1915-09-02T13:39:29.877Z"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    const Time t = TimeFromColumnInteger(c.value);
    EXPECT_EQ(t.unix_seconds, c.unix_seconds);
    EXPECT_EQ(t.nanos, c.nanos);
    EXPECT_EQ(t.offset_seconds, 0);
    EXPECT_EQ(FormatRFC3339(t), c.rfc3339);
  }
}

// Found by fuzzing: the lowest column value overflowed while splitting off its milliseconds.
TEST(TimeFromColumnInteger, SplitsTheInt64ExtremesWithoutOverflow) {
  const Time lowest = TimeFromColumnInteger(std::numeric_limits<std::int64_t>::min());
  // -9223372036854775808 ms rounds down to -9223372036854776 s, and the 192 ms left over makes it
  // back up: -9223372036854776000 + 192.
  EXPECT_EQ(lowest.unix_seconds, -9223372036854776);
  EXPECT_EQ(lowest.nanos, 192000000);
  const Time highest = TimeFromColumnInteger(std::numeric_limits<std::int64_t>::max());
  EXPECT_EQ(highest.unix_seconds, 9223372036854775);
  EXPECT_EQ(highest.nanos, 807000000);
  // Far outside four-digit years, the text still has every field.
  for (const Time& t : {lowest, highest}) {
    const std::string text = FormatRFC3339(t);
    SCOPED_TRACE(text);
    EXPECT_TRUE(text.ends_with("Z"));
    EXPECT_NE(text.find('T'), std::string::npos);
  }
}

TEST(FormatRFC3339, WritesTheZeroTimeAndDefaultTimeAsYearOne) {
  EXPECT_EQ(FormatRFC3339(Time{}), "0001-01-01T00:00:00Z");
  // TimeFromUnix(kZeroTimeUnix) is expected to give a time that both counts as zero and formats
  // like a default Time{}.
  EXPECT_EQ(FormatRFC3339(TimeFromUnix(kZeroTimeUnix)), "0001-01-01T00:00:00Z");
  EXPECT_TRUE(TimeFromUnix(kZeroTimeUnix).IsZero());
  EXPECT_EQ(FormatRFC3339(TimeFromUnix(1)), "1970-01-01T00:00:01Z");
  // 10 ns is written with nine fraction digits and its trailing zero dropped, giving ".00000001".
  // The -3600 offset shows the clock one hour back, at 09:20:30.
  EXPECT_EQ(FormatRFC3339(MakeTime(1714558830, 10, -3600)), "2024-05-01T09:20:30.00000001-01:00");
}

}  // namespace
}  // namespace tellovarix::database
