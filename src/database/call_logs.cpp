#include <cmath>
#include <string>

#include "database/db_impl.h"
#include "database/query.h"

namespace tellovarix::database {
namespace {

// A negative LIMIT is no limit to SQLite, which is what callers mean by it.
const std::string kSelectCallLogs =
    "SELECT id, uniqueid, caller_id, destination, duration, disposition, start_time, end_time, "
    "created_at FROM call_logs ORDER BY start_time DESC LIMIT ? OFFSET ?";
const std::string kDeleteCallLog = "DELETE FROM call_logs WHERE id = ?";
const std::string kCountToday =
    "SELECT COUNT(*) FROM call_logs WHERE DATE(start_time) = DATE('now')";
const std::string kCountAll = "SELECT COUNT(*) FROM call_logs";
const std::string kAverageAnswered =
    "SELECT AVG(duration) FROM call_logs WHERE disposition = 'ANSWERED'";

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

// The single number a statistics query yields; 0 when it fails or is NULL.
std::int64_t scalar(internal::Connection& conn, const std::string& sql) {
  auto st = conn.Prepare(sql);
  if (!st.ok()) return 0;
  auto row = st->Step();
  if (!row.ok() || !*row) return 0;
  internal::Row r(st->handle());
  const std::optional<double> v = r.OptionalReal(0);
  // Truncated toward zero, as an average of whole seconds is shown.
  if (!v || !std::isfinite(*v) || std::fabs(*v) >= 9.2e18) return 0;
  return static_cast<std::int64_t>(*v);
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
