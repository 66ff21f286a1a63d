/*
 * Checks the router as a caller sees it: each case builds a request from a method and target with
 * testing::Exchange, serves it through a Router and compares status, body or headers. The
 * RouterTest fixture registers one shared table in SetUp, with static, parameter and catch-all
 * segments, nested groups, a custom method and a fallback. The standalone tests build small
 * routers of their own to trace middleware order, aborts, Resolve results and the route-table
 * checks that throw at registration.
 */
#include "server/router.h"

#include <gtest/gtest.h>

#include <string>

#include "exchange.h"

namespace tellovarix::server {
namespace {

using testing::Exchange;

// A handler that answers with a fixed word and the route's parameters.
Handler Say(std::string word, std::vector<std::string> params = {}) {
  // Captures by value, so the handler outlives Say's arguments. Each named parameter appends
  // "|name=value", e.g. Say("user", {"id"}) on /users/42 answers "user|id=42".
  return [word, params](Context& ctx) {
    std::string body = word;
    for (const std::string& p : params) body += "|" + p + "=" + std::string(ctx.Param(p));
    ctx.Data(200, "text/plain", body);
  };
}

// The NoRoute fallback answers 200 "fallback", so every unmatched case shows up as that body
// instead of a 404.
class RouterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    router.GET("/health", {Say("health")});
    RouterGroup& api = router.Group("/api");
    RouterGroup& ext = api.Group("/extensions");
    // The group root "/" joins to "/api/extensions/" with its final slash, which the redirect
    // cases depend on.
    ext.GET("/", {Say("list")});
    ext.POST("/", {Say("create")});
    ext.GET("/:id", {Say("ext", {"id"})});
    api.GET("/system/stats", {Say("stats")});
    router.GET("/users/me", {Say("me")});
    router.GET("/users/:id", {Say("user", {"id"})});
    router.GET("/users/:id/calls", {Say("calls", {"id"})});
    router.GET("/files/*path", {Say("file", {"path"})});
    // HEAD is registered on its own; the HEAD /health case shows HEAD does not borrow a GET route.
    router.HEAD("/files/*path", {Say("file-head", {"path"})});
    router.Handle("CONNECT", "/tunnel", {Say("tunnel")});
    router.NoRoute({[](Context& ctx) { ctx.Data(200, "text/plain", "fallback"); }});
  }
  Router router;
};

struct RouteCase {
  std::string method;
  std::string target;
  int status;
  std::string body;
};

TEST_F(RouterTest, MatchesRoutesOrFallsBack) {
  // "/users/me/calls": the static "me" branch has no "calls" child, so matching backs up to :id.
  // "/users/a%2Fb/calls" decodes to four segments, which no route has.
  const RouteCase cases[] = {
      {"GET", "/health", 200, "health"},
      {"GET", "/health?verbose=1", 200, "health"},
      {"GET", "/api/extensions/", 200, "list"},
      {"POST", "/api/extensions/", 200, "create"},
      {"GET", "/api/extensions/1001", 200, "ext|id=1001"},
      {"GET", "/api/system/stats", 200, "stats"},
      // Static segments win; a failing static branch falls back to the parameter.
      {"GET", "/users/me", 200, "me"},
      {"GET", "/users/42", 200, "user|id=42"},
      {"GET", "/users/me/calls", 200, "calls|id=me"},
      // Parameters come from the decoded path.
      {"GET", "/users/caf%C3%A9", 200, "user|id=caf\xC3\xA9"},
      {"GET", "/users/a%2Fb/calls", 200, "fallback"},  // %2F decodes to a real slash
      // The catch-all keeps its leading slash and matches the bare slash too.
      {"GET", "/files/a/b.txt", 200, "file|path=/a/b.txt"},
      {"GET", "/files/", 200, "file|path=/"},
      {"HEAD", "/files/x", 200, "file-head|path=/x"},
      // No 405: a path that exists only for other methods is unmatched.
      {"POST", "/health", 200, "fallback"},
      {"HEAD", "/health", 200, "fallback"},
      {"POST", "/api/system/stats", 200, "fallback"},
      {"DELETE", "/api/extensions/", 200, "fallback"},
      // No correction of case or repeated slashes.
      {"GET", "/HEALTH", 200, "fallback"},
      {"GET", "//health", 200, "fallback"},
      {"GET", "/api//system/stats", 200, "fallback"},
      // An empty segment is not a parameter value.
      {"GET", "/users/", 200, "fallback"},
      {"GET", "/", 200, "fallback"},
      {"GET", "/nothing/here", 200, "fallback"},
      {"CONNECT", "/tunnel", 200, "tunnel"},
  };
  for (const RouteCase& c : cases) {
    // Each case gets a fresh Exchange, so no response state carries over between rows.
    Exchange ex(c.method, c.target);
    Response& res = ex.Serve(router);
    EXPECT_EQ(res.status, c.status) << c.method << " " << c.target;
    EXPECT_EQ(res.body, c.body) << c.method << " " << c.target;
  }
}

