// libFuzzer target for request-target decoding, path cleaning and route matching.
// Input: one byte choosing the method, the request target up to the first LF, then an
// X-Forwarded-Prefix value. Properties checked on arbitrary bytes:
//  - nothing crashes, leaks or overflows (sanitizers);
//  - a decoded path escaped for a Location header decodes back to itself;
//  - cleaning is idempotent and leaves no empty element, and no "." or ".." one
//    in a rooted path;
//  - a ":param" capture is never empty and never holds a slash;
//  - a redirect's Location stays on this host (one leading slash, no backslash after
//    it, no control characters) whatever the path and the forwarded prefix.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "server/context.h"
#include "server/router.h"
#include "server/url_text.h"

namespace {

using namespace tellovarix::server;

void check(bool ok) {
  if (!ok) std::abort();
}

// A table shaped like the real one: groups, params, a catch-all, static siblings of a
// param, and a route with and without its final slash.
const Router& router() {
  static Router* r = [] {
    auto* rt = new Router();
    auto named = [](std::string name) {
      return HandlerChain{[name](Context& c) { c.Data(200, "text/plain", name); }};
    };
    auto param = [](std::string key) {
      return HandlerChain{[key](Context& c) {
        std::string_view v = c.Param(key);
        check(!v.empty() && v.find('/') == std::string_view::npos);
        c.Data(200, "text/plain", std::string(v));
      }};
    };
    rt->GET("/health", named("health"));
    rt->GET("/assets/*filepath", named("assets"));
    RouterGroup& api = rt->Group("/api");
    api.POST("/auth/login", named("login"));
    api.GET("/extensions/", named("list"));
    api.POST("/extensions/", named("create"));
    api.GET("/extensions/:id", param("id"));
    api.PUT("/extensions/:id", param("id"));
    api.DELETE("/extensions/:id", param("id"));
    api.GET("/extensions/me", named("me"));
    api.POST("/calls/:channel/hangup", param("channel"));
    api.GET("/call-logs/", named("logs"));
    rt->NoRoute({[](Context& c) { c.Data(404, "text/plain", "fallback"); }});
    return rt;
  }();
  return *r;
}

void checkLocation(std::string_view location) {
  check(location.size() >= 1 && location[0] == '/');
  if (location.size() >= 2) check(location[1] != '/' && location[1] != '\\');
  for (char ch : location) {
    const auto c = static_cast<unsigned char>(ch);
    check(c > 0x20 && c != 0x7f);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  static constexpr std::string_view kMethods[] = {"GET",  "POST",  "PUT",     "DELETE",
                                                  "HEAD", "PATCH", "OPTIONS", "CONNECT"};
  const std::string_view method = kMethods[data[0] % std::size(kMethods)];
  std::string_view rest(reinterpret_cast<const char*>(data) + 1, size - 1);
  const std::size_t lf = rest.find('\n');
  const std::string_view target = rest.substr(0, lf);
  const std::string_view prefix = lf == std::string_view::npos ? "" : rest.substr(lf + 1);

  // The HTTP parser lets no blank or control byte into a target.
  for (char ch : target) {
    const auto c = static_cast<unsigned char>(ch);
    if (c <= 0x20 || c == 0x7f) return 0;
  }

  const std::size_t q = target.find('?');
  const std::string_view raw_path = target.substr(0, q);
  const std::string_view raw_query = q == std::string_view::npos ? "" : target.substr(q + 1);

  auto decoded = PercentDecodePath(raw_path);
  if (!decoded) return 0;
  auto again = PercentDecodePath(EscapePath(*decoded));
  check(again && *again == *decoded);

  const std::string cleaned = CleanPath(*decoded);
  check(CleanPath(cleaned) == cleaned);
  check(cleaned.find("//") == std::string::npos);
  if (!decoded->empty() && (*decoded)[0] == '/') {
    // A rooted path never climbs above the root; a relative one may keep leading "..".
    check(!cleaned.empty() && cleaned[0] == '/');
    check(cleaned.find("/./") == std::string::npos && cleaned.find("/../") == std::string::npos);
    check(!cleaned.ends_with("/.") && !cleaned.ends_with("/.."));
  }

  Request req;
  req.method = method;
  req.target = target;
  req.path = *decoded;
  req.raw_path = raw_path;
  req.raw_query = raw_query;
  if (!prefix.empty()) req.headers.emplace_back("X-Forwarded-Prefix", prefix);
  req.peer_address = "127.0.0.1";
  Response res;
  Context ctx(req, res);
  router().Serve(ctx);
  check(res.status >= 200 && res.status < 600);
  for (const auto& [name, value] : res.headers) {
    if (name == "Location") checkLocation(value);
  }

  // The query accessors decode like a form; they must cope with any text.
  (void)ctx.Query("limit");
  (void)ctx.Query("offset");
  if (auto v = PercentDecodeQuery(raw_query)) (void)HTMLEscape(*v);
  return 0;
}
