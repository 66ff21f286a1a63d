/*
 * Binds JSON request bodies onto the request records through json::Bind, with one Read overload
 * per record. Each overload builds a fixed table of Field entries giving a capitalised name, the
 * JSON key, the kind, whether the key is required and a pointer to the member to fill; optional
 * update fields also point to their *_given flag. Bind's result is returned unchanged. The table
 * points into r, so it is rebuilt on every call and only lives for that call.
 */
#include "api/requests.h"

#include <array>

#include "json/binder.h"

namespace tellovarix::api {
namespace {

using json::Field;
// Only these two kinds are used; every text member is bound as kString.
constexpr auto kText = Field::Kind::kString;
constexpr auto kBool = Field::Kind::kBool;

}  // namespace

std::optional<std::string> Read(std::string_view body, LoginRequest& r) {
  // Both login fields are required.
  const std::array fields{
      Field{"Username", "username", kText, true, &r.username},
      Field{"Password", "password", kText, true, &r.password},
  };
  return json::Bind(body, fields);
}

std::optional<std::string> Read(std::string_view body, CreateUserRequest& r) {
  // On create only is_active has a given flag, so a key that was left out can be told apart from
  // an explicit false.
  const std::array fields{
      Field{"Username", "username", kText, true, &r.username},
      Field{"Email", "email", kText, false, &r.email},
      Field{"FullName", "full_name", kText, false, &r.full_name},
      Field{"Role", "role", kText, false, &r.role},
      Field{"IsActive", "is_active", kBool, false, &r.is_active, &r.is_active_given},
      Field{"Password", "password", kText, true, &r.password},
  };
  return json::Bind(body, fields);
}

std::optional<std::string> Read(std::string_view body, UpdateUserRequest& r) {
  // Every update field is optional and has its own given flag, so the handler can change only the
  // keys that were sent, password included.
  const std::array fields{
      Field{"Username", "username", kText, false, &r.username, &r.username_given},
      Field{"Email", "email", kText, false, &r.email, &r.email_given},
      Field{"FullName", "full_name", kText, false, &r.full_name, &r.full_name_given},
      Field{"Role", "role", kText, false, &r.role, &r.role_given},
      Field{"IsActive", "is_active", kBool, false, &r.is_active, &r.is_active_given},
      Field{"Password", "password", kText, false, &r.password, &r.password_given},
  };
  return json::Bind(body, fields);
}

std::optional<std::string> Read(std::string_view body, ChangePasswordRequest& r) {
  const std::array fields{
      Field{"CurrentPassword", "current_password", kText, true, &r.current_password},
      Field{"NewPassword", "new_password", kText, true, &r.new_password},
  };
  return json::Bind(body, fields);
}

std::optional<std::string> Read(std::string_view body, CreateExtensionRequest& r) {
  // Extension and name are required; secret and context may be left out and then stay empty.
  const std::array fields{
      Field{"Extension", "extension", kText, true, &r.extension},
      Field{"Name", "name", kText, true, &r.name},
      Field{"Secret", "secret", kText, false, &r.secret},
      Field{"Context", "context", kText, false, &r.context},
  };
  return json::Bind(body, fields);
}

std::optional<std::string> Read(std::string_view body, UpdateExtensionRequest& r) {
  // The extension number has no field here, so an update cannot change it.
  const std::array fields{
      Field{"Name", "name", kText, false, &r.name, &r.name_given},
      Field{"Secret", "secret", kText, false, &r.secret, &r.secret_given},
      Field{"Context", "context", kText, false, &r.context, &r.context_given},
      Field{"IsActive", "is_active", kBool, false, &r.is_active, &r.is_active_given},
  };
  return json::Bind(body, fields);
}

std::optional<std::string> Read(std::string_view body, CreateTrunkRequest& r) {
  // Name and host are required; the other three stay empty when left out.
  const std::array fields{
      Field{"Name", "name", kText, true, &r.name},
      Field{"Host", "host", kText, true, &r.host},
      Field{"Username", "username", kText, false, &r.username},
      Field{"Secret", "secret", kText, false, &r.secret},
      Field{"Context", "context", kText, false, &r.context},
  };
  return json::Bind(body, fields);
}

std::optional<std::string> Read(std::string_view body, UpdateTrunkRequest& r) {
  // Same pattern as the other updates, with disabled as the boolean and its own given flag.
  const std::array fields{
      Field{"Name", "name", kText, false, &r.name, &r.name_given},
      Field{"Host", "host", kText, false, &r.host, &r.host_given},
      Field{"Username", "username", kText, false, &r.username, &r.username_given},
      Field{"Secret", "secret", kText, false, &r.secret, &r.secret_given},
      Field{"Context", "context", kText, false, &r.context, &r.context_given},
      Field{"Disabled", "disabled", kBool, false, &r.disabled, &r.disabled_given},
  };
  return json::Bind(body, fields);
}

std::optional<std::string> Read(std::string_view body, OriginateRequest& r) {
  // Extension and destination are required; context and caller_id stay empty when left out.
  const std::array fields{
      Field{"Extension", "extension", kText, true, &r.extension},
      Field{"Destination", "destination", kText, true, &r.destination},
      Field{"Context", "context", kText, false, &r.context},
      Field{"CallerId", "caller_id", kText, false, &r.caller_id},
  };
  return json::Bind(body, fields);
}

}  // namespace tellovarix::api
