// User accounts, for administrators: list, create, update, delete.
#include <utility>

#include "api/access.h"
#include "api/accounts.h"
#include "api/answer.h"
#include "api/handlers.h"
#include "api/records_json.h"
#include "api/requests.h"
#include "database/db.h"
#include "database/password.h"
#include "json/writer.h"

namespace tellovarix::api {
namespace {

// The comparison is exact, so "Admin" or " user" is refused.
bool validRole(std::string_view role) { return role == kRoleAdmin || role == kRoleUser; }

constexpr std::string_view kBadRole = "Role must be admin or user";
constexpr std::string_view kTaken = "Username or email already exists";
constexpr std::string_view kLastAdmin =
    "Cannot remove, deactivate or demote the last active administrator";

}  // namespace

server::Handler HandleGetUsers(database::DB& db) {
  return [&db](server::Context& ctx) {
    auto list = db.GetUsers();
    if (!list.ok()) {
      // Unlike the trunk routes, a store failure here is always a plain 500 with a fixed message.
      AnswerError(ctx, 500, "Failed to get users");
      return;
    }
    const auto& rows = *list;
    // Sized at 224 bytes per user: 10 users give 64 + 10 * 224 = 2304. A list that is absent is
    // written as null.
    json::Writer w(rows ? 64 + rows->size() * 224 : 32);
    w.BeginObject().Key("users");
    if (rows) {
      w.BeginArray();
      for (const auto& user : *rows) WriteJSON(w, user);
      w.EndArray();
    } else {
      w.Null();
    }
    w.EndObject();
    ctx.JSON(200, w.Take());
  };
}

server::Handler HandleCreateUser(database::DB& db) {
  return [&db](server::Context& ctx) {
    CreateUserRequest req;
    if (auto failure = Read(ctx.Body(), req)) {
      AnswerError(ctx, 400, *failure);
      return;
    }
    // An absent or empty role becomes the ordinary user role before it is validated.
    if (req.role.empty()) req.role = kRoleUser;
    if (!validRole(req.role)) {
      AnswerError(ctx, 400, kBadRole);
      return;
    }
    // The password is judged together with the username, and before hashing, so a refused password
    // costs no hash.
    if (auto problem = PasswordProblem(req.password, req.username)) {
      AnswerError(ctx, 400, *problem);
      return;
    }
    auto hash = database::HashPassword(req.password);
    if (!hash.ok()) {
      AnswerError(ctx, 500, "Failed to create user");
      return;
    }
    database::User user;
    user.username = std::move(req.username);
    user.email = std::move(req.email);
    user.password_hash = std::move(hash).value();
    user.full_name = std::move(req.full_name);
    user.role = std::move(req.role);
    // New accounts are active unless the request says otherwise.
    user.is_active = req.is_active_given ? req.is_active : true;
    const database::Actor actor = ActorOf(ctx);
    if (auto s = db.CreateUser(user, &actor); !s.ok()) {
      // A uniqueness failure is reported as taken without saying whether the username or the email
      // clashed.
      if (database::IsUniqueViolation(s.error())) {
        AnswerError(ctx, 409, kTaken);
      } else {
        AnswerError(ctx, 500, "Failed to create user");
      }
      return;
    }
    // Read back for the times the store set; the record as built if that fails.
    if (auto stored = db.GetUserByID(user.id); stored.ok()) user = std::move(stored).value();
    json::Writer w(256);
    w.BeginObject().Key("success").Bool(true).Key("user");
    WriteJSON(w, user);
    w.EndObject();
    ctx.JSON(201, w.Take());
  };
}

server::Handler HandleUpdateUser(std::shared_ptr<Accounts> acc) {
  // Uses the shared accounts object for its store, its clock and the initial password file.
  return [acc = std::move(acc)](server::Context& ctx) {
    const std::int64_t id = PathID(ctx);
    UpdateUserRequest req;
    if (auto failure = Read(ctx.Body(), req)) {
      AnswerError(ctx, 400, *failure);
      return;
    }
    // An empty username is refused only when it is sent; when it is not sent, req.username stays
    // empty and is replaced below if a password comes with the request.
    if (req.username_given && req.username.empty()) {
      AnswerError(ctx, 400, "Username must not be empty");
      return;
    }
    if (req.role_given && !validRole(req.role)) {
      AnswerError(ctx, 400, kBadRole);
      return;
    }
    database::UserUpdate update;
    if (req.username_given) update.username = req.username;
    if (req.email_given) update.email = std::move(req.email);
    if (req.full_name_given) update.full_name = std::move(req.full_name);
    if (req.role_given) update.role = std::move(req.role);
    if (req.is_active_given) update.is_active = req.is_active;
    // The name the user will have after this change; it matters only when a password is given.
    std::string username_after = req.username;
    if (req.password_given) {
      // The rule about the user name needs the name the user will have.
      if (!req.username_given) {
        // Any failed read, store error or missing user, answers 404 here before anything is
        // written.
        auto current = acc->db.GetUserByID(id);
        if (!current.ok()) {
          AnswerError(ctx, 404, "User not found");
          return;
        }
        username_after = current->username;
      }
      if (auto problem = PasswordProblem(req.password, username_after)) {
        AnswerError(ctx, 400, *problem);
        return;
      }
      auto hash = database::HashPassword(req.password);
      if (!hash.ok()) {
        AnswerError(ctx, 500, "Failed to update user");
        return;
      }
      update.password_hash = std::move(hash).value();
    }
    const database::Actor actor = ActorOf(ctx);
    // The change is applied in one store call that also receives the current time from the clock.
    auto changed = acc->db.UpdateUser(id, update, &actor, acc->clock());
    if (!changed.ok()) {
      AnswerError(ctx, 500, "Failed to update user");
      return;
    }
    // Each refused outcome maps to its own answer: no such user gives 404, a last-administrator or
    // name clash gives 409.
    switch (*changed) {
      case database::UserChange::kNotFound:
        AnswerError(ctx, 404, "User not found");
        return;
      case database::UserChange::kLastAdmin:
        AnswerError(ctx, 409, kLastAdmin);
        return;
      case database::UserChange::kConflict:
        AnswerError(ctx, 409, kTaken);
        return;
      case database::UserChange::kDone:
        break;
    }
    // Matched on the name after the change: setting a password while renaming "admin" to "root"
    // keeps the initial password file, while renaming "root" to "admin" with a password removes
    // it.
    if (req.password_given && username_after == "admin") {
      ForgetInitialPassword(acc->initial_password_file);
    }
    AnswerIDMessage(ctx, id, "User updated");
  };
}

server::Handler HandleDeleteUser(database::DB& db) {
  return [&db](server::Context& ctx) {
    const std::int64_t id = PathID(ctx);
    const database::Actor actor = ActorOf(ctx);
    auto deleted = db.DeleteUser(id, &actor);
    if (!deleted.ok()) {
      AnswerError(ctx, 500, "Failed to delete user");
      return;
    }
    // A deletion cannot clash on names, so kConflict is treated like success instead of being
    // answered.
    switch (*deleted) {
      case database::UserChange::kNotFound:
        AnswerError(ctx, 404, "User not found");
        return;
      case database::UserChange::kLastAdmin:
        AnswerError(ctx, 409, kLastAdmin);
        return;
      case database::UserChange::kConflict:  // not an outcome of a deletion
      case database::UserChange::kDone:
        break;
    }
    AnswerIDMessage(ctx, id, "User deleted");
  };
}

}  // namespace tellovarix::api
