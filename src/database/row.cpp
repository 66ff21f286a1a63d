/*
 * Converts the current result row of a prepared SQLite statement into C++ values, one column at a
 * time. Each reader looks at the column's storage class and converts what it can. The first
 * failure is kept in status_ along with the column's index and name, and every later reader
 * returns at once, so a caller can read all fields and then check status() once. The optional
 * readers turn NULL into an empty optional and hand every other value to the required reader.
 */
#include "database/row.h"

#include <sqlite3.h>

#include <charconv>
#include <cmath>
#include <string_view>

namespace tellovarix::database::internal {
namespace {

// Valid until the next step or column call on the statement.
std::string_view columnView(sqlite3_stmt* stmt, int column) {
  // Null comes back for a NULL column. The byte count is taken after the text call, so it measures
  // the text form, and embedded NUL bytes are kept.
  const auto* data = reinterpret_cast<const char*>(sqlite3_column_text(stmt, column));
  return data == nullptr
             ? std::string_view()
             : std::string_view(data, static_cast<std::size_t>(sqlite3_column_bytes(stmt, column)));
}

std::string columnText(sqlite3_stmt* stmt, int column) {
  return std::string(columnView(stmt, column));
}

// to_chars without a format gives the shortest text that reads back as the same double; 0.1 gives
// "0.1".
std::string shortestReal(double v) {
  char buf[32];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v);
  return ec == std::errc() ? std::string(buf, end) : std::string("NaN");
}

// Stored text quoted in an error, cut short: errors may travel to clients and logs.
std::string quoted(const std::string& text) {
  // Text of 100 bytes shows as its first 64 bytes plus "...", inside quotes.
  constexpr std::size_t kMax = 64;
  return "\"" + (text.size() > kMax ? text.substr(0, kMax) + "..." : text) + "\"";
}

}  // namespace

bool Row::isNull(int column) const { return sqlite3_column_type(stmt_, column) == SQLITE_NULL; }

void Row::fail(int column, const std::string& why) {
  // Only the first failure is kept, so a later error never hides the column that broke first.
  if (!status_.ok()) return;
  const char* name = sqlite3_column_name(stmt_, column);
  status_ = Error("sql: Scan error on column index " + std::to_string(column) + ", name \"" +
                  (name != nullptr ? name : "") + "\": " + why);
}

void Row::Int(int column, std::int64_t& out) {
  if (!status_.ok()) return;
  switch (sqlite3_column_type(stmt_, column)) {
    case SQLITE_INTEGER:
      out = sqlite3_column_int64(stmt_, column);
      return;
    case SQLITE_NULL:
      return fail(column, "converting NULL to int64 is unsupported");
    case SQLITE_FLOAT: {
      const double v = sqlite3_column_double(stmt_, column);
      // A real is accepted only when it is whole and within int64 range: 3.0 gives 3, while 3.5
      // fails. The bound sits below 2^63 (about 9.22e18), so the cast cannot overflow.
      if (std::trunc(v) == v && std::fabs(v) < 9.2e18) {
        out = static_cast<std::int64_t>(v);
        return;
      }
      return fail(column, "converting " + shortestReal(v) + " to int64: not an integer");
    }
    default: {
      // Text or blob bytes must form one whole base-10 integer. '42' and '-42' are read; '42a', '
      // 42', '+42', '' and values beyond int64 fail.
      const std::string text = columnText(stmt_, column);
      std::int64_t v = 0;
      auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
      if (ec == std::errc() && end == text.data() + text.size() && !text.empty()) {
        out = v;
        return;
      }
      return fail(column, "converting " + quoted(text) + " to int64: invalid syntax");
    }
  }
}

void Row::OptionalInt(int column, std::optional<std::int64_t>& out) {
  if (!status_.ok()) return;
  if (isNull(column)) {
    out.reset();
    return;
  }
  std::int64_t v = 0;
  // Int records any error, and out is set only on success, so a failed read leaves the optional as
  // it was.
  Int(column, v);
  if (status_.ok()) out = v;
}

void Row::Text(int column, std::string& out) {
  if (!status_.ok()) return;
  switch (sqlite3_column_type(stmt_, column)) {
    case SQLITE_NULL:
      return fail(column, "converting NULL to string is unsupported");
    case SQLITE_FLOAT:
      // A real becomes its shortest text; 2.5 gives "2.5".
      out = shortestReal(sqlite3_column_double(stmt_, column));
      return;
    default:  // integers read as their decimal text; text and blobs as their bytes
      out.assign(columnView(stmt_, column));  // keeps the capacity of a reused record
      return;
  }
}

void Row::Bool(int column, bool& out) {
  if (!status_.ok()) return;
  switch (sqlite3_column_type(stmt_, column)) {
    case SQLITE_INTEGER:
      // Any positive integer reads as true, while zero and negatives read as false: 2 gives true
      // and -1 gives false.
      out = sqlite3_column_int64(stmt_, column) > 0;
      return;
    case SQLITE_NULL:
      return fail(column, "converting NULL to bool is unsupported");
    case SQLITE_FLOAT:
      return fail(column, "converting " + shortestReal(sqlite3_column_double(stmt_, column)) +
                              " to bool is unsupported");
    default: {
      // Text written by other tools: the spellings a boolean parser accepts.
      const std::string t = columnText(stmt_, column);
      if (t == "1" || t == "t" || t == "T" || t == "true" || t == "TRUE" || t == "True") {
        out = true;
      } else if (t == "0" || t == "f" || t == "F" || t == "false" || t == "FALSE" || t == "False") {
        out = false;
      } else {
        fail(column, "converting " + quoted(t) + " to bool: invalid syntax");
      }
      return;
    }
  }
}

void Row::TimeValue(int column, Time& out) {
  if (!status_.ok()) return;
  switch (sqlite3_column_type(stmt_, column)) {
    case SQLITE_TEXT:
      // Only text and integer storage can hold a time; how each is read is decided by the time
      // conversions. Reals and blobs fail with their own messages.
      out = TimeFromText(columnView(stmt_, column));
      return;
    case SQLITE_INTEGER:
      out = TimeFromColumnInteger(sqlite3_column_int64(stmt_, column));
      return;
    case SQLITE_NULL:
      return fail(column, "converting NULL to time is unsupported");
    case SQLITE_FLOAT:
      return fail(column, "converting a real number to time is unsupported");
    default:
      return fail(column, "converting a blob to time is unsupported");
  }
}

void Row::OptionalTime(int column, std::optional<Time>& out) {
  if (!status_.ok()) return;
  if (isNull(column)) {
    out.reset();
    return;
  }
  Time t;
  TimeValue(column, t);
  if (status_.ok()) out = t;
}

std::optional<double> Row::OptionalReal(int column) {
  // This reader neither checks nor sets status_. Any non-NULL value, text included, goes through
  // SQLite's own conversion to a double.
  if (isNull(column)) return std::nullopt;
  return sqlite3_column_double(stmt_, column);
}

}  // namespace tellovarix::database::internal
