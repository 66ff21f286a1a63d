/*
 * Tests the request log: how FormatDuration picks its unit, how FormatRequestLogLine fixes its
 * columns and adds colour only on request, and how the RequestLogger middleware writes one line
 * per request, including unmatched requests and requests logged from several threads at once. The
 * line-format fixture pins TZ to UTC so the fixed timestamp renders the same on every machine,
 * then restores the previous value.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <ctime>
#include <string>
#include <thread>
#include <vector>

#include "common/ip_networks.h"
#include "exchange.h"
#include "server/middleware.h"

namespace tellovarix::server {
namespace {

using namespace std::chrono_literals;
using testing::Capture;
using testing::Exchange;

TEST(RequestLog, FormatsDurationsWithTheLargestUnit) {
  // Below a minute the largest unit is used and trailing zeros are trimmed, so 1234567ns gives
  // "1.234567ms". From 60s the output switches to hour/minute/second parts, zero prints as "0s",
  // and a negative value gets a leading '-'.
  const std::pair<std::chrono::nanoseconds, std::string> cases[] = {
      {0ns, "0s"},
      {1ns, "1ns"},
      {999ns, "999ns"},
      {1000ns, "1µs"},
      {1500ns, "1.5µs"},
      {1234ns, "1.234µs"},
      {999999ns, "999.999µs"},
      {1ms, "1ms"},
      {1500us, "1.5ms"},
      {1234567ns, "1.234567ms"},
      {1s, "1s"},
      {2003ms, "2.003s"},
      {1000000001ns, "1.000000001s"},
      {59s + 999ms, "59.999s"},
      {60s, "1m0s"},
      {65s + 500ms, "1m5.5s"},
      {3600s, "1h0m0s"},
      {3723s, "1h2m3s"},
      {-1500us, "-1.5ms"},
  };
  for (const auto& [d, expected] : cases) EXPECT_EQ(FormatDuration(d), expected) << d.count();
}

class RequestLogLine : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* tz = std::getenv("TZ");
    if (tz) saved_tz_ = tz;
    // Whether TZ was set is kept apart from its text, so TearDown can unset a variable that was
    // absent rather than set it to an empty string.
    had_tz_ = tz != nullptr;
    ::setenv("TZ", "UTC", 1);
    ::tzset();
  }
  void TearDown() override {
    if (had_tz_) {
      ::setenv("TZ", saved_tz_.c_str(), 1);
    } else {
      ::unsetenv("TZ");
    }
    ::tzset();
  }
  // 2026-12-15 07:15:14 UTC
  const std::chrono::system_clock::time_point when_ =
      std::chrono::system_clock::from_time_t(1797318914);

 private:
  std::string saved_tz_;
  bool had_tz_ = false;
};

TEST_F(RequestLogLine, LaysOutTheFieldsInFixedColumns) {
  // The latency is right-aligned in 13 columns, the address in 15 and the method is left-padded to
  // 7.
  RequestLogEntry e{when_, 200, 1234us, "127.0.0.1", "GET", "/health", "", nullptr};
  EXPECT_EQ(FormatRequestLogLine(e, false),
            "[HTTP] 2026/12/15 - 07:15:14 | 200 |       1.234ms |       127.0.0.1 | GET     "
            "\"/health\"\n");

  // µ counts as one column; the query joins the path; long fields are not cut.
  std::vector<std::string> errors{"first failure", "second"};
  // 850ns + 1us is 1850ns, which prints as "1.85µs"; errors are numbered with two digits after the
  // request line.
  RequestLogEntry f{when_,     404,    850ns + 1us, "2001:db8:ffff:ffff::1",
                    "OPTIONS", "/a b", "x=1&y",     &errors};
  EXPECT_EQ(FormatRequestLogLine(f, false),
            "[HTTP] 2026/12/15 - 07:15:14 | 404 |        1.85µs | 2001:db8:ffff:ffff::1 | OPTIONS "
            "\"/a b?x=1&y\"\n"
            "Error #01: first failure\nError #02: second\n");
}

TEST_F(RequestLogLine, CutsLatenciesAboveAMinuteToWholeSeconds) {
  // 65.789s prints as "1m5s": above a minute the fraction is cut, not rounded, or this would read
  // "1m6s".
  RequestLogEntry e{when_, 500, 65s + 789ms, "10.0.0.1", "POST", "/slow", "", nullptr};
  EXPECT_EQ(FormatRequestLogLine(e, false),
            "[HTTP] 2026/12/15 - 07:15:14 | 500 |          1m5s |        10.0.0.1 | POST    "
            "\"/slow\"\n");
  RequestLogEntry exact{when_, 200, 59s + 500ms, "10.0.0.1", "GET", "/", "", nullptr};
  EXPECT_NE(FormatRequestLogLine(exact, false).find("         59.5s |"), std::string::npos);
}

TEST_F(RequestLogLine, WrapsStatusAndMethodInColoursOnlyWhenAsked) {
  // Each case pairs a status and a method with the colour codes expected around them; a method
  // without its own colour gets only the reset code.
  const std::tuple<int, std::string, std::string, std::string> cases[] = {
      {200, "GET", "\033[97;42m", "\033[97;44m"},  {301, "POST", "\033[90;47m", "\033[97;46m"},
      {404, "PUT", "\033[90;43m", "\033[90;43m"},  {500, "DELETE", "\033[97;41m", "\033[97;41m"},
      {204, "HEAD", "\033[97;42m", "\033[97;45m"}, {200, "CONNECT", "\033[97;42m", "\033[0m"},
  };
  for (const auto& [status, method, status_colour, method_colour] : cases) {
    RequestLogEntry e{when_, status, 1ms, "127.0.0.1", method, "/", "", nullptr};
    std::string line = FormatRequestLogLine(e, true);
    std::string expected_status = "|" + status_colour + " " + std::to_string(status) + " \033[0m|";
    // The method is padded to 7 columns; "CONNECT" already has 7 characters, so it gets no
    // padding.
    std::string padded_method = method + std::string(7 - method.size(), ' ');
    std::string expected_method = "|" + method_colour + " " + padded_method + " \033[0m\"/\"";
    EXPECT_NE(line.find(expected_status), std::string::npos) << line;
    EXPECT_NE(line.find(expected_method), std::string::npos) << line;
    EXPECT_EQ(FormatRequestLogLine(e, false).find('\033'), std::string::npos);
  }
}

// The logger is registered first, so it writes after the whole chain and sees the final 503 and
// the error added by the handler.
TEST(RequestLogger, WritesOneLinePerRequestAfterTheChain) {
  Capture out;
  Router router;
  router.Use(RequestLogger(out.fd(), false));
  router.GET("/oops", {[](Context& ctx) {
               ctx.AddError("db down");
               ctx.Data(503, "text/plain", "");
             }});
  router.NoRoute({[](Context& ctx) { ctx.Data(200, "text/html", "page"); }});

  // The client address is the one the request log and audit share (ClientAddress):
  // here the peer is a trusted proxy, so its X-Forwarded-For names the client.
  auto proxies = IPNetworks::Parse("192.0.2.10");
  Exchange a("GET", "/oops?x=%41", {{"X-Forwarded-For", "203.0.113.9"}});
  a.request.trusted_proxies = &*proxies;
  a.Serve(router);
  std::string line = out.Read();
  EXPECT_NE(line.find(" | 503 | "), std::string::npos) << line;
  // The path and query are logged as received, with "%41" left undecoded, and the client is taken
  // from X-Forwarded-For because the peer is a trusted proxy.
  EXPECT_NE(line.find(" |     203.0.113.9 | GET     \"/oops?x=%41\"\nError #01: db down\n"),
            std::string::npos)
      << line;
  EXPECT_EQ(line.rfind("[HTTP] ", 0), 0u);
  EXPECT_EQ(line.find('\033'), std::string::npos);

  // Unmatched requests are logged too, with the status the fallback wrote.
  Exchange b("POST", "/anything", {}, "198.51.100.1");
  b.Serve(router);
  line = out.Read();
  EXPECT_NE(line.find(" | 200 | "), std::string::npos) << line;
  EXPECT_NE(line.find("|    198.51.100.1 | POST    \"/anything\"\n"), std::string::npos) << line;
}

// A service manager reads the request log from a pipe, and a long path makes a line
// larger than the pipe's atomic write size; with several threads logging at once each
// line must still arrive in one piece.
TEST(RequestLogger, LongLinesFromManyThreadsArriveWhole) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  ::fcntl(fds[1], F_SETPIPE_SZ, 4096);  // a small pipe forces partial writes
  Router router;
  router.Use(RequestLogger(fds[1], false));
  router.NoRoute({[](Context& ctx) { ctx.SetStatus(200); }});

  constexpr int kThreads = 4, kPerThread = 25;
  // A 6000-byte path makes each line larger than the 4096-byte pipe, so a single line cannot go
  // through in one pipe write.
  const std::string path_body(6000, 'a');
  std::vector<std::thread> writers;
  for (int t = 0; t < kThreads; ++t) {
    writers.emplace_back([&, t] {
      for (int i = 0; i < kPerThread; ++i) {
        Exchange e("GET", "/" + std::string(1, static_cast<char>('a' + t)) + path_body);
        e.Serve(router);
      }
    });
  }
  std::string all;
  std::thread reader([&] {
    char buf[512];  // a slow, small reader keeps the pipe full
    ssize_t n;
    while ((n = ::read(fds[0], buf, sizeof buf)) > 0) all.append(buf, static_cast<std::size_t>(n));
  });
  for (auto& w : writers) w.join();
  ::close(fds[1]);
  reader.join();
  ::close(fds[0]);

  std::size_t lines = 0;
  std::size_t start = 0;
  while (start < all.size()) {
    std::size_t end = all.find('\n', start);
    // Every line must end with a newline; a missing one means a line was cut short.
    ASSERT_NE(end, std::string::npos);
    std::string_view line(all.data() + start, end - start);
    ASSERT_EQ(line.rfind("[HTTP] ", 0), 0u) << "line " << lines << " starts mid-way";
    std::size_t quote = line.find('"');
    ASSERT_NE(quote, std::string_view::npos);
    std::string_view quoted = line.substr(quote);
    // The quoted part is the opening quote, '/', the thread's letter, the 6000-byte body and the
    // closing quote, so 6004 bytes.
    ASSERT_EQ(quoted.size(), path_body.size() + 4) << "line " << lines << " was cut";
    ASSERT_EQ(quoted.substr(3, path_body.size()), path_body) << "line " << lines << " mixed";
    ++lines;
    start = end + 1;
  }
  // 4 threads times 25 requests should give exactly 100 whole lines.
  EXPECT_EQ(lines, static_cast<std::size_t>(kThreads * kPerThread));
}

}  // namespace
}  // namespace tellovarix::server
