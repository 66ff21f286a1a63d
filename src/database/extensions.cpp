/*
 * Extension records in the store. Reads go straight to a leased connection, while creates, updates
 * and deletes run through internal::audited, which takes the write turn and leases a connection.
 * When an actor is given, audited also wraps the change and its audit row in one BEGIN IMMEDIATE
 * transaction. Every read decodes the same column order through readExtension, so the list, the
 * walk and the lookup by id yield identical records. Update and delete read the old row first, on
 * the same connection and inside that transaction, so the audit row's old values match what was
 * replaced.
 */
#include <string>

#include "database/db_impl.h"
#include "database/query.h"
#include "database/update.h"

namespace tellovarix::database {
namespace {

const std::string kSelectExtensions =
    "SELECT id, extension, name, secret, context, is_active, user_id, created_at "
    "FROM extensions ORDER BY extension ASC";
const std::string kSelectExtensionByID =
    "SELECT id, extension, name, secret, context, is_active, user_id, created_at "
    "FROM extensions WHERE id = ?";
const std::string kInsertExtension =
    "INSERT INTO extensions (extension, name, secret, context, is_active, user_id) "
    "VALUES (?, ?, ?, ?, ?, ?)";
const std::string kDeleteExtension = "DELETE FROM extensions WHERE id = ?";

// The indices follow the column order of both SELECT texts above; reordering either list means
// changing these indices too. user_id is read as optional because the insert binds NULL for an
// unassigned extension.
void readExtension(internal::Row& r, Extension& e) {
  r.Int(0, e.id);
  r.Text(1, e.extension);
  r.Text(2, e.name);
  r.Text(3, e.secret);
  r.Text(4, e.context);
  r.Bool(5, e.is_active);
  r.OptionalInt(6, e.user_id);
  r.TimeValue(7, e.created_at);
}

// Runs on the caller's connection, so inside audited it reads within the open transaction rather
// than leasing a second connection.
Result<Extension> getByID(internal::Connection& conn, std::int64_t id) {
  auto st = conn.Prepare(kSelectExtensionByID);
  if (!st.ok()) return st.error();
  st->BindInt(1, id);
  return internal::readOne<Extension>(*st, readExtension);
}

}  // namespace

Result<std::optional<std::vector<Extension>>> DB::GetExtensions() {
  auto lease = impl_->pool.Acquire();
  if (!lease.ok()) return lease.error();
  auto st = (**lease).Prepare(kSelectExtensions);
  if (!st.ok()) return st.error();
  return internal::readList<Extension>(*st, readExtension);
}

Result<std::size_t> DB::ForEachExtension(const std::function<void(const Extension&)>& visit) {
  auto lease = impl_->pool.Acquire();
  if (!lease.ok()) return lease.error();
  auto st = (**lease).Prepare(kSelectExtensions);
  if (!st.ok()) return st.error();
  return internal::forEach<Extension>(*st, readExtension, visit);
}

Result<Extension> DB::GetExtensionByID(std::int64_t id) {
  auto lease = impl_->pool.Acquire();
  if (!lease.ok()) return lease.error();
  return getByID(**lease, id);
}

Status DB::CreateExtension(Extension& ext, const Actor* actor) {
  // Kept because ext.id is assigned right after the insert, before the audit insert or the commit
  // can still fail and roll the row back.
  const std::int64_t old_id = ext.id;
  auto r =
      internal::audited<bool>(impl_->writes, impl_->pool, actor,
                              [&](internal::Connection& conn, AuditEntry* audit) -> Result<bool> {
                                auto st = conn.Prepare(kInsertExtension);
                                if (!st.ok()) return st.error();
                                st->BindText(1, ext.extension)
                                    .BindText(2, ext.name)
                                    .BindText(3, ext.secret)
                                    .BindText(4, ext.context)
                                    .BindBool(5, ext.is_active);
                                // A missing user_id is bound as NULL, leaving the extension
                                // assigned to no user.
                                if (ext.user_id) {
                                  st->BindInt(6, *ext.user_id);
                                } else {
                                  st->BindNull(6);
                                }
                                if (auto s = st->Run(); !s) return s.error();
                                // Read immediately after Run and before audited inserts the audit
                                // row, which would otherwise become this connection's last insert
                                // rowid.
                                ext.id = conn.LastInsertRowID();
                                if (audit != nullptr) {
                                  *audit = {.action = "create",
                                            .table_name = "extensions",
                                            .record_id = ext.id,
                                            .new_values = internal::AuditValues(ext)};
                                }
                                return true;
                              });
  if (!r.ok()) {
    ext.id = old_id;  // rolled back: the caller's record stays as it was
    return r.error();
  }
  return Status::Ok();
}

Result<bool> DB::UpdateExtension(std::int64_t id, const ExtensionUpdate& fields,
                                 const Actor* actor) {
  return internal::audited<bool>(
      impl_->writes, impl_->pool, actor,
      [&](internal::Connection& conn, AuditEntry* audit) -> Result<bool> {
        std::optional<Extension> old;
        // Looked up only when auditing, and inside the immediate transaction, so no other writer
        // can change the row between this read and the update. A failed lookup leaves old empty,
        // which the audit row writes as NULL.
        if (audit != nullptr) {
          auto found = getByID(conn, id);
          if (found.ok()) old = std::move(found).value();
        }
        auto changed = internal::Update("extensions")
                           .Set("name", fields.name)
                           .Set("secret", fields.secret)
                           .Set("context", fields.context)
                           .Set("is_active", fields.is_active)
                           .Run(conn, id);
        // A failed update, or one that matched no row, leaves the entry without an action, so
        // audited records nothing. For example, an absent id 42 gives changed = false, no audit
        // row, and a result of false.
        if (changed.ok() && *changed && audit != nullptr) {
          *audit = {.action = "update",
                    .table_name = "extensions",
                    .record_id = id,
                    .old_values = old ? internal::AuditValues(*old) : std::string(),
                    .new_values = internal::AuditValues(fields)};
        }
        return changed;
      });
}

Result<bool> DB::DeleteExtension(std::int64_t id, const Actor* actor) {
  return internal::audited<bool>(
      impl_->writes, impl_->pool, actor,
      [&](internal::Connection& conn, AuditEntry* audit) -> Result<bool> {
        std::optional<Extension> old;
        if (audit != nullptr) {
          auto found = getByID(conn, id);
          if (found.ok()) old = std::move(found).value();
        }
        auto st = conn.Prepare(kDeleteExtension);
        if (!st.ok()) return st.error();
        if (auto s = st->BindInt(1, id).Run(); !s) return s.error();
        // Changes counts the rows touched by this connection's last statement. A count of 0 means
        // no row had the id, which is reported as false rather than as an error.
        const bool deleted = conn.Changes() > 0;
        if (deleted && audit != nullptr) {
          *audit = {.action = "delete",
                    .table_name = "extensions",
                    .record_id = id,
                    .old_values = old ? internal::AuditValues(*old) : std::string()};
        }
        return deleted;
      });
}

}  // namespace tellovarix::database
