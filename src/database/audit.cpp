// The audit trail: rows written inside the transaction of the change they record,
// and read back newest first.
#include <algorithm>
#include <string>

#include "database/db_impl.h"
#include "database/query.h"
#include "database/transaction.h"
#include "json/writer.h"

namespace tellovarix::database {
namespace internal {
namespace {

// The nine placeholders are bound by position in insertAudit, in this column order.
const std::string kInsertAudit =
    "INSERT INTO audit_logs (user_id, username, action, table_name, record_id, old_values, "
    "new_values, ip_address, user_agent) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)";

// One fixed statement for every combination of filters: an absent filter is bound
// as NULL and matches every row.
const std::string kSelectAudit =
    "SELECT id, user_id, COALESCE(username, ''), action, COALESCE(table_name, ''), record_id, "
    "COALESCE(old_values, ''), COALESCE(new_values, ''), COALESCE(ip_address, ''), "
    "COALESCE(user_agent, ''), created_at FROM audit_logs "
    "WHERE (?1 IS NULL OR id < ?1) AND (?2 IS NULL OR user_id = ?2) "
    "AND (?3 IS NULL OR username = ?3) AND (?4 IS NULL OR action = ?4) "
    "AND (?5 IS NULL OR table_name = ?5) ORDER BY id DESC LIMIT ?6";

// Column indices follow kSelectAudit's select list; the COALESCE there makes every text column ''
// rather than NULL, while user_id and record_id stay optional.
void readAudit(Row& r, AuditLog& a) {
  r.Int(0, a.id);
  r.OptionalInt(1, a.user_id);
  r.Text(2, a.username);
  r.Text(3, a.action);
  r.Text(4, a.table_name);
  r.OptionalInt(5, a.record_id);
  r.Text(6, a.old_values);
  r.Text(7, a.new_values);
  r.Text(8, a.ip_address);
  r.Text(9, a.user_agent);
  r.TimeValue(10, a.created_at);
}

// An empty string is stored as NULL, so it reads back as '' through COALESCE; empty and absent
// cannot be told apart in the table.
void bindOptionalText(Statement& st, int index, const std::string& text) {
  if (text.empty()) {
    st.BindNull(index);
  } else {
    st.BindText(index, text);
  }
}

// In kSelectAudit a NULL parameter switches its filter off, so nullopt means "any".
void bindOptional(Statement& st, int index, const std::optional<std::int64_t>& v) {
  if (v) {
    st.BindInt(index, *v);
  } else {
    st.BindNull(index);
  }
}

// A present but empty string is bound as text, unlike bindOptionalText, so it filters for equality
// with '' rather than switching the filter off.
void bindOptional(Statement& st, int index, const std::optional<std::string>& v) {
  if (v) {
    st.BindText(index, *v);
  } else {
    st.BindNull(index);
  }
}

// The log shows whether a secret was set, as the redaction marker or an empty string, but never
// its value.
void secret(json::Writer& w, const std::string& value) {
  w.Key("secret").String(value.empty() ? std::string_view() : kRedacted);
}

}  // namespace

// Uses the caller's connection as is and enters no write gate, so the row commits or rolls back
// with whatever the caller is running. The action is always bound as text, even when empty.
Status insertAudit(Connection& conn, const Actor& actor, const AuditEntry& entry) {
  auto st = conn.Prepare(kInsertAudit);
  if (!st.ok()) return st.error();
  bindOptional(*st, 1, actor.user_id);
  bindOptionalText(*st, 2, actor.username);
  st->BindText(3, entry.action);
  bindOptionalText(*st, 4, entry.table_name);
  bindOptional(*st, 5, entry.record_id);
  bindOptionalText(*st, 6, entry.old_values);
  bindOptionalText(*st, 7, entry.new_values);
  bindOptionalText(*st, 8, actor.ip_address);
  bindOptionalText(*st, 9, actor.user_agent);
  return st->Run();
}

// Records identity and status fields only; nothing about the password is written.
std::string AuditValues(const User& u) {
  json::Writer w(192);
  w.BeginObject()
      .Key("id")
      .Int(u.id)
      .Key("username")
      .String(u.username)
      .Key("email")
      .String(u.email)
      .Key("full_name")
      .String(u.full_name)
      .Key("role")
      .String(u.role)
      .Key("is_active")
      .Bool(u.is_active)
      .EndObject();
  return w.Take();
}

std::string AuditValues(const Extension& e) {
  json::Writer w(192);
  w.BeginObject()
      .Key("id")
      .Int(e.id)
      .Key("extension")
      .String(e.extension)
      .Key("name")
      .String(e.name);
  secret(w, e.secret);
  // The "user_id" key is always present, holding null when the extension has no user.
  w.Key("context").String(e.context).Key("is_active").Bool(e.is_active).Key("user_id");
  if (e.user_id) {
    w.Int(*e.user_id);
  } else {
    w.Null();
  }
  w.EndObject();
  return w.Take();
}

std::string AuditValues(const Trunk& t) {
  json::Writer w(192);
  w.BeginObject()
      .Key("id")
      .Int(t.id)
      .Key("name")
      .String(t.name)
      .Key("host")
      .String(t.host)
      .Key("username")
      .String(t.username);
  secret(w, t.secret);
  w.Key("context").String(t.context).Key("disabled").Bool(t.disabled).EndObject();
  return w.Take();
}

// Only the fields set in the update appear, so the entry shows exactly what a change touched; an
// update with no fields gives "{}".
std::string AuditValues(const ExtensionUpdate& f) {
  json::Writer w(128);
  w.BeginObject();
  if (f.name) w.Key("name").String(*f.name);
  if (f.secret) secret(w, *f.secret);
  if (f.context) w.Key("context").String(*f.context);
  if (f.is_active) w.Key("is_active").Bool(*f.is_active);
  w.EndObject();
  return w.Take();
}

std::string AuditValues(const TrunkUpdate& f) {
  json::Writer w(128);
  w.BeginObject();
  if (f.name) w.Key("name").String(*f.name);
  if (f.host) w.Key("host").String(*f.host);
  if (f.username) w.Key("username").String(*f.username);
  if (f.secret) secret(w, *f.secret);
  if (f.context) w.Key("context").String(*f.context);
  if (f.disabled) w.Key("disabled").Bool(*f.disabled);
  w.EndObject();
  return w.Take();
}

std::string AuditValues(const UserUpdate& f) {
  json::Writer w(128);
  w.BeginObject();
  if (f.username) w.Key("username").String(*f.username);
  if (f.email) w.Key("email").String(*f.email);
  if (f.full_name) w.Key("full_name").String(*f.full_name);
  if (f.role) w.Key("role").String(*f.role);
  if (f.is_active) w.Key("is_active").Bool(*f.is_active);
  // A new password shows only as the redaction marker; the hash itself never reaches the log.
  if (f.password_hash) w.Key("password").String(kRedacted);
  w.EndObject();
  return w.Take();
}

}  // namespace internal

// Matches on the root error's message text, so it depends on SQLite's wording of the constraint
// failure.
bool IsUniqueViolation(const Error& error) {
  return error.Root().Message().starts_with("UNIQUE constraint failed");
}

// Writes one entry outside any caller transaction: it enters the write gate before taking a pooled
// connection.
Status DB::Audit(const Actor& actor, const AuditEntry& entry) {
  auto gate = impl_->writes.Enter();
  if (!gate.ok()) return gate.error();
  auto lease = impl_->pool.Acquire();
  if (!lease.ok()) return lease.error();
  return internal::insertAudit(**lease, actor, entry);
}

Result<std::optional<std::vector<AuditLog>>> DB::GetAuditLogs(const AuditQuery& q) {
  auto lease = impl_->pool.Acquire();
  if (!lease.ok()) return lease.error();
  auto st = (**lease).Prepare(internal::kSelectAudit);
  if (!st.ok()) return st.error();
  // before_id pages backwards: rows with a smaller id, newest first, continue a listing after its
  // last seen id.
  internal::bindOptional(*st, 1, q.before_id);
  internal::bindOptional(*st, 2, q.user_id);
  internal::bindOptional(*st, 3, q.username);
  internal::bindOptional(*st, 4, q.action);
  internal::bindOptional(*st, 5, q.table_name);
  // The limit is forced into 1..1000: 0 or -1 asks for 1 row, 5000 for 1000.
  st->BindInt(6, std::clamp<std::int64_t>(q.limit, 1, 1000));
  return internal::readList<AuditLog>(*st, internal::readAudit);
}

}  // namespace tellovarix::database
