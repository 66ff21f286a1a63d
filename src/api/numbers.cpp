#include "api/numbers.h"

#include <limits>

namespace tellovarix::api {

std::int64_t ParseInt(std::string_view text) {
  bool negative = false;
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  if (text.empty()) return 0;
  // Accumulate as a negative number: its range includes INT64_MIN.
  constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
  std::int64_t acc = 0;
  bool overflow = false;
  for (const char c : text) {
    if (c < '0' || c > '9') return 0;
    const int digit = c - '0';
    if (overflow) continue;  // keep checking that the rest are digits
    if (acc < (kMin + digit) / 10) {
      overflow = true;
      continue;
    }
    acc = acc * 10 - digit;
  }
  if (negative) return overflow ? kMin : acc;
  if (overflow || acc == kMin) return std::numeric_limits<std::int64_t>::max();
  return -acc;
}

}  // namespace tellovarix::api
