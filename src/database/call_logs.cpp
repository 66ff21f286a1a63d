#include <sqlite3.h>

#include <cmath>
#include <ctime>
#include <map>
#include <string>
#include <variant>

#include "database/db_impl.h"
#include "database/query.h"

namespace tellovarix::database {
namespace {

// A negative LIMIT is no limit to SQLite, which is what callers mean by it.
const std::string kSelectCallLogs =
    "SELECT id, uniqueid, caller_id, destination, duration, disposition, start_time, end_time, "
    "created_at FROM call_logs ORDER BY start_time DESC LIMIT ? OFFSET ?";
const std::string kDeleteCallLog = "DELETE FROM call_logs WHERE id = ?";
const std::string kCursorOf = "SELECT start_time FROM call_logs WHERE id = ?";

// The statistics read the per-day counters that triggers keep (schema.cpp), so
// their cost follows the number of days with calls, not the number of calls.
const std::string kCountToday = "SELECT total FROM call_log_days WHERE day = DATE('now')";
const std::string kCountAll = "SELECT SUM(total) FROM call_log_days";
const std::string kAverageAnswered =
    "SELECT CAST(SUM(answered_seconds) AS REAL) / SUM(answered_timed) FROM call_log_days "
    "HAVING SUM(answered_timed) > 0";
const std::string kDays =
    "SELECT day, total, answered, missed, answered_timed, answered_seconds FROM call_log_days "
    "WHERE day >= ? AND day <= ? ORDER BY day";
const std::string kDeleteOldest =
    "DELETE FROM call_logs WHERE id IN (SELECT id FROM call_logs WHERE start_time < ? "
    "ORDER BY start_time LIMIT ?)";

// Rows per statement when an export walks the whole history: each chunk is its
// own short read, so a long export never keeps writers (Asterisk) waiting.
constexpr std::int64_t kExportChunk = 2000;

void readCallLog(internal::Row& r, CallLog& c) {
  r.Int(0, c.id);
  r.Text(1, c.unique_id);
  r.Text(2, c.caller_id);
  r.Text(3, c.destination);
  r.Int(4, c.duration);
  r.Text(5, c.disposition);
  r.TimeValue(6, c.start_time);
  r.OptionalTime(7, c.end_time);
  r.TimeValue(8, c.created_at);
}

// The number a statistics query yields, truncated toward zero (an average of
// whole seconds is shown whole); 0 when it fails, yields no row or NULL.
std::int64_t scalar(internal::Connection& conn, const std::string& sql) {
  auto st = conn.Prepare(sql);
  if (!st.ok()) return 0;
  auto row = st->Step();
  if (!row.ok() || !*row) return 0;
  internal::Row r(st->handle());
  const std::optional<double> v = r.OptionalReal(0);
  if (!v || !std::isfinite(*v) || std::fabs(*v) >= 9.2e18) return 0;
  return static_cast<std::int64_t>(*v);
}

// A start_time exactly as stored (text, integer or real), so that the next chunk
// or page compares against the same value the index holds.
using Value = std::variant<std::monostate, std::int64_t, double, std::string>;

Value columnValue(sqlite3_stmt* st, int column) {
  switch (sqlite3_column_type(st, column)) {
    case SQLITE_INTEGER:
      return static_cast<std::int64_t>(sqlite3_column_int64(st, column));
    case SQLITE_FLOAT:
      return sqlite3_column_double(st, column);
    case SQLITE_NULL:
      return std::monostate{};
    default: {
      const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(st, column));
      return std::string(p ? p : "", static_cast<std::size_t>(sqlite3_column_bytes(st, column)));
    }
  }
}

// Where a page or chunk continues: after the record with this start_time and id.
struct Cursor {
  Value start;
  std::int64_t id = 0;
};

// The listing's statement for a filter, an optional cursor and a limit/offset.
// Only fixed fragments go into the text; every value is a bound parameter, and
// the few shapes the text can take are each prepared once per connection.
struct Query {
  std::string sql;
  std::vector<Value> params;
};

Query buildQuery(const CallLogFilter& f, const Cursor* cursor) {
  Query q;
  q.sql =
      "SELECT id, uniqueid, caller_id, destination, duration, disposition, start_time, "
      "end_time, created_at FROM call_logs WHERE 1";
  if (!f.from.empty()) {
    q.sql += " AND start_time >= ?";
    q.params.emplace_back(f.from);
  }
  if (!f.before.empty()) {
    q.sql += " AND start_time < ?";
    q.params.emplace_back(f.before);
  }
  if (!f.prefix.empty()) {
    // substr compares bytes: no wildcard or case folding as LIKE would bring.
    q.sql += " AND (substr(caller_id, 1, ?) = ? OR substr(destination, 1, ?) = ?)";
    const auto n = static_cast<std::int64_t>(f.prefix.size());
    q.params.insert(q.params.end(), {n, f.prefix, n, f.prefix});
  }
  if (!f.disposition.empty()) {
    q.sql += " AND disposition = ?";
    q.params.emplace_back(f.disposition);
  }
  if (cursor != nullptr) {
    // Written so the start_time index gives a range scan that starts at the
    // cursor; only rows sharing its start_time are checked by id.
    q.sql += " AND start_time <= ? AND (start_time < ? OR id < ?)";
    q.params.insert(q.params.end(), {cursor->start, cursor->start, cursor->id});
  }
  q.sql += " ORDER BY start_time DESC, id DESC LIMIT ? OFFSET ?";
  return q;
}

void bindAll(internal::Statement& st, const std::vector<Value>& params) {
  int i = 1;
  for (const Value& v : params) {
    if (const auto* n = std::get_if<std::int64_t>(&v)) {
      st.BindInt(i, *n);
    } else if (const auto* d = std::get_if<double>(&v)) {
      st.BindReal(i, *d);
    } else if (const auto* t = std::get_if<std::string>(&v)) {
      st.BindText(i, *t);
    } else {
      st.BindNull(i);
    }
    ++i;
  }
}

// The cursor of record `id`: nullopt when no record has it.
Result<std::optional<Cursor>> cursorOf(internal::Connection& conn, std::int64_t id) {
  auto st = conn.Prepare(kCursorOf);
  if (!st.ok()) return st.error();
  st->BindInt(1, id);
  auto row = st->Step();
  if (!row.ok()) return row.error();
  if (!*row) return std::optional<Cursor>();
  return std::optional<Cursor>(Cursor{columnValue(st->handle(), 0), id});
}

std::string utcDate(std::time_t t) {
  std::tm tm{};
  gmtime_r(&t, &tm);
  char buf[16];
  std::strftime(buf, sizeof buf, "%Y-%m-%d", &tm);
  return buf;
}

}  // namespace

