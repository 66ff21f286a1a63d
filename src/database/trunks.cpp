#include <string>

#include "database/db_impl.h"
#include "database/query.h"
#include "database/update.h"

namespace tellovarix::database {
namespace {

const std::string kSelectTrunks =
    "SELECT id, name, host, username, secret, context, disabled, created_at "
    "FROM trunks ORDER BY name ASC";
const std::string kInsertTrunk =
    "INSERT INTO trunks (name, host, username, secret, context, disabled) "
    "VALUES (?, ?, ?, ?, ?, ?)";
const std::string kDeleteTrunk = "DELETE FROM trunks WHERE id = ?";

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

}  // namespace

Result<std::optional<std::vector<Trunk>>> DB::GetTrunks() {
  auto lease = impl_->pool.Acquire();
  if (!lease.ok()) return lease.error();
  auto st = (**lease).Prepare(kSelectTrunks);
  if (!st.ok()) return st.error();
  return internal::readList<Trunk>(*st, readTrunk);
}

Status DB::CreateTrunk(Trunk& trunk) {
  auto gate = impl_->writes.Enter();
  if (!gate.ok()) return gate.error();
  auto lease = impl_->pool.Acquire();
  if (!lease.ok()) return lease.error();
  internal::Connection& conn = **lease;
  auto st = conn.Prepare(kInsertTrunk);
  if (!st.ok()) return st.error();
  st->BindText(1, trunk.name)
      .BindText(2, trunk.host)
      .BindText(3, trunk.username)
      .BindText(4, trunk.secret)
      .BindText(5, trunk.context)
      .BindBool(6, trunk.disabled);
  if (auto s = st->Run(); !s) return s;
  trunk.id = conn.LastInsertRowID();
  return Status::Ok();
}

Result<bool> DB::UpdateTrunk(std::int64_t id, const TrunkUpdate& fields) {
  auto gate = impl_->writes.Enter();
  if (!gate.ok()) return gate.error();
  auto lease = impl_->pool.Acquire();
  if (!lease.ok()) return lease.error();
  return internal::Update("trunks")
      .Set("name", fields.name)
      .Set("host", fields.host)
      .Set("username", fields.username)
      .Set("secret", fields.secret)
      .Set("context", fields.context)
      .Set("disabled", fields.disabled)
      .Run(**lease, id);
}

Result<bool> DB::DeleteTrunk(std::int64_t id) {
  auto gate = impl_->writes.Enter();
  if (!gate.ok()) return gate.error();
  auto lease = impl_->pool.Acquire();
  if (!lease.ok()) return lease.error();
  internal::Connection& conn = **lease;
  auto st = conn.Prepare(kDeleteTrunk);
  if (!st.ok()) return st.error();
  if (auto s = st->BindInt(1, id).Run(); !s) return s.error();
  return conn.Changes() > 0;
}

}  // namespace tellovarix::database
