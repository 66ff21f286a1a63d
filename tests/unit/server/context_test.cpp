/*
 * Checks the request Context against hand-built Exchanges: header lookup without regard to case,
 * client-address resolution that believes forwarding headers only from configured proxies, parsing
 * of trusted-proxy lists, first-value query decoding, replacement of response headers and body,
 * and values stored per request. Each test wraps an Exchange's request and response in a Context,
 * and the Context reads and writes those two objects in place, so the assertions inspect
 * ex.response directly after the calls.
 */
#include "server/context.h"

#include <gtest/gtest.h>

#include "common/ip_networks.h"
#include "exchange.h"

namespace tellovarix::server {
namespace {

using testing::Exchange;

TEST(Context, HeaderMatchesNamesWithoutRegardToCase) {
  // Two entries share a name in different case; lookup returns the one listed first, so "X-THING"
  // yields "first".
  Exchange ex("GET", "/", {{"Content-Type", "a"}, {"X-Thing", "first"}, {"x-thing", "second"}});
  Context ctx(ex.request, ex.response);
  EXPECT_EQ(ctx.Header("content-type"), "a");
  EXPECT_EQ(ctx.Header("X-THING"), "first");
  EXPECT_TRUE(ctx.HasHeader("x-Thing"));
  // A missing header reads as an empty string, so only HasHeader tells a missing header from an
  // empty one.
  EXPECT_EQ(ctx.Header("Missing"), "");
  EXPECT_FALSE(ctx.HasHeader("Missing"));
}

// Each case is checked twice, once through ctx.ClientIP and once through the free ClientAddress,
// so the two resolutions cannot drift apart.
TEST(Context, ClientIPBelievesForwardedHeadersOnlyFromTrustedProxies) {
  struct Case {
    std::string trusted;  // TRUSTED_PROXIES
    std::string peer;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string expected;
  };
  const Case cases[] = {
      // No trusted proxy: the headers are anyone's words, the peer is the client.
      {"", "192.0.2.10", {}, "192.0.2.10"},
      {"", "192.0.2.10", {{"X-Forwarded-For", "203.0.113.7"}}, "192.0.2.10"},
      {"", "192.0.2.10", {{"X-Real-IP", "198.51.100.4"}}, "192.0.2.10"},
      // A peer that is not in the list is not believed either.
      {"10.0.0.0/8", "192.0.2.10", {{"X-Forwarded-For", "203.0.113.7"}}, "192.0.2.10"},
      // From a trusted proxy: the nearest address that is not a proxy of ours.
      {"192.0.2.10", "192.0.2.10", {{"X-Forwarded-For", "203.0.113.7"}}, "203.0.113.7"},
      {"192.0.2.0/24",
       "192.0.2.10",
       {{"X-Forwarded-For", "6.6.6.6, 203.0.113.7, 192.0.2.9"}},
       "203.0.113.7"},
      {"192.0.2.0/24", "192.0.2.10", {{"X-Forwarded-For", "192.0.2.8, 192.0.2.9"}}, "192.0.2.8"},
      {"192.0.2.10",
       "192.0.2.10",
       {{"X-Forwarded-For", " 203.0.113.7 , 2001:db8::1"}},
       "2001:db8::1"},
      {"::1", "::1", {{"X-Forwarded-For", "2001:db8::5"}}, "2001:db8::5"},
      // One entry that is no address spoils the list; X-Real-IP is next.
      {"192.0.2.10",
       "192.0.2.10",
       {{"X-Forwarded-For", "203.0.113.7, unknown"}, {"X-Real-IP", "198.51.100.4"}},
       "198.51.100.4"},
      {"192.0.2.10", "192.0.2.10", {{"X-Forwarded-For", "203.0.113.7,"}}, "192.0.2.10"},
      {"192.0.2.10", "192.0.2.10", {{"X-Forwarded-For", "203.0.113.7:8080"}}, "192.0.2.10"},
      {"192.0.2.10", "192.0.2.10", {{"X-Forwarded-For", "1.2.3.04"}}, "192.0.2.10"},
      {"192.0.2.10", "192.0.2.10", {{"x-real-ip", " 198.51.100.4 "}}, "198.51.100.4"},
      {"192.0.2.10", "192.0.2.10", {{"X-Real-IP", "localhost"}}, "192.0.2.10"},
      {"192.0.2.10", "192.0.2.10", {{"X-Real-IP", "fe80::1%eth0"}}, "192.0.2.10"},
  };
  for (const Case& c : cases) {
    auto trusted = IPNetworks::Parse(c.trusted);
    ASSERT_TRUE(trusted.ok()) << c.trusted;
    Exchange ex("GET", "/", {}, c.peer);
    // The request only points at the parsed list, so `trusted` must outlive the Context built from
    // it; both live within this loop pass.
    ex.request.trusted_proxies = &*trusted;
    for (const auto& [k, v] : c.headers) ex.request.headers.emplace_back(k, v);
    Context ctx(ex.request, ex.response);
    EXPECT_EQ(ctx.ClientIP(), c.expected)
        << c.trusted << " | " << (c.headers.empty() ? "" : c.headers[0].second);
    EXPECT_EQ(ClientAddress(ex.request), c.expected);
  }
}

TEST(Context, TrustedProxyListsParseAddressesAndNetworks) {
  auto nets = IPNetworks::Parse(" 10.1.2.3, 172.16.0.0/12 ,fd00::/8, ::1");
  ASSERT_TRUE(nets.ok());
  for (const char* inside : {"10.1.2.3", "172.31.255.1", "fd12::1", "::1", "::ffff:10.1.2.3"}) {
    EXPECT_TRUE(nets->Contains(inside)) << inside;
  }
  for (const char* outside : {"10.1.2.4", "172.32.0.1", "fe80::1", "::2", "bogus", ""}) {
    EXPECT_FALSE(nets->Contains(outside)) << outside;
  }
  // An empty list parses successfully to no networks, which is the "no trusted proxy" setting used
  // by the ClientIP cases.
  EXPECT_TRUE(IPNetworks::Parse("")->empty());
  for (const char* bad :
       {"10.0.0.0/33", "::/129", "10.0.0.1/", "10.0.0.0/8x", "example.com", "10.0.0.1,,nope"}) {
    auto r = IPNetworks::Parse(bad);
    ASSERT_FALSE(r.ok()) << bad;
    // Every rejected entry, whether an out-of-range prefix, a dangling '/', a hostname or an empty
    // item between commas, fails the whole list with this one message.
    EXPECT_NE(r.error().Message().find("invalid proxy address or network"), std::string::npos);
  }
}

TEST(Context, QueryReadsTheFirstDecodedValue) {
  struct Case {
    std::string query;
    std::string key;
    std::optional<std::string> expected;
  };
  // Query returns nullopt when the key is absent and "" when it is present without a value. Keys
  // are decoded like values, and '+' reads as a space.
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
  // SetHeader matches names without regard to case, so the second call replaces "X-A" instead of
  // adding an entry, which leaves exactly two headers.
  ctx.SetHeader("x-a", "2");
  ctx.Data(201, "text/plain", "made");
  // A second Data call replaces the status, the Content-Type and the body rather than appending to
  // them.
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
  // Get returns a pointer that is null until Set is called, and a later Set for the same key
  // overwrites the stored value.
  EXPECT_EQ(ctx.Get("user"), nullptr);
  ctx.Set("user", std::string("admin"));
  ctx.Set("user", std::string("root"));
  ASSERT_NE(ctx.Get("user"), nullptr);
  EXPECT_EQ(std::any_cast<std::string>(*ctx.Get("user")), "root");
}

}  // namespace
}  // namespace tellovarix::server
