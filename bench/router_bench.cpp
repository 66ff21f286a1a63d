// Cost of the router on the request path, without network or TLS: resolving routes
// (hit, parameter, miss) and a whole GET /health through the global middleware with
// the request log written to /dev/null (one write per request, as in production).
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "common/version.h"
#include "server/assets.h"
#include "server/middleware.h"
#include "server/router.h"

using namespace tellovarix::server;

namespace {

Request MakeRequest(const char* method, const char* path) {
  Request r;
  r.method = method;
  r.target = path;
  r.raw_path = path;
  r.path = path;
  r.peer_address = "127.0.0.1";
  return r;
}

template <class F>
void Measure(const char* what, int n, F&& f) {
  for (int i = 0; i < n / 10; ++i) f();  // warm up
  auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < n; ++i) f();
  double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::printf("%-34s %10.0f ns/op %12.0f ops/s\n", what, s * 1e9 / n, n / s);
}

}  // namespace

int main(int argc, char** argv) {
  const int n = argc > 1 ? std::atoi(argv[1]) : 1000000;
  const int devnull = ::open("/dev/null", O_WRONLY);
  Router router;
  router.Use(RequestLogger(devnull, false));
  router.Use(Recovery());
  SetupStaticAssets(router);
  RouterGroup& api = router.Group("/api");
  for (const char* g : {"/extensions", "/trunks", "/calls", "/system", "/auth"}) {
    RouterGroup& grp = api.Group(g);
    grp.GET("/", {[](Context&) {}});
    grp.POST("/", {[](Context&) {}});
    grp.GET("/:id", {[](Context&) {}});
    grp.PUT("/:id", {[](Context&) {}});
    grp.DELETE("/:id", {[](Context&) {}});
  }
  // The assembly's /health answer: a text made once, copied per request.
  const std::string health_text = R"({"arch":"zo","status":"healthy","version":")" +
                                  std::string(tellovarix::kVersion) + R"("})";
  router.GET("/health", {[&health_text](Context& ctx) { ctx.JSON(200, health_text); }});

  Request health = MakeRequest("GET", "/health");
  Request param = MakeRequest("GET", "/api/trunks/17");
  Request miss = MakeRequest("GET", "/trunks");
  volatile std::size_t sink = 0;
  Measure("Resolve GET /health", n, [&] { sink = sink + router.Resolve(health).params.size(); });
  Measure("Resolve GET /api/trunks/:id", n,
          [&] { sink = sink + router.Resolve(param).params.size(); });
  Measure("Resolve GET /trunks (fallback)", n,
          [&] { sink = sink + router.Resolve(miss).unmatched; });
  Measure("Serve GET /health (log + recovery)", n / 4, [&] {
    Response res;
    Context ctx(health, res);
    router.Serve(ctx);
    sink = sink + res.body.size();
  });
  ::close(devnull);
  return 0;
}