Result<std::optional<std::vector<CallLog>>> DB::GetCallLogs(std::int64_t limit,
                                                            std::int64_t offset) {
  auto lease = impl_->pool.Acquire();
  if (!lease.ok()) return lease.error();
  auto st = (**lease).Prepare(kSelectCallLogs);
  if (!st.ok()) return st.error();
  st->BindInt(1, limit).BindInt(2, offset);
  return internal::readList<CallLog>(*st, readCallLog);
}

Result<std::optional<std::vector<CallLog>>> DB::GetCallLogs(const CallLogFilter& filter,
                                                            const CallLogPage& page) {
  auto lease = impl_->pool.Acquire();
  if (!lease.ok()) return lease.error();
  internal::Connection& conn = **lease;
  std::optional<Cursor> cursor;
  if (page.before_id != 0) {
    auto found = cursorOf(conn, page.before_id);
    if (!found.ok()) return found.error();
    if (!*found) return Error(std::string(kUnknownCursor));
    cursor = std::move(*found);
    // Records without a start time sort last and cannot be read as records;
    // nothing follows them.
    if (std::holds_alternative<std::monostate>(cursor->start))
      return std::optional<std::vector<CallLog>>();
  }
  Query q = buildQuery(filter, cursor ? &*cursor : nullptr);
  q.params.emplace_back(page.limit);
  q.params.emplace_back(page.offset);
  auto st = conn.Prepare(q.sql);
  if (!st.ok()) return st.error();
  bindAll(*st, q.params);
  return internal::readList<CallLog>(*st, readCallLog);
}

