#include "json/writer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

namespace tellovarix::json {
namespace {

struct EscapeCase {
  const char* what;
  std::string in;
  std::string out;
};

class EscapeTest : public testing::TestWithParam<EscapeCase> {};

TEST_P(EscapeTest, EscapesLikeTheApiAlwaysHas) {
  // Starting from prefix: checks that the call appends and leaves existing text alone.
  std::string out = "prefix:";
  AppendEscaped(out, GetParam().in);
  EXPECT_EQ(out, "prefix:" + GetParam().out) << GetParam().what;
}

using namespace std::string_literals;

INSTANTIATE_TEST_SUITE_P(
    Writer, EscapeTest,
    testing::Values(
        EscapeCase{"empty", "", ""},
        EscapeCase{"plain ASCII passes", "abc XYZ 019 /~", "abc XYZ 019 /~"},
        EscapeCase{"quote and backslash", "a\"b\\c", "a\\\"b\\\\c"},
        EscapeCase{"short escapes", "\n\r\t", "\\n\\r\\t"},
        EscapeCase{"backspace and form feed as \\u", "\b\f", "\\u0008\\u000c"},
        EscapeCase{"other controls", "\x01\x1f"s + '\0', "\\u0001\\u001f\\u0000"},
        EscapeCase{"DEL passes", "\x7f", "\x7f"},
        EscapeCase{"HTML characters", "<a href=x>&amp;", "\\u003ca href=x\\u003e\\u0026amp;"},
        EscapeCase{"line and paragraph separators", "a\u2028b\u2029c", "a\\u2028b\\u2029c"},
        EscapeCase{"valid multi-byte passes", "é€𝄞\uFFFD", "é€𝄞\uFFFD"},
        EscapeCase{"lone high byte", "a\xffz", "a\\ufffdz"},
        EscapeCase{"lone continuation byte", "\x80", "\\ufffd"},
        EscapeCase{"truncated two-byte at end", "\xc3", "\\ufffd"},
        EscapeCase{"truncated two-byte before ASCII", "\xc3(", "\\ufffd("},
        EscapeCase{"truncated three-byte: one per byte", "\xe2\x82", "\\ufffd\\ufffd"},
        EscapeCase{"UTF-8 encoded surrogate", "\xed\xa0\x80", "\\ufffd\\ufffd\\ufffd"},
        EscapeCase{"overlong two-byte slash", "\xc0\xaf", "\\ufffd\\ufffd"},
        EscapeCase{"overlong three-byte", "\xe0\x80\xaf", "\\ufffd\\ufffd\\ufffd"},
        EscapeCase{"overlong four-byte", "\xf0\x80\x80\xaf", "\\ufffd\\ufffd\\ufffd\\ufffd"},
        EscapeCase{"above U+10FFFF", "\xf4\x90\x80\x80", "\\ufffd\\ufffd\\ufffd\\ufffd"},
        EscapeCase{"F5 never starts UTF-8", "\xf5\x80", "\\ufffd\\ufffd"},
        EscapeCase{"largest code point passes", "\xf4\x8f\xbf\xbf", "\xf4\x8f\xbf\xbf"},
        EscapeCase{"last valid before surrogates", "\xed\x9f\xbf", "\xed\x9f\xbf"}));

TEST(Writer, PlacesCommasAndColonsInNestedContainers) {
  Writer w;
  // No comma follows an opening bracket or precedes a closing one, and empty containers stay []
  // and {}. Raw inserts its text unchanged as one value.
  w.BeginObject()
      .Key("a")
      .Int(1)
      .Key("b")
      .BeginArray()
      .Int(1)
      .BeginArray()
      .EndArray()
      .BeginObject()
      .EndObject()
      .Null()
      .EndArray()
      .Key("c")
      .BeginObject()
      .Key("d")
      .Bool(true)
      .Key("e")
      .Bool(false)
      .EndObject()
      .Key("f")
      .Raw("{\"x\":[1,2]}")
      .Key("g")
      .String("s")
      .EndObject();
  EXPECT_EQ(w.str(),
            R"({"a":1,"b":[1,[],{},null],"c":{"d":true,"e":false},"f":{"x":[1,2]},"g":"s"})");
}

TEST(Writer, EscapesKeysAndTopLevelValues) {
  Writer w;
  w.BeginArray().String("<>").EndArray();
  EXPECT_EQ(w.Take(), "[\"\\u003c\\u003e\"]");

  Writer k;
  // Keys go through the same escaping as values, the HTML character included.
  k.BeginObject().Key("a\"<").Int(-1).EndObject();
  EXPECT_EQ(k.str(), "{\"a\\\"\\u003c\":-1}");
}

// Short texts that need no escape take a quicker path than others; keys and
// values of every length around its bound must come out the same either way.
TEST(Writer, KeysAndStringsOfEveryLengthMatchTheEscapedForm) {
  // 119, 120 and 121 sit around the quick path's bound, while 0, 1 and 300 cover the ends.
  for (std::size_t len : {0, 1, 119, 120, 121, 300}) {
    // The empty tail needs no escape, < needs an HTML escape and \xff an invalid-byte escape, so
    // each length is tried both with and without escaping.
    for (const std::string tail : {"", "<", "\xff"}) {
      const std::string text = std::string(len, 'x') + tail;
      SCOPED_TRACE(text.size());
      std::string escaped;
      AppendEscaped(escaped, text);
      const std::string q = "\"" + escaped + "\"";
      Writer w;
      w.BeginObject()
          .Key(text)
          .String(text)
          .Key(text)
          .BeginArray()
          .String(text)
          .String(text)
          .EndArray()
          .EndObject();
      // The expected text is built from AppendEscaped, so both the key path and the value path
      // must agree with it.
      EXPECT_EQ(w.str(), "{" + q + ":" + q + "," + q + ":[" + q + "," + q + "]}");
    }
  }
}

TEST(Writer, ReusingABufferDropsItsTextAndKeepsItsRoom) {
  std::string buffer(100, 'x');
  buffer.reserve(4096);
  const char* room = buffer.data();
  // Reusing drops the 100 x's but keeps the 4096-byte capacity, which covers the requested 64, so
  // Take hands back the same storage.
  auto w = Writer::Reusing(std::move(buffer), 64);
  w.BeginArray().Int(1).EndArray();
  std::string out = w.Take();
  EXPECT_EQ(out, "[1]");
  EXPECT_EQ(out.data(), room);  // no new allocation: the room sufficed

  // With an empty buffer, the second argument is reserved up front, giving a capacity of at least
  // 8192.
  auto grown = Writer::Reusing(std::string(), 8192);
  EXPECT_GE(grown.Take().capacity(), 8192u);
}

TEST(Writer, WritesInt64Bounds) {
  Writer w;
  w.BeginArray()
      .Int(std::numeric_limits<std::int64_t>::min())
      .Int(0)
      .Int(std::numeric_limits<std::int64_t>::max())
      .EndArray();
  EXPECT_EQ(w.str(), "[-9223372036854775808,0,9223372036854775807]");
}

struct DoubleCase {
  double in;
  const char* out;
};

class DoubleTest : public testing::TestWithParam<DoubleCase> {};

TEST_P(DoubleTest, WritesShortestRoundTripForm) {
  Writer w;
  w.Double(GetParam().in);
  EXPECT_EQ(w.str(), GetParam().out);
}

// Plain decimals are written from 1e-6 up to 1e20. Outside that range the exponent form is used,
// with + for positive exponents. NaN and infinity, which JSON cannot hold, become null.
INSTANTIATE_TEST_SUITE_P(
    Writer, DoubleTest,
    testing::Values(DoubleCase{0.0, "0"}, DoubleCase{-0.0, "-0"}, DoubleCase{1.0, "1"},
                    DoubleCase{0.1, "0.1"}, DoubleCase{-1234.5, "-1234.5"},
                    DoubleCase{1.0 / 3, "0.3333333333333333"}, DoubleCase{123456789.0, "123456789"},
                    DoubleCase{1e20, "100000000000000000000"}, DoubleCase{1e21, "1e+21"},
                    DoubleCase{1e-6, "0.000001"}, DoubleCase{1e-7, "1e-7"},
                    DoubleCase{2.5e-8, "2.5e-8"}, DoubleCase{1e-10, "1e-10"},
                    DoubleCase{5e-324, "5e-324"},
                    DoubleCase{1.7976931348623157e308, "1.7976931348623157e+308"},
                    DoubleCase{std::nan(""), "null"},
                    DoubleCase{std::numeric_limits<double>::infinity(), "null"}));

}  // namespace
}  // namespace tellovarix::json
