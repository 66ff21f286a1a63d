// One SQLite connection with its cache of prepared statements. Internal to the store: the
// pool hands a connection to one thread at a time, so nothing here locks.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>

#include "common/error.h"
#include "database/statement.h"

namespace tellovarix::database::internal {

// How long a statement waits for another connection's lock before failing.
inline constexpr int kBusyTimeoutMs = 5000;

class Connection {
 public:
  // Opens `path` read-write, creating it when missing, with foreign keys on, a
  // 5000 ms busy time-out, synchronous NORMAL and reads through a memory map.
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
  // The SQLite handle, for whole-database operations (the online backup).
  sqlite3* handle() const { return db_; }

 private:
  explicit Connection(sqlite3* db) : db_(db) {}
  static int busyWait(void* self, int attempt);

  sqlite3* db_;
  std::chrono::steady_clock::time_point busy_since_;  // start of the current wait
  std::unordered_map<std::string, sqlite3_stmt*> statements_;
};

// Starts the SQLite library once for the process (idempotent, thread-safe).
Status InitializeSqlite();

}  // namespace tellovarix::database::internal
