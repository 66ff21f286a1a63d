// The data store: one handle over a pool of SQLite connections to one file,
// safe to use from many threads at once. Every operation is one statement with
// bound parameters (three for the call statistics) and returns SQLite's own
// error text unwrapped; the store retries nothing. Writers that meet another
// writer's lock wait up to five seconds, so the server and Asterisk (which
// writes call_logs into the same file) can share it.
#pragma once

#include <chrono>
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

// Fields of a user update; only those given are written. A password is given as
// its bcrypt text, never in clear.
struct UserUpdate {
  std::optional<std::string> username = std::nullopt;
  std::optional<std::string> email = std::nullopt;  // empty is stored as NULL
  std::optional<std::string> full_name = std::nullopt;
  std::optional<std::string> role = std::nullopt;
  std::optional<bool> is_active = std::nullopt;
  std::optional<std::string> password_hash = std::nullopt;
};

// Who makes a change through the API; written into the change's audit row.
struct Actor {
  std::optional<std::int64_t> user_id = std::nullopt;
  std::string username;
  std::string ip_address;
  std::string user_agent;
};

// An audit row for something that is not a store change of its own (a call placed,
// a login refused, a backup taken); Audit writes it alone.
struct AuditEntry {
  std::string action;
  std::string table_name = {};  // empty: NULL
  std::optional<std::int64_t> record_id = std::nullopt;
  std::string old_values = {};  // a JSON object's text without secrets; empty: NULL
  std::string new_values = {};
};

// What GetAuditLogs selects; absent filters select everything.
struct AuditQuery {
  std::int64_t limit = 50;
  std::optional<std::int64_t> before_id = std::nullopt;  // only rows with a smaller id
  std::optional<std::int64_t> user_id = std::nullopt;
  std::optional<std::string> username = std::nullopt;
  std::optional<std::string> action = std::nullopt;
  std::optional<std::string> table_name = std::nullopt;
};

// The outcome of a user change that rules may refuse.
enum class UserChange {
  kDone,
  kNotFound,
  kLastAdmin,  // would leave no active administrator
  kConflict,   // the user name or e-mail address belongs to another user
};

// Where a verified token stands now: refused, or admitted with the user's
// current role and name (which may differ from the token's claims).
struct Standing {
  bool admitted = false;
  std::string role;
  std::string username;
};

// Which call records a listing or an export covers. Empty members do not filter.
struct CallLogFilter {
  std::string from{};         // start_time >= from, as stored UTC text ("2024-05-01 00:00:00")
  std::string before{};       // start_time < before, same form
  std::string prefix{};       // caller_id or destination starts with it (exact bytes)
  std::string disposition{};  // exactly this disposition
};

// One page of the listing, newest start_time first (ties: higher id first).
struct CallLogPage {
  std::int64_t limit = 100;  // negative: no limit
  std::int64_t offset = 0;
  // When non-zero, only records that come after this one in the listing's order
  // (keyset paging: the cost does not grow with depth).
  std::int64_t before_id = 0;
};

// The message of the error a page gets when its before_id names no record.
inline constexpr std::string_view kUnknownCursor = "before_id names no call log";

// One day of the per-day call counters.
struct CallDay {
  std::string date{};  // "YYYY-MM-DD", UTC
  std::int64_t total = 0;
  std::int64_t answered = 0;
  std::int64_t missed = 0;        // "NO ANSWER" or "BUSY"
  std::int64_t avg_duration = 0;  // of answered calls, truncated; 0 when none
};

class DB;

// Opens the store at `path` (created when missing; its directory must exist),
// creates the schema, and makes sure an active user "admin" exists. A new admin
// gets `admin_password`; when that is empty, a random password is written to
// "initial-admin-password" beside the database file (mode 0600; an existing file is
// replaced only when no admin exists, i.e. an interrupted first start left it)
// and one log line names that file.
// Errors: "failed to open database: …", "failed to migrate database: …",
// "failed to create default admin: …".
// How the file keeps its transactions. WAL (write-ahead log) lets readers go on
// while one writer writes, which the server's readers and Asterisk's call-record
// writer need; it keeps two files beside the database (-wal, -shm) that every
// process using the database must be able to create and write. kDelete, SQLite's
// default, is kept for measurements.
enum class JournalMode { kWAL, kDelete };