Result<std::size_t> DB::ForEachCallLog(const CallLogFilter& filter,
                                       const std::function<void(const CallLog&)>& visit) {
  std::size_t count = 0;
  std::optional<Cursor> cursor;
  CallLog record;
  std::vector<CallLog> chunk;
  chunk.reserve(kExportChunk);
  for (;;) {
    chunk.clear();
    {
      // The connection goes back to the pool between chunks, so a slow consumer
      // (a client reading the export) holds neither a lock nor a connection.
      auto lease = impl_->pool.Acquire();
      if (!lease.ok()) return lease.error();
      Query q = buildQuery(filter, cursor ? &*cursor : nullptr);
      q.params.emplace_back(kExportChunk);
      q.params.emplace_back(std::int64_t{0});
      auto st = (**lease).Prepare(q.sql);
      if (!st.ok()) return st.error();
      bindAll(*st, q.params);
      for (;;) {
        auto row = st->Step();
        if (!row.ok()) return row.error();
        if (!*row) break;
        internal::Row r(st->handle());
        readCallLog(r, record);
        if (!r.status().ok()) return r.status().error();
        cursor = Cursor{columnValue(st->handle(), 6), record.id};
        chunk.push_back(record);
      }
    }
    for (const CallLog& c : chunk) visit(c);
    count += chunk.size();
    if (static_cast<std::int64_t>(chunk.size()) < kExportChunk) return count;
  }
}

CallStats DB::GetCallStats() {
  CallStats stats;
  auto lease = impl_->pool.Acquire();
  if (!lease.ok()) return stats;
  internal::Connection& conn = **lease;
  stats.calls_today = scalar(conn, kCountToday);
  stats.calls_total = scalar(conn, kCountAll);
  stats.avg_duration = scalar(conn, kAverageAnswered);
  return stats;
}

Result<std::vector<CallDay>> DB::GetDailyCallStats(int days) {
  std::vector<CallDay> out;
  if (days <= 0) return out;
  const std::time_t now = std::time(nullptr);
  out.reserve(static_cast<std::size_t>(days));
  for (int i = days - 1; i >= 0; --i) out.push_back(CallDay{.date = utcDate(now - i * 86400LL)});
  auto lease = impl_->pool.Acquire();
  if (!lease.ok()) return lease.error();
  auto st = (**lease).Prepare(kDays);
  if (!st.ok()) return st.error();
  st->BindText(1, out.front().date).BindText(2, out.back().date);
  std::map<std::string, CallDay*> by_date;
  for (CallDay& d : out) by_date[d.date] = &d;
  for (;;) {
    auto row = st->Step();
    if (!row.ok()) return row.error();
    if (!*row) break;
    internal::Row r(st->handle());
    std::string day;
    std::int64_t timed = 0;
    CallDay counts;
    r.Text(0, day);
    r.Int(1, counts.total);
    r.Int(2, counts.answered);
    r.Int(3, counts.missed);
    r.Int(4, timed);
    const std::optional<double> seconds = r.OptionalReal(5);
    if (!r.status().ok()) return r.status().error();
    auto it = by_date.find(day);
    if (it == by_date.end()) continue;
    counts.date = day;
    if (timed > 0 && seconds && std::isfinite(*seconds)) {
      counts.avg_duration = static_cast<std::int64_t>(*seconds / static_cast<double>(timed));
    }
    *it->second = counts;
  }
  return out;
}

Result<std::int64_t> DB::DeleteCallLogsBefore(const std::string& cutoff, int batch) {
  auto gate = impl_->writes.Enter();
  if (!gate.ok()) return gate.error();
  auto lease = impl_->pool.Acquire();
  if (!lease.ok()) return lease.error();
  auto st = (**lease).Prepare(kDeleteOldest);
  if (!st.ok()) return st.error();
  if (auto s = st->BindText(1, cutoff).BindInt(2, batch).Run(); !s) return s.error();
  return (**lease).Changes();
}

Status DB::DeleteCallLog(std::int64_t id, const Actor* actor) {
  auto r = internal::audited<bool>(
      impl_->writes, impl_->pool, actor,
      [&](internal::Connection& conn, AuditEntry* audit) -> Result<bool> {
        auto st = conn.Prepare(kDeleteCallLog);
        if (!st.ok()) return st.error();
        if (auto s = st->BindInt(1, id).Run(); !s) return s.error();
        if (conn.Changes() > 0 && audit != nullptr) {
          *audit = {.action = "delete", .table_name = "call_logs", .record_id = id};
        }
        return true;
      });
  if (!r.ok()) return r.error();
  return Status::Ok();
}

}  // namespace tellovarix::database
