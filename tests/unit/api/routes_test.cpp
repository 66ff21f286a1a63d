// Which pool SetupRoutes sends each route to: the pool of what it waits for (store, the
// AMI link, bcrypt; a route that needs the store and Asterisk counts as Asterisk-bound),
// so that one slow dependency cannot take the threads the others need. Routes that
// block on nothing stay on the I/O thread.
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
  Offload pool;      // where the handler runs
};

constexpr Offload kStore = Offload::kStore;
constexpr Offload kAsterisk = Offload::kAsterisk;
constexpr Offload kBcrypt = Offload::kBcrypt;
constexpr Offload kInline = Offload::kInline;

// Every route SetupRoutes registers. `pool` is about the handler itself; the guard's
// standing check in front of the guarded routes is not counted here.
constexpr RouteCase kRoutes[] = {
    {"POST", "/api/auth/login", kBcrypt},  // bcrypt and the store
    {"POST", "/api/auth/logout", kStore},
    {"GET", "/api/auth/me", kInline},
    {"PUT", "/api/auth/password", kBcrypt},
    {"GET", "/api/system/stats", kAsterisk},  // the store and the link
    {"GET", "/api/system/health", kInline},
    {"GET", "/api/system/version", kInline},
    {"GET", "/api/system/asterisk/status", kAsterisk},
    {"GET", "/api/system/settings", kStore},
    {"PUT", "/api/system/settings", kStore},
    {"GET", "/api/system/logs", kStore},  // the Asterisk log is a file read
    {"GET", "/api/system/logs/download", kStore},
    {"POST", "/api/system/backup", kStore},
    {"GET", "/api/system/backups", kStore},
    {"GET", "/api/system/backups/x.tar.gz/download", kStore},
    {"DELETE", "/api/system/backups/x.tar.gz", kStore},
    {"POST", "/api/system/backups/x.tar.gz/restore", kStore},
    {"GET", "/api/extensions/", kStore},
    {"POST", "/api/extensions/", kStore},
    {"PUT", "/api/extensions/7", kStore},
    {"DELETE", "/api/extensions/7", kStore},
    {"GET", "/api/extensions/7/status", kAsterisk},
    {"GET", "/api/extensions/status", kAsterisk},
    {"GET", "/api/trunks/", kStore},
    {"POST", "/api/trunks/", kStore},
    {"PUT", "/api/trunks/7", kStore},
    {"DELETE", "/api/trunks/7", kStore},
    {"GET", "/api/trunks/status", kAsterisk},
    {"GET", "/api/call-logs/", kStore},
    {"GET", "/api/call-logs/stats", kStore},
    {"GET", "/api/call-logs/daily", kStore},
    {"GET", "/api/call-logs/export.csv", kStore},
    {"DELETE", "/api/call-logs/7", kStore},
    {"GET", "/api/calls/active", kAsterisk},
    {"POST", "/api/calls/originate", kAsterisk},
    {"POST", "/api/calls/PJSIP-1/hangup", kAsterisk},
    {"GET", "/api/voicemail", kAsterisk},
    {"GET", "/api/dialplan", kAsterisk},
    {"GET", "/api/events", kInline},  // subscribing never blocks
    {"GET", "/api/users/", kStore},
    {"POST", "/api/users/", kBcrypt},  // the new password is hashed
    {"PUT", "/api/users/7", kBcrypt},  // a new password is hashed
    {"DELETE", "/api/users/7", kStore},
    {"GET", "/api/audit/", kStore},
    {"GET", "/api/openapi.json", kInline},  // built in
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

TEST_F(RoutesTest, EveryBlockingRouteRunsOnThePoolOfWhatItWaitsFor) {
  for (const RouteCase& c : kRoutes) {
    SCOPED_TRACE(std::string(c.method) + " " + c.path);
    server::Dispatch d = router_.Resolve(request(c));
    EXPECT_FALSE(d.unmatched);
    EXPECT_EQ(d.offload, c.pool);
  }
}

}  // namespace
}  // namespace tellovarix::api
