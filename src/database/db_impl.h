// What DB holds, and the operations that the seeding step shares with the public
// ones on a connection it already holds.
#pragma once

#include <string_view>

#include "database/db.h"
#include "database/pool.h"

namespace tellovarix::database {

struct DB::Impl {
  explicit Impl(const std::string& path) : pool(path, kPoolSize) {}

  // Enough for the server's worker pool; SQLite lets one writer in at a time anyway.
  static constexpr std::size_t kPoolSize = 8;
  internal::Pool pool;
};

namespace internal {

Result<User> getUserByUsername(Connection& conn, std::string_view username);
Status createUser(Connection& conn, User& user);

}  // namespace internal
}  // namespace tellovarix::database
