/*
 * Checks AuthenticateToken as the first step of a route: what it answers for each kind of
 * Authorization header, that a refusal stops the chain before the handler, and that an accepted
 * token's claims reach the handler. The handler counts its runs and echoes user_id, role and
 * username from the context as JSON, so a test sees both what the guard stored and whether the
 * request got through.
 */
#include "api/token_guard.h"

#include <gtest/gtest.h>

#include <any>

#include "json/writer.h"
#include "serve.h"
#include "token_test_util.h"

namespace tellovarix::api {
namespace {

using std::chrono::seconds;
using std::chrono::system_clock;

constexpr std::string_view kKey = "guard-test-key";

class TokenGuardTest : public ::testing::Test {
 protected:
  // The guard reads the time through a lambda over now_ at each request, so a test moves the clock
  // by assigning that field.
  TokenGuardTest() {
    // The handler behind the guard echoes what the guard stored for it.
    router_.GET("/x", {AuthenticateToken(std::string(kKey), [this] { return now_; }),
                       [this](server::Context& ctx) {
                         ++handler_runs_;
                         json::Writer w;
                         w.BeginObject()
                             .Key("id")
                             .Int(std::any_cast<std::int64_t>(*ctx.Get("user_id")))
                             .Key("role")
                             .String(std::any_cast<std::string>(*ctx.Get("role")))
                             .Key("username")
                             .String(std::any_cast<std::string>(*ctx.Get("username")))
                             .EndObject();
                         ctx.JSON(200, w.Take());
                       }});
  }

  testing::Answer get(std::vector<std::pair<std::string, std::string>> headers) {
    return testing::Serve(router_, "GET", "/x", std::move(headers));
  }

  server::Router router_;
  system_clock::time_point now_ = system_clock::time_point(seconds(1700000000));
  int handler_runs_ = 0;
};

TEST_F(TokenGuardTest, RefusesWithTheThreeTextsAndStopsTheChain) {
  auto token = IssueToken({3, "bob", "user"}, kKey, now_);
  ASSERT_TRUE(token.ok());
  struct Case {
    std::vector<std::pair<std::string, std::string>> headers;
    const char* error;
  };
  // No header or an empty one gives the first text. Anything not starting with the case-sensitive
  // "Bearer " followed by something gives the second. The rest is taken as the token verbatim, so
  // a second space before the token or a trailing blank after it gives Invalid token rather than a
  // format error.
  const Case cases[] = {
      {{}, "Authorization header required"},
      {{{"Authorization", ""}}, "Authorization header required"},
      {{{"Authorization", "Bearer"}}, "Invalid authorization header format"},
      {{{"Authorization", "Bearer "}}, "Invalid authorization header format"},
      {{{"Authorization", "bearer " + *token}}, "Invalid authorization header format"},
      {{{"Authorization", "BEARER " + *token}}, "Invalid authorization header format"},
      {{{"Authorization", "Basic YWRtaW46YWRtaW4="}}, "Invalid authorization header format"},
      {{{"Authorization", "Bearer  " + *token}}, "Invalid token"},
      {{{"Authorization", "Bearer x"}}, "Invalid token"},
      {{{"Authorization", "Bearer " + *token + " "}}, "Invalid token"},
  };
  for (const auto& c : cases) {
    auto answer = get(c.headers);
    EXPECT_EQ(answer.status, 401);
    EXPECT_EQ(answer.body, std::string(R"({"error":")") + c.error + R"("})");
  }
  // Still zero after every case: no refusal let the request reach the handler.
  EXPECT_EQ(handler_runs_, 0);
}

TEST_F(TokenGuardTest, AdmitsAValidTokenAndHandsOnItsClaims) {
  auto token = IssueToken({3, "bob", "user"}, kKey, now_);
  ASSERT_TRUE(token.ok());
  auto answer = get({{"Authorization", "Bearer " + *token}});
  EXPECT_EQ(answer.status, 200);
  EXPECT_EQ(answer.body, R"({"id":3,"role":"user","username":"bob"})");
  EXPECT_EQ(handler_runs_, 1);
}

TEST_F(TokenGuardTest, FollowsTheInjectedClockForExpiry) {
  auto token = IssueToken({3, "bob", "user"}, kKey, now_);
  ASSERT_TRUE(token.ok());
  // The token has a 24-hour life from now_: 86399 s later it passes, and at 86400 s it is refused
  // with the same text as a bad signature.
  now_ += seconds(86399);
  EXPECT_EQ(get({{"Authorization", "Bearer " + *token}}).status, 200);
  now_ += seconds(1);
  EXPECT_EQ(get({{"Authorization", "Bearer " + *token}}).body, R"({"error":"Invalid token"})");
}

TEST_F(TokenGuardTest, AFractionalUserIdReachesTheHandlerAsAnInteger) {
  // Built by hand because IssueToken writes an integer id; the JSON number 1.0 must still reach
  // the handler as the int64 1.
  const std::string token = testing::MakeToken(
      testing::Header("HS512"), R"({"role":"r","user_id":1.0,"username":"u"})", kKey, "HS512");
  auto answer = get({{"Authorization", "Bearer " + token}});
  EXPECT_EQ(answer.status, 200);
  EXPECT_EQ(answer.body, R"({"id":1,"role":"r","username":"u"})");
}

}  // namespace
}  // namespace tellovarix::api
