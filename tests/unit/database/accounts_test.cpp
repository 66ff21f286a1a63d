// Users, token standing and the audit trail against a real file.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "database/db.h"
#include "database/password.h"
#include "test_util.h"

namespace tellovarix::database {
namespace {

using std::chrono::seconds;
using std::chrono::system_clock;
using testing::RawDB;
using testing::TempDir;

constexpr std::int64_t kT0 = 1'800'000'000;  // a Unix second the tests start from

// Millisecond precision lets a test place a change inside a second, as the password-change case
// does.
system_clock::time_point at(std::int64_t unix_seconds, int ms = 0) {
  return system_clock::time_point(seconds(unix_seconds)) + std::chrono::milliseconds(ms);
}

class AccountsTest : public ::testing::Test {
 protected:
  void SetUp() override { reopen(); }

  // The old handle is released before opening again, so two DB objects never hold the file at
  // once. The tests expect user 1 to be an active admin after Open.
  void reopen() {
    db_.reset();
    auto db = Open(path_, "admin-pass-1");
    ASSERT_TRUE(db.ok()) << db.error().Message();
    db_ = std::move(db).value();
  }

  // The password is derived from the name, so each user gets its own hash. CreateUser fills u.id,
  // which is returned. A failed create is only reported through EXPECT, so the caller still gets
  // the unchanged id.
  std::int64_t addUser(const std::string& name, const std::string& role, bool active = true) {
    User u;
    u.username = name;
    u.password_hash = *HashPassword(name + "-password");
    u.role = role;
    u.is_active = active;
    EXPECT_TRUE(db_->CreateUser(u, &actor_).ok());
    return u.id;
  }

  // The default token "t" is never revoked in these tests, so the answer depends only on the
  // user's standing and the issue time.
  bool admitted(std::int64_t id, std::int64_t issued_at, const std::string& token = "t") {
    return db_->CheckToken(id, issued_at, token).admitted;
  }

  // Counted straight from the file through RawDB, not through DB.
  std::size_t auditRows() { return std::stoul(raw_.Scalar("SELECT COUNT(*) FROM audit_logs")); }

