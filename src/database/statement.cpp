/*
 * Wraps a borrowed sqlite3_stmt for one use. Binds record only the first failing code, Step
 * reports that code before touching SQLite, and destruction resets the statement and clears its
 * bindings without finalizing it, so it can be lent out again.
 */
#include "database/statement.h"

#include <sqlite3.h>

#include <utility>

namespace tellovarix::database::internal {

Error LastError(sqlite3* db) { return Error(db != nullptr ? sqlite3_errmsg(db) : "out of memory"); }

// The moved-from object gets a null handle, so only one destructor resets the statement.
Statement::Statement(Statement&& other) noexcept
    : stmt_(std::exchange(other.stmt_, nullptr)), db_(other.db_), bind_error_(other.bind_error_) {}

Statement::~Statement() {
  if (stmt_ != nullptr) {
    sqlite3_reset(stmt_);
    sqlite3_clear_bindings(stmt_);
  }
}

void Statement::checkBind(int rc) {
  if (rc != SQLITE_OK && bind_error_ == 0) bind_error_ = rc;
}

Statement& Statement::BindInt(int index, std::int64_t value) {
  checkBind(sqlite3_bind_int64(stmt_, index, value));
  return *this;
}

Statement& Statement::BindText(int index, std::string_view value) {
  // SQLITE_TRANSIENT: SQLite copies, so callers may pass temporaries.
  checkBind(
      sqlite3_bind_text64(stmt_, index, value.data(), value.size(), SQLITE_TRANSIENT, SQLITE_UTF8));
  return *this;
}

Statement& Statement::BindReal(int index, double value) {
  checkBind(sqlite3_bind_double(stmt_, index, value));
  return *this;
}

Statement& Statement::BindBool(int index, bool value) { return BindInt(index, value ? 1 : 0); }

Statement& Statement::BindNull(int index) {
  checkBind(sqlite3_bind_null(stmt_, index));
  return *this;
}

Result<bool> Statement::Step() {
  // Once any bind has failed, every Step fails with that code's text and the statement never runs.
  if (bind_error_ != 0) return Error(sqlite3_errstr(bind_error_));
  const int rc = sqlite3_step(stmt_);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  return LastError(db_);
}

// Any rows a write returns are stepped past and discarded.
Status Statement::Run() {
  for (;;) {
    auto row = Step();
    if (!row.ok()) return row.error();
    if (!*row) return Status::Ok();
  }
}

}  // namespace tellovarix::database::internal
