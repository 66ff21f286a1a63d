// What accounts add to each request, measured side by side in one run, alternating
// rounds so both sides see the same machine:
//  1. an authenticated GET /api/extensions/ (100 extensions) through the router with
//     the guard that checks only the token vs the guard that also checks where the
//     token stands (user active, cut-off, revocations; with 0 and with 1000 revoked
//     tokens held);
//  2. creating an extension in the store alone vs together with its audit row in one
//     transaction (one commit, on a file in the given directory).
//
//   accounts_bench <directory> [list-requests] [creates] [rounds]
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
    std::fprintf(stderr, "usage: accounts_bench <directory> [list-requests] [creates] [rounds]\n");
    return 2;
  }
  const std::string dir = argv[1];
  const int lists = argc > 2 ? std::atoi(argv[2]) : 20000;
  const int creates = argc > 3 ? std::atoi(argv[3]) : 300;
  const int rounds = argc > 4 ? std::atoi(argv[4]) : 5;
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

  std::vector<double> plain, standing, standing_revoked, create_plain, create_audited;
  for (int round = 1; round <= rounds; ++round) {
    if (round == 1) {  // warm up caches and statements
      nsPer(lists / 10, [&] { get("/claims-only"); });
      nsPer(lists / 10, [&] { get("/standing"); });
    }
    plain.push_back(nsPer(lists, [&] { get("/claims-only"); }));
    standing.push_back(nsPer(lists, [&] { get("/standing"); }));
    create_plain.push_back(nsPer(creates, [&] { create(nullptr); }));
    create_audited.push_back(nsPer(creates, [&] { create(&actor); }));
    std::printf(
        "round %d: list claims-only %8.1f us  list with standing %8.1f us   create %8.1f us  "
        "create + audit row %8.1f us\n",
        round, plain.back() / 1e3, standing.back() / 1e3, create_plain.back() / 1e3,
        create_audited.back() / 1e3);
  }
  // The same list once 1000 other tokens are revoked: the token's digest is then
  // computed and looked up on every request.
  const auto far = std::chrono::duration_cast<std::chrono::seconds>(
                       (clock() + std::chrono::hours(24)).time_since_epoch())
                       .count();
  for (int i = 0; i < 1000; ++i) {
    if (!store.RevokeToken("other-token-" + std::to_string(i), far, actor, clock()).ok()) return 1;
  }
  std::vector<double> plain2;
  for (int round = 1; round <= rounds; ++round) {
    plain2.push_back(nsPer(lists, [&] { get("/claims-only"); }));
    standing_revoked.push_back(nsPer(lists, [&] { get("/standing"); }));
  }

  const double p = median(plain), s = median(standing), p2 = median(plain2),
               sr = median(standing_revoked), cp = median(create_plain),
               ca = median(create_audited);
  std::printf("\nmedians of %d rounds (%d lists, %d creates per round):\n", rounds, lists, creates);
  std::printf("authenticated list, claims only:           %9.1f us\n", p / 1e3);
  std::printf("authenticated list, with standing check:   %9.1f us   ratio %.3f (%+.1f%%)\n",
              s / 1e3, s / p, (s / p - 1) * 100);
  std::printf("  ... 1000 tokens revoked, claims only:    %9.1f us\n", p2 / 1e3);
  std::printf("  ... 1000 tokens revoked, with standing:  %9.1f us   ratio %.3f (%+.1f%%)\n",
              sr / 1e3, sr / p2, (sr / p2 - 1) * 100);
  std::printf("create extension, store only:              %9.1f us\n", cp / 1e3);
  std::printf("create extension + audit row, one commit:  %9.1f us   ratio %.3f (%+.1f%%)\n",
              ca / 1e3, ca / cp, (ca / cp - 1) * 100);
  std::remove(path.c_str());
  std::remove(create_path.c_str());
  return 0;
}
