/*
 * These tests cover the shared text helpers. They check ASCII-only case folding and trimming, and
 * lowering the first letter of system error messages while leaving acronyms alone. They also cover
 * errno texts, lexical path cleaning, and strict UTF-8 decoding with a round trip through the
 * encoder.
 */
#include "common/text.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <utility>

#include "common/utf8.h"

namespace tellovarix::text {
namespace {

TEST(Text, FoldsAndTrimsASCIIOnly) {
  EXPECT_TRUE(EqualFold("Content-Length", "content-LENGTH"));
  EXPECT_FALSE(EqualFold("Content-Length", "Content-Lengt"));
  EXPECT_FALSE(EqualFold("\xC3\x89", "\xC3\xA9"));  // É and é: not ASCII, not folded
  // '[' and '{' differ only in the case bit, but they are not letters, so they must not be folded
  // together.
  EXPECT_FALSE(EqualFold("[", "{"));                // 0x5B and 0x7B differ by 0x20 too
  const std::pair<std::string, std::string> trims[] = {
      {"  a b \t", "a b"},        {"\r\n\v\fx\r\n", "x"}, {" \t ", ""}, {"", ""},
      {"\xC2\xA0x", "\xC2\xA0x"},
  };
  for (const auto& [in, out] : trims) EXPECT_EQ(TrimSpace(in), out) << in;
}

TEST(Text, LowersTheFirstLetterOfSystemMessagesButNotOfAcronyms) {
  const std::pair<std::string, std::string> cases[] = {
      {"Connection refused", "connection refused"},
      {"Address already in use", "address already in use"},
      {"I/O error", "I/O error"},
      {"SSL routines failed", "SSL routines failed"},
      {"A", "a"},
      {"already lower", "already lower"},
      {"", ""},
      {"\xC3\x89tat", "\xC3\x89tat"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(LowerFirst(in), out) << in;
  // The system message is returned with its first letter lowered.
  EXPECT_EQ(ErrnoText(ENOENT), "no such file or directory");
  EXPECT_EQ(ErrnoText(EACCES), "permission denied");
  EXPECT_EQ(ErrnoText(EIO), "input/output error");
}

TEST(Text, CleansPathsLexically) {
  // Examples: "a/../.." cancels "a" and keeps the remaining "..", since the path is relative.
  // "/.." stays at the root "/". An empty path becomes ".".
  const std::pair<std::string, std::string> cases[] = {
      {"", "."},
      {"/", "/"},
      {"//", "/"},
      {"/a//b/", "/a/b"},
      {"/a/./b", "/a/b"},
      {"./a/./b/", "a/b"},
      {"/a/../b", "/b"},
      {"/../a", "/a"},
      {"/..", "/"},
      {"/a/b/../..", "/"},
      {"a/../..", ".."},
      {"../..", "../.."},
      {"../a/../b", "../b"},
      {"data//x/..", "data"},
      {"a/b/../c/.", "a/c"},
      {"/abc/..", "/"},
      {"abc", "abc"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(CleanPath(in), out) << in;
}

TEST(Utf8, DecodesOnlyStrictSequences) {
  struct Case {
    std::string bytes;
    // Any rejected sequence gives length 0. Each accepted one must re-encode to exactly the same
    // bytes.
    std::size_t length;  // 0: not a valid start
    char32_t code_point;
  };
  const Case cases[] = {
      {"A", 1, U'A'},
      {"\xC3\xA9", 2, U'\u00E9'},
      {"\xE2\x80\xA8", 3, U'\u2028'},
      {"\xF0\x9F\x98\x80", 4, U'\U0001F600'},
      {"\xF4\x8F\xBF\xBF", 4, U'\U0010FFFF'},
      {"\xC0\xAF", 0, 0},          // overlong '/'
      {"\xE0\x80\xAF", 0, 0},      // overlong, three bytes
      {"\xED\xA0\x80", 0, 0},      // a surrogate
      {"\xF4\x90\x80\x80", 0, 0},  // above U+10FFFF
      {"\xC3", 0, 0},              // cut short
      {"\x80", 0, 0},              // a continuation byte first
      {"\xC3(", 0, 0},             // not followed by a continuation byte
  };
  for (const Case& c : cases) {
    char32_t cp = 0;
    // The decoder takes unsigned bytes, so the string's data is viewed as unsigned char.
    const auto* p = reinterpret_cast<const unsigned char*>(c.bytes.data());
    EXPECT_EQ(DecodeUtf8(p, c.bytes.size(), cp), c.length) << c.bytes;
    if (c.length != 0) {
      EXPECT_EQ(cp, c.code_point) << c.bytes;
      std::string again;
      AppendUtf8(again, cp);
      EXPECT_EQ(again, c.bytes);
    }
  }
}

}  // namespace
}  // namespace tellovarix::text
