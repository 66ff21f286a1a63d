/*
 * Exercises the Recovery middleware behind RequestLogger. A handler that throws gets a 500 with
 * its partial headers and body dropped, the rest of its chain is skipped, and a red report goes to
 * a separate descriptor. An error naming a broken pipe is instead reported with the request head,
 * credentials masked, and no answer is written. The logger and the reporter write to separate
 * Capture pipes, so each test reads only what its own request produced.
 */
#include <gtest/gtest.h>

#include <regex>
#include <stdexcept>

#include "exchange.h"
#include "server/middleware.h"

namespace tellovarix::server {
namespace {

using testing::Capture;
using testing::Exchange;

// "\n\n" red "YYYY/MM/DD HH:MM:SS " — how every fault report opens.
const std::regex kReportHead("^\n\n\033\\[31m\\d{4}/\\d{2}/\\d{2} \\d{2}:\\d{2}:\\d{2} ");

class RecoveryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The logger is registered before Recovery so that it wraps it and logs the 500 that Recovery
    // sets.
    router.Use(RequestLogger(log.fd(), false));
    router.Use(Recovery(report.fd()));
    // This handler writes a header and a body before throwing; the second handler in the chain
    // records whether it ran after the fault.
    router.GET("/boom", {[](Context& ctx) {
                           ctx.SetHeader("X-Partial", "1");
                           ctx.Data(200, "text/plain", "half an answer");
                           throw std::runtime_error("use of an absent object");
                         },
                         [this](Context&) { after_fault = true; }});
    router.GET("/odd", {[](Context&) { throw 42; }});
    router.GET("/gone", {[](Context&) { throw std::runtime_error("write tcp: broken pipe"); }});
    router.GET("/fine", {[](Context& ctx) { ctx.Data(200, "text/plain", "ok"); }});
  }
  Capture log;
  Capture report;
  Router router;
  bool after_fault = false;
};

TEST_F(RecoveryTest, AnswersAFaultWith500AndAnEmptyBody) {
  Exchange ex("GET", "/boom");
  Response& res = ex.Serve(router);
  EXPECT_EQ(res.status, 500);
  EXPECT_EQ(res.body, "");
  // Empty headers show that the X-Partial header set before the throw was discarded along with the
  // body.
  EXPECT_TRUE(res.headers.empty());
  EXPECT_FALSE(after_fault);
  EXPECT_NE(log.Read().find(" | 500 | "), std::string::npos);

  const std::string text = report.Read();
  EXPECT_TRUE(std::regex_search(text, kReportHead)) << text;
  EXPECT_TRUE(std::regex_search(
      text,
      std::regex("\033\\[31m[0-9/: ]+ \\[Recovery\\] \\d{4}/\\d{2}/\\d{2} - \\d{2}:\\d{2}:\\d{2} "
                 "panic recovered:\nuse of an absent object\n\t")))
      << text;
  EXPECT_TRUE(text.ends_with("\033[0m\n")) << text;

  // The server goes on: the next request is served normally.
  Exchange next("GET", "/fine");
  EXPECT_EQ(next.Serve(router).body, "ok");
  EXPECT_EQ(next.response.status, 200);
}

TEST_F(RecoveryTest, CatchesExceptionsOfAnyType) {
  Exchange ex("GET", "/odd");
  EXPECT_EQ(ex.Serve(router).status, 500);
  // A thrown value that is not a std::exception is reported as "unknown exception".
  EXPECT_NE(report.Read().find("panic recovered:\nunknown exception\n"), std::string::npos);
}

TEST_F(RecoveryTest, ReportsABrokenConnectionWithTheRequestHeadAndNoAnswer) {
  Exchange ex("GET", "/gone?x=1",
              {{"Accept", "*/*"}, {"authorization", "Bearer secret-token"}, {"Host", "pbx"}});
  Response& res = ex.Serve(router);
  // For a lost connection no 500 is set and nothing is marked written, since no client remains to
  // read an answer.
  EXPECT_NE(res.status, 500);
  EXPECT_FALSE(res.written);

  const std::string text = report.Read();
  EXPECT_TRUE(std::regex_search(text, kReportHead)) << text;
  EXPECT_EQ(text.find("[Recovery]"), std::string::npos);
  EXPECT_EQ(text.find("secret-token"), std::string::npos);
  // The reconstructed head always says HTTP/1.1, puts Host right after the request line, then
  // lists the other headers in their order, with credential values replaced by '*'.
  EXPECT_TRUE(text.ends_with(
      " write tcp: broken pipe\n"
      "GET /gone?x=1 HTTP/1.1\r\nHost: pbx\r\nAccept: */*\r\nauthorization: *\r\n\r\n"
      "\033[0m\n"))
      << text;
  // The request log still records the error text as the request's first numbered error.
  EXPECT_NE(log.Read().find("Error #01: write tcp: broken pipe\n"), std::string::npos);
}

TEST(ReportBrokenConnection, MasksEveryCredentialBearingHeader) {
  Capture out;
  Exchange ex("POST", "/api/calls/originate",
              {{"Authorization", "Bearer abc.def.ghi"},
               {"Cookie", "session=s3cr3t"},
               {"Proxy-Authorization", "Basic dXNlcjpwdw=="},
               {"X-API-Key", "k-123"},
               {"X-Auth-Token", "t-456"},
               {"Content-Type", "x"}});
  ReportBrokenConnection("connection reset by peer", ex.request, out.fd());
  const std::string text = out.Read();
  EXPECT_TRUE(std::regex_search(text, kReportHead)) << text;
  // Masking keeps each header name in its original case and replaces only the value.
  EXPECT_TRUE(
      text.ends_with(" connection reset by peer\nPOST /api/calls/originate HTTP/1.1\r\n"
                     "Authorization: *\r\nCookie: *\r\nProxy-Authorization: *\r\n"
                     "X-API-Key: *\r\nX-Auth-Token: *\r\nContent-Type: x\r\n\r\n\033[0m\n"))
      << text;
  for (const char* secret : {"abc.def", "s3cr3t", "dXNlcjpwdw", "k-123", "t-456"}) {
    EXPECT_EQ(text.find(secret), std::string::npos) << secret;
  }
}

TEST(ReportBrokenConnection, CredentialHeadersAreKnownByName) {
  // Names are recognised without regard to case; X-Forwarded-For counts as an ordinary header and
  // is left unmasked.
  for (const char* name : {"authorization", "COOKIE", "Set-Cookie", "X-Session-Id", "X-Api-Key",
                           "X-CSRF-Token", "X-Amz-Security-Token", "X-Client-Secret"}) {
    EXPECT_TRUE(CarriesCredentials(name)) << name;
  }
  for (const char* name : {"Host", "Accept", "Content-Type", "Keep-Alive", "User-Agent",
                           "X-Forwarded-For", "Content-Length"}) {
    EXPECT_FALSE(CarriesCredentials(name)) << name;
  }
}

}  // namespace
}  // namespace tellovarix::server
