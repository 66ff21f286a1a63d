// Opening the store: schema, administrator seeding and the start errors.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>

#include "database/db.h"
#include "database/password.h"
#include "test_util.h"

namespace tellovarix::database {
namespace {

using testing::RawDB;
using testing::ReadFile;
using testing::TempDir;

// Each test gets a fresh directory and a path inside it that does not exist yet, so Open sees a
// first start. path_ is built from dir_ in its initializer, which works only because dir_ is
// declared first and members initialize in declaration order.
class OpenTest : public ::testing::Test {
 protected:
  TempDir dir_;
  std::string path_ = dir_.File("tellovarix.db");
};

TEST_F(OpenTest, FirstStartCreatesTheSchemaAndOneAdmin) {
  ASSERT_FALSE(std::filesystem::exists(path_));
  auto db = Open(path_, "first-pass");
  ASSERT_TRUE(db.ok()) << db.error().Message();
  ASSERT_TRUE(std::filesystem::exists(path_));

  RawDB raw(path_);
  using Rows = std::vector<std::vector<std::string>>;
  // ORDER BY rowid lists the objects in the order they were created. A reordering of the schema's
  // statements therefore fails this test even when the same set of tables exists.
  EXPECT_EQ(raw.Query("SELECT name FROM sqlite_master WHERE type = 'table' AND name NOT LIKE "
                      "'sqlite_%' ORDER BY rowid"),
            (Rows{{"users"},
                  {"extensions"},
                  {"trunks"},
                  {"call_logs"},
                  {"audit_logs"},
                  {"revoked_tokens"},
                  {"token_cutoffs"},
                  {"settings"},
                  {"call_log_days"}}));
  EXPECT_EQ(raw.Query("SELECT name FROM sqlite_master WHERE type = 'view' ORDER BY rowid"),
            (Rows{{"ps_endpoints"},
                  {"ps_auths"},
                  {"ps_aors"},
                  {"ps_registrations"},
                  {"ps_endpoint_id_ips"}}));
  // Filtering on tbl_name keeps triggers on other tables out of this comparison, so only the three
  // call_logs triggers and their order are pinned.
  EXPECT_EQ(
      raw.Query("SELECT name FROM sqlite_master WHERE type = 'trigger' AND tbl_name = "
                "'call_logs' ORDER BY rowid"),
      (Rows{{"call_logs_days_insert"}, {"call_logs_days_delete"}, {"call_logs_days_update"}}));
  EXPECT_EQ(raw.Query("SELECT name, tbl_name FROM sqlite_master WHERE type = 'index' AND name "
                      "NOT LIKE 'sqlite_%' ORDER BY rowid"),
            (Rows{{"idx_users_username", "users"},
                  {"idx_extensions_extension", "extensions"},
                  {"idx_call_logs_start_time", "call_logs"},
                  {"idx_audit_logs_user_id", "audit_logs"}}));

  // The two IS NOT NULL columns come back as 1 or 0. This checks that the timestamps were filled
  // without depending on the clock.
  const auto users = raw.Query(
      "SELECT id, username, email, full_name, role, is_active, last_login, password_hash, "
      "created_at IS NOT NULL, updated_at IS NOT NULL FROM users");
  ASSERT_EQ(users.size(), 1u);
  const auto& admin = users[0];
  EXPECT_EQ(admin[0], "1");
  EXPECT_EQ(admin[1], "admin");
  EXPECT_EQ(admin[2], "admin@tellovarix.local");
  EXPECT_EQ(admin[3], "System Administrator");
  EXPECT_EQ(admin[4], "admin");
  EXPECT_EQ(admin[5], "1");
  // RawDB renders SQL NULL as the text "NULL", so this shows that last_login was left unset rather
  // than given a value.
  EXPECT_EQ(admin[6], "NULL");
  EXPECT_EQ(admin[7].size(), 60u);
  EXPECT_EQ(admin[7].substr(0, 7), "$2a$10$");
  EXPECT_TRUE(CheckPassword(admin[7], "first-pass"));
  EXPECT_EQ(admin[8], "1");
  EXPECT_EQ(admin[9], "1");
  // A password was passed to Open, so no initial-password file may appear beside the database.
  EXPECT_FALSE(std::filesystem::exists(InitialPasswordPath(path_)));

  auto found = (*db)->GetUserByUsername("admin");
  ASSERT_TRUE(found.ok()) << found.error().Message();
  EXPECT_EQ(found->id, 1);
  EXPECT_FALSE(found->last_login.has_value());
}

// The whole file is compared byte for byte, so any write made by the second start fails the test.
// The password "another-pass" must be ignored because an admin already exists.
TEST_F(OpenTest, LaterStartsChangeNothing) {
  {
    auto db = Open(path_, "first-pass");
    ASSERT_TRUE(db.ok()) << db.error().Message();
  }
  const std::string before = ReadFile(path_);
  {
    auto db = Open(path_, "another-pass");
    ASSERT_TRUE(db.ok()) << db.error().Message();
  }
  EXPECT_EQ(ReadFile(path_), before);
  RawDB raw(path_);
  EXPECT_EQ(raw.Scalar("SELECT COUNT(*) FROM users"), "1");
  EXPECT_TRUE(CheckPassword(raw.Scalar("SELECT password_hash FROM users"), "first-pass"));
}

// Without a password (ADMIN_PASSWORD unset or empty) a random one goes to a private
// file beside the database, and the log names the file but never shows the password.
TEST_F(OpenTest, WithoutAdminPasswordARandomOneIsWrittenBesideTheDatabase) {
  TempDir dir;
  const std::string path = dir.File("store.db");
  ::testing::internal::CaptureStderr();
  auto db = Open(path, "");
  const std::string log = ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(db.ok()) << db.error().Message();

  const std::string file = dir.File("initial-admin-password");
  EXPECT_EQ(InitialPasswordPath(path), file);
  // st is zero-initialized before stat fills it.
  struct stat st {};
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  // Only the permission bits are compared: 0777 masks away the file-type bits, leaving owner
  // read/write only.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  std::string password = ReadFile(file);
  // 16 alphanumeric characters plus one trailing newline give 17 bytes.
  ASSERT_EQ(password.size(), 17u);
  ASSERT_EQ(password.back(), '\n');
  password.pop_back();
  for (char c : password) EXPECT_TRUE(std::isalnum(static_cast<unsigned char>(c))) << c;

  auto admin = (*db)->GetUserByUsername("admin");
  ASSERT_TRUE(admin.ok());
  EXPECT_TRUE(CheckPassword(admin->password_hash, password));
  EXPECT_NE(log.find(file), std::string::npos) << log;
  EXPECT_EQ(log.find(password), std::string::npos) << log;
  // The log must hold exactly one line, the one naming the file.
  EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 1) << log;
}

TEST_F(OpenTest, APasswordFileLeftByAnInterruptedFirstStartIsReplaced) {
  // A stop between writing the file and committing the account leaves a file that
  // opens nothing; the next start must not fail on it.
  for (const std::string given : {"", "given-password"}) {
    SCOPED_TRACE(given);
    // Removing the database and its -wal and -shm companions makes each iteration a first start
    // again, while the stale password file is written fresh each time.
    for (const char* suffix : {"", "-wal", "-shm"}) std::filesystem::remove(path_ + suffix);
    const std::string file = InitialPasswordPath(path_);
    { std::ofstream(file) << "stale\n"; }
    auto db = Open(path_, given);
    ASSERT_TRUE(db.ok()) << db.error().Message();
    auto admin = (*db)->GetUserByUsername("admin");
    ASSERT_TRUE(admin.ok());
    if (given.empty()) {
      const std::string fresh = ReadFile(file);
      ASSERT_EQ(fresh.size(), 17u);  // 16 characters and a newline
      EXPECT_TRUE(CheckPassword(admin->password_hash, fresh.substr(0, 16)));
    } else {
      EXPECT_FALSE(std::filesystem::exists(file));
      EXPECT_TRUE(CheckPassword(admin->password_hash, given));
    }
  }
}

// A second start with no password and an existing admin must not regenerate the file, so its bytes
// must match what the first start wrote.
TEST_F(OpenTest, ThePasswordFileOfAnExistingAdminIsLeftAlone) {
  {
    auto first = Open(path_, "");
    ASSERT_TRUE(first.ok());
  }
  const std::string file = InitialPasswordPath(path_);
  const std::string written = ReadFile(file);
  auto again = Open(path_, "");
  ASSERT_TRUE(again.ok());
  EXPECT_EQ(ReadFile(file), written);
}

TEST_F(OpenTest, AnOverlongAdminPasswordFailsTheStart) {
  // 73 bytes is one more than bcrypt accepts. Message() joins each wrapping prefix with the inner
  // text, while Root() yields only the innermost error.
  auto db = Open(path_, std::string(73, 'p'));
  ASSERT_FALSE(db.ok());
  EXPECT_EQ(db.error().Message(),
            "failed to create default admin: failed to hash admin password: bcrypt: password "
            "length exceeds 72 bytes");
  ASSERT_NE(db.error().Inner(), nullptr);
  EXPECT_EQ(db.error().Root().Message(), "bcrypt: password length exceeds 72 bytes");
}

// An inactive "admin" row is not found, so the insert meets the row's unique
// columns and SQLite names the first one it checks.
TEST_F(OpenTest, AnInactiveAdminRowFailsTheStartWithAUniqueError) {
  // The first Open seeds the admin. The raw UPDATE then deactivates it before the second Open
  // tries to seed again.
  ASSERT_TRUE(Open(path_, "pass").ok());
  RawDB(path_).Exec("UPDATE users SET is_active = 0");
  auto db = Open(path_, "pass");
  ASSERT_FALSE(db.ok());
  EXPECT_EQ(db.error().Message(),
            "failed to create default admin: UNIQUE constraint failed: users.email");
}

// Accounts may lack an e-mail address or a full name (NULL, since addresses are
// unique): such an admin is found, reads those fields as empty, and can log in.
TEST_F(OpenTest, AnAdminWithoutEmailOrFullNameIsFound) {
  for (const char* spoil : {"UPDATE users SET email = NULL", "UPDATE users SET full_name = NULL"}) {
    SCOPED_TRACE(spoil);
    TempDir dir;
    const std::string path = dir.File("store.db");
    // Each case uses its own directory, so the second spoil starts from an untouched store. The
    // COUNT of 1 shows that no second admin was inserted.
    ASSERT_TRUE(Open(path, "pass").ok());
    RawDB(path).Exec(spoil);
    auto db = Open(path, "pass");
    ASSERT_TRUE(db.ok()) << db.error().Message();
    auto admin = (*db)->GetUserByUsername("admin");
    ASSERT_TRUE(admin.ok()) << admin.error().Message();
    EXPECT_TRUE(CheckPassword(admin->password_hash, "pass"));
    EXPECT_EQ(RawDB(path).Scalar("SELECT COUNT(*) FROM users"), "1");
  }
}

TEST_F(OpenTest, AFileThatCannotBeUsedFailsTheMigration) {
  { std::ofstream(path_) << std::string(4096, 'x'); }
  auto not_db = Open(path_, "pass");
  ASSERT_FALSE(not_db.ok());
  EXPECT_EQ(not_db.error().Message(), "failed to migrate database: file is not a database");

  // Open does not create missing parent directories, and the last check proves none was left
  // behind.
  auto no_dir = Open(dir_.File("missing/store.db"), "pass");
  ASSERT_FALSE(no_dir.ok());
  EXPECT_EQ(no_dir.error().Message(), "failed to migrate database: unable to open database file");
  EXPECT_FALSE(std::filesystem::exists(dir_.File("missing")));
}

TEST_F(OpenTest, CloseEndsEveryOperation) {
  auto db = Open(path_, "pass");
  ASSERT_TRUE(db.ok());
  // The row is inserted with only uniqueid and start_time, which shows the other call_logs columns
  // accept defaults or NULL.
  RawDB(path_).Exec("INSERT INTO call_logs (uniqueid, start_time) VALUES ('u', '2024-01-01')");
  ASSERT_EQ((*db)->GetCallStats().calls_total, 1);
  (*db)->Close();
  // After Close, a lookup returns an error. GetCallStats instead returns stats with a zero total
  // rather than an error.
  auto user = (*db)->GetUserByUsername("admin");
  ASSERT_FALSE(user.ok());
  EXPECT_EQ(user.error().Message(), "sql: database is closed");
  EXPECT_EQ((*db)->GetCallStats().calls_total, 0);
}

}  // namespace
}  // namespace tellovarix::database
