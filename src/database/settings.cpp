/*
 * Reads and writes the settings table of key-value pairs. Each read leases a pooled connection for
 * the length of the call. PutSettings writes the whole batch inside one transaction and, when
 * audited() hands it an entry, records each key's previous and new value as two JSON objects.
 */
#include "database/db_impl.h"
#include "database/query.h"
#include "database/transaction.h"
#include "json/writer.h"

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
  // st is declared after lease, so it is destroyed, and its statement reset, while the connection
  // is still leased.
  auto st = (**lease).Prepare(kSelectAll);
  if (!st.ok()) return st.error();
  std::vector<std::pair<std::string, std::string>> out;
  for (;;) {
    auto row = st->Step();
    if (!row.ok()) return row.error();
    // An empty table gives an empty vector, not an error.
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
  // No row means the key is absent and comes back as nullopt; a stored empty string comes back as
  // an empty value instead.
  if (!*row) return std::optional<std::string>();
  internal::Row r(st->handle());
  std::string value;
  r.Text(0, value);
  if (!r.status().ok()) return r.status().error();
  return std::optional<std::string>(std::move(value));
}

Status DB::PutSettings(const std::vector<std::pair<std::string, std::string>>& values,
                       const Actor* actor) {
  auto done =
      internal::audited<bool>(impl_->writes, impl_->pool, actor,
                              [&](internal::Connection& conn, AuditEntry* entry) -> Result<bool> {
                                // Without an actor there is no transaction of audited(); one is
                                // needed anyway so the values land all together or not at all.
                                std::optional<internal::Transaction> own;
                                if (entry == nullptr) {
                                  own.emplace(conn);
                                  if (auto s = own->BeginImmediate(); !s) return s.error();
                                }
                                json::Writer before(128), after(128);
                                before.BeginObject();
                                after.BeginObject();
                                for (const auto& [key, value] : values) {
                                  if (entry != nullptr) {
                                    // The old value is read inside the same transaction just
                                    // before its upsert, so "before" shows what this write
                                    // replaced; a key with no row shows as null there.
                                    auto old = conn.Prepare(kSelectOne);
                                    if (!old.ok()) return old.error();
                                    old->BindText(1, key);
                                    auto row = old->Step();
                                    if (!row.ok()) return row.error();
                                    before.Key(key);
                                    if (*row) {
                                      internal::Row r(old->handle());
                                      std::string text;
                                      r.Text(0, text);
                                      before.String(text);
                                    } else {
                                      before.Null();
                                    }
                                    // Both objects are built only when an audit entry exists. A
                                    // key listed twice is written twice, the last value stays, and
                                    // the key appears twice in each object.
                                    after.Key(key).String(value);
                                  }
                                  auto st = conn.Prepare(kUpsert);
                                  if (!st.ok()) return st.error();
                                  if (auto s = st->BindText(1, key).BindText(2, value).Run(); !s)
                                    return s.error();
                                }
                                // The lambda's own transaction commits only after every upsert
                                // succeeded; an error return before this point leaves it
                                // uncommitted.
                                if (own) {
                                  if (auto s = own->Commit(); !s) return s.error();
                                }
                                // The entry is filled only after all writes succeed, with both
                                // JSON objects closed and taken.
                                if (entry != nullptr) {
                                  entry->action = "update";
                                  entry->table_name = "settings";
                                  entry->old_values = before.EndObject().Take();
                                  entry->new_values = after.EndObject().Take();
                                }
                                return true;
                              });
  // The bool carries nothing; only success or the error is passed on.
  if (!done.ok()) return done.error();
  return Status::Ok();
}

}  // namespace tellovarix::database
