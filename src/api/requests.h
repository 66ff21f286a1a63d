// The request records that handlers read from JSON bodies, and their binding.
// Each Read* returns std::nullopt on success or the binder's failure text.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tellovarix::api {

struct LoginRequest {
  std::string username;  // required
  std::string password;  // required
};

struct CreateExtensionRequest {
  std::string extension;  // required
  std::string name;       // required
  std::string secret;
  std::string context;
};

// `*_given` tell an update which keys carried a non-null value.
struct UpdateExtensionRequest {
  std::string name;
  std::string secret;
  std::string context;
  bool is_active = false;
  bool name_given = false, secret_given = false, context_given = false, is_active_given = false;
};

struct CreateTrunkRequest {
  std::string name;  // required
  std::string host;  // required
  std::string username;
  std::string secret;
  std::string context;
};

struct UpdateTrunkRequest {
  std::string name, host, username, secret, context;
  bool disabled = false;
  bool name_given = false, host_given = false, username_given = false, secret_given = false,
       context_given = false, disabled_given = false;
};

struct OriginateRequest {
  std::string extension;    // required
  std::string destination;  // required
  std::string context;
  std::string caller_id;
};

struct CreateUserRequest {
  std::string username;  // required
  std::string password;  // required
  std::string email;
  std::string full_name;
  std::string role;  // empty: "user"
  bool is_active = false;
  bool is_active_given = false;
};

struct UpdateUserRequest {
  std::string username, email, full_name, role, password;
  bool is_active = false;
  bool username_given = false, email_given = false, full_name_given = false, role_given = false,
       password_given = false, is_active_given = false;
};

struct ChangePasswordRequest {
  std::string current_password;  // required
  std::string new_password;      // required
};

std::optional<std::string> Read(std::string_view body, LoginRequest& req);
std::optional<std::string> Read(std::string_view body, CreateUserRequest& req);
std::optional<std::string> Read(std::string_view body, UpdateUserRequest& req);
std::optional<std::string> Read(std::string_view body, ChangePasswordRequest& req);
std::optional<std::string> Read(std::string_view body, CreateExtensionRequest& req);
std::optional<std::string> Read(std::string_view body, UpdateExtensionRequest& req);
std::optional<std::string> Read(std::string_view body, CreateTrunkRequest& req);
std::optional<std::string> Read(std::string_view body, UpdateTrunkRequest& req);
std::optional<std::string> Read(std::string_view body, OriginateRequest& req);

}  // namespace tellovarix::api
