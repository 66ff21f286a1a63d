// bcrypt password hashing for the users table.
#pragma once

#include <string>
#include <string_view>

#include "common/error.h"

namespace tellovarix::database {

// bcrypt text ("$2a$10$" + salt + hash, 60 characters) of `password`, with a fresh
// random salt at cost 10. bcrypt reads at most 72 bytes and stops at a NUL byte,
// so longer passwords, or ones holding a NUL, are refused rather than silently cut.
Result<std::string> HashPassword(std::string_view password);

// True when `password` matches the bcrypt text `hash` ($2a$, $2b$ or $2y$).
// False for any other kind of hash and for passwords HashPassword would refuse.
bool CheckPassword(std::string_view hash, std::string_view password);

}  // namespace tellovarix::database
