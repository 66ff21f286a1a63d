/*
 * Tests the two JSON readers. DecodeFirst reads one value and ignores whatever follows it, while
 * Parse needs the whole text to be one value with only blanks after it. A table of inputs fixes
 * the exact error text each one returns, including how the offending byte is quoted. Further tests
 * cover the kMaxDepth nesting limit, objects kept as ordered member lists with duplicates, number
 * literals kept verbatim beside exact int64 and double readings, and the decoding of string
 * escapes and raw bytes to UTF-8.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>

#include "json/value.h"

namespace tellovarix::json {
namespace {

using namespace std::string_literals;

// The texts API clients see from the request binder, which reads the first value
// (decoder), and from whole-text parsing.
struct ErrorCase {
  std::string in;
  const char* decode_first;  // nullptr: the first value decodes
  const char* parse;         // nullptr: the whole text parses
};

class ReaderErrorTest : public testing::TestWithParam<ErrorCase> {};

// Runs every input through both readers; success is expected exactly when the matching text is
// nullptr.
TEST_P(ReaderErrorTest, ReportsTheKnownText) {
  const ErrorCase& c = GetParam();
  Result<Value> first = DecodeFirst(c.in);
  if (c.decode_first == nullptr) {
    // The streamed message is built only when the expectation fails, so error() is read only on a
    // failed result.
    EXPECT_TRUE(first.ok()) << c.in << " → " << first.error().Message();
  } else {
    // ASSERT ends the test on an ok result, so the Message call below never runs against a value.
    ASSERT_FALSE(first.ok()) << c.in;
    EXPECT_EQ(first.error().Message(), c.decode_first) << c.in;
  }
  Result<Value> whole = Parse(c.in);
  if (c.parse == nullptr) {
    EXPECT_TRUE(whole.ok()) << c.in << " → " << whole.error().Message();
  } else {
    ASSERT_FALSE(whole.ok()) << c.in;
    EXPECT_EQ(whole.error().Message(), c.parse) << c.in;
  }
}

// Parse's single text for input that stops early. DecodeFirst instead says EOF for blank input and
// unexpected EOF once a value has begun.
constexpr const char* kEnd = "unexpected end of JSON input";

// Worked pair: for "01", DecodeFirst stops after the value 0 and succeeds, while Parse meets '1'
// after that value and fails. Bytes quoted in messages follow set forms: controls and DEL as \x
// escapes, a backslash doubled, a single quote behind a backslash, and a byte of 0x80 or more as
// the code point of that same number.
INSTANTIATE_TEST_SUITE_P(
    Reader, ReaderErrorTest,
    testing::Values(
        // End of input.
        ErrorCase{"", "EOF", kEnd}, ErrorCase{" \t\r\n", "EOF", kEnd},
        ErrorCase{"{", "unexpected EOF", kEnd}, ErrorCase{"[1,2", "unexpected EOF", kEnd},
        ErrorCase{"{\"a\":", "unexpected EOF", kEnd}, ErrorCase{"\"abc", "unexpected EOF", kEnd},
        ErrorCase{"\"\\u00e", "unexpected EOF",
                  "invalid character ' ' in \\u hexadecimal character escape"},
        // Whole-text parsing feeds a blank at the end, which an unfinished literal rejects.
        ErrorCase{"tru", "unexpected EOF", "invalid character ' ' in literal true (expecting 'e')"},
        ErrorCase{"-", "unexpected EOF", "invalid character ' ' in numeric literal"},
        ErrorCase{"1.", "unexpected EOF",
                  "invalid character ' ' after decimal point in numeric literal"},
        ErrorCase{"1e", "unexpected EOF", "invalid character ' ' in exponent of numeric literal"},
        // Syntax errors name the byte and what was expected there.
        ErrorCase{"x", "invalid character 'x' looking for beginning of value",
                  "invalid character 'x' looking for beginning of value"},
        ErrorCase{"{\"X\": \"foo\", \"Y\"}", "invalid character '}' after object key",
                  "invalid character '}' after object key"},
        ErrorCase{"{\"X\":12x}", "invalid character 'x' after object key:value pair",
                  "invalid character 'x' after object key:value pair"},
        ErrorCase{"[1, 2, 3+]", "invalid character '+' after array element",
                  "invalid character '+' after array element"},
        ErrorCase{"[1}", "invalid character '}' after array element",
                  "invalid character '}' after array element"},
        ErrorCase{"{\"a\"]", "invalid character ']' after object key",
                  "invalid character ']' after object key"},
        ErrorCase{"{\"a\":1,}", "invalid character '}' looking for beginning of object key string",
                  "invalid character '}' looking for beginning of object key string"},
        ErrorCase{"{'a':1}", "invalid character '\\'' looking for beginning of object key string",
                  "invalid character '\\'' looking for beginning of object key string"},
        ErrorCase{"[1,]", "invalid character ']' looking for beginning of value",
                  "invalid character ']' looking for beginning of value"},
        ErrorCase{"\x01 42", "invalid character '\\x01' looking for beginning of value",
                  "invalid character '\\x01' looking for beginning of value"},
        ErrorCase{"\"a\tb\"", "invalid character '\\t' in string literal",
                  "invalid character '\\t' in string literal"},
        ErrorCase{"\"\\'\"", "invalid character '\\'' in string escape code",
                  "invalid character '\\'' in string escape code"},
        ErrorCase{"\"\\u12g4\"", "invalid character 'g' in \\u hexadecimal character escape",
                  "invalid character 'g' in \\u hexadecimal character escape"},
        ErrorCase{"trx", "invalid character 'x' in literal true (expecting 'u')",
                  "invalid character 'x' in literal true (expecting 'u')"},
        ErrorCase{"fx", "invalid character 'x' in literal false (expecting 'a')",
                  "invalid character 'x' in literal false (expecting 'a')"},
        ErrorCase{"nulx", "invalid character 'x' in literal null (expecting 'l')",
                  "invalid character 'x' in literal null (expecting 'l')"},
        ErrorCase{"-x", "invalid character 'x' in numeric literal",
                  "invalid character 'x' in numeric literal"},
        ErrorCase{"1.x", "invalid character 'x' after decimal point in numeric literal",
                  "invalid character 'x' after decimal point in numeric literal"},
        ErrorCase{"1e+x", "invalid character 'x' in exponent of numeric literal",
                  "invalid character 'x' in exponent of numeric literal"},
        ErrorCase{"+1", "invalid character '+' looking for beginning of value",
                  "invalid character '+' looking for beginning of value"},
        ErrorCase{".5", "invalid character '.' looking for beginning of value",
                  "invalid character '.' looking for beginning of value"},
        ErrorCase{"\"", "unexpected EOF", kEnd},
        // Quoting of the offending byte.
        ErrorCase{"\"x\":", nullptr, "invalid character ':' after top-level value"},
        ErrorCase{"[\"", "unexpected EOF", kEnd},
        ErrorCase{"\\", "invalid character '\\\\' looking for beginning of value",
                  "invalid character '\\\\' looking for beginning of value"},
        ErrorCase{"\x7f", "invalid character '\\x7f' looking for beginning of value",
                  "invalid character '\\x7f' looking for beginning of value"},
        ErrorCase{"\x80", "invalid character '\\u0080' looking for beginning of value",
                  "invalid character '\\u0080' looking for beginning of value"},
        ErrorCase{"\xa0", "invalid character '\\u00a0' looking for beginning of value",
                  "invalid character '\\u00a0' looking for beginning of value"},
        ErrorCase{"\xe9", "invalid character '\xc3\xa9' looking for beginning of value",
                  "invalid character '\xc3\xa9' looking for beginning of value"},
        ErrorCase{"[\"]", "unexpected EOF", kEnd},
        // Only the first value is read by the decoder; parsing wants nothing after it.
        ErrorCase{" 42 \x01", nullptr, "invalid character '\\x01' after top-level value"},
        ErrorCase{"01", nullptr, "invalid character '1' after top-level value"},
        ErrorCase{"123abc", nullptr, "invalid character 'a' after top-level value"},
        ErrorCase{"{}garbage", nullptr, "invalid character 'g' after top-level value"},
        ErrorCase{"[1]]", nullptr, "invalid character ']' after top-level value"},
        ErrorCase{"null {", nullptr, "invalid character '{' after top-level value"},
        ErrorCase{" [ true , false , null , \"\" , -0.5e-3 , {} ] ", nullptr, nullptr}));

TEST(Reader, LimitsNestingDepth) {
  // Exactly kMaxDepth nested arrays is the deepest text that parses.
  const std::string ok = std::string(kMaxDepth, '[') + std::string(kMaxDepth, ']');
  EXPECT_TRUE(Parse(ok).ok());
  const std::string deep = std::string(kMaxDepth + 1, '[') + std::string(kMaxDepth + 1, ']');
  // Both readers give the same text one level past the limit, naming the bracket that crosses it.
  for (const auto& r : {Parse(deep), DecodeFirst(deep)}) {
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().Message(), "invalid character '[' exceeded max depth");
  }
  // Objects count towards the depth like arrays.
  EXPECT_EQ(DecodeFirst("{\"a\":" + std::string(kMaxDepth, '[')).error().Message(),
            "invalid character '[' exceeded max depth");
}

TEST(Reader, KeepsMembersInDocumentOrderWithDuplicates) {
  // Object members stay a list in document order, so both b members are kept.
  Result<Value> v = Parse(R"({"b":1,"a":[true,null,"x"],"b":{"c":false}})");
  ASSERT_TRUE(v.ok()) << v.error().Message();
  const auto& members = v->AsObject();
  ASSERT_EQ(members.size(), 3u);
  EXPECT_EQ(members[0].key, "b");
  EXPECT_EQ(members[1].key, "a");
  EXPECT_EQ(members[2].key, "b");
  // Index 1 is the array under a, between the two b members.
  const auto& arr = members[1].value.AsArray();
  ASSERT_EQ(arr.size(), 3u);
  EXPECT_TRUE(arr[0].IsBool() && arr[0].AsBool());
  EXPECT_TRUE(arr[1].IsNull());
  EXPECT_EQ(arr[2].AsString(), "x");
  // Find returns the later b, the nested object, and nullptr for an absent key.
  const Value* last_b = v->Find("b");
  ASSERT_NE(last_b, nullptr);
  EXPECT_TRUE(last_b->IsObject());
  EXPECT_EQ(v->Find("missing"), nullptr);
}

TEST(Reader, DecodeFirstStopsAfterTheFirstValue) {
  // Leading blanks are skipped, and reading stops at the first byte that cannot extend the number,
  // so NumberText is 123.
  Result<Value> v = DecodeFirst("  123abc");
  ASSERT_TRUE(v.ok());
  EXPECT_EQ(v->NumberText(), "123");
  // The unfinished text after the object is never looked at.
  Result<Value> o = DecodeFirst(R"({"a":"b"} {"ignored": [)");
  ASSERT_TRUE(o.ok());
  EXPECT_EQ(o->Find("a")->AsString(), "b");
}

// exact is nullopt when AsInt64 gives nothing; approx is the expected AsDouble reading.
struct NumberCase {
  const char* in;
  std::optional<std::int64_t> exact;
  double approx;
};

class NumberTest : public testing::TestWithParam<NumberCase> {};

// NumberText keeps the literal byte for byte, so -0 stays -0 while AsInt64 gives 0 and AsDouble
// gives -0.0.
TEST_P(NumberTest, KeepsTheLiteralAndRecoversInt64Exactly) {
  Result<Value> v = Parse(GetParam().in);
  ASSERT_TRUE(v.ok()) << v.error().Message();
  ASSERT_TRUE(v->IsNumber());
  EXPECT_EQ(v->NumberText(), GetParam().in);
  EXPECT_EQ(v->AsInt64(), GetParam().exact);
  EXPECT_DOUBLE_EQ(v->AsDouble(), GetParam().approx);
}

// 9007199254740993 is larger than a double holds exactly, yet AsInt64 returns it unchanged. One
// past INT64_MAX gives nullopt, and so does 1e2 although its value is whole.
INSTANTIATE_TEST_SUITE_P(
    Reader, NumberTest,
    testing::Values(NumberCase{"0", 0, 0}, NumberCase{"-0", 0, -0.0},
                    NumberCase{"9007199254740993", 9007199254740993, 9007199254740993.0},
                    NumberCase{"9223372036854775807", INT64_MAX, 9223372036854775807.0},
                    NumberCase{"-9223372036854775808", INT64_MIN, -9223372036854775808.0},
                    NumberCase{"9223372036854775808", std::nullopt, 9223372036854775808.0},
                    NumberCase{"1.5", std::nullopt, 1.5}, NumberCase{"1e2", std::nullopt, 100},
                    NumberCase{"-2.5E-3", std::nullopt, -0.0025}));

struct StringCase {
  const char* what;
  std::string in;
  std::string out;
};

class StringTest : public testing::TestWithParam<StringCase> {};

TEST_P(StringTest, DecodesToUtf8) {
  Result<Value> v = Parse(GetParam().in);
  ASSERT_TRUE(v.ok()) << v.error().Message();
  EXPECT_EQ(v->AsString(), GetParam().out) << GetParam().what;
}

// Each lone or misordered surrogate escape becomes one U+FFFD, and the character after it is kept.
// With raw bytes, each byte outside valid UTF-8 becomes its own U+FFFD, so \xff plus the
// three-byte encoded surrogate gives four replacements.
INSTANTIATE_TEST_SUITE_P(
    Reader, StringTest,
    testing::Values(StringCase{"escapes", R"("\"\\\/\b\f\n\r\t")", "\"\\/\b\f\n\r\t"},
                    StringCase{"BMP escape", R"("\u00e9\u20AC")", "é€"},
                    StringCase{"NUL escape", R"("a\u0000b")", "a\0b"s},
                    StringCase{"surrogate pair", R"("\ud834\udd1e")", "𝄞"},
                    StringCase{"lone high surrogate", R"("\ud834x")", "\uFFFDx"},
                    StringCase{"high then non-surrogate escape", R"("\ud834\u0041")", "\uFFFDA"},
                    StringCase{"lone low surrogate", R"("\udd1e")", "\uFFFD"},
                    StringCase{"low before high", R"("\udd1e\ud834")", "\uFFFD\uFFFD"},
                    StringCase{"raw UTF-8 passes", "\"é𝄞\"", "é𝄞"},
                    StringCase{"invalid bytes become U+FFFD each", "\"a\xff\xed\xa0\x80z\"",
                               "a\uFFFD\uFFFD\uFFFD\uFFFDz"},
                    StringCase{"truncated sequence before quote", "\"\xe2\x82\"", "\uFFFD\uFFFD"}));

TEST(Reader, DropsDeepDocumentsWithoutRecursing) {
  // A document at the depth limit, alternating arrays and objects, built and freed.
  std::string text;
  // Even levels open an array and odd levels open an object whose one member has key k, so the
  // value 0 sits at the bottom.
  for (std::size_t i = 0; i < kMaxDepth; ++i) text += (i % 2 == 0) ? "[" : "{\"k\":";
  text += "0";
  // Closes in reverse order, with the parity of i choosing ] or } to match the opener at that
  // level.
  for (std::size_t i = kMaxDepth; i-- > 0;) text += (i % 2 == 0) ? "]" : "}";
  Result<Value> v = Parse(text);
  ASSERT_TRUE(v.ok()) << v.error().Message();
  const Value* inner = &v.value();
  std::size_t depth = 0;
  // Follows the first element or first member value down to a scalar, counting one per container;
  // the count must equal kMaxDepth.
  while (inner->IsArray() || inner->IsObject()) {
    ++depth;
    if (inner->IsArray()) {
      inner = &inner->AsArray()[0];
    } else {
      inner = &inner->AsObject()[0].value;
    }
  }
  EXPECT_EQ(depth, kMaxDepth);
}

}  // namespace
}  // namespace tellovarix::json
