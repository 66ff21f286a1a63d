// The wire form of answers: status line, our Content-Length/Date/Connection rules,
// HEAD, bodiless statuses and header sanitising.
#include "server/response_writer.h"

#include <gtest/gtest.h>

#include <regex>
#include <string>

namespace tellovarix::server {
namespace {

// Removes the Date line (checked on its own) so expectations can be exact.
std::string withoutDate(std::string head, std::string* date = nullptr) {
  // Only the first "Date: " is taken; without one the head comes back unchanged and the caller's
  // date string stays empty.
  std::size_t at = head.find("Date: ");
  if (at == std::string::npos) return head;
  std::size_t end = head.find("\r\n", at);
  // at + 6 skips the "Date: " name itself, so only the value up to its CRLF lands in date.
  if (date) *date = head.substr(at + 6, end - at - 6);
  // The length end + 2 - at covers name, value and the trailing CRLF, so the lines on either side
  // join exactly as in the expectations.
  head.erase(at, end + 2 - at);
  return head;
}

// One table row: the answer to write, the connection options, the exact expected head minus Date,
// and what AppendResponseHead should return about writing the body next.
struct Case {
  const char* name;
  Response response;
  // Given positionally in the table: 11 or 10 picks HTTP/1.1 or HTTP/1.0 in the status line, a
  // false second value adds Connection: close, a true third marks a HEAD request, and a true
  // fourth a streamed answer.
  WireOptions options;
  std::string head;  // without the Date line
  bool body_follows;
};

TEST(ResponseWriter, WritesTheHeadByTheConnectionRules) {
  using H = std::vector<std::pair<std::string, std::string>>;
  const H json{{"Content-Type", "application/json; charset=utf-8"}};
  // Content-Length is taken from the body, except on HEAD with an empty body, where the handler's
  // own value stays. 204 and 304 get no length. HTTP/1.0 always names its Connection, while
  // HTTP/1.1 does so only when closing. A body follows only when it is non-empty and the request
  // is not HEAD.
  const Case cases[] = {
      {"plain 200",
       {200, json, "{}", true},
       {11, true, false},
       "HTTP/1.1 200 OK\r\nContent-Type: application/json; charset=utf-8\r\nContent-Length: "
       "2\r\n\r\n",
       true},
      {"HEAD keeps the GET length",
       {200, json, "{}", true},
       {11, true, true},
       "HTTP/1.1 200 OK\r\nContent-Type: application/json; charset=utf-8\r\nContent-Length: "
       "2\r\n\r\n",
       false},
      {"HEAD without body keeps the handler's length",
       {200, {{"Content-Length", "1234"}}, "", true},
       {11, true, true},
       "HTTP/1.1 200 OK\r\nContent-Length: 1234\r\n\r\n",
       false},
      {"GET ignores the handler's length",
       {200, {{"content-length", "999"}}, "abc", true},
       {11, true, false},
       "HTTP/1.1 200 OK\r\nContent-Length: 3\r\n\r\n",
       true},
      {"empty body",
       {500, {}, "", true},
       {11, true, false},
       "HTTP/1.1 500 Internal Server Error\r\nContent-Length: 0\r\n\r\n",
       false},
      {"204 has no length",
       {204, {}, "", true},
       {11, true, false},
       "HTTP/1.1 204 No Content\r\n\r\n",
       false},
      {"304 has no length or body",
       {304, {}, "ignored", true},
       {11, true, false},
       "HTTP/1.1 304 Not Modified\r\n\r\n",
       false},
      {"closing",
       {404, {}, "x", true},
       {11, false, false},
       "HTTP/1.1 404 Not Found\r\nContent-Length: 1\r\nConnection: close\r\n\r\n",
       true},
      {"HTTP/1.0 keep-alive",
       {200, {}, "x", true},
       {10, true, false},
       "HTTP/1.0 200 OK\r\nContent-Length: 1\r\nConnection: keep-alive\r\n\r\n",
       true},
      {"HTTP/1.0 close",
       {200, {}, "x", true},
       {10, false, false},
       "HTTP/1.0 200 OK\r\nContent-Length: 1\r\nConnection: close\r\n\r\n",
       true},
      {"unknown status",
       {599, {}, "", true},
       {11, true, false},
       "HTTP/1.1 599 status code 599\r\nContent-Length: 0\r\n\r\n",
       false},
      {"value with line breaks, bad names, transfer-encoding",
       {301,
        {{"Location", "/a\r\nSet-Cookie: x=1"},
         {"Bad Name", "v"},
         {"", "v"},
         {"Transfer-Encoding", "chunked"}},
        "",
        true},
       {11, true, false},
       "HTTP/1.1 301 Moved Permanently\r\nLocation: /a  Set-Cookie: x=1\r\nContent-Length: "
       "0\r\n\r\n",
       false},  // A streamed answer: chunked on 1.1, and the connection closes after it either
      // way; a handler's own framing headers never pass.
      {"streamed, HTTP/1.1",
       {200, {{"Content-Type", "text/event-stream"}, {"Content-Length", "5"}}, "", true},
       {11, true, false, true},
       "HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\nTransfer-Encoding: "
       "chunked\r\nConnection: close\r\n\r\n",
       false},
      {"streamed, HTTP/1.0",
       {200, {{"Content-Type", "text/event-stream"}}, "", true},
       {10, true, false, true},
       "HTTP/1.0 200 OK\r\nContent-Type: text/event-stream\r\nConnection: close\r\n\r\n",
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The prefix proves the head is appended to what out already holds instead of replacing it.
    std::string out = "kept:";
    bool follows = AppendResponseHead(c.response, c.options, out);
    // rfind with position 0 is a prefix test: it can only match at the start.
    ASSERT_EQ(out.rfind("kept:", 0), 0u);
    std::string date;
    // substr(5) drops the "kept:" prefix before the Date line is cut out.
    EXPECT_EQ(withoutDate(out.substr(5), &date), c.head);
    // The shape of an IMF-fixdate such as "Thu, 01 Jan 1970 00:00:00 GMT"; an empty date fails it.
    EXPECT_TRUE(std::regex_match(
        date, std::regex(R"([A-Z][a-z]{2}, \d\d [A-Z][a-z]{2} \d{4} \d\d:\d\d:\d\d GMT)")))
        << date;
    EXPECT_EQ(follows, c.body_follows);
  }
}

TEST(ResponseWriter, HandlersDateWinsOverOurs) {
  Response res{200, {{"Date", "Thu, 01 Jan 1970 00:00:00 GMT"}}, "", true};
  std::string out;
  (void)AppendResponseHead(res, {}, out);
  EXPECT_EQ(out,
            "HTTP/1.1 200 OK\r\nDate: Thu, 01 Jan 1970 00:00:00 GMT\r\nContent-Length: 0\r\n\r\n");
}

TEST(ResponseWriter, HTTPDateIsNowInGMT) {
  // The call is bracketed by two clock reads; the format has whole seconds, so the parsed time
  // must fall in [before, after].
  std::time_t before = std::time(nullptr);
  std::string text(HTTPDate());
  std::time_t after = std::time(nullptr);
  std::tm tm{};
  ASSERT_NE(strptime(text.c_str(), "%a, %d %b %Y %H:%M:%S GMT", &tm), nullptr) << text;
  // timegm reads the fields as UTC, matching the GMT in the text.
  std::time_t parsed = timegm(&tm);
  EXPECT_GE(parsed, before);
  EXPECT_LE(parsed, after);
}

}  // namespace
}  // namespace tellovarix::server
