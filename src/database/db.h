// The data store: one handle over a pool of SQLite connections to one file,
// safe to use from many threads at once. Every operation is one statement with
// bound parameters (three for the call statistics) and returns SQLite's own
// error text unwrapped; the store retries nothing. Writers that meet another
// writer's lock wait up to five seconds, so the server and Asterisk (which
// writes call_logs into the same file) can share it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.h"
#include "database/records.h"

namespace tellovarix::database {

// Fields of an update; only those given are written.
// (Each member has an initializer so that designated initializers may name any subset.)
struct ExtensionUpdate {
  std::optional<std::string> name = std::nullopt;
  std::optional<std::string> secret = std::nullopt;
  std::optional<std::string> context = std::nullopt;
  std::optional<bool> is_active = std::nullopt;
};

struct TrunkUpdate {
  std::optional<std::string> name = std::nullopt;
  std::optional<std::string> host = std::nullopt;
  std::optional<std::string> username = std::nullopt;
  std::optional<std::string> secret = std::nullopt;
  std::optional<std::string> context = std::nullopt;
  std::optional<bool> disabled = std::nullopt;
};

class DB;

// Opens the store at `path` (created when missing; its directory must exist),
// creates the schema, and makes sure an active user "admin" exists. A new admin
// gets `admin_password`; when that is empty, a random password is written to
// "initial-admin-password" beside the database file (mode 0600, never overwritten)
// and one log line names that file.
// Errors: "failed to open database: …", "failed to migrate database: …",
// "failed to create default admin: …".
Result<std::unique_ptr<DB>> Open(const std::string& path, std::string_view admin_password);

class DB {
 public:
  ~DB();
  DB(const DB&) = delete;
  DB& operator=(const DB&) = delete;

  // The active user with this name; "sql: no rows in result set" when none.
  Result<User> GetUserByUsername(std::string_view username);
  // Inserts username, email, password_hash, full_name, role, is_active; sets user.id.
  Status CreateUser(User& user);
  // last_login = now; no error when no user has the id.
  Status UpdateLastLogin(std::int64_t user_id);

  // Lists are nullopt when the query yields no rows (the API writes that null),
  // and an error, never a partial list, when any row cannot be read.
  // All extensions ordered by `extension` as text ("1000" before "200").
  Result<std::optional<std::vector<Extension>>> GetExtensions();
  // The same rows in the same order, handed to `visit` one at a time without a
  // list (the record is reused: copy what must outlive the call); the number of
  // rows. A row that cannot be read ends the walk with its error, after the rows
  // before it were visited, so a caller that must not show a partial list keeps
  // what it made of them until the walk has succeeded.
  Result<std::size_t> ForEachExtension(const std::function<void(const Extension&)>& visit);
  // Sets ext.id. Unique and foreign-key violations come back as SQLite's text.
  Status CreateExtension(Extension& ext);
  Result<Extension> GetExtensionByID(std::int64_t id);

  // All trunks ordered by name.
  Result<std::optional<std::vector<Trunk>>> GetTrunks();
  Status CreateTrunk(Trunk& trunk);

  // Newest first by start_time; a negative limit means no limit.
  Result<std::optional<std::vector<CallLog>>> GetCallLogs(std::int64_t limit, std::int64_t offset);
  // Calls started today (UTC), all calls, and the truncated average duration of
  // calls whose disposition is exactly "ANSWERED". A failing count reads as 0.
  CallStats GetCallStats();
  // No error when no row has the id.
  Status DeleteCallLog(std::int64_t id);

  // Each also sets updated_at; true when a row had the id.
  Result<bool> UpdateExtension(std::int64_t id, const ExtensionUpdate& fields);
  Result<bool> DeleteExtension(std::int64_t id);
  Result<bool> UpdateTrunk(std::int64_t id, const TrunkUpdate& fields);
  Result<bool> DeleteTrunk(std::int64_t id);

  // Closes every connection; later operations fail with "sql: database is closed".
  void Close();

 private:
  struct Impl;  // database/db_impl.h
  explicit DB(std::unique_ptr<Impl> impl);
  friend Result<std::unique_ptr<DB>> Open(const std::string& path, std::string_view admin_password);

  std::unique_ptr<Impl> impl_;
};

// Where a randomly drawn initial admin password is written for the database at `path`.
std::string InitialPasswordPath(const std::string& path);

}  // namespace tellovarix::database
