// The token guard in front of protected routes: admits a request whose
// "Authorization: Bearer <token>" verifies with the signing key and hands the
// token's user_id (std::int64_t), username and role (std::string) to later handlers
// through the context. Every refusal is a 401 that ends the chain.
#pragma once

#include <string>

#include "api/token.h"
#include "server/context.h"

namespace tellovarix::api {

// One guard instance; it keeps its own copy of the key and the clock.
server::Handler AuthenticateToken(std::string key, Clock clock);

}  // namespace tellovarix::api
