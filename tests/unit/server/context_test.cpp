#include "server/context.h"

#include <gtest/gtest.h>

#include "exchange.h"

namespace tellovarix::server {
namespace {

using testing::Exchange;

TEST(Context, HeaderMatchesNamesWithoutRegardToCase) {
  Exchange ex("GET", "/", {{"Content-Type", "a"}, {"X-Thing", "first"}, {"x-thing", "second"}});
  Context ctx(ex.request, ex.response);
  EXPECT_EQ(ctx.Header("content-type"), "a");
  EXPECT_EQ(ctx.Header("X-THING"), "first");
  EXPECT_TRUE(ctx.HasHeader("x-Thing"));
  EXPECT_EQ(ctx.Header("Missing"), "");
  EXPECT_FALSE(ctx.HasHeader("Missing"));
}

TEST(Context, ClientIPPrefersForwardedHeadersWhenTheyHoldAddresses) {
  struct Case {
    std::vector<std::pair<std::string, std::string>> headers;
    std::string expected;
  };
  const Case cases[] = {
      {{}, "192.0.2.10"},
      {{{"X-Forwarded-For", "203.0.113.7"}}, "203.0.113.7"},
      {{{"X-Forwarded-For", " 203.0.113.7 , 10.0.0.1,2001:db8::1"}}, "203.0.113.7"},
      {{{"X-Forwarded-For", "2001:db8::5"}}, "2001:db8::5"},
      // One entry that is no address spoils the list; X-Real-IP is next.
      {{{"X-Forwarded-For", "203.0.113.7, unknown"}, {"X-Real-IP", "198.51.100.4"}},
       "198.51.100.4"},
      {{{"X-Forwarded-For", "unknown, 203.0.113.7"}}, "192.0.2.10"},
      {{{"X-Forwarded-For", "203.0.113.7,"}}, "192.0.2.10"},
      {{{"X-Forwarded-For", "203.0.113.7:8080"}}, "192.0.2.10"},
      {{{"X-Forwarded-For", "1.2.3.04"}}, "192.0.2.10"},
      {{{"X-Real-IP", "198.51.100.4"}}, "198.51.100.4"},
      {{{"x-real-ip", " 198.51.100.4 "}}, "198.51.100.4"},
      {{{"X-Real-IP", "localhost"}}, "192.0.2.10"},
      {{{"X-Real-IP", "fe80::1%eth0"}}, "192.0.2.10"},
  };
  for (const Case& c : cases) {
    Exchange ex("GET", "/");
    for (const auto& [k, v] : c.headers) ex.request.headers.emplace_back(k, v);
    Context ctx(ex.request, ex.response);
    EXPECT_EQ(ctx.ClientIP(), c.expected) << (c.headers.empty() ? "" : c.headers[0].second);
  }
}

TEST(Context, QueryReadsTheFirstDecodedValue) {
  struct Case {
    std::string query;
    std::string key;
    std::optional<std::string> expected;
  };
  const Case cases[] = {
      {"limit=10", "limit", "10"},
      {"limit=10&limit=20", "limit", "10"},
      {"q=a+b%21", "q", "a b!"},
      {"a%20b=c", "a b", "c"},
      {"flag", "flag", ""},
      {"flag=", "flag", ""},
      {"x=1", "limit", std::nullopt},
      {"", "limit", std::nullopt},
      // A malformed pair is skipped, not fatal; ';' is no separator.
      {"limit=%zz&limit=5", "limit", "5"},
      {"limit=1;x=2", "limit", std::nullopt},
      {"&&limit=3&", "limit", "3"},
  };
  for (const Case& c : cases) {
    Exchange ex("GET", "/?" + c.query);
    Context ctx(ex.request, ex.response);
    EXPECT_EQ(ctx.Query(c.key), c.expected) << c.query;
  }
}

TEST(Context, SetHeaderReplacesAndDataSetsTheAnswer) {
  Exchange ex("GET", "/");
  Context ctx(ex.request, ex.response);
  ctx.SetHeader("X-A", "1");
  ctx.SetHeader("x-a", "2");
  ctx.Data(201, "text/plain", "made");
  ctx.Data(202, "text/csv", "again");
  ASSERT_EQ(ex.response.headers.size(), 2u);
  EXPECT_EQ(ex.Header("X-A"), "2");
  EXPECT_EQ(ex.Header("Content-Type"), "text/csv");
  EXPECT_EQ(ex.response.status, 202);
  EXPECT_EQ(ex.response.body, "again");
  EXPECT_TRUE(ex.response.written);
}

TEST(Context, ValuesPassBetweenHandlers) {
  Exchange ex("GET", "/");
  Context ctx(ex.request, ex.response);
  EXPECT_EQ(ctx.Get("user"), nullptr);
  ctx.Set("user", std::string("admin"));
  ctx.Set("user", std::string("root"));
  ASSERT_NE(ctx.Get("user"), nullptr);
  EXPECT_EQ(std::any_cast<std::string>(*ctx.Get("user")), "root");
}

}  // namespace
}  // namespace tellovarix::server
