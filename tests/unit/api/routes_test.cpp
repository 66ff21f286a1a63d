// Which routes SetupRoutes sends to the worker pool: every one that reaches the store,
// the AMI link or bcrypt; the rest stay on the I/O thread.
#include "api/routes.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "api/token.h"
#include "database/db.h"
#include "serve.h"
#include "server/router.h"

namespace tellovarix::api {
namespace {

using server::Offload;

struct RouteCase {
  const char* method;
  const char* path;  // a concrete request path
  bool blocks;       // reaches the store, the AMI link or bcrypt
};

// Every route SetupRoutes registers.
constexpr RouteCase kRoutes[] = {
    {"POST", "/api/auth/login", true},  // bcrypt and the store
    {"POST", "/api/auth/logout", false},
    {"GET", "/api/auth/me", false},
    {"GET", "/api/system/stats", true},
    {"GET", "/api/system/health", false},
    {"GET", "/api/system/version", false},
    {"GET", "/api/system/asterisk/status", true},
    {"GET", "/api/extensions/", true},
    {"POST", "/api/extensions/", true},
    {"PUT", "/api/extensions/7", true},
    {"DELETE", "/api/extensions/7", true},
    {"GET", "/api/extensions/7/status", true},
    {"GET", "/api/trunks/", true},
    {"POST", "/api/trunks/", true},
    {"PUT", "/api/trunks/7", true},
    {"DELETE", "/api/trunks/7", true},
    {"GET", "/api/call-logs/", true},
    {"GET", "/api/call-logs/stats", true},
    {"DELETE", "/api/call-logs/7", true},
    {"GET", "/api/calls/active", true},
    {"POST", "/api/calls/originate", true},
    {"POST", "/api/calls/PJSIP-1/hangup", true},
};

class RoutesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = std::filesystem::temp_directory_path() / ("routes-test-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir_);
    auto db = database::Open((dir_ / "store.db").string(), "routes-pass");
    ASSERT_TRUE(db.ok()) << db.error().Message();
    db_ = std::move(db).value();
    SetupRoutes(
        router_, *db_, kKey, nullptr, [] { return kNow; }, std::chrono::steady_clock::now());
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  static server::Request request(const RouteCase& c) {
    server::Request req;
    req.method = c.method;
    req.target = c.path;
    req.path = c.path;
    req.raw_path = c.path;
    return req;
  }

  static constexpr const char* kKey = "routes-test-key";
  static inline const std::chrono::system_clock::time_point kNow{std::chrono::seconds(1700000000)};
  std::filesystem::path dir_;
  std::unique_ptr<database::DB> db_;
  server::Router router_;
};

TEST_F(RoutesTest, EveryBlockingRouteRunsOnTheWorkerPool) {
  for (const RouteCase& c : kRoutes) {
    SCOPED_TRACE(std::string(c.method) + " " + c.path);
    server::Dispatch d = router_.Resolve(request(c));
    EXPECT_FALSE(d.unmatched);
    EXPECT_EQ(d.offload != Offload::kInline, c.blocks);
  }
}

// The inline routes must not need the store: with it closed they still answer 200.
TEST_F(RoutesTest, InlineRoutesAnswerWithoutTheStore) {
  auto token = IssueToken({.user_id = 1, .username = "admin", .role = "admin"}, kKey, kNow);
  ASSERT_TRUE(token.ok());
  db_->Close();
  for (const RouteCase& c : kRoutes) {
    if (c.blocks) continue;
    SCOPED_TRACE(std::string(c.method) + " " + c.path);
    const testing::Answer a =
        testing::Serve(router_, c.method, c.path, {{"Authorization", "Bearer " + *token}});
    EXPECT_EQ(a.status, 200) << a.body;
  }
  // And a store route does need it: the check above can tell the two apart.
  const testing::Answer store =
      testing::Serve(router_, "GET", "/api/trunks/", {{"Authorization", "Bearer " + *token}});
  EXPECT_GE(store.status, 500) << store.body;
}

}  // namespace
}  // namespace tellovarix::api
