#include "api/token_guard.h"

#include <cstdint>
#include <utility>

#include "api/answer.h"

namespace tellovarix::api {

server::Handler AuthenticateToken(std::string key, Clock clock) {
  return [key = std::move(key), clock = std::move(clock)](server::Context& ctx) {
    const std::string_view header = ctx.Header("Authorization");
    if (header.empty()) {
      AnswerError(ctx, 401, "Authorization header required");
      ctx.Abort();
      return;
    }
    // Exact, case-sensitive scheme with one blank; whatever follows is the token as sent.
    constexpr std::string_view kScheme = "Bearer ";
    if (header.size() <= kScheme.size() || header.substr(0, kScheme.size()) != kScheme) {
      AnswerError(ctx, 401, "Invalid authorization header format");
      ctx.Abort();
      return;
    }
    auto claims = VerifyToken(header.substr(kScheme.size()), key, clock());
    if (!claims.ok()) {
      AnswerError(ctx, 401, "Invalid token");
      ctx.Abort();
      return;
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
