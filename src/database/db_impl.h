// What DB holds, and the operations that the seeding step shares with the public
// ones on a connection it already holds.
#pragma once

#include <chrono>
#include <mutex>
#include <string_view>

#include "database/db.h"
#include "database/pool.h"

namespace tellovarix::database {

namespace internal {

// Lets this process's writers reach the file one at a time. SQLite admits one
// writer anyway, but writers of one process that meet each other's lock would
// each sleep and poll in the busy handler, which is unfair: under a burst of
// writes one of them can lose every poll for the whole time-out. Queued here,
// they go in turn, and only writers of other processes (Asterisk) are met at
// the file, where the busy time-out applies. Readers are not held up.
class WriteGate {
 public:
  // The turn to write, or "database is locked" after the busy time-out.
  Result<std::unique_lock<std::timed_mutex>> Enter() {
    std::unique_lock lock(mu_, std::defer_lock);
    if (!lock.try_lock_for(std::chrono::milliseconds(kBusyTimeoutMs))) {
      return Error("database is locked");
    }
    return lock;
  }

 private:
  std::timed_mutex mu_;  // held for the duration of one write statement
};

}  // namespace internal

struct DB::Impl {
  explicit Impl(const std::string& path) : pool(path, kPoolSize) {}

  // Enough for the server's worker pool; SQLite lets one writer in at a time anyway.
  static constexpr std::size_t kPoolSize = 8;
  // Taken before a connection is leased, so queued writers hold no connection.
  internal::WriteGate writes;
  internal::Pool pool;
};

namespace internal {

Result<User> getUserByUsername(Connection& conn, std::string_view username);
Status createUser(Connection& conn, User& user);

}  // namespace internal
}  // namespace tellovarix::database
