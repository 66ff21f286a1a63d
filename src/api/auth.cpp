// Login, logout, the current user and the password change.
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <utility>

#include "api/access.h"
#include "api/accounts.h"
#include "api/answer.h"
#include "api/handlers.h"
#include "api/requests.h"
#include "api/token_guard.h"
#include "common/log.h"
#include "common/quote.h"
#include "database/db.h"
#include "database/password.h"
#include "json/writer.h"

namespace tellovarix::api {
namespace {

// A bcrypt hash (cost 10) of a random text nobody knows. A login for an unknown user
// is compared against it, so the answer time does not reveal which names exist.
constexpr std::string_view kDummyHash =
    "$2a$10$EeS.acUwFibERxBj95zifeCFnfWBzGF/UnkTT.ItrD5/JmHwJqeRe";

constexpr std::size_t kMinPasswordChars = 10;
constexpr std::size_t kMaxPasswordBytes = 72;

void answerThrottled(server::Context& ctx, std::chrono::seconds wait) {
  ctx.SetHeader("Retry-After", std::to_string(wait.count()));
  AnswerError(ctx, 429, "Too many login attempts");
}

// The token for `user`, issued no earlier than the user's last cut-off.
Result<std::string> tokenFor(const Accounts& acc, const Claims& claims) {
  const std::int64_t issued = acc.db.TokenIssueTime(claims.user_id, acc.clock());
  return IssueToken(claims, acc.key,
                    std::chrono::system_clock::time_point(std::chrono::seconds(issued)));
}

}  // namespace

std::optional<std::string> PasswordProblem(std::string_view password, std::string_view username) {
  std::size_t chars = 0;
  for (unsigned char c : password) chars += (c & 0xC0) != 0x80;  // UTF-8 lead bytes
  if (chars < kMinPasswordChars) return "Password must be at least 10 characters";
  if (password.size() > kMaxPasswordBytes) return "Password must be at most 72 bytes";
  if (password.find('\0') != std::string_view::npos) {
    return "Password must not contain a NUL character";
  }
  if (password == username) return "Password must not be the user name";
  return std::nullopt;
}

void ForgetInitialPassword(const std::string& path) {
  if (path.empty()) return;
  if (::unlink(path.c_str()) == 0) {
    log::Line("🔐 The admin password has been changed; deleted the initial password file " + path);
  }
}

server::Handler HandleLogin(std::shared_ptr<Accounts> acc) {
  return [acc = std::move(acc)](server::Context& ctx) {
    LoginRequest req;
    if (Read(ctx.Body(), req)) {
      AnswerError(ctx, 400, "Username and password are required");
      return;
    }
    database::Actor actor = ActorOf(ctx);
    if (auto wait = acc->throttle.Check(req.username, actor.ip_address)) {
      answerThrottled(ctx, *wait);
      return;
    }
    auto user = acc->db.GetUserByUsername(req.username);
    bool ok = false;
    if (user.ok()) {
      ok = database::CheckPassword(user->password_hash, req.password);
    } else {
      // A failing store is not a wrong password: the client should try again later,
      // and the operator needs the cause.
      if (!database::IsNoRows(user.error())) {
        AnswerStoreError(ctx, user.error(), "Failed to authenticate");
        return;
      }
      (void)database::CheckPassword(kDummyHash, req.password);
    }
    if (!ok) {
      acc->throttle.Failed(req.username, actor.ip_address);
      // One fixed form for fail2ban; the name is quoted with escapes, so no text
      // of the client's can end the line or fake the address after it.
      log::Line("Failed login for user " + text::Quote(req.username) + " from " + actor.ip_address);
      actor.username = req.username;  // the name claimed; no id, nobody was signed in
      (void)acc->db.Audit(actor, {.action = "login_failed", .table_name = "users"});
      AnswerError(ctx, 401, "Invalid credentials");
      return;
    }
    acc->throttle.Succeeded(req.username);
    acc->db.RefreshStanding(*user);
    actor.user_id = user->id;
    actor.username = user->username;
    // A failed record of the login must not stop the login.
    (void)acc->db.RecordLogin(*user, actor);

    auto token = tokenFor(*acc, {user->id, user->username, user->role});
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

server::Handler HandleLogout(std::shared_ptr<Accounts> acc) {
  return [acc = std::move(acc)](server::Context& ctx) {
    // Without a token that still stands there is nothing to revoke, and the
    // answer is the same: the client forgets its token either way.
    constexpr std::string_view kScheme = "Bearer ";
    const std::string_view header = ctx.Header("Authorization");
    if (header.size() > kScheme.size() && header.starts_with(kScheme)) {
      const std::string_view token = header.substr(kScheme.size());
      const auto now = acc->clock();
      auto claims = VerifyToken(token, acc->key, now);
      if (claims.ok()) {
        auto standing = acc->db.CheckToken(claims->user_id, IssuedAt(*claims), token);
        if (standing.admitted) {
          database::Actor actor = ActorOf(ctx);
          actor.user_id = claims->user_id;
          actor.username = standing.username;
          // A token without exp never expires, so its revocation never may either.
          const std::int64_t until = claims->expires_at.value_or(INT64_MAX);
          if (!acc->db.RevokeToken(token, until, actor, now).ok()) {
            AnswerError(ctx, 500, "Failed to log out");
            return;
          }
        }
      }
    }
    ctx.JSON(200, R"({"message":"Logged out successfully","success":true})");
  };
}

void HandleMe(server::Context& ctx) {
  json::Writer w(128);
  w.BeginObject()
      .Key("user")
      .BeginObject()
      .Key("id")
      .Int(CurrentUserID(ctx))
      .Key("role")
      .String(CurrentRole(ctx))
      .Key("username")
      .String(CurrentUsername(ctx))
      .EndObject()
      .EndObject();
  ctx.JSON(200, w.Take());
}

server::Handler HandleChangePassword(std::shared_ptr<Accounts> acc) {
  return [acc = std::move(acc)](server::Context& ctx) {
    ChangePasswordRequest req;
    if (Read(ctx.Body(), req)) {
      AnswerError(ctx, 400, "Current and new password are required");
      return;
    }
    database::Actor actor = ActorOf(ctx);
    // A stolen token must not become a way to guess the password: wrong current
    // passwords count like failed logins of the name.
    if (auto wait = acc->throttle.Check(actor.username, actor.ip_address)) {
      answerThrottled(ctx, *wait);
      return;
    }
    auto user = acc->db.GetUserByID(CurrentUserID(ctx));
    if (!user.ok()) {
      AnswerError(ctx, 500, "Failed to change password");
      return;
    }
    if (!database::CheckPassword(user->password_hash, req.current_password)) {
      acc->throttle.Failed(actor.username, actor.ip_address);
      AnswerError(ctx, 400, "Current password is incorrect");
      return;
    }
    if (auto problem = PasswordProblem(req.new_password, user->username)) {
      AnswerError(ctx, 400, *problem);
      return;
    }
    auto hash = database::HashPassword(req.new_password);
    if (!hash.ok()) {
      AnswerError(ctx, 500, "Failed to change password");
      return;
    }
    auto changed = acc->db.UpdateUser(user->id, {.password_hash = std::move(hash).value()}, &actor,
                                      acc->clock());
    if (!changed.ok() || *changed != database::UserChange::kDone) {
      AnswerError(ctx, 500, "Failed to change password");
      return;
    }
    if (user->username == "admin") ForgetInitialPassword(acc->initial_password_file);
    // Every other session of the user is over; this one goes on with a new token.
    auto token = tokenFor(*acc, {user->id, user->username, user->role});
    if (!token.ok()) {
      AnswerError(ctx, 500, "Failed to generate token");
      return;
    }
    json::Writer w(320);
    w.BeginObject()
        .Key("message")
        .String("Password changed")
        .Key("success")
        .Bool(true)
        .Key("token")
        .String(*token)
        .EndObject();
    ctx.JSON(200, w.Take());
  };
}

}  // namespace tellovarix::api
