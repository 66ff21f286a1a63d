// Backups: the round trip under a concurrent writer, the names that are
// refused, and archives that are damaged or foreign refused with the live data
// untouched.
#include "backup/backups.h"

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <thread>

#include "../database/test_util.h"
#include "backup/archive.h"
#include "database/db.h"

namespace tellovarix::backup {
namespace {

using database::testing::RawDB;
using database::testing::TempDir;

class BackupsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto db = database::Open(path_, "pw");
    ASSERT_TRUE(db.ok()) << db.error().Message();
    db_ = std::move(db).value();
    std::filesystem::create_directories(dir_.File("recordings/2026"));
    std::ofstream(dir_.File("recordings/2026/call-1.wav")) << "RIFF-fake-audio";
    backups_ = std::make_unique<Backups>(
        *db_, Options{.folder = dir_.File("backups"),
                      .recordings_dir = dir_.File("recordings"),
                      .version = "1.1.0",
                      .logs = [] {
                        return std::vector<std::pair<std::string, std::string>>{
                            {"application.log", "a line\n"}};
                      }});
  }

  std::string count(const std::string& table) {
    return raw_.Scalar("SELECT COUNT(*) FROM " + table);
  }

  // The archive's members by name, with their contents' hashes.
  std::vector<Member> members(const std::string& name) {
    auto got = ReadArchive(dir_.File("backups/" + name), [](const Member&) { return -1; });
    EXPECT_TRUE(got.ok()) << got.error().Message();
    return got.ok() ? *got : std::vector<Member>{};
  }

  TempDir dir_;
  std::string path_ = dir_.File("store.db");
  std::unique_ptr<database::DB> db_;
  RawDB raw_{path_};
  std::unique_ptr<Backups> backups_;
};

