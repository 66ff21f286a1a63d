// Whole-store operations: a consistent snapshot into a new file, and replacing
// the live contents with such a snapshot.
#include <sqlite3.h>

#include <chrono>
#include <thread>

#include "database/db_impl.h"

namespace tellovarix::database {

Status DB::Snapshot(const std::string& dest) {
  auto lease = impl_->pool.Acquire();
  if (!lease.ok()) return lease.error();
  {
    // VACUUM INTO reads one consistent state of the store (a read transaction)
    // and writes a compact copy; writers of this and other processes go on.
    auto st = (**lease).Prepare("VACUUM INTO ?");
    if (!st.ok()) return st.error();
    if (auto s = st->BindText(1, dest).Run(); !s) return s;
  }
  // The copy is a single file in the rollback-journal form, so it can be opened
  // read-only anywhere without a -wal or -shm beside it.
  sqlite3* copy = nullptr;
  int rc = sqlite3_open_v2(dest.c_str(), &copy, SQLITE_OPEN_READWRITE, nullptr);
  if (rc == SQLITE_OK)
    rc = sqlite3_exec(copy, "PRAGMA journal_mode = DELETE", nullptr, nullptr, nullptr);
  Status out = rc == SQLITE_OK ? Status::Ok() : Status(Error(sqlite3_errmsg(copy)));
  sqlite3_close(copy);
  return out;
}

Status DB::RestoreFrom(const std::string& snapshot) {
  // Queued behind this process's writers; other processes' writers meet the
  // lock that the copy takes and wait, as for any write.
  auto gate = impl_->writes.Enter();
  if (!gate.ok()) return gate.error();
  auto lease = impl_->pool.Acquire();
  if (!lease.ok()) return lease.error();
  sqlite3* source = nullptr;
  if (sqlite3_open_v2(snapshot.c_str(), &source, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
    Error e(sqlite3_errmsg(source));
    sqlite3_close(source);
    return e;
  }
  sqlite3* live = (**lease).handle();
  sqlite3_backup* copy = sqlite3_backup_init(live, "main", source, "main");
  if (copy == nullptr) {
    Error e(sqlite3_errmsg(live));
    sqlite3_close(source);
    return e;
  }
  // All pages in one step: one write transaction on the live file, so every
  // reader sees the old contents or the new, never a mix.
  const auto until =
      std::chrono::steady_clock::now() + std::chrono::milliseconds(internal::kBusyTimeoutMs);
  int rc;
  while ((rc = sqlite3_backup_step(copy, -1)) == SQLITE_BUSY || rc == SQLITE_LOCKED) {
    if (std::chrono::steady_clock::now() >= until) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  sqlite3_backup_finish(copy);
  sqlite3_close(source);
  if (rc != SQLITE_DONE) return Error(sqlite3_errstr(rc));
  // A snapshot from an older server lacks what this one adds (tables, views,
  // the day counters and their triggers); the schema batches add it.
  return internal::migrate(**lease, impl_->journal);
}

}  // namespace tellovarix::database
