/*
 * Checks that LocalTimestamp writes a time_t in the process's local zone, with Z for UTC and a
 * signed hh:mm offset otherwise. Each case switches TZ through a guard that restores the previous
 * value, or removes TZ if there was none.
 */
#include "api/timestamp.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <string>

namespace tellovarix::api {
namespace {

// Sets TZ for one test and restores it afterwards.
class ZoneGuard {
 public:
  explicit ZoneGuard(const char* tz) {
    if (const char* old = std::getenv("TZ")) saved_ = old;
    setenv("TZ", tz, 1);
    // tzset makes the C library read TZ again; without it, later conversions may still use the old
    // zone.
    tzset();
  }
  ~ZoneGuard() {
    if (saved_)
      setenv("TZ", saved_->c_str(), 1);
    else
      unsetenv("TZ");
    tzset();
  }

 private:
  std::optional<std::string> saved_;
};

TEST(LocalTimestamp, WritesTheZoneOffsetOrZ) {
  const std::time_t t = 1715594400;  // 2024-05-13T10:00:00Z
  struct Case {
    const char* tz;
    const char* want;
  };
  // POSIX TZ offsets carry the opposite sign to the written one: EET-2 is two hours ahead of UTC
  // and XST+5 five hours behind. The angle-bracket form names a zone with a half-hour offset.
  const Case cases[] = {
      {"UTC0", "2024-05-13T10:00:00Z"},
      {"EET-2", "2024-05-13T12:00:00+02:00"},
      {"XST+5", "2024-05-13T05:00:00-05:00"},
      {"<+0530>-5:30", "2024-05-13T15:30:00+05:30"},
      {"<-0930>9:30", "2024-05-13T00:30:00-09:30"},
  };
  for (const auto& c : cases) {
    ZoneGuard zone(c.tz);
    EXPECT_EQ(LocalTimestamp(t), c.want) << c.tz;
  }
}

TEST(LocalTimestamp, CrossesTheDateLineInLocalTime) {
  ZoneGuard zone("XST+5");
  // The expected text puts UTC past midnight into the new year, while five hours behind it the
  // date is still December 31.
  EXPECT_EQ(LocalTimestamp(1704067199 + 3600 * 3), "2023-12-31T21:59:59-05:00");
}

}  // namespace
}  // namespace tellovarix::api