TEST_F(BackupsTest, RoundTripUnderAWriterLosesNothingAcknowledged) {
  raw_.Exec(
      "INSERT INTO extensions (extension, name, secret) VALUES ('101', 'a', 's1'), "
      "('102', 'b', 's2')");
  // A second connection writes call records all along, as Asterisk would (a
  // record each millisecond, far busier than any exchange); each insert that
  // returned is acknowledged.
  std::atomic<bool> stop{false};
  std::atomic<int> acknowledged{0};
  std::thread writer([&] {
    RawDB w(path_);
    for (int i = 1; !stop; ++i) {
      w.Exec(
          "INSERT INTO call_logs (uniqueid, caller_id, destination, duration, disposition, "
          "start_time) VALUES ('w" +
          std::to_string(i) +
          "', '1', '2', 3, 'ANSWERED', "
          "datetime('now'))");
      acknowledged = i;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  });
  while (acknowledged < 20) std::this_thread::yield();
  const int before_backup = acknowledged;
  auto made = backups_->Create(true, true);
  const int after_backup = acknowledged;
  ASSERT_TRUE(made.ok()) << made.error().Message();
  EXPECT_TRUE(ValidName(made->filename)) << made->filename;

  // The manifest lists every other member with its hash; recordings and logs are in.
  auto list = members(made->filename);
  std::vector<std::string> names;
  for (const auto& m : list) names.push_back(m.name);
  EXPECT_EQ(names, (std::vector<std::string>{"tellovarix.db", "logs/application.log",
                                             "recordings/2026/call-1.wav", "manifest.json"}));

  raw_.Exec("DELETE FROM extensions");
  while (acknowledged < after_backup + 20) std::this_thread::yield();
  Failure why = Failure::kNone;
  auto safety = backups_->Restore(made->filename, &why);
  ASSERT_TRUE(safety.ok()) << safety.error().Message();
  EXPECT_TRUE(ValidName(safety->filename));
  EXPECT_NE(safety->filename.find("-pre-restore"), std::string::npos);
  stop = true;
  writer.join();

  EXPECT_EQ(count("extensions"), "2");
  // Still in WAL mode, so readers and Asterisk's writer keep out of each other's way.
  EXPECT_EQ(raw_.Scalar("PRAGMA journal_mode"), "wal");
  // The snapshot holds a gap-free prefix of the writer's records, every one
  // acknowledged before the backup began among them; rows written after the
  // restore follow on.
  const auto ids = raw_.Query(
      "SELECT CAST(substr(uniqueid, 2) AS INTEGER) FROM call_logs "
      "ORDER BY id");
  ASSERT_FALSE(ids.empty());
  int restored_prefix = 0;
  while (restored_prefix < static_cast<int>(ids.size()) &&
         ids[restored_prefix][0] == std::to_string(restored_prefix + 1)) {
    ++restored_prefix;
  }
  EXPECT_GE(restored_prefix, before_backup);
  EXPECT_LE(restored_prefix, after_backup);
  // The day counters came with the snapshot and went on counting.
  EXPECT_EQ(raw_.Scalar("SELECT SUM(total) FROM call_log_days"), count("call_logs"));
  EXPECT_EQ(db_->GetCallStats().calls_total, std::stoll(count("call_logs")));

  auto all = backups_->List();
  ASSERT_TRUE(all.ok());
  ASSERT_EQ(all->size(), 2u);
  EXPECT_EQ((*all)[0].filename, safety->filename);  // newest first
}

TEST_F(BackupsTest, RefusesNamesItDoesNotWrite) {
  auto made = backups_->Create(false, false);
  ASSERT_TRUE(made.ok()) << made.error().Message();
  std::ofstream(dir_.File("outside.tar.gz")) << "x";
  struct Case {
    std::string name;
    Failure want;
  };
  const Case cases[] = {
      {"../outside.tar.gz", Failure::kBadName},
      {"../x", Failure::kBadName},
      {dir_.File("backups/" + made->filename), Failure::kBadName},  // absolute
      {made->filename + "/../" + made->filename, Failure::kBadName},
      {"tellovarix-backup-20260101-000000-000.tar.gz/..", Failure::kBadName},
      {"", Failure::kBadName},
      {".partial-abc", Failure::kBadName},
      {"tellovarix-backup-20200101-000000-000.tar.gz", Failure::kNotFound},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Failure why = Failure::kNone;
    EXPECT_FALSE(backups_->Open(c.name, &why).ok());
    EXPECT_EQ(why, c.want);
    why = Failure::kNone;
    EXPECT_FALSE(backups_->Delete(c.name, &why).ok());
    EXPECT_EQ(why, c.want);
    why = Failure::kNone;
    EXPECT_FALSE(backups_->Restore(c.name, &why).ok());
    EXPECT_EQ(why, c.want);
  }
  EXPECT_TRUE(std::filesystem::exists(dir_.File("outside.tar.gz")));
  Failure why = Failure::kNone;
  ASSERT_TRUE(backups_->Delete(made->filename, &why).ok());
  EXPECT_TRUE(backups_->List()->empty());
}

TEST_F(BackupsTest, DamagedOrForeignArchivesAreRefusedAndTheLiveDataStays) {
  raw_.Exec("INSERT INTO extensions (extension, name, secret) VALUES ('101', 'live', 's')");
  auto good = backups_->Create(false, false);
  ASSERT_TRUE(good.ok()) << good.error().Message();
  const std::string folder = dir_.File("backups/");
  const std::string good_path = folder + good->filename;

  // A foreign SQLite file, a store of something else entirely.
  const std::string foreign_db = dir_.File("foreign.db");
  {
    RawDB f(foreign_db);
    f.Exec("CREATE TABLE notes (t TEXT); INSERT INTO notes VALUES ('x')");
  }

  auto craft = [&](const std::string& name, auto&& fill) {
    auto w = ArchiveWriter::Create(folder + name);
    ASSERT_TRUE(w.ok());
    fill(**w);
    ASSERT_TRUE((*w)->Finish());
  };
  auto manifestFor = [](const Member& m, const char* product) {
    return std::string("{\"product\":\"") + product + "\",\"format\":1,\"members\":[{\"name\":\"" +
           m.name + "\",\"sha256\":\"" + m.sha256 + "\"}]}";
  };
  craft("tellovarix-backup-20200101-000000-001.tar.gz", [&](ArchiveWriter& w) {
    auto m = w.AddFile("tellovarix.db", foreign_db);
    (void)w.AddBytes("manifest.json", manifestFor(*m, "tellovarix"));
  });
  craft("tellovarix-backup-20200101-000000-002.tar.gz", [&](ArchiveWriter& w) {
    auto m = w.AddFile("tellovarix.db", path_);
    (void)w.AddBytes("manifest.json", manifestFor(*m, "other-product"));
  });
  craft("tellovarix-backup-20200101-000000-003.tar.gz", [&](ArchiveWriter& w) {
    auto m = w.AddFile("tellovarix.db", path_);
    Member wrong = *m;
    wrong.sha256[0] = wrong.sha256[0] == '0' ? '1' : '0';
    (void)w.AddBytes("manifest.json", manifestFor(wrong, "tellovarix"));
  });
  craft("tellovarix-backup-20200101-000000-004.tar.gz", [&](ArchiveWriter& w) {
    (void)w.AddBytes("manifest.json", "{\"product\":\"tellovarix\",\"format\":1,\"members\":[]}");
  });
  craft("tellovarix-backup-20200101-000000-005.tar.gz", [&](ArchiveWriter& w) {
    auto m = w.AddBytes("tellovarix.db", "SQLite format 3\0 but not really");
    (void)w.AddBytes("manifest.json", manifestFor(*m, "tellovarix"));
  });
  std::ofstream(folder + "tellovarix-backup-20200101-000000-006.tar.gz") << "not gzip at all";
  {
    // A real archive cut short.
    std::ifstream in(good_path, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), {});
    std::ofstream(folder + "tellovarix-backup-20200101-000000-007.tar.gz", std::ios::binary)
        << bytes.substr(0, bytes.size() / 2);
  }

  // A member whose name leaves the folder: nothing is ever written by a member's
  // name, and an archive holding one is not a backup of this server.
  craft("tellovarix-backup-20200101-000000-008.tar.gz", [&](ArchiveWriter& w) {
    auto m = w.AddFile("tellovarix.db", path_);
    (void)w.AddBytes("../../escaped", "x");
    (void)w.AddBytes("manifest.json", manifestFor(*m, "tellovarix"));
  });

  for (int i = 1; i <= 8; ++i) {
    const std::string name = "tellovarix-backup-20200101-000000-00" + std::to_string(i) + ".tar.gz";
    SCOPED_TRACE(name);
    Failure why = Failure::kNone;
    auto r = backups_->Restore(name, &why);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(why, Failure::kRefused) << r.error().Message();
    EXPECT_EQ(raw_.Scalar("SELECT name FROM extensions"), "live");
  }
  // Nothing refused left a safety backup or a temporary file behind.
  std::size_t files = 0;
  for (const auto& e : std::filesystem::directory_iterator(folder)) {
    (void)e;
    ++files;
  }
  EXPECT_EQ(files, 9u);
  EXPECT_FALSE(std::filesystem::exists(dir_.File("escaped")));
  EXPECT_FALSE(std::filesystem::exists(folder + "../../escaped"));
}

