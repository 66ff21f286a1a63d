/*
 * Reads and writes rows of the trunks table for DB. The list read takes a pooled connection
 * directly. Create, update and delete each pass a closure to internal::audited, together with the
 * write gate, the pool and the actor, and the closure gets a connection and an AuditEntry slot.
 * The closure fills that slot only when it is non-null and the write really touched a row.
 * readTrunk maps columns by position, so both SELECT strings must keep the same column order.
 */
#include <string>

#include "database/db_impl.h"
#include "database/query.h"
#include "database/update.h"

namespace tellovarix::database {
namespace {

// Rows come back sorted by name, so callers get a stable alphabetical list.
const std::string kSelectTrunks =
    "SELECT id, name, host, username, secret, context, disabled, created_at "
    "FROM trunks ORDER BY name ASC";
// id is left to the database and read back with LastInsertRowID after the insert; created_at is
// not set here.
const std::string kInsertTrunk =
    "INSERT INTO trunks (name, host, username, secret, context, disabled) "
    "VALUES (?, ?, ?, ?, ?, ?)";
// Same columns in the same order as kSelectTrunks, so readTrunk serves both queries.
const std::string kSelectTrunkByID =
    "SELECT id, name, host, username, secret, context, disabled, created_at "
    "FROM trunks WHERE id = ?";
const std::string kDeleteTrunk = "DELETE FROM trunks WHERE id = ?";

// Indexes are zero-based positions in the SELECT lists; a new column must be added to both strings
// and here at the same position.
void readTrunk(internal::Row& r, Trunk& t) {
  r.Int(0, t.id);
  r.Text(1, t.name);
  r.Text(2, t.host);
  r.Text(3, t.username);
  r.Text(4, t.secret);
  r.Text(5, t.context);
  r.Bool(6, t.disabled);
  r.TimeValue(7, t.created_at);
}

// Runs on the connection the audited closure was given, so the old values are read on the same
// connection as the write that follows.
Result<Trunk> getByID(internal::Connection& conn, std::int64_t id) {
  auto st = conn.Prepare(kSelectTrunkByID);
  if (!st.ok()) return st.error();
  st->BindInt(1, id);
  return internal::readOne<Trunk>(*st, readTrunk);
}

}  // namespace

// The lease holds the pooled connection until return, after readList has stepped through the
// statement.
Result<std::optional<std::vector<Trunk>>> DB::GetTrunks() {
  auto lease = impl_->pool.Acquire();
  if (!lease.ok()) return lease.error();
  auto st = (**lease).Prepare(kSelectTrunks);
  if (!st.ok()) return st.error();
  return internal::readList<Trunk>(*st, readTrunk);
}

// trunk is input and output: on success its id is the new row's id, and on failure it keeps the id
// it came in with.
Status DB::CreateTrunk(Trunk& trunk, const Actor* actor) {
  // Needed because the insert may already have set trunk.id when a later step inside audited
  // fails.
  const std::int64_t old_id = trunk.id;
  auto r =
      internal::audited<bool>(impl_->writes, impl_->pool, actor,
                              [&](internal::Connection& conn, AuditEntry* audit) -> Result<bool> {
                                auto st = conn.Prepare(kInsertTrunk);
                                if (!st.ok()) return st.error();
                                st->BindText(1, trunk.name)
                                    .BindText(2, trunk.host)
                                    .BindText(3, trunk.username)
                                    .BindText(4, trunk.secret)
                                    .BindText(5, trunk.context)
                                    .BindBool(6, trunk.disabled);
                                if (auto s = st->Run(); !s) return s.error();
                                // Set before the audit entry is built, so record_id and new_values
                                // carry the new id.
                                trunk.id = conn.LastInsertRowID();
                                if (audit != nullptr) {
                                  *audit = {.action = "create",
                                            .table_name = "trunks",
                                            .record_id = trunk.id,
                                            .new_values = internal::AuditValues(trunk)};
                                }
                                // CreateTrunk ignores the bool; only success or error matters
                                // here.
                                return true;
                              });
  if (!r.ok()) {
    trunk.id = old_id;  // rolled back: the caller's record stays as it was
    return r.error();
  }
  return Status::Ok();
}

// Fields left empty in TrunkUpdate are skipped by Update::Set. When every field is empty, Update
// still sets updated_at, so an existing id still returns true and a missing id returns false.
Result<bool> DB::UpdateTrunk(std::int64_t id, const TrunkUpdate& fields, const Actor* actor) {
  return internal::audited<bool>(
      impl_->writes, impl_->pool, actor,
      [&](internal::Connection& conn, AuditEntry* audit) -> Result<bool> {
        // The old row is read only when an audit will be written; a failed lookup is ignored and
        // leaves old empty, so old_values is then recorded as an empty string.
        std::optional<Trunk> old;
        if (audit != nullptr) {
          auto found = getByID(conn, id);
          if (found.ok()) old = std::move(found).value();
        }
        auto changed = internal::Update("trunks")
                           .Set("name", fields.name)
                           .Set("host", fields.host)
                           .Set("username", fields.username)
                           .Set("secret", fields.secret)
                           .Set("context", fields.context)
                           .Set("disabled", fields.disabled)
                           .Run(conn, id);
        // The audit is written only for a successful update that matched a row; a missing id
        // returns false without an audit entry.
        if (changed.ok() && *changed && audit != nullptr) {
          *audit = {.action = "update",
                    .table_name = "trunks",
                    .record_id = id,
                    .old_values = old ? internal::AuditValues(*old) : std::string(),
                    .new_values = internal::AuditValues(fields)};
        }
        // Errors from Update pass through unchanged to audited.
        return changed;
      });
}

// Returns true when a row was deleted, false when no row had the id.
Result<bool> DB::DeleteTrunk(std::int64_t id, const Actor* actor) {
  return internal::audited<bool>(
      impl_->writes, impl_->pool, actor,
      [&](internal::Connection& conn, AuditEntry* audit) -> Result<bool> {
        // Read before the delete, because the row no longer exists afterwards.
        std::optional<Trunk> old;
        if (audit != nullptr) {
          auto found = getByID(conn, id);
          if (found.ok()) old = std::move(found).value();
        }
        auto st = conn.Prepare(kDeleteTrunk);
        if (!st.ok()) return st.error();
        if (auto s = st->BindInt(1, id).Run(); !s) return s.error();
        // Changes counts the rows touched by the last statement on this connection; 0 means no row
        // had the id.
        const bool deleted = conn.Changes() > 0;
        if (deleted && audit != nullptr) {
          *audit = {.action = "delete",
                    .table_name = "trunks",
                    .record_id = id,
                    .old_values = old ? internal::AuditValues(*old) : std::string()};
        }
        return deleted;
      });
}

}  // namespace tellovarix::database
