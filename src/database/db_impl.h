// What DB holds, and the operations that the seeding step shares with the public
// ones on a connection it already holds.
#pragma once

#include <chrono>
#include <mutex>
#include <string_view>

#include "database/db.h"
#include "database/pool.h"
#include "database/sessions.h"
#include "database/transaction.h"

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
  Impl(const std::string& path, JournalMode journal) : journal(journal), pool(path, kPoolSize) {}

  // Enough for the server's worker pool; SQLite lets one writer in at a time anyway.
  static constexpr std::size_t kPoolSize = 8;
  const JournalMode journal;
  // Taken before a connection is leased, so queued writers hold no connection.
  internal::WriteGate writes;
  internal::Pool pool;
  // Changed only while `writes` is held, right after the change committed.
  internal::Sessions sessions;
};

namespace internal {

// Sets the journal mode and creates or completes the schema on `conn`.
Status migrate(Connection& conn, JournalMode journal);

Result<User> getUserByUsername(Connection& conn, std::string_view username);
Status createUser(Connection& conn, User& user);

// One audit_logs row on `conn`, inside the caller's transaction.
Status insertAudit(Connection& conn, const Actor& actor, const AuditEntry& entry);

// Audit values of records: JSON objects in field order, secrets written as
// kRedacted when set (so a reader sees that one exists, never what it is).
std::string AuditValues(const User& user);
std::string AuditValues(const Extension& ext);
std::string AuditValues(const Trunk& trunk);
std::string AuditValues(const ExtensionUpdate& fields);
std::string AuditValues(const TrunkUpdate& fields);
std::string AuditValues(const UserUpdate& fields);

// Runs one change on a leased connection while holding the turn to write. With an
// actor, the change runs inside BEGIN IMMEDIATE and `change(conn, &entry)` describes
// its audit row in `entry` (an entry left without action means nothing changed and
// nothing is recorded); the row is inserted and both commit together, or neither.
// Without an actor `change(conn, nullptr)` runs alone, as it always has.
template <class T, class Change>
Result<T> audited(WriteGate& writes, Pool& pool, const Actor* actor, Change change) {
  auto gate = writes.Enter();
  if (!gate.ok()) return gate.error();
  auto lease = pool.Acquire();
  if (!lease.ok()) return lease.error();
  Connection& conn = **lease;
  if (actor == nullptr) return change(conn, nullptr);
  Transaction tx(conn);
  if (auto s = tx.BeginImmediate(); !s) return s.error();
  AuditEntry entry;
  Result<T> result = change(conn, &entry);
  if (!result.ok()) return result;
  if (!entry.action.empty()) {
    if (auto s = insertAudit(conn, *actor, entry); !s) return s.error();
  }
  if (auto s = tx.Commit(); !s) return s.error();
  return result;
}

}  // namespace internal
}  // namespace tellovarix::database
