#include "database/connection.h"

#include <sqlite3.h>

#include <thread>
#include <utility>

namespace tellovarix::database::internal {

Status InitializeSqlite() {
  const int rc = sqlite3_initialize();
  if (rc != SQLITE_OK) return Error(sqlite3_errstr(rc));
  return Status::Ok();
}

Result<std::unique_ptr<Connection>> Connection::Open(const std::string& path) {
  sqlite3* db = nullptr;
  // NOMUTEX: the pool already guarantees one thread per connection at a time.
  const int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX;
  if (sqlite3_open_v2(path.c_str(), &db, flags, nullptr) != SQLITE_OK) {
    Error err = LastError(db);
    sqlite3_close_v2(db);
    return err;
  }
  std::unique_ptr<Connection> conn(new Connection(db));
  sqlite3_busy_handler(db, &Connection::busyWait, conn.get());
  // Reads through a memory map of the file (up to 1 GiB) instead of a read call
  // per page: a deep walk of the call history (an export, a rare filter) looks
  // rows up in start-time order, page by page across the whole table, and spent
  // most of its time in those calls.
  if (auto s = conn->Exec(
          "PRAGMA foreign_keys = ON; PRAGMA synchronous = NORMAL; PRAGMA mmap_size = 1073741824;");
      !s) {
    return s.error();
  }
  return conn;
}

// The busy time-out, polled every millisecond. SQLite's own time-out handler
// sleeps ever longer (up to 100 ms) between tries; a writer that holds the
// PENDING lock while it waits for readers to leave then keeps every new reader
// out for that whole sleep, and under steady writes a reader can lose every try
// until its time-out runs out. Short polls keep the hand-over tight.
int Connection::busyWait(void* self, int attempt) {
  auto* conn = static_cast<Connection*>(self);
  const auto now = std::chrono::steady_clock::now();
  if (attempt == 0) conn->busy_since_ = now;
  if (now - conn->busy_since_ >= std::chrono::milliseconds(kBusyTimeoutMs)) return 0;
  std::this_thread::sleep_for(std::chrono::milliseconds(1));
  return 1;
}

Connection::~Connection() {
  for (auto& [sql, stmt] : statements_) sqlite3_finalize(stmt);
  sqlite3_close_v2(db_);
}

Result<Statement> Connection::Prepare(const std::string& sql) {
  if (auto it = statements_.find(sql); it != statements_.end()) {
    return Statement(it->second, db_);
  }
  sqlite3_stmt* stmt = nullptr;
  if (sqlite3_prepare_v3(db_, sql.data(), static_cast<int>(sql.size()), SQLITE_PREPARE_PERSISTENT,
                         &stmt, nullptr) != SQLITE_OK) {
    return LastError(db_);
  }
  statements_.emplace(sql, stmt);
  return Statement(stmt, db_);
}

Status Connection::Exec(const char* sql) {
  char* message = nullptr;
  if (sqlite3_exec(db_, sql, nullptr, nullptr, &message) != SQLITE_OK) {
    Error err(message != nullptr ? message : sqlite3_errmsg(db_));
    sqlite3_free(message);
    return err;
  }
  return Status::Ok();
}

std::int64_t Connection::LastInsertRowID() const { return sqlite3_last_insert_rowid(db_); }

std::int64_t Connection::Changes() const { return sqlite3_changes64(db_); }

bool Connection::InTransaction() const { return sqlite3_get_autocommit(db_) == 0; }

}  // namespace tellovarix::database::internal
