// What accounts add to each request, measured side by side in one run, in alternating
// batches so both sides see the same machine:
//  1. an authenticated GET /api/extensions/ (100 extensions) through the router with
//     the guard that checks only the token vs the guard that also checks where the
//     token stands (user active, cut-off, revocations; with 0 and with 1000 revoked
//     tokens held);
//  2. creating an extension in the store alone vs together with its audit row in one
//     transaction (one commit, on a file in the given directory).
//
//   accounts_bench <directory> [list-requests] [creates]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "api/access.h"
#include "api/handlers.h"
#include "api/token.h"
#include "api/token_guard.h"
#include "database/db.h"
#include "server/context.h"
#include "server/router.h"

namespace api = tellovarix::api;
namespace db = tellovarix::database;
namespace server = tellovarix::server;
using Steady = std::chrono::steady_clock;

namespace {

double nsPer(int n, const std::function<void()>& f) {
  const auto start = Steady::now();
  for (int i = 0; i < n; ++i) f();
  return std::chrono::duration<double, std::nano>(Steady::now() - start).count() / n;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: accounts_bench <directory> [list-requests] [creates]\n");
    return 2;
  }
  const std::string dir = argv[1];
  const int lists = argc > 2 ? std::atoi(argv[2]) : 20000;
  const int creates = argc > 3 ? std::atoi(argv[3]) : 300;
  // The creates go to a store of their own, so the listed table stays at 100 rows.
  const std::string path = dir + "/accounts_bench.db";
  const std::string create_path = dir + "/accounts_bench_creates.db";
  std::remove(path.c_str());
  std::remove(create_path.c_str());
  auto opened = db::Open(path, "bench-password-1");
  auto opened_creates = db::Open(create_path, "bench-password-1");
  if (!opened.ok() || !opened_creates.ok()) {
    std::fprintf(stderr, "cannot open the stores in %s\n", dir.c_str());
    return 1;
  }
  db::DB& store = **opened;
  db::DB& create_store = **opened_creates;
  for (int i = 0; i < 100; ++i) {
    db::Extension e;
    e.extension = std::to_string(1000 + i);
    e.name = "Bench extension " + std::to_string(i);
    e.secret = "0123456789abcdef";
    e.context = "default";
    e.is_active = true;
    if (!store.CreateExtension(e).ok()) return 1;
  }

  const std::string key = "bench-key";
  const api::Clock clock = api::SystemClock();
  const std::string token = *api::IssueToken({1, "admin", "admin"}, key, clock());
  server::Router router;
  router.GET("/claims-only", {api::AuthenticateToken(key, clock), api::HandleGetExtensions(store)});
  router.GET("/standing",
             {api::AuthenticateToken(key, clock, &store), api::HandleGetExtensions(store)});
  const std::string authorization = "Bearer " + token;
  auto get = [&](const char* path_text) {
    server::Request req;
    req.method = "GET";
    req.target = path_text;
    req.path = path_text;
    req.raw_path = path_text;
    req.peer_address = "127.0.0.1";
    req.headers.emplace_back("Authorization", authorization);
    server::Response res;
    server::Context ctx(req, res);
    router.Serve(ctx);
    if (res.status != 200) std::abort();
  };

  db::Actor actor{
      .user_id = 1, .username = "admin", .ip_address = "127.0.0.1", .user_agent = "accounts_bench"};
  int next = 0;
  auto create = [&](const db::Actor* who) {
    db::Extension e;
    e.extension = "b" + std::to_string(next++);
    e.name = "Created";
    e.secret = "0123456789abcdef";
    e.context = "default";
    e.is_active = true;
    if (!create_store.CreateExtension(e, who).ok()) std::abort();
  };

  // Both sides run in small alternating batches (the order swapped every batch), so
  // the drift of a shared, noisy machine falls on both alike; each batch pair gives
  // one ratio, and the median of those is reported beside the total times.
  struct Side {
    double ns = 0;  // total
    int n = 0;
  };
  auto pairRun = [&](int batches, int per_batch, const std::function<void()>& a,
                     const std::function<void()>& b, Side& sa, Side& sb) {
    std::vector<double> ratios;
    for (int i = 0; i < batches; ++i) {
      double ta = 0, tb = 0;
      if (i % 2 == 0) {
        ta = nsPer(per_batch, a);
        tb = nsPer(per_batch, b);
      } else {
        tb = nsPer(per_batch, b);
        ta = nsPer(per_batch, a);
      }
      sa.ns += ta * per_batch, sa.n += per_batch;
      sb.ns += tb * per_batch, sb.n += per_batch;
      ratios.push_back(tb / ta);
    }
    return median(ratios);
  };
  auto us = [](const Side& s) { return s.ns / s.n / 1e3; };

  nsPer(lists / 10, [&] { get("/claims-only"); });  // warm up caches and statements
  nsPer(lists / 10, [&] { get("/standing"); });
  constexpr int kListBatch = 200;
  Side plain, standing;
  const double list_ratio = pairRun(
      std::max(1, lists / kListBatch), kListBatch, [&] { get("/claims-only"); },
      [&] { get("/standing"); }, plain, standing);

  create(nullptr);
  create(&actor);
  Side create_plain, create_audited;
  const double create_ratio = pairRun(
      std::max(1, creates / 10), 10, [&] { create(nullptr); }, [&] { create(&actor); },
      create_plain, create_audited);

  // The check alone, without the list around it: no revocation held, then 1000.
  const std::int64_t issued =
      std::chrono::duration_cast<std::chrono::seconds>(clock().time_since_epoch()).count() - 10;
  volatile bool sink = false;
  const double check_empty_ns =
      nsPer(1000000, [&] { sink = store.CheckToken(1, issued, token).admitted; });

  // The same list once 1000 other tokens are revoked: the token's digest is then
  // computed and looked up on every request.
  const auto far = std::chrono::duration_cast<std::chrono::seconds>(
                       (clock() + std::chrono::hours(24)).time_since_epoch())
                       .count();
  for (int i = 0; i < 1000; ++i) {
    if (!store.RevokeToken("other-token-" + std::to_string(i), far, actor, clock()).ok()) return 1;
  }
  Side plain2, revoked;
  const double revoked_ratio = pairRun(
      std::max(1, lists / kListBatch), kListBatch, [&] { get("/claims-only"); },
      [&] { get("/standing"); }, plain2, revoked);

  const double check_ns =
      nsPer(1000000, [&] { sink = store.CheckToken(1, issued, token).admitted; });

  std::printf("%d lists and %d creates per side, in alternating batches\n", lists, creates);
  std::printf("authenticated list, token claims only:        %9.1f us\n", us(plain));
  std::printf("authenticated list, with the standing check:  %9.1f us   median batch ratio %.3f\n",
              us(standing), list_ratio);
  std::printf("  the same with 1000 tokens revoked:          %9.1f us vs %9.1f us   ratio %.3f\n",
              us(revoked), us(plain2), revoked_ratio);
  std::printf("  the standing check alone, none revoked:     %9.3f us per request\n",
              check_empty_ns / 1e3);
  std::printf("  the standing check alone, 1000 revoked:     %9.3f us per request\n",
              check_ns / 1e3);
  std::printf("create extension, store only:                 %9.1f us\n", us(create_plain));
  std::printf("create extension + audit row, one commit:     %9.1f us   median batch ratio %.3f\n",
              us(create_audited), create_ratio);
  std::remove(path.c_str());
  std::remove(create_path.c_str());
  return 0;
}