Result<std::unique_ptr<DB>> Open(const std::string& path, std::string_view admin_password,
                                 JournalMode mode = JournalMode::kWAL);

// Whether a lookup failed only because no row matched ("sql: no rows in result set"),
// as opposed to a failure of the store.
bool IsNoRows(const Error& e);
// Whether a write failed on a uniqueness rule of `table_column`
// ("extensions.extension"), i.e. the record already exists.
bool IsUniqueViolation(const Error& e, std::string_view table_column);

class DB {
 public:
  ~DB();
  DB(const DB&) = delete;
  DB& operator=(const DB&) = delete;

  // The active user with this name; "sql: no rows in result set" when none.
  Result<User> GetUserByUsername(std::string_view username);
  // Inserts username, email, password_hash, full_name, role, is_active; sets user.id.
  // An empty email is stored as NULL (the column is unique). With an actor, the
  // audit row ("create") is written in the same transaction.
  Status CreateUser(User& user, const Actor* actor = nullptr);
  // last_login = now; no error when no user has the id.
  Status UpdateLastLogin(std::int64_t user_id);

  // ---- accounts (users.cpp, sessions.cpp)
  // Every user, active or not, by id. A NULL email or full name reads as empty.
  Result<std::optional<std::vector<User>>> GetUsers();
  // The user with this id, active or not; "sql: no rows in result set" when none.
  Result<User> GetUserByID(std::int64_t id);
  // Applies `fields` in one transaction with its audit row: "password_change" when
  // only the password changes, else "update". Refuses to demote or deactivate the
  // last active administrator. A new password or a deactivation makes every token
  // issued to the user up to `now` invalid.
  Result<UserChange> UpdateUser(std::int64_t id, const UserUpdate& fields, const Actor* actor,
                                std::chrono::system_clock::time_point now);
  // Deletes the user (never the last active administrator). Their audit rows stay,
  // with the name they acted under; extensions assigned to them become unassigned.
  Result<UserChange> DeleteUser(std::int64_t id, const Actor* actor);
  // last_login = now and the "login" audit row, in one transaction.
  Status RecordLogin(const User& user, const Actor& actor);
  // Revokes one token until `expires_at` (Unix seconds) and writes the "logout"
  // audit row; expired revocations are pruned on the way.
  Status RevokeToken(std::string_view token, std::int64_t expires_at, const Actor& actor,
                     std::chrono::system_clock::time_point now);
  // Whether a verified token of `user_id` issued at `issued_at` (Unix seconds) is
  // still good: the user exists and is active, did not change password or get
  // deactivated since, and the token was not revoked. Answered from memory; the
  // store is only written through this handle, which keeps the memory current.
  Standing CheckToken(std::int64_t user_id, std::int64_t issued_at, std::string_view token);
  // The issue time for a token made now: `now`, or the user's cut-off when that lies
  // ahead (a token made in the second of a password change must outlive the change).
  std::int64_t TokenIssueTime(std::int64_t user_id, std::chrono::system_clock::time_point now);
  // Takes the user's role and active flag as just read from the store (login reads
  // them anyway), so a change made behind the server's back counts from then on.
  void RefreshStanding(const User& user);

  // ---- audit trail (audit.cpp)
  // Writes one row alone, for events that change nothing in the store.
  Status Audit(const Actor& actor, const AuditEntry& entry);
  // Newest first (by id); nullopt when nothing matches. limit is clamped to 1..1000.
  Result<std::optional<std::vector<AuditLog>>> GetAuditLogs(const AuditQuery& query);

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
  // Every change below takes an optional actor: given one, the change and its
  // audit row are written in one transaction, or neither is.
  Status CreateExtension(Extension& ext, const Actor* actor = nullptr);
  Result<Extension> GetExtensionByID(std::int64_t id);

