// The token guard in front of protected routes: admits a request whose
// "Authorization: Bearer <token>" verifies with the signing key and, when a store
// is given, still stands there (user present and active, no password change or
// deactivation since the token was issued, token not revoked at logout). It hands
// user_id (std::int64_t), username and role (std::string) to later handlers
// through the context: with a store, the user's current name and role, so a
// demotion counts at once. Every refusal is a 401 that ends the chain.
#pragma once

#include <string>

#include "api/token.h"
#include "server/context.h"

namespace tellovarix::database {
class DB;
}

namespace tellovarix::api {

// One guard instance; it keeps its own copy of the key and the clock. `db` may be
// nullptr: then the token's own claims are all that is checked.
server::Handler AuthenticateToken(std::string key, Clock clock, database::DB* db = nullptr);

// The issue time of one of our tokens: its exp minus the token lifetime. A token
// without exp (never made by login) counts as issued before any cut-off.
std::int64_t IssuedAt(const Claims& claims);

}  // namespace tellovarix::api
