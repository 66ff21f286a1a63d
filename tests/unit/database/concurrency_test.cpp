// Many request threads on one handle: more threads than pooled connections, all
// writing the same file. Every write must land, and none may be refused with
// "database is locked" while the busy time-out lasts.
#include <gtest/gtest.h>

#include <map>
#include <mutex>
#include <set>
#include <thread>

#include "database/db.h"
#include "test_util.h"

namespace tellovarix::database {
namespace {

using testing::RawDB;
using testing::TempDir;

TEST(Concurrency, ManyThreadsCreateListUpdateAndDeleteWithoutLosingAWrite) {
  TempDir dir(TempDir::kMemory);
  auto opened = Open(dir.File("store.db"), "test-pass");
  ASSERT_TRUE(opened.ok()) << opened.error().Message();
  DB& db = **opened;

  constexpr int kThreads = 16;  // twice the pool
  constexpr int kPerThread = 40;
  std::mutex mu;  // guards the three collections below
  std::vector<std::string> errors;
  std::set<std::string> kept;                // extension numbers that must remain
  std::map<std::string, std::string> names;  // and the name each must carry

  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      auto fail = [&](const std::string& what) {
        std::lock_guard lock(mu);
        errors.push_back(what);
      };
      for (int i = 0; i < kPerThread; ++i) {
        Extension e;
        e.extension = std::to_string(1000 * (t + 1) + i);
        e.name = "created";
        e.secret = "s";
        e.is_active = true;
        if (Status s = db.CreateExtension(e); !s) {
          fail("create: " + s.error().Message());
          continue;
        }
        if (auto list = db.GetExtensions(); !list.ok()) fail("list: " + list.error().Message());
        if (auto one = db.GetExtensionByID(e.id); !one.ok() || one->extension != e.extension) {
          fail("read back " + e.extension);
        }
        if (i % 2 == 0) {
          auto gone = db.DeleteExtension(e.id);
          if (!gone.ok() || !*gone) fail("delete " + e.extension);
        } else {
          auto updated = db.UpdateExtension(e.id, {.name = "updated-" + e.extension});
          if (!updated.ok() || !*updated) {
            fail("update " + e.extension + (updated.ok() ? "" : ": " + updated.error().Message()));
            continue;
          }
          std::lock_guard lock(mu);
          kept.insert(e.extension);
          names[e.extension] = "updated-" + e.extension;
        }
        (void)db.GetCallStats();
      }
    });
  }
  for (auto& th : threads) th.join();

  EXPECT_TRUE(errors.empty()) << errors.size() << " failures, first: " << errors.front();
  EXPECT_EQ(kept.size(), static_cast<std::size_t>(kThreads * kPerThread / 2));
  auto list = db.GetExtensions();
  ASSERT_TRUE(list.ok() && list->has_value()) << list.error().Message();
  std::set<std::string> listed;
  for (const Extension& e : **list) {
    listed.insert(e.extension);
    EXPECT_EQ(e.name, names[e.extension]);
  }
  EXPECT_EQ(listed, kept);
}

// Two handles on one file, as two server processes would be: each admin seeding
// and every insert goes through, with the second handle finding the first's admin.
TEST(Concurrency, TwoHandlesOnOneFileShareItsRows) {
  TempDir dir(TempDir::kMemory);
  const std::string path = dir.File("store.db");
  auto a = Open(path, "pass-a");
  auto b = Open(path, "pass-b");
  ASSERT_TRUE(a.ok() && b.ok());
  std::vector<std::thread> threads;
  std::atomic<int> failures{0};
  for (DB* db : {a->get(), b->get()}) {
    for (int t = 0; t < 4; ++t) {
      threads.emplace_back([db, t, &failures] {
        for (int i = 0; i < 25; ++i) {
          Trunk trunk;
          trunk.name = "t" + std::to_string(t);
          trunk.host = "h";
          if (!db->CreateTrunk(trunk).ok()) failures.fetch_add(1);
        }
      });
    }
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(failures.load(), 0);
  auto from_a = (*a)->GetTrunks();
  ASSERT_TRUE(from_a.ok() && from_a->has_value());
  EXPECT_EQ((*from_a)->size(), 200u);
  EXPECT_EQ((*b)->GetUserByUsername("admin")->id, 1);
}

// Another process holding the file's write lock: a write waits for it, and
// fails with SQLite's busy error only once the five-second time-out is spent.
TEST(Concurrency, WritesWaitForAnotherProcessLockUntilTheBusyTimeOut) {
  TempDir dir(TempDir::kMemory);
  const std::string path = dir.File("store.db");
  auto opened = Open(path, "test-pass");
  ASSERT_TRUE(opened.ok());
  DB& db = **opened;
  RawDB other(path);

  other.Exec("BEGIN EXCLUSIVE");
  std::thread release([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    other.Exec("COMMIT");
  });
  Trunk waited;
  waited.name = "waited";
  waited.host = "h";
  Status s = db.CreateTrunk(waited);
  release.join();
  EXPECT_TRUE(s.ok()) << s.error().Message();

  other.Exec("BEGIN EXCLUSIVE");
  const auto start = std::chrono::steady_clock::now();
  Trunk refused;
  refused.name = "refused";
  refused.host = "h";
  Status busy = db.CreateTrunk(refused);
  const auto waited_for = std::chrono::steady_clock::now() - start;
  other.Exec("ROLLBACK");
  ASSERT_FALSE(busy.ok());
  EXPECT_EQ(busy.error().Message(), "database is locked");
  EXPECT_GE(waited_for, std::chrono::milliseconds(5000));
  auto list = db.GetTrunks();
  ASSERT_TRUE(list.ok() && list->has_value());
  EXPECT_EQ((*list)->size(), 1u);
}

}  // namespace
}  // namespace tellovarix::database