struct RedirectCase {
  std::string method;
  std::string target;
  std::vector<std::pair<std::string, std::string>> headers;
  int status;
  std::string location;
};

TEST_F(RouterTest, RedirectsAMissingOrExtraFinalSlash) {
  // GET gets 301 and every other method here (POST, HEAD) gets 307. Location is the decoded path
  // escaped again, plus the query as sent. "/a/../b//c!$x/" becomes "/b/cx": ".." removes "a",
  // "//" merges, and '!' and '$' drop. "/../.." resolves to nothing. The header name matches in
  // any case.
  const RedirectCase cases[] = {
      {"GET", "/health/", {}, 301, "/health"},
      {"GET", "/api/extensions", {}, 301, "/api/extensions/"},
      {"POST", "/api/extensions", {}, 307, "/api/extensions/"},
      {"GET", "/api/extensions/1001/", {}, 301, "/api/extensions/1001"},
      {"GET", "/files", {}, 301, "/files/"},
      {"HEAD", "/files", {}, 307, "/files/"},
      // The query stays, as sent.
      {"GET", "/api/extensions?page=2&q=a+b", {}, 301, "/api/extensions/?page=2&q=a+b"},
      // The location is escaped again from the decoded path.
      {"GET", "/users/a%20b/calls/", {}, 301, "/users/a%20b/calls"},
      {"GET", "/users/caf%C3%A9/calls/", {}, 301, "/users/caf%C3%A9/calls"},
      // X-Forwarded-Prefix: dot elements resolved, unsafe characters dropped, slashes merged.
      {"GET", "/health/", {{"X-Forwarded-Prefix", "/proxy"}}, 301, "/proxy/health"},
      {"GET", "/health/", {{"X-Forwarded-Prefix", "/a/../b//c!$x/"}}, 301, "/b/cx/health"},
      {"GET", "/health/", {{"X-Forwarded-Prefix", "/p?q=<script>"}}, 301, "/pqscript/health"},
      {"GET", "/health/", {{"X-Forwarded-Prefix", "relative"}}, 301, "/relative/health"},
      {"GET", "/health/", {{"X-Forwarded-Prefix", "/../.."}}, 301, "/health"},
      {"POST", "/api/extensions", {{"x-forwarded-prefix", "/tv"}}, 307, "/tv/api/extensions/"},
  };
  for (const RedirectCase& c : cases) {
    Exchange ex(c.method, c.target);
    // Extra headers go onto the request before serving, so the redirect sees X-Forwarded-Prefix.
    for (const auto& [k, v] : c.headers) ex.request.headers.emplace_back(k, v);
    Response& res = ex.Serve(router);
    SCOPED_TRACE(c.method + " " + c.target);
    EXPECT_EQ(res.status, c.status);
    EXPECT_EQ(ex.Header("Location"), c.location);
    if (c.method == "GET") {
      // Every location in this table has '&' as its only HTML-special character, so a
      // one-character escape is enough to build the expected body.
      std::string href;  // the only character here that HTML needs escaped is '&'
      for (char ch : c.location) href += ch == '&' ? std::string("&amp;") : std::string(1, ch);
      EXPECT_EQ(res.body, "<a href=\"" + href + "\">Moved Permanently</a>.\n\n");
      EXPECT_EQ(ex.Header("Content-Type"), "text/html; charset=utf-8");
    } else {
      EXPECT_EQ(res.body, "");
    }
  }
}

