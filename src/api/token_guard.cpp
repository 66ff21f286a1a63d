/*
 * Middleware that turns a Bearer header into a verified identity: it checks the header's form,
 * verifies the token with the captured key and clock, asks the store, when one is given, whether
 * the token still stands, then publishes the identity on the context and calls Next. Each refusal
 * writes a 401 and aborts the chain.
 */
#include "api/token_guard.h"

#include <cstdint>
#include <limits>
#include <utility>

#include "api/answer.h"
#include "database/db.h"

namespace tellovarix::api {

std::int64_t IssuedAt(const Claims& claims) {
  constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
  if (!claims.expires_at) return kMin;
  const std::int64_t exp = *claims.expires_at;
  // Guards the subtraction against underflow: an exp within the lifetime of the int64 minimum
  // yields the minimum. Example: exp 1000086400 gives 1000000000.
  return exp < kMin + kTokenLifetime.count() ? kMin : exp - kTokenLifetime.count();
}

server::Handler AuthenticateToken(std::string key, Clock clock, database::DB* db) {
  return [key = std::move(key), clock = std::move(clock), db](server::Context& ctx) {
    const std::string_view header = ctx.Header("Authorization");
    if (header.empty()) {
      AnswerError(ctx, 401, "Authorization header required");
      ctx.Abort();
      return;
    }
    // Exact, case-sensitive scheme with one blank; whatever follows is the token as sent.
    constexpr std::string_view kScheme = "Bearer ";
    // A header that is only "Bearer " is refused too, since it must be longer than the scheme.
    if (header.size() <= kScheme.size() || header.substr(0, kScheme.size()) != kScheme) {
      AnswerError(ctx, 401, "Invalid authorization header format");
      ctx.Abort();
      return;
    }
    const std::string_view token = header.substr(kScheme.size());
    auto claims = VerifyToken(token, key, clock());
    if (!claims.ok()) {
      AnswerError(ctx, 401, "Invalid token");
      ctx.Abort();
      return;
    }
    if (db != nullptr) {
      database::Standing standing = db->CheckToken(claims->user_id, IssuedAt(*claims), token);
      if (!standing.admitted) {
        AnswerError(ctx, 401, "Invalid token");
        ctx.Abort();
        return;
      }
      // The stored name and role replace the token's, so a rename or role change applies without a
      // new login.
      claims->role = std::move(standing.role);
      claims->username = std::move(standing.username);
    }
    ctx.Set("user_id", std::int64_t{claims->user_id});
    ctx.Set("username", std::move(claims->username));
    ctx.Set("role", std::move(claims->role));
    // A long-lived answer (the event stream) ends when the token does.
    if (claims->expires_at) ctx.Set("token_expires_at", std::int64_t{*claims->expires_at});
    ctx.Next();
  };
}

}  // namespace tellovarix::api
