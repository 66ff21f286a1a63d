/*
 * Holds the guard's per-user state and revoked token digests in memory. Load builds fresh maps
 * from the store and swaps them in under mu_ only at the end, so a failed read leaves the previous
 * maps in place. The Put, Set, Remove and Revoke calls then keep those maps in step with later
 * writes.
 */
#include "database/sessions.h"

#include <openssl/sha.h>

#include <utility>

#include "database/row.h"

namespace tellovarix::database::internal {
namespace {

const std::string kSelectUserStates =
    "SELECT id, username, COALESCE(role, ''), is_active FROM users";
const std::string kSelectCutoffs = "SELECT user_id, not_before FROM token_cutoffs";
const std::string kDeleteExpiredRevocations = "DELETE FROM revoked_tokens WHERE expires_at <= ?";
const std::string kSelectRevocations = "SELECT token_sha256, expires_at FROM revoked_tokens";

}  // namespace

// Each of the 32 digest bytes becomes two lowercase hex digits, high nibble first, giving the 64
// characters that token_sha256 holds; a byte 0x3c becomes "3c".
std::string TokenDigest(std::string_view token) {
  unsigned char md[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(token.data()), token.size(), md);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out(2 * SHA256_DIGEST_LENGTH, '0');
  for (int i = 0; i < SHA256_DIGEST_LENGTH; ++i) {
    out[2 * i] = kHex[md[i] >> 4];
    out[2 * i + 1] = kHex[md[i] & 0x0f];
  }
  return out;
}

Status Sessions::Load(Connection& conn, std::int64_t now) {
  std::unordered_map<std::int64_t, UserState> users;
  std::unordered_map<std::string, std::int64_t> revoked;
  {
    auto st = conn.Prepare(kSelectUserStates);
    if (!st.ok()) return st.error();
    for (;;) {
      auto row = st->Step();
      if (!row.ok()) return row.error();
      if (!*row) break;
      Row r(st->handle());
      std::int64_t id = 0;
      UserState u;
      r.Int(0, id);
      r.Text(1, u.username);
      r.Text(2, u.role);
      r.Bool(3, u.active);
      if (!r.status().ok()) return r.status().error();
      users.emplace(id, std::move(u));
    }
  }
  {
    // Cut-offs are read after users because each one attaches to an already loaded user; a row
    // whose user_id matches no user is skipped.
    auto st = conn.Prepare(kSelectCutoffs);
    if (!st.ok()) return st.error();
    for (;;) {
      auto row = st->Step();
      if (!row.ok()) return row.error();
      if (!*row) break;
      Row r(st->handle());
      std::int64_t id = 0, not_before = 0;
      r.Int(0, id);
      r.Int(1, not_before);
      if (!r.status().ok()) return r.status().error();
      if (auto it = users.find(id); it != users.end()) it->second.not_before = not_before;
    }
  }
  {
    // Revocations are pruned before the read below, so only those expiring after now reach the
    // map.
    auto st = conn.Prepare(kDeleteExpiredRevocations);
    if (!st.ok()) return st.error();
    if (auto s = st->BindInt(1, now).Run(); !s) return s;
  }
  {
    auto st = conn.Prepare(kSelectRevocations);
    if (!st.ok()) return st.error();
    for (;;) {
      auto row = st->Step();
      if (!row.ok()) return row.error();
      if (!*row) break;
      Row r(st->handle());
      std::string digest;
      std::int64_t expires = 0;
      r.Text(0, digest);
      r.Int(1, expires);
      if (!r.status().ok()) return r.status().error();
      revoked.emplace(std::move(digest), expires);
    }
  }
  MutexLock lock(mu_);
  users_ = std::move(users);
  revoked_ = std::move(revoked);
  return Status::Ok();
}

bool Sessions::Check(std::int64_t user_id, std::int64_t issued_at, std::string_view token,
                     std::string& role, std::string& username) const {
  // Most servers hold no revocation at all; then no digest is worth computing.
  std::string digest;
  {
    MutexLock lock(mu_);
    auto it = users_.find(user_id);
    // A token issued exactly at not_before is admitted. Unknown and inactive users are refused
    // before role or username is written.
    if (it == users_.end() || !it->second.active || issued_at < it->second.not_before) {
      return false;
    }
    role = it->second.role;
    username = it->second.username;
    if (revoked_.empty()) return true;
  }
  digest = TokenDigest(token);
  MutexLock lock(mu_);
  return revoked_.find(digest) == revoked_.end();
}

std::int64_t Sessions::NotBefore(std::int64_t user_id) const {
  MutexLock lock(mu_);
  auto it = users_.find(user_id);
  // Unknown users report the smallest int64, the same value a user without a cut-off holds, so no
  // issue time falls before it.
  return it == users_.end() ? std::numeric_limits<std::int64_t>::min() : it->second.not_before;
}

void Sessions::PutUser(std::int64_t id, std::string username, std::string role, bool active) {
  MutexLock lock(mu_);
  // operator[] adds a missing user with the default cut-off, so PutUser is how a new user enters
  // the map.
  UserState& u = users_[id];
  u.username = std::move(username);
  u.role = std::move(role);
  u.active = active;
}

void Sessions::SetNotBefore(std::int64_t id, std::int64_t not_before) {
  MutexLock lock(mu_);
  // Unknown ids are ignored, so for a new user PutUser has to run first.
  if (auto it = users_.find(id); it != users_.end()) it->second.not_before = not_before;
}

void Sessions::RemoveUser(std::int64_t id) {
  MutexLock lock(mu_);
  users_.erase(id);
}

void Sessions::Revoke(std::string digest, std::int64_t expires_at, std::int64_t now) {
  MutexLock lock(mu_);
  // Expired entries are swept with the same at-or-before test that Load uses, keeping the map to
  // unexpired digests; revoking a digest again replaces its expiry.
  std::erase_if(revoked_, [now](const auto& entry) { return entry.second <= now; });
  revoked_[std::move(digest)] = expires_at;
}

}  // namespace tellovarix::database::internal
