// What the account handlers share: the store, the signing key and clock, the login
// throttle, and the file that held the initial admin password. One instance per
// route table, kept alive by the handlers that capture it.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "api/login_throttle.h"
#include "api/token.h"

namespace tellovarix::database {
class DB;
}

namespace tellovarix::api {

struct Accounts {
  Accounts(database::DB& db_, std::string key_, Clock clock_, LoginThrottle::Limits limits,
           std::string initial_password_file_)
      : db(db_),
        key(std::move(key_)),
        clock(std::move(clock_)),
        throttle(clock, limits),
        initial_password_file(std::move(initial_password_file_)) {}

  database::DB& db;
  const std::string key;
  const Clock clock;
  LoginThrottle throttle;
  const std::string initial_password_file;  // empty: none to look after
};

// Why a new password cannot be used, as the 400 answer says it; nullopt when it can.
// At least 10 characters, at most 72 bytes (bcrypt reads no further), no NUL byte,
// and not the user name itself.
std::optional<std::string> PasswordProblem(std::string_view password, std::string_view username);

// After the admin account's password changed, the file holding its initial password
// only misleads: delete it, and say so in one log line when there was one.
void ForgetInitialPassword(const std::string& path);

}  // namespace tellovarix::api
