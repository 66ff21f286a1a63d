/*
 * Checks the wire format of manager actions and replies on both sides. Outgoing actions go through
 * EncodeAction, which writes an ordered header list as CRLF lines closed by an empty line and
 * refuses CR or LF, and through SetActionID, which puts in the client's own id. Incoming bytes
 * pass from LineReader, which cuts a socket's stream at LF under a length bound and an optional
 * deadline, to BlockBuilder, which groups the lines into header blocks under a size bound. The
 * tests also check that NextActionID gives distinct digit-only ids when two threads call it at
 * once.
 */
#include "asterisk/framing.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <set>
#include <thread>

#include "asterisk/action_id.h"
#include "asterisk/socket.h"

namespace tellovarix::asterisk {
namespace {

TEST(Framing, EncodesHeadersInOrderWithCrlfAndClosingEmptyLine) {
  // Headers are written in the given order. An empty value still gets "Name: ", and a colon inside
  // a value is written as it is.
  auto bytes = EncodeAction({{"Action", "Originate"}, {"CallerID", ""}, {"Exten", "a:b"}});
  ASSERT_TRUE(bytes.ok());
  EXPECT_EQ(*bytes, "Action: Originate\r\nCallerID: \r\nExten: a:b\r\n\r\n");
}

TEST(Framing, RefusesLineBreaksInNamesAndValues) {
  struct Case {
    Action action;
    std::string error;
  };
  // A CR or LF anywhere in a value is refused, at its start or its end, alone or paired. A bad
  // name gets a message that leaves the name out.
  const Case cases[] = {
      {{{"Action", "Hangup"}, {"Channel", "x\r\nAction: Logoff"}},
       "AMI action refused: the value of header \"Channel\" holds CR or LF"},
      {{{"Action", "Hangup"}, {"Channel", "x\n"}},
       "AMI action refused: the value of header \"Channel\" holds CR or LF"},
      {{{"Action", "Hangup"}, {"Channel", "\rx"}},
       "AMI action refused: the value of header \"Channel\" holds CR or LF"},
      {{{"Act\nion", "Hangup"}}, "AMI action refused: a header name holds CR or LF"},
      {{{"Action\r", "Hangup"}}, "AMI action refused: a header name holds CR or LF"},
  };
  for (const auto& c : cases) {
    auto bytes = EncodeAction(c.action);
    ASSERT_FALSE(bytes.ok());
    EXPECT_EQ(bytes.error().Message(), c.error);
  }
}

TEST(Framing, SetActionIDReplacesTheCallersWhateverItsCase) {
  // Both case variants of the caller's ActionID are dropped, and a single "ActionID: 123" remains
  // after the other headers.
  Action a{{"Action", "Ping"}, {"actionid", "mine"}, {"ActionID", "also-mine"}};
  SetActionID(a, "123");
  EXPECT_EQ(a, (Action{{"Action", "Ping"}, {"ActionID", "123"}}));
}

// Feeds wire bytes line by line (split at LF, as the reader does).
std::vector<Event> Parse(std::string_view wire, std::size_t max_block = 1 << 20) {
  // Only the LF is cut, so each line reaches Feed with its trailing CR. Text after the last LF is
  // never fed, which is why a block lacking its closing line never shows up in the result.
  BlockBuilder b(max_block);
  std::vector<Event> out;
  std::size_t pos = 0;
  for (std::size_t lf; (lf = wire.find('\n', pos)) != std::string_view::npos; pos = lf + 1) {
    auto r = b.Feed(wire.substr(pos, lf - pos));
    EXPECT_TRUE(r.ok());
    // The first dereference of r gives the optional, the second the finished Event.
    if (r.ok() && r->has_value()) out.push_back(**r);
  }
  return out;
}

TEST(Framing, ReadsBlocksByTheLineRules) {
  struct Case {
    const char* name;
    std::string wire;
    std::vector<Event> blocks;
  };
  // In the bare LF case the lines are "Message: …999", "\r" and "\r". The first "\r" counts as
  // empty and ends the block; the second makes no empty block.
  const Case cases[] = {
      {"value keeps colons after the first",
       "Output: built on 2026-12-15 05:58:35 UTC\r\n\r\n",
       {{{"Output", "built on 2026-12-15 05:58:35 UTC"}}}},
      {"no blank after the colon", "Response:Success\r\n\r\n", {{{"Response", "Success"}}}},
      {"name and value trimmed", "  Response  :   Success \t\r\n\r\n", {{{"Response", "Success"}}}},
      {"line without colon ignored",
       "Response: Success\r\ngarbage line\r\n\r\n",
       {{{"Response", "Success"}}}},
      {"later duplicate wins",
       "Output: one\r\nOutput: \r\nOutput: three\r\n\r\n",
       {{{"Output", "three"}}}},
      {"empty value kept", "AccountCode: \r\n\r\n", {{{"AccountCode", ""}}}},
      {"runs of empty lines make no empty blocks",
       "\r\n\r\nA: 1\r\n\r\n\r\n\n\r\nB: 2\r\n\r\n",
       {{{"A", "1"}}, {{"B", "2"}}}},
      {"bare LF inside Message ends the block once",
       "Response: Error\r\nActionID: 7\r\nMessage: Unable to retrieve endpoint 999\n\r\n\r\n",
       {{{"Response", "Error"},
         {"ActionID", "7"},
         {"Message", "Unable to retrieve endpoint 999"}}}},
      {"LF-only line ends", "A: 1\nB: 2\n\n", {{{"A", "1"}, {"B", "2"}}}},
      {"partial block not returned", "A: 1\r\n", {}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Parse(c.wire), c.blocks) << c.name;
  }
}

TEST(Framing, BoundsTheSizeOfOneBlock) {
  // With a 64-byte bound, the first 48-byte line fits, but a second 48-byte line brings the block
  // past 64 and Feed fails.
  BlockBuilder b(64);
  EXPECT_TRUE(b.Feed("Output: " + std::string(40, 'x')).ok());
  auto r = b.Feed("Output: " + std::string(40, 'y'));
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().Message(), "AMI message exceeds 64 bytes");
}

TEST(ActionIDs, AreDecimalDigitsAndDistinctAcrossThreads) {
  // Two threads draw 50000 ids each. The set reaches 100000 entries only if no id repeats, whether
  // within one thread or across both.
  std::vector<std::string> a(50000), b(50000);
  std::thread t([&] {
    for (auto& id : b) id = NextActionID();
  });
  for (auto& id : a) id = NextActionID();
  t.join();
  std::set<std::string> all(a.begin(), a.end());
  all.insert(b.begin(), b.end());
  EXPECT_EQ(all.size(), a.size() + b.size());
  for (const auto& id : all) {
    ASSERT_FALSE(id.empty());
    ASSERT_EQ(id.find_first_not_of("0123456789"), std::string::npos) << id;
  }
}

class LineReaderTest : public ::testing::Test {
 protected:
  // socketpair gives a connected pair: the tests write to fds_[1] and read from fds_[0].
  void SetUp() override { ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds_), 0); }
  void TearDown() override {
    ::close(fds_[0]);
    // A test that closes the write end itself sets fds_[1] to -1, so the descriptor is not closed
    // twice.
    if (fds_[1] >= 0) ::close(fds_[1]);
  }
  int fds_[2] = {-1, -1};
};

