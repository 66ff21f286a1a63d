#include "api/access.h"

#include <any>

#include "api/answer.h"

namespace tellovarix::api {
namespace {

template <class T>
const T* contextValue(const server::Context& ctx, std::string_view key) {
  const std::any* v = ctx.Get(key);
  return v == nullptr ? nullptr : std::any_cast<T>(v);
}

// A User-Agent is the client's free text; a bounded part of it is enough to tell
// clients apart, and the audit table is not the place for a megabyte of it.
constexpr std::size_t kMaxUserAgent = 512;

}  // namespace

server::Handler RequireAdmin() {
  return [](server::Context& ctx) {
    if (!IsAdmin(ctx)) {
      AnswerError(ctx, 403, "Forbidden");
      ctx.Abort();
      return;
    }
    ctx.Next();
  };
}

bool IsAdmin(const server::Context& ctx) {
  const std::string* role = contextValue<std::string>(ctx, "role");
  return role != nullptr && *role == kRoleAdmin;
}

std::int64_t CurrentUserID(const server::Context& ctx) {
  const std::int64_t* id = contextValue<std::int64_t>(ctx, "user_id");
  return id ? *id : 0;
}

std::string CurrentUsername(const server::Context& ctx) {
  const std::string* name = contextValue<std::string>(ctx, "username");
  return name ? *name : std::string();
}

std::string CurrentRole(const server::Context& ctx) {
  const std::string* role = contextValue<std::string>(ctx, "role");
  return role ? *role : std::string();
}

database::Actor ActorOf(const server::Context& ctx) {
  database::Actor actor;
  if (const std::int64_t* id = contextValue<std::int64_t>(ctx, "user_id")) actor.user_id = *id;
  actor.username = CurrentUsername(ctx);
  actor.ip_address = ctx.ClientIP();
  actor.user_agent = std::string(ctx.Header("User-Agent").substr(0, kMaxUserAgent));
  return actor;
}

}  // namespace tellovarix::api
