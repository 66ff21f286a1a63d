/*
 * Keeps users and the token state attached to them: reads, creation, updates, deletion, login
 * records and token revocation. Each write enters the write gate, takes a pooled connection and
 * opens an immediate transaction. The in-memory cache in impl_->sessions is changed only after the
 * commit succeeds. Updates and deletes count the other active admins inside the same transaction
 * and refuse to remove the last one. Per-user token cutoffs and revoked-token digests are stored
 * in tables and mirrored into that cache.
 */
#include <string>

#include "database/db_impl.h"
#include "database/query.h"
#include "database/transaction.h"
#include "database/update.h"

namespace tellovarix::database {
namespace internal {
namespace {

// A user without e-mail address or full name has NULL there (e-mail addresses are
// unique, so an empty text would allow only one such user); both read as empty.
#define TVX_USER_COLUMNS                                                                     \
  "SELECT id, username, COALESCE(email, ''), password_hash, COALESCE(full_name, ''), role, " \
  "is_active, created_at, last_login FROM users "

// Only active users match, so an inactive user gives the same no-row result as an unknown
// username.
const std::string kSelectActiveUser = TVX_USER_COLUMNS "WHERE username = ? AND is_active = true";
const std::string kSelectUserByID = TVX_USER_COLUMNS "WHERE id = ?";
const std::string kSelectUsers = TVX_USER_COLUMNS "ORDER BY id ASC";
#undef TVX_USER_COLUMNS

// email is bound as NULL when empty; see createUser.
const std::string kInsertUser =
    "INSERT INTO users (username, email, password_hash, full_name, role, is_active) "
    "VALUES (?, ?, ?, ?, ?, ?)";
const std::string kUpdateLastLogin = "UPDATE users SET last_login = CURRENT_TIMESTAMP WHERE id = ?";
// id != ? leaves out the user being changed, so the count tells whether any other active admin
// would remain.
const std::string kCountOtherActiveAdmins =
    "SELECT COUNT(*) FROM users WHERE role = 'admin' AND is_active = true AND id != ?";
// One row per user: a later cut replaces the earlier not_before instead of adding a row.
const std::string kUpsertCutoff =
    "INSERT INTO token_cutoffs (user_id, not_before) VALUES (?, ?) "
    "ON CONFLICT(user_id) DO UPDATE SET not_before = excluded.not_before";
const std::string kDeleteCutoff = "DELETE FROM token_cutoffs WHERE user_id = ?";
// The audit rows keep the name the user acted under; only the link goes.
const std::string kDetachAudit = "UPDATE audit_logs SET user_id = NULL WHERE user_id = ?";
// Extensions stay in place, unlinked, when their user is deleted.
const std::string kDetachExtensions = "UPDATE extensions SET user_id = NULL WHERE user_id = ?";
const std::string kDeleteUser = "DELETE FROM users WHERE id = ?";
// The token is stored only as its digest; REPLACE makes revoking the same token twice overwrite
// its expires_at.
const std::string kInsertRevocation =
    "INSERT OR REPLACE INTO revoked_tokens (token_sha256, expires_at) VALUES (?, ?)";
// Prunes revocations whose expiry has been reached; with <= an entry expiring exactly at now is
// removed too.
const std::string kDeleteExpiredRevocations = "DELETE FROM revoked_tokens WHERE expires_at <= ?";

// Positions follow TVX_USER_COLUMNS: email and full_name arrive as '' through COALESCE, and
// last_login may be NULL, hence OptionalTime.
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

Result<User> getUserByID(Connection& conn, std::int64_t id) {
  auto st = conn.Prepare(kSelectUserByID);
  if (!st.ok()) return st.error();
  st->BindInt(1, id);
  return readOne<User>(*st, readUser);
}

// COUNT(*) always yields one row; Row collects any read error in its status, which is checked
// after the read.
Result<std::int64_t> otherActiveAdmins(Connection& conn, std::int64_t id) {
  auto st = conn.Prepare(kCountOtherActiveAdmins);
  if (!st.ok()) return st.error();
  st->BindInt(1, id);
  auto row = st->Step();
  if (!row.ok()) return row.error();
  Row r(st->handle());
  std::int64_t n = 0;
  r.Int(0, n);
  if (!r.status().ok()) return r.status().error();
  return n;
}

// Shared by the statements that take the user id as their only placeholder: the detach and delete
// steps and the last_login update.
Status runWithID(Connection& conn, const std::string& sql, std::int64_t id) {
  auto st = conn.Prepare(sql);
  if (!st.ok()) return st.error();
  return st->BindInt(1, id).Run();
}

// Truncates to whole seconds; for example 1000.9 s gives 1000.
std::int64_t unixSeconds(std::chrono::system_clock::time_point t) {
  return std::chrono::duration_cast<std::chrono::seconds>(t.time_since_epoch()).count();
}

}  // namespace

// Sits outside the anonymous namespace, so other internal code can call it with a connection it
// already holds.
Result<User> getUserByUsername(Connection& conn, std::string_view username) {
  auto st = conn.Prepare(kSelectActiveUser);
  if (!st.ok()) return st.error();
  st->BindText(1, username);
  return readOne<User>(*st, readUser);
}

// user.id is set only after the insert succeeds; on failure it is left unchanged.
Status createUser(Connection& conn, User& user) {
  auto st = conn.Prepare(kInsertUser);
  if (!st.ok()) return st.error();
  st->BindText(1, user.username);
  if (user.email.empty()) {
    st->BindNull(2);
  } else {
    st->BindText(2, user.email);
  }
  st->BindText(3, user.password_hash)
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

Result<User> DB::GetUserByID(std::int64_t id) {
  auto lease = impl_->pool.Acquire();
  if (!lease.ok()) return lease.error();
  return internal::getUserByID(**lease, id);
}

Result<std::optional<std::vector<User>>> DB::GetUsers() {
  auto lease = impl_->pool.Acquire();
  if (!lease.ok()) return lease.error();
  auto st = (**lease).Prepare(internal::kSelectUsers);
  if (!st.ok()) return st.error();
  return internal::readList<User>(*st, internal::readUser);
}

// With a null actor no audit row is written. The Transaction destructor rolls back on every early
// return.
Status DB::CreateUser(User& user, const Actor* actor) {
  auto gate = impl_->writes.Enter();
  if (!gate.ok()) return gate.error();
  auto lease = impl_->pool.Acquire();
  if (!lease.ok()) return lease.error();
  internal::Connection& conn = **lease;
  internal::Transaction tx(conn);
  if (auto s = tx.BeginImmediate(); !s) return s;
  // Restored when the audit insert or the commit fails after createUser has already set user.id.
  const std::int64_t old_id = user.id;
  if (auto s = internal::createUser(conn, user); !s) return s;
  if (actor != nullptr) {
    AuditEntry entry{.action = "create",
                     .table_name = "users",
                     .record_id = user.id,
                     .new_values = internal::AuditValues(user)};
    if (auto s = internal::insertAudit(conn, *actor, entry); !s) {
      user.id = old_id;
      return s;
    }
  }
  if (auto s = tx.Commit(); !s) {
    user.id = old_id;
    return s;
  }
  // The cache learns of the user only once the row is committed.
  impl_->sessions.PutUser(user.id, user.username, user.role, user.is_active);
  return Status::Ok();
}

// A single statement, with no transaction and no audit entry.
Status DB::UpdateLastLogin(std::int64_t user_id) {
  auto gate = impl_->writes.Enter();
  if (!gate.ok()) return gate.error();
  auto lease = impl_->pool.Acquire();
  if (!lease.ok()) return lease.error();
  auto st = (**lease).Prepare(internal::kUpdateLastLogin);
  if (!st.ok()) return st.error();
  return st->BindInt(1, user_id).Run();
}

// Returns kNotFound, kLastAdmin, kConflict or kDone, or an error for other failures; each early
// return rolls back through the Transaction destructor.
Result<UserChange> DB::UpdateUser(std::int64_t id, const UserUpdate& fields, const Actor* actor,
                                  std::chrono::system_clock::time_point now) {
  auto gate = impl_->writes.Enter();
  if (!gate.ok()) return gate.error();
  auto lease = impl_->pool.Acquire();
  if (!lease.ok()) return lease.error();
  internal::Connection& conn = **lease;
  internal::Transaction tx(conn);
  if (auto s = tx.BeginImmediate(); !s) return s.error();

  auto old = internal::getUserByID(conn, id);
  if (!old.ok()) {
    // A missing user is recognised by the exact error text; if that message changes, a missing id
    // becomes an error instead of kNotFound.
    if (old.error().Message() == "sql: no rows in result set") return UserChange::kNotFound;
    return old.error();
  }
  // Fields not given keep their old values. For example, an active admin with fields.role = "user"
  // gives stays_admin false, so the others are counted; if none remain, kLastAdmin is returned and
  // nothing is written.
  const bool stays_admin =
      fields.role.value_or(old->role) == "admin" && fields.is_active.value_or(old->is_active);
  if (old->role == "admin" && old->is_active && !stays_admin) {
    auto others = internal::otherActiveAdmins(conn, id);
    if (!others.ok()) return others.error();
    if (*others == 0) return UserChange::kLastAdmin;
  }

  // An empty e-mail address goes in as NULL, as on create.
  std::optional<std::string> email = fields.email;
  auto update = internal::Update("users")
                    .Set("username", fields.username)
                    .Set("full_name", fields.full_name)
                    .Set("role", fields.role)
                    .Set("is_active", fields.is_active)
                    .Set("password_hash", fields.password_hash);
  // A non-empty address sets email, an empty one sets NULL, and an absent one leaves the column as
  // it is.
  if (email && !email->empty()) update.Set("email", email);
  if (email && email->empty()) update.SetNull("email");
  auto changed = update.Run(conn, id);
  if (!changed.ok()) {
    // A taken username or e-mail address is reported as kConflict, not as an error.
    if (IsUniqueViolation(changed.error())) return UserChange::kConflict;
    return changed.error();
  }

  // Tokens issued up to this second stop working; TokenIssueTime keeps new ones
  // made in the same second on the right side of the cut.
  const bool cut = fields.password_hash || (fields.is_active && !*fields.is_active);
  // For example, now = 1000.7 s gives 1000 + 1 = 1001, so tokens issued at 1000 are refused, and
  // TokenIssueTime stamps a new token made at 1000.9 with 1001.
  const std::int64_t not_before = internal::unixSeconds(now) + 1;
  if (cut) {
    auto st = conn.Prepare(internal::kUpsertCutoff);
    if (!st.ok()) return st.error();
    if (auto s = st->BindInt(1, id).BindInt(2, not_before).Run(); !s) return s.error();
  }
  if (actor != nullptr) {
    // The audit action is password_change only when the password is the only field given.
    const bool only_password = fields.password_hash && !fields.username && !fields.email &&
                               !fields.full_name && !fields.role && !fields.is_active;
    AuditEntry entry{.action = only_password ? "password_change" : "update",
                     .table_name = "users",
                     .record_id = id,
                     .old_values = internal::AuditValues(*old),
                     .new_values = internal::AuditValues(fields)};
    if (auto s = internal::insertAudit(conn, *actor, entry); !s) return s.error();
  }
  if (auto s = tx.Commit(); !s) return s.error();

  // The cache gets the merged values: each given field, else the old one.
  impl_->sessions.PutUser(id, fields.username.value_or(old->username),
                          fields.role.value_or(old->role),
                          fields.is_active.value_or(old->is_active));
  // Mirrors the stored cutoff, and only after the commit.
  if (cut) impl_->sessions.SetNotBefore(id, not_before);
  return UserChange::kDone;
}

// Returns kNotFound, kLastAdmin or kDone, or an error; early returns roll back.
Result<UserChange> DB::DeleteUser(std::int64_t id, const Actor* actor) {
  auto gate = impl_->writes.Enter();
  if (!gate.ok()) return gate.error();
  auto lease = impl_->pool.Acquire();
  if (!lease.ok()) return lease.error();
  internal::Connection& conn = **lease;
  internal::Transaction tx(conn);
  if (auto s = tx.BeginImmediate(); !s) return s.error();

  auto old = internal::getUserByID(conn, id);
  if (!old.ok()) {
    if (old.error().Message() == "sql: no rows in result set") return UserChange::kNotFound;
    return old.error();
  }
  // Deleting any active admin requires another active admin to remain.
  if (old->role == "admin" && old->is_active) {
    auto others = internal::otherActiveAdmins(conn, id);
    if (!others.ok()) return others.error();
    if (*others == 0) return UserChange::kLastAdmin;
  }
  // Clears every reference by user_id (audit links, extension links, cutoff) before the users row
  // itself is deleted.
  for (const std::string* sql : {&internal::kDetachAudit, &internal::kDetachExtensions,
                                 &internal::kDeleteCutoff, &internal::kDeleteUser}) {
    if (auto s = internal::runWithID(conn, *sql, id); !s) return s.error();
  }
  if (actor != nullptr) {
    // Written after the detach: a user who deletes themselves keeps their name here.
    Actor who = *actor;
    // Without this, the new audit row would link to the id that was just detached and deleted.
    if (who.user_id == id) who.user_id.reset();
    AuditEntry entry{.action = "delete",
                     .table_name = "users",
                     .record_id = id,
                     .old_values = internal::AuditValues(*old)};
    if (auto s = internal::insertAudit(conn, who, entry); !s) return s.error();
  }
  if (auto s = tx.Commit(); !s) return s.error();
  // The cache drops the user only after the delete is committed.
  impl_->sessions.RemoveUser(id);
  return UserChange::kDone;
}

// last_login and the login audit row commit together or not at all.
Status DB::RecordLogin(const User& user, const Actor& actor) {
  auto gate = impl_->writes.Enter();
  if (!gate.ok()) return gate.error();
  auto lease = impl_->pool.Acquire();
  if (!lease.ok()) return lease.error();
  internal::Connection& conn = **lease;
  internal::Transaction tx(conn);
  if (auto s = tx.BeginImmediate(); !s) return s;
  if (auto s = internal::runWithID(conn, internal::kUpdateLastLogin, user.id); !s) return s;
  AuditEntry entry{.action = "login", .table_name = "users", .record_id = user.id};
  if (auto s = internal::insertAudit(conn, actor, entry); !s) return s;
  return tx.Commit();
}

// Prunes expired revocations, stores the digest, writes a logout audit entry, commits, and only
// then updates the cache.
Status DB::RevokeToken(std::string_view token, std::int64_t expires_at, const Actor& actor,
                       std::chrono::system_clock::time_point now) {
  auto gate = impl_->writes.Enter();
  if (!gate.ok()) return gate.error();
  auto lease = impl_->pool.Acquire();
  if (!lease.ok()) return lease.error();
  internal::Connection& conn = **lease;
  internal::Transaction tx(conn);
  if (auto s = tx.BeginImmediate(); !s) return s;
  // Computed once, so the prune and the cache use the same second.
  const std::int64_t now_s = internal::unixSeconds(now);
  {
    auto st = conn.Prepare(internal::kDeleteExpiredRevocations);
    if (!st.ok()) return st.error();
    if (auto s = st->BindInt(1, now_s).Run(); !s) return s;
  }
  std::string digest = internal::TokenDigest(token);
  {
    auto st = conn.Prepare(internal::kInsertRevocation);
    if (!st.ok()) return st.error();
    if (auto s = st->BindText(1, digest).BindInt(2, expires_at).Run(); !s) return s;
  }
  // record_id is the actor's user id, not derived from the token.
  AuditEntry entry{.action = "logout", .table_name = "users", .record_id = actor.user_id};
  if (auto s = internal::insertAudit(conn, actor, entry); !s) return s;
  if (auto s = tx.Commit(); !s) return s;
  // digest is moved because it is not used after this point.
  impl_->sessions.Revoke(std::move(digest), expires_at, now_s);
  return Status::Ok();
}

// Reads only the in-memory cache, without touching the database; Check fills role and username.
Standing DB::CheckToken(std::int64_t user_id, std::int64_t issued_at, std::string_view token) {
  Standing s;
  s.admitted = impl_->sessions.Check(user_id, issued_at, token, s.role, s.username);
  return s;
}

// Never earlier than the user's cutoff: with now = 1000 and not_before = 1001 the result is 1001,
// so the new token passes the cut.
std::int64_t DB::TokenIssueTime(std::int64_t user_id, std::chrono::system_clock::time_point now) {
  return std::max(internal::unixSeconds(now), impl_->sessions.NotBefore(user_id));
}

// Updates the cache only; nothing is written to the database.
void DB::RefreshStanding(const User& user) {
  impl_->sessions.PutUser(user.id, user.username, user.role, user.is_active);
}

}  // namespace tellovarix::database
