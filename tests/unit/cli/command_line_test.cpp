/*
 * Table-driven tests check the command-line parser against the flag rules. Flags take one or two
 * leading dashes, and booleans accept "=value" only in certain spellings. Parsing stops at the
 * first non-flag, at "-" and at "--", and "-h" prints usage without being defined. Each case
 * checks the outcome, both option booleans and the exact standard-error text. A second test
 * measures the banner's lines in display columns.
 */
#include "cli/command_line.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tellovarix::cli {
namespace {

// An empty err means the parser writes nothing to standard error.
struct Case {
  std::vector<std::string> args;
  Outcome outcome;
  bool version;
  bool help;
  std::string err;  // expected standard error text
};

// Every error prints its own message line, then kUsage: a header with the program name followed by
// this flag listing.
const std::string kList =
    "  -help\n    \tShow help information\n  -version\n    \tShow version information\n";
const std::string kUsage = "Usage of ./tellovarix:\n" + kList;

TEST(CommandLine, ParsesLikeTheStandardFlagRules) {
  // Spellings such as "F", "True" and "1" are accepted as booleans, while "yes" and "maybe" are
  // rejected. Flag names are case-sensitive, so "-Version" is undefined.
  const Case cases[] = {
      {{}, Outcome::kRun, false, false, ""},
      {{"-version"}, Outcome::kRun, true, false, ""},
      {{"--version"}, Outcome::kRun, true, false, ""},
      {{"--help"}, Outcome::kRun, false, true, ""},
      {{"-version", "-help"}, Outcome::kRun, true, true, ""},
      {{"-version=false", "-help"}, Outcome::kRun, false, true, ""},
      {{"-help=F"}, Outcome::kRun, false, false, ""},
      {{"-help=True"}, Outcome::kRun, false, true, ""},
      {{"-help=1"}, Outcome::kRun, false, true, ""},
      {{"serve", "-version"}, Outcome::kRun, false, false, ""},
      {{"-", "-version"}, Outcome::kRun, false, false, ""},
      {{"--", "-version"}, Outcome::kRun, false, false, ""},
      {{"-h"}, Outcome::kUsageShown, false, false, kUsage},
      {{"--h"}, Outcome::kUsageShown, false, false, kUsage},
      {{"-x"}, Outcome::kError, false, false, "flag provided but not defined: -x\n" + kUsage},
      {{"-h=1"}, Outcome::kUsageShown, false, false, kUsage},
      {{"-version=maybe"},
       Outcome::kError,
       false,
       false,
       "invalid boolean value \"maybe\" for -version: parse error\n" + kUsage},
      {{"-version="},
       Outcome::kError,
       false,
       false,
       "invalid boolean value \"\" for -version: parse error\n" + kUsage},
      {{"-help=yes"},
       Outcome::kError,
       false,
       false,
       "invalid boolean value \"yes\" for -help: parse error\n" + kUsage},
      {{"---version"}, Outcome::kError, false, false, "bad flag syntax: ---version\n" + kUsage},
      {{"-=x"}, Outcome::kError, false, false, "bad flag syntax: -=x\n" + kUsage},
      {{"-Version"},
       Outcome::kError,
       false,
       false,
       "flag provided but not defined: -Version\n" + kUsage},
  };
  for (const Case& c : cases) {
    std::string label;
    for (const auto& a : c.args) label += a + " ";
    // Labels the case with its joined arguments, so a failure names the input that caused it.
    SCOPED_TRACE(label);
    ParseResult r = Parse("./tellovarix", c.args);
    EXPECT_EQ(r.outcome, c.outcome);
    EXPECT_EQ(r.options.show_version, c.version);
    EXPECT_EQ(r.options.show_help, c.help);
    EXPECT_EQ(r.err, c.err);
  }
}

TEST(CommandLine, BannerFramesLineUp) {
  // Display columns: every box character and letter here is one column wide.
  auto columns = [](const std::string& line) {
    std::size_t n = 0;
    for (unsigned char c : line) n += (c & 0xC0) != 0x80;
    return n;
  };
  std::string banner = Banner("2.3.4");
  std::vector<std::string> lines;
  std::size_t start = 0;
  // Splits at each '\n'. Seven pieces with the first and last empty mean the frame is preceded by
  // an empty line and followed by one.
  for (std::size_t i; (i = banner.find('\n', start)) != std::string::npos; start = i + 1) {
    lines.push_back(banner.substr(start, i - start));
  }
  ASSERT_EQ(lines.size(), 7u);
  EXPECT_EQ(lines[0], "");
  EXPECT_EQ(columns(lines[1]), 68u);
  EXPECT_EQ(columns(lines[2]), 68u);
  EXPECT_EQ(lines[2].find("║                    Tellovarix v2.3.4   "), 0u);
  EXPECT_EQ(columns(lines[3]), 67u);
  EXPECT_EQ(columns(lines[4]), 67u);
  EXPECT_EQ(columns(lines[5]), 68u);
  EXPECT_EQ(lines[6], "");
  // "1.10.100-rc1" is seven characters longer than "2.3.4", yet the whole banner grows by only
  // four columns.
  EXPECT_EQ(columns(Banner("1.10.100-rc1")), columns(banner) + 4);
}

}  // namespace
}  // namespace tellovarix::cli
