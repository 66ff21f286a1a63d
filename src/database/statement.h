// A prepared statement as one caller uses it. Internal to the store.
#pragma once

#include <cstdint>
#include <string_view>

#include "common/error.h"

struct sqlite3;
struct sqlite3_stmt;

namespace tellovarix::database::internal {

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
  Statement& BindReal(int index, double value);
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

// SQLite's own text for the connection's last failure.
Error LastError(sqlite3* db);

}  // namespace tellovarix::database::internal