// The Location header keeps the raw query, while the HTML body escapes it: '<' and '>' to &lt; and
// &gt;, '&' to &amp;, and ' to &#39;.
TEST_F(RouterTest, RedirectBodyEscapesTheLocationForHTML) {
  Exchange ex("GET", "/health/?q=<b>&x='y'");
  Response& res = ex.Serve(router);
  EXPECT_EQ(res.status, 301);
  EXPECT_EQ(ex.Header("Location"), "/health?q=<b>&x='y'");
  EXPECT_EQ(res.body,
            "<a href=\"/health?q=&lt;b&gt;&amp;x=&#39;y&#39;\">Moved Permanently</a>.\n\n");
}

// "/tunnel/" is not redirected to the CONNECT route "/tunnel". A bare "/" is not redirected to
// "/x/". Exchange::Header reports a missing header as "<absent>".
TEST_F(RouterTest, NeverRedirectsConnectOrTheRoot) {
  Exchange connect("CONNECT", "/tunnel/");
  EXPECT_EQ(connect.Serve(router).body, "fallback");
  EXPECT_EQ(connect.Header("Location"), "<absent>");

  Router rooted;
  rooted.GET("/x/", {Say("x")});
  rooted.NoRoute({[](Context& ctx) { ctx.Data(200, "text/plain", "fallback"); }});
  Exchange root("GET", "/");
  EXPECT_EQ(root.Serve(rooted).body, "fallback");
  EXPECT_EQ(root.Header("Location"), "<absent>");
}

// With no NoRoute set, the router answers a 404 with body "404 page not found" as text/plain.
TEST(Router, AnswersPlain404WithoutAFallback) {
  Router router;
  Exchange ex("GET", "/missing");
  Response& res = ex.Serve(router);
  EXPECT_EQ(res.status, 404);
  EXPECT_EQ(res.body, "404 page not found");
  EXPECT_EQ(ex.Header("Content-Type"), "text/plain");
}

// The fallback already sees 404 as the status. Since it writes nothing, the default body stays.
TEST(Router, FallbackStartsAt404AndKeepsWhatItWrites) {
  Router router;
  int seen_status = 0;
  router.NoRoute({[&](Context& ctx) { seen_status = ctx.StatusCode(); }});
  Exchange ex("GET", "/missing");
  ex.Serve(router);
  EXPECT_EQ(seen_status, 404);
  EXPECT_EQ(ex.response.body, "404 page not found");
}

// Middleware records its letter before and after the rest of the chain.
Handler Mark(std::string* trace, char letter) {
  // Uppercase before Next and lowercase after ('G' + 32 = 'g'), so nesting reads outward, e.g.
  // "GASh" then "sag".
  return [trace, letter](Context& ctx) {
    *trace += letter;
    ctx.Next();
    *trace += static_cast<char>(letter + ('a' - 'A'));
  };
}

// Order is global, then group middleware given to Group, then a subgroup's Use, then the handler;
// a subgroup inherits its parent's middleware.
TEST(Router, ChainsGlobalThenGroupMiddlewareThenHandler) {
  std::string trace;
  Router router;
  router.Use(Mark(&trace, 'G'));
  RouterGroup& api = router.Group("/api", {Mark(&trace, 'A')});
  RouterGroup& sub = api.Group("/sub");
  sub.Use(Mark(&trace, 'S'));
  sub.GET("/x", {[&](Context&) { trace += 'h'; }});
  api.GET("/y", {[&](Context&) { trace += 'h'; }});

  const std::pair<std::string, std::string> cases[] = {
      {"/api/sub/x",
       "GASh"
       "sag"},
      {"/api/y",
       "GAh"
       "ag"},
  };
  for (const auto& [target, expected] : cases) {
    trace.clear();
    Exchange ex("GET", target);
    ex.Serve(router);
    EXPECT_EQ(trace, expected) << target;
  }
}

