// Bearer tokens: compact JSON Web Tokens signed with HMAC-SHA2. Login issues HS256;
// the guard also admits HS384 and HS512 made with the same key, and nothing else.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "common/error.h"

namespace tellovarix::api {

using Clock = std::function<std::chrono::system_clock::time_point()>;

// The current time from the system clock; tests pass their own.
Clock SystemClock();

// How long a token that login issues stays valid.
inline constexpr std::chrono::seconds kTokenLifetime{86400};

// What the guard hands to handlers.
struct Claims {
  std::int64_t user_id = 0;
  std::string username;
  std::string role;
  // The exp claim in whole seconds when present (never written by IssueToken,
  // which takes it from issued_at). Our tokens were issued kTokenLifetime before it.
  std::optional<std::int64_t> expires_at = std::nullopt;
};

// The signing key: the configured secret's bytes, or 32 random bytes when it is empty
// (tokens then last only as long as the process).
std::string SigningKey(std::string_view configured_secret);

// An HS256 token with the claims exp (issued_at + 24 h, whole seconds), role,
// user_id and username, in that order. Fails only if the HMAC cannot be computed.
Result<std::string> IssueToken(const Claims& claims, std::string_view key,
                               std::chrono::system_clock::time_point issued_at);

// Checks form, algorithm (HS256/384/512), signature (constant time), exp (strictly in
// the future) and nbf (not in the future), without leeway, then reads the three
// claims the handlers need. Any failure is one error: callers answer "Invalid token".
Result<Claims> VerifyToken(std::string_view token, std::string_view key,
                           std::chrono::system_clock::time_point now);

}  // namespace tellovarix::api
