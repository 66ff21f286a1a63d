/*
 * Tests for the config loader. DirOf cuts a path down to its cleaned directory part. Load reads a
 * fixed set of environment variables into a Config, with defaults for empty or unset values. It
 * derives backup_dir from the directory of DB_PATH and creates that directory, or returns an error
 * naming the failed mkdir and its path. The ConfigEnv fixture clears every variable it lists
 * before and after each test and gives each test its own temporary directory, so results never
 * depend on the caller's shell.
 */
#include "config/config.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

namespace tellovarix::config {
namespace {

namespace fs = std::filesystem;

// The cleaning itself is text::CleanPath's (tested with it); these pin the cut.
TEST(Config, DirOfIsTheCleanedPartBeforeTheLastSlash) {
  // The part up to and including the last slash is what gets cleaned. So "/pbx.db" keeps "/",
  // "/a/b/" keeps "/a/b" because the cut falls at the trailing slash, and a path with no slash,
  // the empty one included, yields ".".
  const std::pair<const char*, const char*> cases[] = {
      {"/opt/tellovarix/data/tellovarix.db", "/opt/tellovarix/data"},
      {"pbx.db", "."},
      {"/pbx.db", "/"},
      {"data//x/../pbx.db", "data"},
      {"/a/b/", "/a/b"},
      {"../../x.db", "../.."},
      {"", "."},
  };
  for (auto [in, want] : cases) EXPECT_EQ(DirOf(in), want) << in;
}

class ConfigEnv : public ::testing::Test {
 protected:
  void SetUp() override {
    // Anything the shell exported would otherwise replace the defaults these tests expect.
    for (const char* v : kVars) unsetenv(v);
    // The pid in the name keeps parallel test processes apart, and the remove_all below clears a
    // leftover from an earlier run with the same pid.
    dir_ = fs::temp_directory_path() / ("tellovarix-config-" + std::to_string(getpid()));
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override {
    for (const char* v : kVars) unsetenv(v);
    fs::remove_all(dir_);
  }
  // Every variable Load may read; SetUp and TearDown both unset the whole list.
  static constexpr const char* kVars[] = {
      "PORT",           "DB_PATH",       "SSL_CERT",       "SSL_KEY",         "ASTERISK_HOST",
      "ASTERISK_PORT",  "ASTERISK_USER", "ASTERISK_PASS",  "JWT_SECRET",      "LOG_LEVEL",
      "ADMIN_PASSWORD", "BACKUP_DIR",    "RECORDINGS_DIR", "ASTERISK_LOG_DIR"};
  fs::path dir_;
};

TEST_F(ConfigEnv, EmptyValuesTakeDefaultsAndTheDirectoryIsCreated) {
  // Set but empty counts as unset, so PORT and ASTERISK_HOST below come back as their defaults.
  setenv("PORT", "", 1);
  setenv("ASTERISK_HOST", "", 1);
  std::string db = (dir_ / "a/b/pbx.db").string();
  setenv("DB_PATH", db.c_str(), 1);
  Result<Config> c = Load();
  ASSERT_TRUE(c.ok()) << c.error().Message();
  EXPECT_EQ(c->port, "8443");
  EXPECT_EQ(c->asterisk_host, "127.0.0.1");
  EXPECT_EQ(c->asterisk_port, "5038");
  EXPECT_EQ(c->asterisk_user, "tellovaami");
  EXPECT_EQ(c->ssl_cert, "/etc/ssl/certs/tellovarix.crt");
  EXPECT_EQ(c->ssl_key, "/etc/ssl/private/tellovarix.key");
  EXPECT_EQ(c->asterisk_pass, "");
  EXPECT_EQ(c->jwt_secret, "");
  EXPECT_EQ(c->log_level, "info");
  EXPECT_EQ(c->admin_password, "");
  // Backups go beside the database unless placed elsewhere.
  EXPECT_EQ(c->backup_dir, (dir_ / "a/b/backups").string());
  EXPECT_EQ(c->recordings_dir, "/var/spool/asterisk/monitor");
  EXPECT_EQ(c->asterisk_log_dir, "/var/log/asterisk");
  struct stat st {};
  // Load created both missing parents "a" and "b" of the DB_PATH file.
  ASSERT_EQ(stat((dir_ / "a/b").c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  // A second load finds the directory and is fine with it.
  EXPECT_TRUE(Load().ok());
}

TEST_F(ConfigEnv, ValuesAreTakenUnvalidated) {
  setenv("PORT", "not-a-port", 1);
  setenv("DB_PATH", (dir_ / "x.db").c_str(), 1);
  setenv("ADMIN_PASSWORD", " spaced pass ", 1);
  Result<Config> c = Load();
  ASSERT_TRUE(c.ok());
  EXPECT_EQ(c->port, "not-a-port");
  EXPECT_EQ(c->admin_password, " spaced pass ");
  // An explicit BACKUP_DIR replaces the derived path beside the database.
  setenv("BACKUP_DIR", "/srv/archives", 1);
  c = Load();
  ASSERT_TRUE(c.ok());
  EXPECT_EQ(c->backup_dir, "/srv/archives");
}

TEST_F(ConfigEnv, AFileInTheWayFailsWithTheOperationAndPath) {
  // A plain file where a directory must go; creation stops at that component, and the error names
  // it rather than the full target "file/sub".
  std::ofstream(dir_ / "file") << "x";
  std::string db = (dir_ / "file/sub/pbx.db").string();
  setenv("DB_PATH", db.c_str(), 1);
  Result<Config> c = Load();
  ASSERT_FALSE(c.ok());
  EXPECT_EQ(c.error().Message(), "mkdir " + (dir_ / "file").string() + ": not a directory");
}

TEST_F(ConfigEnv, RefusedCreationNamesTheDirectory) {
  // Root ignores permission bits, so the refusal cannot be provoked.
  if (geteuid() == 0) GTEST_SKIP() << "root may create directories anywhere";
  fs::create_directories(dir_ / "locked");
  // Read and search only: "sub" can be looked up but not created.
  chmod((dir_ / "locked").c_str(), 0555);
  std::string db = (dir_ / "locked/sub/pbx.db").string();
  setenv("DB_PATH", db.c_str(), 1);
  Result<Config> c = Load();
  // Write permission is restored before any assertion can return early, so TearDown's remove_all
  // can still clear the tree.
  chmod((dir_ / "locked").c_str(), 0755);
  ASSERT_FALSE(c.ok());
  EXPECT_EQ(c.error().Message(), "mkdir " + (dir_ / "locked/sub").string() + ": permission denied");
}

}  // namespace
}  // namespace tellovarix::config
