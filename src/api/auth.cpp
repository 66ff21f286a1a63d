// Login, logout and the current user.
#include <any>
#include <cstdint>
#include <utility>

#include "api/answer.h"
#include "api/handlers.h"
#include "api/requests.h"
#include "database/db.h"
#include "database/password.h"
#include "json/writer.h"

namespace tellovarix::api {
namespace {

// A bcrypt hash (cost 10) of a random text nobody knows. A login for an unknown user
// is compared against it, so the answer time does not reveal which names exist.
constexpr std::string_view kDummyHash =
    "$2a$10$EeS.acUwFibERxBj95zifeCFnfWBzGF/UnkTT.ItrD5/JmHwJqeRe";

template <class T>
T contextValue(const server::Context& ctx, std::string_view key) {
  const std::any* v = ctx.Get(key);
  if (v == nullptr) return T{};
  const T* typed = std::any_cast<T>(v);
  return typed ? *typed : T{};
}

}  // namespace

server::Handler HandleLogin(database::DB& db, std::string key, Clock clock) {
  return [&db, key = std::move(key), clock = std::move(clock)](server::Context& ctx) {
    LoginRequest req;
    if (Read(ctx.Body(), req)) {
      AnswerError(ctx, 400, "Username and password are required");
      return;
    }
    auto user = db.GetUserByUsername(req.username);
    if (!user.ok()) {
      (void)database::CheckPassword(kDummyHash, req.password);
      AnswerError(ctx, 401, "Invalid credentials");
      return;
    }
    if (!database::CheckPassword(user->password_hash, req.password)) {
      AnswerError(ctx, 401, "Invalid credentials");
      return;
    }
    // A failed record of the login time must not stop the login.
    (void)db.UpdateLastLogin(user->id);

    auto token = IssueToken({user->id, user->username, user->role}, key, clock());
    if (!token.ok()) {
      AnswerError(ctx, 500, "Failed to generate token");
      return;
    }
    json::Writer w(512);
    w.BeginObject()
        .Key("success")
        .Bool(true)
        .Key("token")
        .String(*token)
        .Key("user")
        .BeginObject()
        .Key("email")
        .String(user->email)
        .Key("full_name")
        .String(user->full_name)
        .Key("id")
        .Int(user->id)
        .Key("role")
        .String(user->role)
        .Key("username")
        .String(user->username)
        .EndObject()
        .EndObject();
    ctx.JSON(200, w.Take());
  };
}

void HandleLogout(server::Context& ctx) {
  ctx.JSON(200, R"({"message":"Logged out successfully","success":true})");
}

void HandleMe(server::Context& ctx) {
  json::Writer w(128);
  w.BeginObject()
      .Key("user")
      .BeginObject()
      .Key("id")
      .Int(contextValue<std::int64_t>(ctx, "user_id"))
      .Key("role")
      .String(contextValue<std::string>(ctx, "role"))
      .Key("username")
      .String(contextValue<std::string>(ctx, "username"))
      .EndObject()
      .EndObject();
  ctx.JSON(200, w.Take());
}

}  // namespace tellovarix::api
