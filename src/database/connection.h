// One SQLite connection with its prepared statements. Internal to the store: the
// pool hands a connection to one thread at a time, so nothing here locks.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>

#include "common/error.h"

struct sqlite3;
struct sqlite3_stmt;

namespace tellovarix::database::internal {

// How long a statement waits for another connection's lock before failing.
inline constexpr int kBusyTimeoutMs = 5000;

// A cached prepared statement lent out for one use. Binding errors are kept and
// reported by the first Step, so call sites stay linear. The destructor resets the
// statement and clears its bindings, which releases its read lock on every path.
class Statement {
 public:
  Statement(sqlite3_stmt* stmt, sqlite3* db) : stmt_(stmt), db_(db) {}
  Statement(Statement&& other) noexcept;
  Statement& operator=(Statement&&) = delete;
  Statement(const Statement&) = delete;
  ~Statement();

  // Parameters are numbered from 1, as in SQL's "?".
  Statement& BindInt(int index, std::int64_t value);
  Statement& BindText(int index, std::string_view value);
  Statement& BindBool(int index, bool value);  // 1 or 0
  Statement& BindNull(int index);

  // true: a row is ready to read; false: the statement has finished.
  Result<bool> Step();
  // Steps until the statement finishes (for writes).
  Status Run();

  sqlite3_stmt* handle() const { return stmt_; }

 private:
  void checkBind(int rc);

  sqlite3_stmt* stmt_;
  sqlite3* db_;
  int bind_error_ = 0;  // first failing sqlite3_bind_* code, 0 when none
};

class Connection {
 public:
  // Opens `path` read-write, creating it when missing, with foreign keys on, a
  // 5000 ms busy time-out and synchronous NORMAL.
  static Result<std::unique_ptr<Connection>> Open(const std::string& path);
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  // The statement for `sql`, prepared on first use and kept for the connection's
  // life. REQUIRES: the same text is not in use on this connection already.
  Result<Statement> Prepare(const std::string& sql);

  // Runs statements without parameters, one after another, stopping at the first
  // failure (schema batch, transaction control).
  Status Exec(const char* sql);

  std::int64_t LastInsertRowID() const;
  std::int64_t Changes() const;
  bool InTransaction() const;

 private:
  explicit Connection(sqlite3* db) : db_(db) {}
  static int busyWait(void* self, int attempt);

  sqlite3* db_;
  std::chrono::steady_clock::time_point busy_since_;  // start of the current wait
  std::unordered_map<std::string, sqlite3_stmt*> statements_;
};

// SQLite's own text for the connection's last failure.
Error LastError(sqlite3* db);

}  // namespace tellovarix::database::internal

namespace tellovarix::database::internal {

// Starts the SQLite library once for the process (idempotent, thread-safe).
Status InitializeSqlite();

}  // namespace tellovarix::database::internal
