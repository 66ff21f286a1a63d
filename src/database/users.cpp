#include <string>

#include "database/db_impl.h"
#include "database/query.h"

namespace tellovarix::database {
namespace internal {
namespace {

const std::string kSelectActiveUser =
    "SELECT id, username, email, password_hash, full_name, role, is_active, created_at, "
    "last_login FROM users WHERE username = ? AND is_active = true";
const std::string kInsertUser =
    "INSERT INTO users (username, email, password_hash, full_name, role, is_active) "
    "VALUES (?, ?, ?, ?, ?, ?)";
const std::string kUpdateLastLogin = "UPDATE users SET last_login = CURRENT_TIMESTAMP WHERE id = ?";

void readUser(Row& r, User& u) {
  r.Int(0, u.id);
  r.Text(1, u.username);
  r.Text(2, u.email);
  r.Text(3, u.password_hash);
  r.Text(4, u.full_name);
  r.Text(5, u.role);
  r.Bool(6, u.is_active);
  r.TimeValue(7, u.created_at);
  r.OptionalTime(8, u.last_login);
}

}  // namespace

Result<User> getUserByUsername(Connection& conn, std::string_view username) {
  auto st = conn.Prepare(kSelectActiveUser);
  if (!st.ok()) return st.error();
  st->BindText(1, username);
  return readOne<User>(*st, readUser);
}

Status createUser(Connection& conn, User& user) {
  auto st = conn.Prepare(kInsertUser);
  if (!st.ok()) return st.error();
  st->BindText(1, user.username)
      .BindText(2, user.email)
      .BindText(3, user.password_hash)
      .BindText(4, user.full_name)
      .BindText(5, user.role)
      .BindBool(6, user.is_active);
  if (auto s = st->Run(); !s) return s;
  user.id = conn.LastInsertRowID();
  return Status::Ok();
}

}  // namespace internal

Result<User> DB::GetUserByUsername(std::string_view username) {
  auto lease = impl_->pool.Acquire();
  if (!lease.ok()) return lease.error();
  return internal::getUserByUsername(**lease, username);
}

Status DB::CreateUser(User& user) {
  auto gate = impl_->writes.Enter();
  if (!gate.ok()) return gate.error();
  auto lease = impl_->pool.Acquire();
  if (!lease.ok()) return lease.error();
  return internal::createUser(**lease, user);
}

Status DB::UpdateLastLogin(std::int64_t user_id) {
  auto gate = impl_->writes.Enter();
  if (!gate.ok()) return gate.error();
  auto lease = impl_->pool.Acquire();
  if (!lease.ok()) return lease.error();
  auto st = (**lease).Prepare(internal::kUpdateLastLogin);
  if (!st.ok()) return st.error();
  return st->BindInt(1, user_id).Run();
}

}  // namespace tellovarix::database