  // All trunks ordered by name.
  Result<std::optional<std::vector<Trunk>>> GetTrunks();
  Status CreateTrunk(Trunk& trunk, const Actor* actor = nullptr);

  // Newest first by start_time; a negative limit means no limit.
  Result<std::optional<std::vector<CallLog>>> GetCallLogs(std::int64_t limit, std::int64_t offset);
  // The filtered page; the error kUnknownCursor when page.before_id names no record.
  Result<std::optional<std::vector<CallLog>>> GetCallLogs(const CallLogFilter& filter,
                                                          const CallLogPage& page);
  // Every record the filter covers, in the listing's order, handed to `visit` one
  // at a time; the number of records. Read in chunks by keyset, each chunk its own
  // short read, so a long walk holds no lock: every record is visited once, and
  // records written during the walk appear only where the walk has not been yet.
  Result<std::size_t> ForEachCallLog(const CallLogFilter& filter,
                                     const std::function<void(const CallLog&)>& visit);
  // The `days` days ending today (UTC), oldest first, days without calls included.
  Result<std::vector<CallDay>> GetDailyCallStats(int days);
  // Deletes up to `batch` of the oldest records whose start_time is before
  // `cutoff` (stored UTC text); the number deleted. Small batches keep each write
  // short, so Asterisk's call records are not held up behind a long delete.
  Result<std::int64_t> DeleteCallLogsBefore(const std::string& cutoff, int batch);
  // Calls started today (UTC), all calls, and the truncated average duration of
  // calls whose disposition is exactly "ANSWERED". A failing count reads as 0.
  CallStats GetCallStats();
  // No error when no row has the id.
  Status DeleteCallLog(std::int64_t id, const Actor* actor = nullptr);

  // Each also sets updated_at; true when a row had the id.
  Result<bool> UpdateExtension(std::int64_t id, const ExtensionUpdate& fields,
                               const Actor* actor = nullptr);
  Result<bool> DeleteExtension(std::int64_t id, const Actor* actor = nullptr);
  Result<bool> UpdateTrunk(std::int64_t id, const TrunkUpdate& fields,
                           const Actor* actor = nullptr);
  Result<bool> DeleteTrunk(std::int64_t id, const Actor* actor = nullptr);

  // A consistent copy of the whole store written to the new file `dest`, taken
  // while other connections and processes keep reading and writing.
  Status Snapshot(const std::string& dest);
  // Replaces the whole live store with the database file `snapshot` in one
  // write transaction (readers see the old or the new contents, never a mix),
  // then brings its schema up to this server's (tables, views, triggers).
  // REQUIRES: `snapshot` was checked to be a sound store of this server.
  Status RestoreFrom(const std::string& snapshot);

  // Settings as stored, by key; the settings module gives them meaning.
  Result<std::vector<std::pair<std::string, std::string>>> GetSettings();
  Result<std::optional<std::string>> GetSetting(std::string_view key);
  // Writes every pair (insert or replace) in one transaction, with an actor
  // together with its audit row ("update" of "settings", old and new values).
  Status PutSettings(const std::vector<std::pair<std::string, std::string>>& values,
                     const Actor* actor = nullptr);

  // Closes every connection; later operations fail with "sql: database is closed".
  void Close();

 private:
  struct Impl;  // database/db_impl.h
  explicit DB(std::unique_ptr<Impl> impl);
  friend Result<std::unique_ptr<DB>> Open(const std::string& path, std::string_view admin_password,
                                          JournalMode mode);

  std::unique_ptr<Impl> impl_;
};

// Where a randomly drawn initial admin password is written for the database at `path`.
std::string InitialPasswordPath(const std::string& path);

// True for SQLite's unique-constraint failures ("UNIQUE constraint failed: …").
bool IsUniqueViolation(const Error& error);

// What audit rows write in place of a secret that was set.
inline constexpr std::string_view kRedacted = "[redacted]";

}  // namespace tellovarix::database
