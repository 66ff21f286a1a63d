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
  auto st = (**lease).Prepare(kSelectExtensionByID);
  if (!st.ok()) return st.error();
  st->BindInt(1, id);
  return internal::readOne<Extension>(*st, readExtension);
}

Status DB::CreateExtension(Extension& ext) {
  auto gate = impl_->writes.Enter();
  if (!gate.ok()) return gate.error();
  auto lease = impl_->pool.Acquire();
  if (!lease.ok()) return lease.error();
  internal::Connection& conn = **lease;
  auto st = conn.Prepare(kInsertExtension);
  if (!st.ok()) return st.error();
  st->BindText(1, ext.extension)
      .BindText(2, ext.name)
      .BindText(3, ext.secret)
      .BindText(4, ext.context)
      .BindBool(5, ext.is_active);
  if (ext.user_id) {
    st->BindInt(6, *ext.user_id);
  } else {
    st->BindNull(6);
  }
  if (auto s = st->Run(); !s) return s;
  ext.id = conn.LastInsertRowID();
  return Status::Ok();
}

Result<bool> DB::UpdateExtension(std::int64_t id, const ExtensionUpdate& fields) {
  auto gate = impl_->writes.Enter();
  if (!gate.ok()) return gate.error();
  auto lease = impl_->pool.Acquire();
  if (!lease.ok()) return lease.error();
  return internal::Update("extensions")
      .Set("name", fields.name)
      .Set("secret", fields.secret)
      .Set("context", fields.context)
      .Set("is_active", fields.is_active)
      .Run(**lease, id);
}

Result<bool> DB::DeleteExtension(std::int64_t id) {
  auto gate = impl_->writes.Enter();
  if (!gate.ok()) return gate.error();
  auto lease = impl_->pool.Acquire();
  if (!lease.ok()) return lease.error();
  internal::Connection& conn = **lease;
  auto st = conn.Prepare(kDeleteExtension);
  if (!st.ok()) return st.error();
  if (auto s = st->BindInt(1, id).Run(); !s) return s.error();
  return conn.Changes() > 0;
}

}  // namespace tellovarix::database
