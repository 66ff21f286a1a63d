// What the token guard asks on every request, kept in memory: each user's role,
// active flag and token cut-off, and the tokens revoked at logout. Filled from the
// store at open and changed by the store's own writes right after they commit, so
// a guard check costs a lock and two hash look-ups, never a statement.
#pragma once

#include <cstdint>
#include <limits>
#include <string>
#include <string_view>
#include <unordered_map>

#include "common/error.h"
#include "common/mutex.h"
#include "database/connection.h"

namespace tellovarix::database::internal {

// The SHA-256 of a token in hex: what revoked_tokens keeps, so the store never
// holds a usable token.
std::string TokenDigest(std::string_view token);

class Sessions {
 public:
  struct UserState {
    std::string username;
    std::string role;
    bool active = false;
    // Tokens issued earlier (Unix seconds) are refused; none is before any change.
    std::int64_t not_before = std::numeric_limits<std::int64_t>::min();
  };

  // Reads users, cut-offs and unexpired revocations; deletes expired revocations.
  Status Load(Connection& conn, std::int64_t now) EXCLUDES(mu_);

  // Admitted: the user's current role and name; else an empty role.
  bool Check(std::int64_t user_id, std::int64_t issued_at, std::string_view token,
             std::string& role, std::string& username) const EXCLUDES(mu_);
  std::int64_t NotBefore(std::int64_t user_id) const EXCLUDES(mu_);

  // Name, role and active flag as stored; the cut-off is kept.
  void PutUser(std::int64_t id, std::string username, std::string role, bool active) EXCLUDES(mu_);
  void SetNotBefore(std::int64_t id, std::int64_t not_before) EXCLUDES(mu_);
  void RemoveUser(std::int64_t id) EXCLUDES(mu_);
  // `digest` as TokenDigest made it; entries that expired by `now` are dropped.
  void Revoke(std::string digest, std::int64_t expires_at, std::int64_t now) EXCLUDES(mu_);

 private:
  mutable Mutex mu_;
  std::unordered_map<std::int64_t, UserState> users_ GUARDED_BY(mu_);
  std::unordered_map<std::string, std::int64_t> revoked_ GUARDED_BY(mu_);  // digest → expiry
};

}  // namespace tellovarix::database::internal