TEST_F(BackupsTest, PruningKeepsTheNewestScheduledAndNeverOneTakenByHand) {
  auto by_hand = backups_->Create(false, false);
  ASSERT_TRUE(by_hand.ok()) << by_hand.error().Message();
  std::vector<std::string> made;
  for (int i = 0; i < 4; ++i) {
    auto b = backups_->Create(false, false, "scheduled");
    ASSERT_TRUE(b.ok()) << b.error().Message();
    made.push_back(b->filename);
  }
  auto pruned = backups_->PruneScheduled(2);
  ASSERT_TRUE(pruned.ok());
  EXPECT_EQ(*pruned, 2);
  auto left = backups_->List();
  ASSERT_EQ(left->size(), 3u);
  EXPECT_EQ((*left)[0].filename, made[3]);
  EXPECT_EQ((*left)[1].filename, made[2]);
  EXPECT_EQ((*left)[2].filename, by_hand->filename);
}

}  // namespace
}  // namespace tellovarix::backup

namespace tellovarix::backup {
namespace {

// What a restore does to sign-ins: nothing revoked comes back, no cut-off is
// rewound, an account created after the backup is gone with its tokens and its
// id is never handed to another account, and the administrator's own current
// session goes on. The audit trail is the live one.
TEST_F(BackupsTest, RestoreNeverRevivesATokenAndKeepsTheCurrentSession) {
  using std::chrono::seconds;
  using std::chrono::system_clock;
  const auto t0 = system_clock::now();
  const std::int64_t t0s = std::chrono::duration_cast<seconds>(t0.time_since_epoch()).count();
  auto user = [](std::string name, std::string role) {
    database::User u;
    u.username = std::move(name);
    u.password_hash = "$2a$10$x";
    u.role = std::move(role);
    u.is_active = true;
    return u;
  };
  database::User bob = user("bob", "user");
  ASSERT_TRUE(db_->CreateUser(bob).ok());
  auto admin = db_->GetUserByUsername("admin");
  ASSERT_TRUE(admin.ok());
  database::Actor actor;
  actor.user_id = admin->id;
  actor.username = "admin";

  auto made = backups_->Create(false, false);
  ASSERT_TRUE(made.ok()) << made.error().Message();

  // After the backup: bob logs out one token and changes his password; the
  // admin's session signed later than all that; a new account appears.
  ASSERT_TRUE(db_->RevokeToken("bob-old-token", t0s + 3600, actor, t0).ok());
  ASSERT_TRUE(db_->UpdateUser(bob.id, {.password_hash = "$2a$10$y"}, &actor, t0 + seconds(5)).ok());
  database::User late = user("late", "admin");
  ASSERT_TRUE(db_->CreateUser(late, &actor).ok());
  const std::string audit_rows = count("audit_logs");
  ASSERT_NE(audit_rows, "0");

  struct Case {
    const char* what;
    std::int64_t user_id;
    std::int64_t issued_at;
    const char* token;
    bool admitted_before;
    bool admitted_after;
  };
  const Case cases[] = {
      {"bob's revoked token", bob.id, t0s + 10, "bob-old-token", false, false},
      {"bob's token from before his password change", bob.id, t0s, "bob-a", false, false},
      {"bob's token after it", bob.id, t0s + 10, "bob-b", true, true},
      {"the admin's current session", admin->id, t0s + 10, "admin-now", true, true},
      {"the account made after the backup", late.id, t0s + 10, "late-now", true, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(db_->CheckToken(c.user_id, c.issued_at, c.token).admitted, c.admitted_before)
        << c.what;
  }

  Failure why = Failure::kNone;
  auto safety = backups_->Restore(made->filename, &why);
  ASSERT_TRUE(safety.ok()) << safety.error().Message();

  for (const Case& c : cases) {
    EXPECT_EQ(db_->CheckToken(c.user_id, c.issued_at, c.token).admitted, c.admitted_after)
        << c.what;
  }
  EXPECT_EQ(raw_.Scalar("SELECT COUNT(*) FROM users WHERE username = 'late'"), "0");
  // The audit trail was not rewound; a row whose user is gone keeps the name.
  EXPECT_EQ(count("audit_logs"), audit_rows);
  EXPECT_EQ(
      raw_.Scalar("SELECT COUNT(*) FROM audit_logs WHERE user_id = " + std::to_string(late.id)),
      "0");
  // A new account never takes the id a token of the vanished one carries.
  database::User next = user("next", "user");
  ASSERT_TRUE(db_->CreateUser(next).ok());
  EXPECT_GT(next.id, late.id);
  EXPECT_FALSE(db_->CheckToken(late.id, t0s + 10, "late-now").admitted);
}

// A restore from another server's backup: the same ids name other accounts, so
// no token issued here before the restore is good for them.
TEST_F(BackupsTest, RestoreFromAnotherServerCutsOffTokensOfIdsThatNowNameOthers) {
  TempDir other_dir;
  const std::string other_path = other_dir.File("store.db");
  {
    auto other = database::Open(other_path, "pw");
    ASSERT_TRUE(other.ok());
  }
  // Same "admin" id 1, but made at another moment: another account.
  RawDB(other_path).Exec("UPDATE users SET created_at = '2001-01-01 00:00:00'");
  auto other_db = database::Open(other_path, "pw");
  ASSERT_TRUE(other_db.ok());
  Backups other_backups(**other_db, {.folder = dir_.File("backups")});
  auto made = other_backups.Create(false, false);
  ASSERT_TRUE(made.ok()) << made.error().Message();
  auto admin = db_->GetUserByUsername("admin");
  ASSERT_TRUE(admin.ok());
  const std::int64_t now = std::chrono::duration_cast<std::chrono::seconds>(
                               std::chrono::system_clock::now().time_since_epoch())
                               .count();
  ASSERT_TRUE(db_->CheckToken(admin->id, now, "t").admitted);
  Failure why = Failure::kNone;
  ASSERT_TRUE(backups_->Restore(made->filename, &why).ok());
  EXPECT_FALSE(db_->CheckToken(admin->id, now, "t").admitted);
  // Signing in again works: tokens made from now on carry the new cut-off.
  const std::int64_t issued = db_->TokenIssueTime(admin->id, std::chrono::system_clock::now());
  EXPECT_TRUE(db_->CheckToken(admin->id, issued, "t2").admitted);
}

// Requests that run during a restore see the old data or the new, never a mix
// and never an error.
TEST_F(BackupsTest, ReadersDuringARestoreSeeOldOrNewWhole) {
  raw_.Exec(
      "INSERT INTO extensions (extension, name, secret) VALUES ('101', 'a', 's'), "
      "('102', 'b', 's'), ('103', 'c', 's')");
  auto made = backups_->Create(false, false);
  ASSERT_TRUE(made.ok()) << made.error().Message();
  raw_.Exec("DELETE FROM extensions WHERE extension != '101'");
  raw_.Exec("INSERT INTO extensions (extension, name, secret) VALUES ('900', 'x', 's')");

  std::atomic<bool> stop{false};
  std::atomic<int> errors{0}, mixed{0}, reads{0};
  std::vector<std::thread> readers;
  for (int r = 0; r < 3; ++r) {
    readers.emplace_back([&] {
      while (!stop) {
        std::string seen;
        auto n =
            db_->ForEachExtension([&](const database::Extension& e) { seen += e.extension + ","; });
        if (!n.ok()) {
          ++errors;
        } else if (seen != "101,102,103," && seen != "101,900,") {
          ++mixed;
        }
        ++reads;
      }
    });
  }
  while (reads < 50) std::this_thread::yield();
  Failure why = Failure::kNone;
  auto r = backups_->Restore(made->filename, &why);
  const int at_restore = reads;
  while (reads < at_restore + 50) std::this_thread::yield();
  stop = true;
  for (auto& t : readers) t.join();
  ASSERT_TRUE(r.ok()) << r.error().Message();
  EXPECT_EQ(errors, 0);
  EXPECT_EQ(mixed, 0);
  EXPECT_EQ(raw_.Scalar("SELECT group_concat(extension) FROM extensions"), "101,102,103");
}

}  // namespace
}  // namespace tellovarix::backup