  TempDir dir_;
  std::string path_ = dir_.File("store.db");
  std::unique_ptr<DB> db_;
  // A second connection to the same file, used to read and tamper with tables that DB owns.
  RawDB raw_{path_};
  // Passed to each audited change, so every audit row is attributed to user 1, "admin".
  Actor actor_{.user_id = 1, .username = "admin", .ip_address = "192.0.2.1", .user_agent = "ua"};
};

TEST_F(AccountsTest, TokenStandsUntilPasswordChangeDeactivationOrDeletion) {
  const std::int64_t id = addUser("tom", "user");
  // A token issued long before any change is admitted while the user is active.
  EXPECT_TRUE(admitted(id, kT0 - 86000));
  EXPECT_FALSE(admitted(id + 1, kT0));  // nobody has that id

  // A password change at T0 + 0.4 s voids every token issued up to T0, and a
  // token made in that same second gets an issue time past the cut.
  auto changed = db_->UpdateUser(id, {.password_hash = *HashPassword("new-password-1")}, &actor_,
                                 at(kT0, 400));
  ASSERT_TRUE(changed.ok());
  EXPECT_EQ(*changed, UserChange::kDone);
  EXPECT_FALSE(admitted(id, kT0));
  // Asked at T0 + 0.9 s, the issue time is rounded up to T0 + 1, because T0 itself is at or before
  // the cut; at a whole second past the cut, T0 + 5 stays as given.
  EXPECT_EQ(db_->TokenIssueTime(id, at(kT0, 900)), kT0 + 1);
  EXPECT_TRUE(admitted(id, kT0 + 1));
  EXPECT_EQ(db_->TokenIssueTime(id, at(kT0 + 5)), kT0 + 5);

  // A role change takes effect without voiding tokens.
  ASSERT_TRUE(db_->UpdateUser(id, {.role = "admin"}, &actor_, at(kT0 + 10)).ok());
  // The token from T0 + 1 still passes and now reports the new role.
  EXPECT_EQ(db_->CheckToken(id, kT0 + 1, "t").role, "admin");

  // Deactivation at T0 + 20 refuses every token, even one issued after it.
  ASSERT_TRUE(db_->UpdateUser(id, {.is_active = false}, &actor_, at(kT0 + 20)).ok());
  EXPECT_FALSE(admitted(id, kT0 + 21));
  ASSERT_TRUE(db_->UpdateUser(id, {.is_active = true}, &actor_, at(kT0 + 30)).ok());
  EXPECT_FALSE(admitted(id, kT0 + 20));  // not revived by coming back
  // The cut moved to the deactivation time T0 + 20, so only tokens issued after it pass again.
  EXPECT_TRUE(admitted(id, kT0 + 21));

  ASSERT_EQ(*db_->DeleteUser(id, &actor_), UserChange::kDone);
  // Once the row is gone, no issue time is admitted.
  EXPECT_FALSE(admitted(id, kT0 + 40));
}

TEST_F(AccountsTest, StandingIsReadBackAfterReopening) {
  const std::int64_t id = addUser("una", "user");
  ASSERT_TRUE(
      db_->UpdateUser(id, {.password_hash = *HashPassword("another-pw-1")}, &actor_, at(kT0)).ok());
  // An expiry an hour ahead keeps this revocation through the prune on reopen.
  const auto far = system_clock::now() + std::chrono::hours(1);
  const std::int64_t far_s = std::chrono::duration_cast<seconds>(far.time_since_epoch()).count();
  ASSERT_TRUE(db_->RevokeToken("revoked-token", far_s, actor_, system_clock::now()).ok());
  // An expiry of 1'000'000'000 is long past, so this revocation is pruned on reopen.
  ASSERT_TRUE(db_->RevokeToken("expired-token", 1'000'000'000, actor_, system_clock::now()).ok());
  // User 1 is in good standing, so the refusal comes from the revocation alone.
  EXPECT_FALSE(admitted(1, kT0, "revoked-token"));

  reopen();
  EXPECT_FALSE(admitted(1, kT0, "revoked-token"));
  EXPECT_TRUE(admitted(1, kT0, "another-token"));
  // The password cut at T0 was read back from the file, not only kept in memory.
  EXPECT_FALSE(admitted(id, kT0));
  EXPECT_TRUE(admitted(id, kT0 + 1));
  // Expired revocations are pruned, and only digests are kept.
  EXPECT_EQ(raw_.Scalar("SELECT COUNT(*) FROM revoked_tokens"), "1");
  // The stored digest never equals the raw token text.
  EXPECT_EQ(raw_.Scalar("SELECT COUNT(*) FROM revoked_tokens WHERE token_sha256 = "
                        "'revoked-token'"),
            "0");
}

TEST_F(AccountsTest, TheLastActiveAdministratorStays) {
  // The second admin starts inactive, so user 1 remains the only active admin.
  const std::int64_t other = addUser("second", "admin", /*active=*/false);
  struct Case {
    const char* what;
    UserUpdate fields;
  };
  // Demotion and deactivation would both leave no active admin.
  const Case refused[] = {{"demote", {.role = "user"}}, {"deactivate", {.is_active = false}}};
  for (const Case& c : refused) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(*db_->UpdateUser(1, c.fields, &actor_, at(kT0)), UserChange::kLastAdmin);
  }
  EXPECT_EQ(*db_->DeleteUser(1, &actor_), UserChange::kLastAdmin);
  // The refusals added no audit rows; this count is compared after the three allowed changes
  // below.
  const std::size_t rows = auditRows();
  EXPECT_EQ(raw_.Scalar("SELECT role || is_active FROM users WHERE id = 1"), "admin1");

  // An unrelated change of the last admin is fine; with a second active admin so is demotion.
  EXPECT_EQ(*db_->UpdateUser(1, {.full_name = "Boss"}, &actor_, at(kT0)), UserChange::kDone);
  EXPECT_EQ(*db_->UpdateUser(other, {.is_active = true}, &actor_, at(kT0)), UserChange::kDone);
  EXPECT_EQ(*db_->UpdateUser(1, {.role = "user"}, &actor_, at(kT0)), UserChange::kDone);
  // User 1 is now a plain user, so the reactivated "second" is the last active admin and cannot be
  // deleted.
  EXPECT_EQ(*db_->DeleteUser(other, &actor_), UserChange::kLastAdmin);
  // One row for each kDone change; the refused delete wrote none.
  EXPECT_EQ(auditRows(), rows + 3);
  EXPECT_EQ(*db_->UpdateUser(999, {.role = "user"}, &actor_, at(kT0)), UserChange::kNotFound);
  EXPECT_EQ(*db_->DeleteUser(999, &actor_), UserChange::kNotFound);
  // Renaming to an existing username is reported as kConflict, not as a failed Result.
  EXPECT_EQ(*db_->UpdateUser(other, {.username = "admin"}, &actor_, at(kT0)),
            UserChange::kConflict);
}

// Each change and its audit row commit together: when the row cannot be written,
// the change is not made either.
TEST_F(AccountsTest, AChangeWhoseAuditRowFailsIsRolledBack) {
  const std::int64_t uid = addUser("vic", "user");
  Extension keep;
  keep.extension = "100";
  keep.name = "Keep";
  keep.secret = "keep-secret";
  ASSERT_TRUE(db_->CreateExtension(keep, &actor_).ok());
  Trunk trunk;
  trunk.name = "t";
  trunk.host = "h";
  ASSERT_TRUE(db_->CreateTrunk(trunk, &actor_).ok());
  // Inserted raw so that DeleteCallLog below has row 1 to remove.
  raw_.Exec("INSERT INTO call_logs (uniqueid, start_time) VALUES ('u', '2026-01-01')");

  // Every insert into audit_logs now aborts, so each audited change fails at its audit row.
  raw_.Exec(
      "CREATE TRIGGER refuse_audit BEFORE INSERT ON audit_logs "
      "BEGIN SELECT RAISE(ABORT, 'audit refused'); END");
  // One string snapshot of every table the attempts touch, compared after the failures.
  const std::string before = raw_.Scalar(
      "SELECT (SELECT COUNT(*) FROM extensions) || '/' || (SELECT name FROM extensions) || '/' "
      "|| (SELECT COUNT(*) FROM trunks) || '/' || (SELECT COUNT(*) FROM call_logs) || '/' || "
      "(SELECT COUNT(*) FROM users) || '/' || (SELECT role FROM users WHERE id = 2)");
  const std::size_t rows = auditRows();

  Extension e;
  e.extension = "200";
  e.name = "New";
  e.secret = "s";
  EXPECT_FALSE(db_->CreateExtension(e, &actor_).ok());
  // A failed create leaves the caller's id at 0.
  EXPECT_EQ(e.id, 0);
  EXPECT_FALSE(db_->UpdateExtension(keep.id, {.name = "Changed"}, &actor_).ok());
  EXPECT_FALSE(db_->DeleteExtension(keep.id, &actor_).ok());
  EXPECT_FALSE(db_->DeleteTrunk(trunk.id, &actor_).ok());
  EXPECT_FALSE(db_->UpdateTrunk(trunk.id, {.host = "h2"}, &actor_).ok());
  EXPECT_FALSE(db_->DeleteCallLog(1, &actor_).ok());
  User u;
  u.username = "w";
  u.password_hash = "x";
  u.role = "user";
  EXPECT_FALSE(db_->CreateUser(u, &actor_).ok());
  EXPECT_EQ(u.id, 0);
  EXPECT_FALSE(db_->UpdateUser(uid, {.role = "admin"}, &actor_, at(kT0)).ok());
  EXPECT_EQ(db_->CheckToken(uid, kT0, "t").role, "user");  // memory follows the store
  EXPECT_FALSE(db_->DeleteUser(uid, &actor_).ok());
  // A failed delete leaves the user's token admitted.
  EXPECT_TRUE(admitted(uid, kT0));

  EXPECT_EQ(raw_.Scalar(
                "SELECT (SELECT COUNT(*) FROM extensions) || '/' || (SELECT name FROM extensions) "
                "|| '/' || (SELECT COUNT(*) FROM trunks) || '/' || (SELECT COUNT(*) FROM "
                "call_logs) || '/' || (SELECT COUNT(*) FROM users) || '/' || (SELECT role FROM "
                "users WHERE id = 2)"),
            before);
  // No audit row survived either.
  EXPECT_EQ(auditRows(), rows);
  // Without an actor nothing is audited, and the change goes through as before.
  EXPECT_TRUE(db_->CreateExtension(e).ok());
}

TEST_F(AccountsTest, AuditRowsDescribeTheChangeWithoutSecrets) {
  Extension e;
  e.extension = "300";
  e.name = "Hall";
  e.secret = "hall-secret";
  ASSERT_TRUE(db_->CreateExtension(e, &actor_).ok());
  // The dereferenced result is true when a row was updated.
  ASSERT_TRUE(*db_->UpdateExtension(e.id, {.secret = "new-hall-secret"}, &actor_));
  // e.id + 1 has no row.
  EXPECT_FALSE(*db_->UpdateExtension(e.id + 1, {.name = "none"}, &actor_));  // no row, no audit
  const std::int64_t uid = addUser("wes", "user");
  ASSERT_TRUE(
      db_->UpdateUser(uid, {.password_hash = *HashPassword("wes-password-2")}, &actor_, at(kT0))
          .ok());
  ASSERT_TRUE(
      db_->Audit(actor_, {.action = "originate", .new_values = R"({"extension":"300"})"}).ok());

  // An empty query returns every row newest first, so the expected list runs opposite to the order
  // of the calls above.
  auto logs = db_->GetAuditLogs({});
  ASSERT_TRUE(logs.ok() && logs->has_value());
  const auto& rows = **logs;
  // Five rows: create and update of the extension, create and password change of the user, and the
  // direct "originate".
  ASSERT_EQ(rows.size(), 5u);
  struct Want {
    const char* action;
    const char* table;
    const char* old_values;
    const char* new_values;
  };
  // old_values hold the whole row before the change and new_values only the fields set. Secrets
  // and passwords show as "[redacted]", and the user row carries no password field at all.
  const Want want[] = {
      {"originate", "", "", R"({"extension":"300"})"},
      {"password_change", "users",
       R"({"id":2,"username":"wes","email":"","full_name":"","role":"user","is_active":true})",
       R"({"password":"[redacted]"})"},
      {"create", "users", "",
       R"({"id":2,"username":"wes","email":"","full_name":"","role":"user","is_active":true})"},
      {"update", "extensions",
       R"({"id":1,"extension":"300","name":"Hall","secret":"[redacted]","context":"","is_active":false,"user_id":null})",
       R"({"secret":"[redacted]"})"},
      {"create", "extensions", "",
       R"({"id":1,"extension":"300","name":"Hall","secret":"[redacted]","context":"","is_active":false,"user_id":null})"},
  };
  for (std::size_t i = 0; i < rows.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(rows[i].action, want[i].action);
    EXPECT_EQ(rows[i].table_name, want[i].table);
    EXPECT_EQ(rows[i].old_values, want[i].old_values);
    EXPECT_EQ(rows[i].new_values, want[i].new_values);
    EXPECT_EQ(rows[i].user_id, 1);
    EXPECT_EQ(rows[i].username, "admin");
    EXPECT_EQ(rows[i].ip_address, "192.0.2.1");
    EXPECT_EQ(rows[i].user_agent, "ua");
  }
  // Every stored value, joined and read straight from the file, so a leak anywhere in any row is
  // found.
  const std::string all = raw_.Scalar(
      "SELECT group_concat(COALESCE(old_values, '') || "
      "COALESCE(new_values, '')) FROM audit_logs");
  EXPECT_EQ(all.find("secret\":\"hall"), std::string::npos);
  EXPECT_EQ(all.find("new-hall-secret"), std::string::npos);
  // No string that begins like a bcrypt hash is stored.
  EXPECT_EQ(all.find("$2a$"), std::string::npos);
}

TEST_F(AccountsTest, AuditQueriesPageAndFilter) {
  const std::int64_t uid = addUser("xena", "user");
  Actor xena{.user_id = uid, .username = "xena", .ip_address = "198.51.100.2", .user_agent = ""};
  // Even i writes admin "originate" rows 2, 4 and 6; odd i writes xena "hangup" rows 3 and 5.
  for (int i = 0; i < 5; ++i) {
    ASSERT_TRUE(db_->Audit(i % 2 ? xena : actor_,
                           {.action = i % 2 ? "hangup" : "originate", .table_name = ""})
                    .ok());
  }
  auto ids = [&](const AuditQuery& q) {
    std::vector<std::int64_t> out;
    auto logs = db_->GetAuditLogs(q);
    EXPECT_TRUE(logs.ok());
    if (logs.ok() && logs->has_value()) {
      for (const auto& r : **logs) out.push_back(r.id);
    }
    return out;
  };
  // Row 1 is xena's creation, rows 2 to 6 the calls.
  using V = std::vector<std::int64_t>;
  // Ordered by id, newest first.
  EXPECT_EQ(ids({}), (V{6, 5, 4, 3, 2, 1}));
  EXPECT_EQ(ids({.limit = 2}), (V{6, 5}));
  // before_id is exclusive: the page starts at the first id below 5.
  EXPECT_EQ(ids({.limit = 2, .before_id = 5}), (V{4, 3}));
  EXPECT_EQ(ids({.limit = 0}), (V{6}));  // at least one
  // Matches only the rows xena acted in, not the creation of her account.
  EXPECT_EQ(ids({.user_id = uid}), (V{5, 3}));
  EXPECT_EQ(ids({.username = "admin", .action = "originate"}), (V{6, 4, 2}));
  // Only xena's creation was written against the users table.
  EXPECT_EQ(ids({.table_name = "users"}), (V{1}));
  EXPECT_EQ(ids({.action = "nothing"}), V{});

  // Deleting xena keeps her rows, under her name, without the id.
  ASSERT_EQ(*db_->DeleteUser(uid, &actor_), UserChange::kDone);
  // After deletion the rows lose the user id link, so the id filter finds nothing while the
  // username filter still does.
  EXPECT_EQ(ids({.user_id = uid}), V{});
  EXPECT_EQ(ids({.username = "xena"}), (V{5, 3}));
}

}  // namespace
}  // namespace tellovarix::database
