// The configuration record, read once from the environment at start.
#pragma once

#include <string>
#include <string_view>

#include "common/error.h"

namespace tellovarix::config {

// Every value is the text given, unvalidated: a bad port shows when the listener binds.
struct Config {
  std::string port;            // PORT
  std::string database_path;   // DB_PATH
  std::string ssl_cert;        // SSL_CERT
  std::string ssl_key;         // SSL_KEY
  std::string asterisk_host;   // ASTERISK_HOST
  std::string asterisk_port;   // ASTERISK_PORT
  std::string asterisk_user;   // ASTERISK_USER
  std::string asterisk_pass;   // ASTERISK_PASS: empty means no AMI link
  std::string jwt_secret;      // JWT_SECRET: empty means a random key per run
  std::string admin_password;  // ADMIN_PASSWORD: the first admin's; empty means a random one
  std::string log_level;       // LOG_LEVEL: carried, governs nothing
  // TRUSTED_PROXIES: comma-separated addresses and CIDR networks of reverse proxies
  // whose X-Forwarded-For / X-Real-IP are believed; empty believes no one.
  std::string trusted_proxies;
  std::string backup_dir;        // BACKUP_DIR: empty means "backups" beside the database
  std::string recordings_dir;    // RECORDINGS_DIR: Asterisk's recordings, for backups
  std::string asterisk_log_dir;  // ASTERISK_LOG_DIR: the folder the Asterisk log is read from
};

// The value of the environment variable `key`, or `fallback` when unset or empty.
std::string getEnv(const char* key, std::string_view fallback);

// Reads the variables and makes sure the database file's directory exists
// (created with its parents, mode 0755). Fails on that creation or on a
// TRUSTED_PROXIES entry that is neither an address nor a network.
Result<Config> Load();

// Lexical directory part of a path: everything before the last slash, cleaned
// ("." when there is no slash, "/" for a file directly under the root).
std::string DirOf(std::string_view path);

// Creates `dir` and its missing parents with mode 0755; an existing directory is fine.
// Errors name the operation and the path, e.g. "mkdir /x/y: permission denied".
Status MkdirAll(const std::string& dir);

}  // namespace tellovarix::config
