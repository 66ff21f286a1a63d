#include "database/db_impl.h"
#include "database/query.h"

namespace tellovarix::database {
namespace {

const std::string kSelectAll = "SELECT key, value FROM settings ORDER BY key";
const std::string kSelectOne = "SELECT value FROM settings WHERE key = ?";
const std::string kUpsert =
    "INSERT INTO settings (key, value, updated_at) VALUES (?, ?, CURRENT_TIMESTAMP) "
    "ON CONFLICT (key) DO UPDATE SET value = excluded.value, updated_at = CURRENT_TIMESTAMP";

}  // namespace

Result<std::vector<std::pair<std::string, std::string>>> DB::GetSettings() {
  auto lease = impl_->pool.Acquire();
  if (!lease.ok()) return lease.error();
  auto st = (**lease).Prepare(kSelectAll);
  if (!st.ok()) return st.error();
  std::vector<std::pair<std::string, std::string>> out;
  for (;;) {
    auto row = st->Step();
    if (!row.ok()) return row.error();
    if (!*row) return out;
    internal::Row r(st->handle());
    std::pair<std::string, std::string> kv;
    r.Text(0, kv.first);
    r.Text(1, kv.second);
    if (!r.status().ok()) return r.status().error();
    out.push_back(std::move(kv));
  }
}

Result<std::optional<std::string>> DB::GetSetting(std::string_view key) {
  auto lease = impl_->pool.Acquire();
  if (!lease.ok()) return lease.error();
  auto st = (**lease).Prepare(kSelectOne);
  if (!st.ok()) return st.error();
  st->BindText(1, key);
  auto row = st->Step();
  if (!row.ok()) return row.error();
  if (!*row) return std::optional<std::string>();
  internal::Row r(st->handle());
  std::string value;
  r.Text(0, value);
  if (!r.status().ok()) return r.status().error();
  return std::optional<std::string>(std::move(value));
}

Status DB::PutSettings(const std::vector<std::pair<std::string, std::string>>& values) {
  auto gate = impl_->writes.Enter();
  if (!gate.ok()) return gate.error();
  auto lease = impl_->pool.Acquire();
  if (!lease.ok()) return lease.error();
  internal::Connection& conn = **lease;
  if (auto s = conn.Exec("BEGIN IMMEDIATE"); !s) return s;
  for (const auto& [key, value] : values) {
    auto st = conn.Prepare(kUpsert);
    if (!st.ok()) return st.error();  // the pool rolls back an open transaction
    if (auto s = st->BindText(1, key).BindText(2, value).Run(); !s) return s;
  }
  return conn.Exec("COMMIT");
}

}  // namespace tellovarix::database