// A global Use added after routes still reaches every chain, fallback and redirect included. It
// runs after the earlier global and ahead of group middleware. "/z" redirects to "/z/", so its
// chain has no handler letter.
TEST(Router, GlobalMiddlewareAddedLaterJoinsEveryChain) {
  std::string trace;
  Router router;
  router.Use(Mark(&trace, 'G'));
  RouterGroup& api = router.Group("/api", {Mark(&trace, 'A')});
  api.GET("/y", {[&](Context&) { trace += 'h'; }});
  router.GET("/z/", {[&](Context&) { trace += 'h'; }});
  router.NoRoute({[&](Context&) { trace += 'f'; }});
  router.Use(Mark(&trace, 'L'));  // after the routes, as a late global
  RouterGroup& late = api.Group("/late");
  late.GET("/w", {[&](Context&) { trace += 'h'; }});

  const std::pair<std::string, std::string> cases[] = {
      {"/api/y",
       "GLAh"
       "alg"},  // registered before the late Use
      {"/api/late/w",
       "GLAh"
       "alg"},  // registered after it
      {"/nothing",
       "GLf"
       "lg"},  // fallback
      {"/z",
       "GL"
       "lg"},  // redirect
  };
  for (const auto& [target, expected] : cases) {
    trace.clear();
    Exchange ex("GET", target);
    ex.Serve(router);
    EXPECT_EQ(trace, expected) << target;
  }
}

TEST(Router, AbortStopsTheRestOfTheChain) {
  Router router;
  bool reached = false;
  // The first handler aborts with its own answer, so the second, which would set reached, never
  // runs.
  router.GET("/guarded", {[](Context& ctx) { ctx.AbortWithJSON(401, R"({"error":"no"})"); },
                          [&](Context&) { reached = true; }});
  Exchange ex("GET", "/guarded");
  Response& res = ex.Serve(router);
  EXPECT_FALSE(reached);
  EXPECT_EQ(res.status, 401);
  EXPECT_EQ(res.body, R"({"error":"no"})");
}

// Resolve matches without running handlers. It returns the route's Offload (kInline unless given),
// the decoded parameters in order, and an unmatched flag.
TEST(Router, ResolveReportsOffloadAndParams) {
  Router router;
  router.GET("/slow/:id", {[](Context&) {}}, Offload::kWorker);
  router.GET("/fast", {[](Context&) {}});
  Exchange slow("GET", "/slow/7");
  Dispatch d = router.Resolve(slow.request);
  EXPECT_EQ(d.offload, Offload::kWorker);
  EXPECT_FALSE(d.unmatched);
  ASSERT_EQ(d.params.size(), 1u);
  EXPECT_EQ(d.params[0], (std::pair<std::string, std::string>("id", "7")));

  Exchange fast("GET", "/fast");
  EXPECT_EQ(router.Resolve(fast.request).offload, Offload::kInline);
  Exchange none("GET", "/none");
  EXPECT_TRUE(router.Resolve(none.request).unmatched);
}

// Each throws at registration: a second parameter name at a position already named, a catch-all
// not last, an empty parameter name, and an empty handler list.
TEST(Router, RefusesBrokenRouteTables) {
  Router router;
  router.GET("/a/:id", {[](Context&) {}});
  EXPECT_THROW(router.GET("/a/:other", {[](Context&) {}}), std::logic_error);
  EXPECT_THROW(router.GET("/b/*rest/more", {[](Context&) {}}), std::logic_error);
  EXPECT_THROW(router.GET("/c/:", {[](Context&) {}}), std::logic_error);
  EXPECT_THROW(router.GET("/d", {}), std::logic_error);
}

}  // namespace
}  // namespace tellovarix::server
