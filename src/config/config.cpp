/*
 * Builds the process configuration from environment variables and prepares the filesystem it
 * needs. Load reads every setting through getEnv, so an unset or empty variable takes its default,
 * and rejects the whole load if TRUSTED_PROXIES does not parse. It then derives the backup folder
 * from the database path when none is given. Last, MkdirAll creates the database's directory,
 * using DirOf for the path and recursing parent by parent.
 */
#include "config/config.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "common/ip_networks.h"
#include "common/text.h"

namespace tellovarix::config {
namespace {

Error pathError(std::string_view op, const std::string& path, int err) {
  return Error(std::string(op) + " " + path + ": " + text::ErrnoText(err));
}

// With follow false, lstat is used, so a symbolic link that points to a directory does not count
// as one.
bool isDir(const std::string& path, bool follow) {
  struct stat st {};
  int rc = follow ? ::stat(path.c_str(), &st) : ::lstat(path.c_str(), &st);
  return rc == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

std::string getEnv(const char* key, std::string_view fallback) {
  const char* value = std::getenv(key);
  if (value == nullptr || *value == '\0') return std::string(fallback);
  return value;
}

// Worked cases: "/opt/x/db" keeps "/opt/x/" and cleans to "/opt/x"; "/db" keeps "/" and stays "/";
// "db" keeps "" and cleans to ".".
std::string DirOf(std::string_view path) {
  std::size_t slash = path.rfind('/');
  std::string_view dir =
      slash == std::string_view::npos ? std::string_view() : path.substr(0, slash + 1);
  return text::CleanPath(dir);
}

Status MkdirAll(const std::string& dir) {
  struct stat st {};
  if (::stat(dir.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return Status::Ok();
    return pathError("mkdir", dir, ENOTDIR);
  }
  // Make the parent first, then this element.
  std::size_t end = dir.size();
  while (end > 0 && dir[end - 1] == '/') --end;
  std::size_t start = end;
  while (start > 0 && dir[start - 1] != '/') --start;
  // Finds the parent by stripping trailing slashes and the last element: "/a/b/" gives end 4,
  // start 3, parent "/a". For "/a" or "a" start is 1 or 0, so the root or a bare relative name
  // ends the recursion.
  if (start > 1) {
    std::string parent = dir.substr(0, start - 1);
    if (Status s = MkdirAll(parent); !s.ok()) return s;
  }
  if (::mkdir(dir.c_str(), 0755) != 0) {
    // errno is saved before isDir, whose own system call could overwrite it.
    int err = errno;
    // Another process may have made it in between; that is no failure.
    if (isDir(dir, false)) return Status::Ok();
    return pathError("mkdir", dir, err);
  }
  return Status::Ok();
}

Result<Config> Load() {
  Config c;
  c.port = getEnv("PORT", "8443");
  c.database_path = getEnv("DB_PATH", "/opt/tellovarix/data/tellovarix.db");
  c.ssl_cert = getEnv("SSL_CERT", "/etc/ssl/certs/tellovarix.crt");
  c.ssl_key = getEnv("SSL_KEY", "/etc/ssl/private/tellovarix.key");
  c.asterisk_host = getEnv("ASTERISK_HOST", "127.0.0.1");
  c.asterisk_port = getEnv("ASTERISK_PORT", "5038");
  c.asterisk_user = getEnv("ASTERISK_USER", "tellovaami");
  c.asterisk_pass = getEnv("ASTERISK_PASS", "");
  c.jwt_secret = getEnv("JWT_SECRET", "");
  c.admin_password = getEnv("ADMIN_PASSWORD", "");
  c.log_level = getEnv("LOG_LEVEL", "info");
  c.trusted_proxies = getEnv("TRUSTED_PROXIES", "");
  // The parsed networks are only checked here and then dropped; the record keeps the raw text.
  if (auto proxies = IPNetworks::Parse(c.trusted_proxies); !proxies.ok()) {
    return Error::Wrap("TRUSTED_PROXIES", proxies.error());
  }
  c.backup_dir = getEnv("BACKUP_DIR", "");
  // CleanPath removes the doubled slash when the database sits at the root: DirOf gives "/", so
  // "//backups" becomes "/backups". A bare file name gives "./backups", which cleans to "backups".
  if (c.backup_dir.empty()) c.backup_dir = text::CleanPath(DirOf(c.database_path) + "/backups");
  c.recordings_dir = getEnv("RECORDINGS_DIR", "/var/spool/asterisk/monitor");
  c.asterisk_log_dir = getEnv("ASTERISK_LOG_DIR", "/var/log/asterisk");

  if (Status s = MkdirAll(DirOf(c.database_path)); !s.ok()) return s.error();
  return c;
}

}  // namespace tellovarix::config
