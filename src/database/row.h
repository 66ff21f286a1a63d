// Reading one result row into record fields. A column that cannot become its
// field (NULL in a field that is not optional, text that is not a number, …)
// fails the read with a conversion error naming the column. After the first
// failure the remaining reads do nothing, so a record reader is a flat list of
// calls followed by one look at status().
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "common/error.h"
#include "database/time.h"

struct sqlite3_stmt;

namespace tellovarix::database::internal {

class Row {
 public:
  explicit Row(sqlite3_stmt* stmt) : stmt_(stmt) {}

  void Int(int column, std::int64_t& out);
  void OptionalInt(int column, std::optional<std::int64_t>& out);
  void Text(int column, std::string& out);
  void Bool(int column, bool& out);  // integers of 1 or more are true
  void TimeValue(int column, Time& out);
  void OptionalTime(int column, std::optional<Time>& out);
  // NULL reads as nullopt; otherwise as a number (integer or real).
  std::optional<double> OptionalReal(int column);

  const Status& status() const { return status_; }

 private:
  void fail(int column, const std::string& why);
  bool isNull(int column) const;

  sqlite3_stmt* stmt_;
  Status status_;
};

}  // namespace tellovarix::database::internal
