// The log ring's bounds and the backwards tail of a large file.
#include <gtest/gtest.h>

#include <fstream>

#include "../database/test_util.h"
#include "common/file_tail.h"
#include "common/log_ring.h"

namespace tellovarix {
namespace {

TEST(LogRing, KeepsTheNewestLinesCutToTheLineBound) {
  for (std::size_t i = 0; i < log::kRingLines + 250; ++i) {
    log::Remember(log::Stream::kSystem, "line " + std::to_string(i));
  }
  auto all = log::Recent(log::Stream::kSystem, 5000);
  ASSERT_EQ(all.size(), log::kRingLines);
  EXPECT_EQ(all.front(), "line 250");
  EXPECT_EQ(all.back(), "line " + std::to_string(log::kRingLines + 249));
  auto three = log::Recent(log::Stream::kSystem, 3);
  EXPECT_EQ(three, (std::vector<std::string>{"line 1247", "line 1248", "line 1249"}));

  log::Remember(log::Stream::kSystem, std::string(log::kRingLineBytes * 3, 'x'));
  EXPECT_EQ(log::Recent(log::Stream::kSystem, 1)[0].size(), log::kRingLineBytes);
}

TEST(LogRing, SortsTroubleFromOrdinaryLines) {
  for (const char* line : {"http: panic serving 1.2.3.4: boom", "Failed to connect to AMI: x",
                           "\xE2\x9A\xA0\xEF\xB8\x8F  AMI link lost", "ERROR something",
                           "scheduled backup failed: disk full"}) {
    EXPECT_TRUE(log::IsTrouble(line)) << line;
  }
  for (const char* line : {"✅ Connected to Asterisk AMI", "🔧 Initializing Tellovarix server...",
                           "scheduled backup written: x.tar.gz"}) {
    EXPECT_FALSE(log::IsTrouble(line)) << line;
  }
}

// What the process writes to its streams lands in the rings: the request log
// (standard output) as system lines, the process log (standard error) as
// application lines, and a whole fault report among the errors.
TEST(LogRing, TakesTheStreamsWritesWithoutColours) {
  log::RememberWrite(1, "\x1b[97;42m 200 \x1b[0m| GET /api/extensions/\n");
  log::RememberWrite(2, "2026/12/15 10:00:00 ✅ Connected to Asterisk AMI\n");
  EXPECT_EQ(log::Recent(log::Stream::kSystem, 1),
            (std::vector<std::string>{" 200 | GET /api/extensions/"}));
  EXPECT_EQ(log::Recent(log::Stream::kApplication, 1),
            (std::vector<std::string>{"2026/12/15 10:00:00 ✅ Connected to Asterisk AMI"}));
  const auto errors_before = log::Recent(log::Stream::kError, log::kRingLines);

  log::RememberWrite(2,
                     "\x1b[31m[Recovery] 2026/12/15 - 10:00:01 panic recovered:\nboom\n"
                     "#0 handler at x.cpp:1\r\n\x1b[0m\n");
  const std::vector<std::string> report = {
      "[Recovery] 2026/12/15 - 10:00:01 panic recovered:", "boom", "#0 handler at x.cpp:1"};
  EXPECT_EQ(log::Recent(log::Stream::kError, 3), report);
  EXPECT_EQ(log::Recent(log::Stream::kApplication, 3), report);
  // Other descriptors (a socket, a file) are not logs.
  log::RememberWrite(7, "not a log line\n");
  EXPECT_EQ(log::Recent(log::Stream::kApplication, 3), report);
  EXPECT_NE(log::Recent(log::Stream::kError, log::kRingLines), errors_before);
}

class Tail : public ::testing::Test {
 protected:
  std::string write(const std::string& content) {
    std::ofstream(path_, std::ios::binary) << content;
    return path_;
  }
  database::testing::TempDir dir_;
  std::string path_ = dir_.File("messages");
};

TEST_F(Tail, ReadsTheLastLinesOfSmallFiles) {
  using V = std::vector<std::string>;
  struct Case {
    const char* content;
    std::size_t n;
    V want;
  };
  const Case cases[] = {
      {"", 5, V{}},
      {"one", 5, V{"one"}},
      {"one\n", 5, V{"one"}},
      {"one\ntwo\nthree\n", 2, V{"two", "three"}},
      {"one\r\ntwo\r\n", 5, V{"one", "two"}},
      {"a\n\nb\n", 5, V{"a", "", "b"}},
      {"a\nb", 1, V{"b"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.content);
    auto got = TailLines(write(c.content), c.n);
    ASSERT_TRUE(got.ok()) << got.error().Message();
    EXPECT_EQ(*got, c.want);
  }
  EXPECT_FALSE(TailLines(dir_.File("absent"), 5).ok());
  EXPECT_FALSE(TailLines(dir_.path().string(), 5).ok());
}

TEST_F(Tail, ReadsOnlyTheEndOfALargeFile) {
  // About 40 MB: far more than the tail's byte budget, so reading it whole would
  // be caught by the budget check below as well as by time.
  {
    std::ofstream out(path_, std::ios::binary);
    std::string block;
    for (int i = 0; i < 500000; ++i)
      block += "2026-01-01 line " + std::to_string(i) + " " + std::string(60, 'x') + "\n";
    out << block;
  }
  auto got = TailLines(path_, 1000);
  ASSERT_TRUE(got.ok());
  ASSERT_EQ(got->size(), 1000u);
  EXPECT_EQ(got->back().rfind("2026-01-01 line 499999 ", 0), 0u);
  EXPECT_EQ(got->front().rfind("2026-01-01 line 499000 ", 0), 0u);
  // A byte budget smaller than the lines asked for cuts the oldest one at its start.
  auto cut = TailLines(path_, 1000, 1000);
  ASSERT_TRUE(cut.ok());
  EXPECT_LT(cut->size(), 20u);
  EXPECT_EQ(cut->back().rfind("2026-01-01 line 499999 ", 0), 0u);
}

}  // namespace
}  // namespace tellovarix