TEST_F(LineReaderTest, SplitsAtLfAcrossReadsAndReportsEofMidLine) {
  ASSERT_TRUE(WriteAll(fds_[1], "Asterisk Call Manager/11.0.0\r\nA: 1\r\npartial"));
  ::close(fds_[1]);
  fds_[1] = -1;
  LineReader r(fds_[0], 1024);
  // The returned lines keep their CR, because LineReader cuts only at LF.
  EXPECT_EQ(*r.ReadLine(), "Asterisk Call Manager/11.0.0\r");
  EXPECT_EQ(*r.ReadLine(), "A: 1\r");
  // "partial" has no LF and the write end is closed, so the reader reports EOF instead of
  // returning the fragment.
  auto end = r.ReadLine();
  ASSERT_FALSE(end.ok());
  EXPECT_EQ(end.error().Message(), "EOF");
}

TEST_F(LineReaderTest, RefusesOverlongLines) {
  ASSERT_TRUE(WriteAll(fds_[1], "short\n" + std::string(100, 'x') + "\n"));
  // With a 32-byte limit, "short" passes but the 100-byte line is refused.
  LineReader r(fds_[0], 32);
  EXPECT_EQ(*r.ReadLine(), "short");
  auto line = r.ReadLine();
  ASSERT_FALSE(line.ok());
  EXPECT_EQ(line.error().Message(), "AMI line exceeds 32 bytes");
}

TEST_F(LineReaderTest, GivesUpAtTheDeadline) {
  ASSERT_TRUE(WriteAll(fds_[1], "no line end yet"));
  LineReader r(fds_[0], 1024);
  // No LF ever comes and the write end stays open, so only the 50 ms deadline ends the read, with
  // "i/o timeout".
  auto line = r.ReadLine(Clock::now() + std::chrono::milliseconds(50));
  ASSERT_FALSE(line.ok());
  EXPECT_EQ(line.error().Message(), "i/o timeout");
}

}  // namespace
}  // namespace tellovarix::asterisk
