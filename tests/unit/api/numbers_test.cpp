/*
 * Runs ParseInt over a table of strings through a parameterized suite. Decimals with an optional
 * sign and leading zeros read as their value, and all-digit text beyond int64 clamps to the
 * nearest bound. Anything with extra characters, blanks, a second sign, a fraction, an exponent or
 * another base reads as 0.
 */
#include "api/numbers.h"

#include <gtest/gtest.h>

#include <limits>

namespace tellovarix::api {
namespace {

struct IntCase {
  const char* in;
  std::int64_t out;
};

class ParseIntTest : public testing::TestWithParam<IntCase> {};

TEST_P(ParseIntTest, ReadsDecimalOrZeroOrBound) {
  // Quoting the input in the failure message keeps the empty and blank-padded cases apart.
  EXPECT_EQ(ParseInt(GetParam().in), GetParam().out) << '"' << GetParam().in << '"';
}

constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();

// The last case shows clamping applies only to all-digit text: an overlong number followed by a
// letter is 0, not kMax.
INSTANTIATE_TEST_SUITE_P(
    Numbers, ParseIntTest,
    testing::Values(IntCase{"0", 0}, IntCase{"42", 42}, IntCase{"+7", 7}, IntCase{"-7", -7},
                    IntCase{"007", 7}, IntCase{"-0", 0}, IntCase{"9223372036854775807", kMax},
                    IntCase{"-9223372036854775808", kMin}, IntCase{"9223372036854775808", kMax},
                    IntCase{"-9223372036854775809", kMin},
                    IntCase{"123456789012345678901234567890", kMax},
                    IntCase{"-123456789012345678901234567890", kMin},
                    // Not numbers: read as 0, never as a partial prefix.
                    IntCase{"", 0}, IntCase{"+", 0}, IntCase{"-", 0}, IntCase{"abc", 0},
                    IntCase{"12abc", 0}, IntCase{" 12", 0}, IntCase{"12 ", 0}, IntCase{"1.5", 0},
                    IntCase{"1e3", 0}, IntCase{"+-1", 0}, IntCase{"--1", 0}, IntCase{"1_000", 0},
                    IntCase{"0x10", 0}, IntCase{"99999999999999999999x", 0}));

}  // namespace
}  // namespace tellovarix::api
