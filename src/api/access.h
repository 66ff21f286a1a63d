// Who is asking, and what they may do. The token guard stores the caller's id,
// current name and current role (from the store, not the token's claims) in the
// context; the helpers here read them back for handlers and audit rows.
//
// Route groups of every module put RequireAdmin() behind the guard in front of
// each handler that changes something (or reads something only administrators
// may see), and pass ActorOf(ctx) to the store's change so the audit row is
// written in the same transaction.
#pragma once

#include <cstdint>
#include <string>

#include "database/db.h"
#include "server/context.h"

namespace tellovarix::api {

inline constexpr std::string_view kRoleAdmin = "admin";
inline constexpr std::string_view kRoleUser = "user";

// 403 {"error":"Forbidden"} and the end of the chain unless the caller's current
// role is admin. REQUIRES: runs after the token guard.
server::Handler RequireAdmin();

// The caller's current role is admin (false before the guard ran).
bool IsAdmin(const server::Context& ctx);
std::int64_t CurrentUserID(const server::Context& ctx);
std::string CurrentUsername(const server::Context& ctx);
std::string CurrentRole(const server::Context& ctx);

// The caller as an audit row names them: id and name when the guard admitted the
// request, the client address and the User-Agent header. The address is the one the
// request log shows (Context::ClientIP): forwarding headers count only from a trusted
// proxy, so the login throttle and the audit trail cannot be fooled by a forged one.
database::Actor ActorOf(const server::Context& ctx);

}  // namespace tellovarix::api
