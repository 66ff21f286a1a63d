// Which routes SetupRoutes sends to the worker pool: every one that reaches the store,
// the AMI link or bcrypt; the rest stay on the I/O thread.
#include "api/routes.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>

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

// Every route SetupRoutes registers. `blocks` is about the handler itself; the guard's
// standing check in front of the guarded routes is not counted here.
constexpr RouteCase kRoutes[] = {
    {"POST", "/api/auth/login", true},  // bcrypt and the store
    {"POST", "/api/auth/logout", true},
    {"GET", "/api/auth/me", false},
    {"PUT", "/api/auth/password", true},
    {"GET", "/api/system/stats", true},
    {"GET", "/api/system/health", false},
    {"GET", "/api/system/version", false},
    {"GET", "/api/system/asterisk/status", true},
    {"GET", "/api/extensions/", true},
    {"POST", "/api/extensions/", true},
    {"PUT", "/api/extensions/7", true},
    {"DELETE", "/api/extensions/7", true},
    {"GET", "/api/extensions/7/status", true},
    {"GET", "/api/extensions/status", true},
    {"GET", "/api/trunks/", true},
    {"POST", "/api/trunks/", true},
    {"PUT", "/api/trunks/7", true},
    {"DELETE", "/api/trunks/7", true},
    {"GET", "/api/trunks/status", true},
    {"GET", "/api/call-logs/", true},
    {"GET", "/api/call-logs/stats", true},
    {"DELETE", "/api/call-logs/7", true},
    {"GET", "/api/calls/active", true},
    {"POST", "/api/calls/originate", true},
    {"POST", "/api/calls/PJSIP-1/hangup", true},
    {"GET", "/api/voicemail", true},
    {"GET", "/api/dialplan", true},
    {"GET", "/api/events", false},  // subscribing never blocks
    {"GET", "/api/users/", true},
    {"POST", "/api/users/", true},
    {"PUT", "/api/users/7", true},
    {"DELETE", "/api/users/7", true},
    {"GET", "/api/audit/", true},
};

class RoutesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = std::filesystem::temp_directory_path() / ("routes-test-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir_);
    auto db = database::Open((dir_ / "store.db").string(), "routes-pass");
    ASSERT_TRUE(db.ok()) << db.error().Message();
    db_ = std::move(db).value();
    SetupRoutes(router_, *db_, nullptr, {.key = kKey, .clock = [] { return kNow; }});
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

}  // namespace
}  // namespace tellovarix::api
