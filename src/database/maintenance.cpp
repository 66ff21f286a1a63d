// Whole-store operations: a consistent snapshot into a new file, and replacing
// the live contents with such a snapshot.
#include <sqlite3.h>

#include <chrono>
#include <thread>

#include "database/db_impl.h"
#include "database/transaction.h"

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

namespace {

// What a restore carries from the live store into the incoming one before it
// replaces the live contents (the incoming store is attached as "incoming").
// Access state is never rewound: every revocation stays revoked, each user's
// token cut-off is the later of the two, an id that names another account in the
// incoming store (another creation time: a backup of another server) gets a
// cut-off of now, and user ids are never handed out again, so no token issued
// before the restore can come to name a different account after it. The audit
// trail is the live one, which holds the incoming one's rows and everything
// since; a restore cannot erase what was done before it.
const std::string kCarryRevocations =
    "INSERT OR IGNORE INTO incoming.revoked_tokens (token_sha256, expires_at) "
    "SELECT token_sha256, expires_at FROM main.revoked_tokens";
const std::string kCarryCutoffs =
    "INSERT INTO incoming.token_cutoffs (user_id, not_before) "
    "SELECT user_id, not_before FROM main.token_cutoffs WHERE true "
    "ON CONFLICT (user_id) DO UPDATE SET not_before = MAX(not_before, excluded.not_before)";
const std::string kCutOffOtherAccounts =
    "INSERT INTO incoming.token_cutoffs (user_id, not_before) "
    "SELECT i.id, ? FROM incoming.users i JOIN main.users m ON m.id = i.id "
    "WHERE m.created_at IS NOT i.created_at "
    "ON CONFLICT (user_id) DO UPDATE SET not_before = MAX(not_before, excluded.not_before)";
const std::string kClearAudit = "DELETE FROM incoming.audit_logs";
const std::string kCarryAudit =
    "INSERT INTO incoming.audit_logs (id, user_id, username, action, table_name, record_id, "
    "old_values, new_values, ip_address, user_agent, created_at) "
    "SELECT id, CASE WHEN user_id IN (SELECT id FROM incoming.users) THEN user_id END, "
    "username, action, table_name, record_id, old_values, new_values, ip_address, user_agent, "
    "created_at FROM main.audit_logs";
// For users and audit rows: the larger of the two id sequences.
const std::string kCarrySequenceUpdate =
    "UPDATE incoming.sqlite_sequence SET seq = MAX(seq, "
    "COALESCE((SELECT seq FROM main.sqlite_sequence WHERE name = ?1), 0)) WHERE name = ?1";
const std::string kCarrySequenceInsert =
    "INSERT INTO incoming.sqlite_sequence (name, seq) "
    "SELECT name, seq FROM main.sqlite_sequence WHERE name = ?1 "
    "AND NOT EXISTS (SELECT 1 FROM incoming.sqlite_sequence WHERE name = ?1)";

Status carryAccessState(internal::Connection& conn, std::int64_t now) {
  internal::Transaction tx(conn);
  if (auto s = tx.BeginImmediate(); !s) return s;
  for (const std::string* sql : {&kCarryRevocations, &kCarryCutoffs, &kClearAudit, &kCarryAudit}) {
    auto st = conn.Prepare(*sql);
    if (!st.ok()) return st.error();
    if (auto s = st->Run(); !s) return s;
  }
  {
    auto st = conn.Prepare(kCutOffOtherAccounts);
    if (!st.ok()) return st.error();
    if (auto s = st->BindInt(1, now + 1).Run(); !s) return s;
  }
  for (std::string_view table : {"users", "audit_logs"}) {
    for (const std::string* sql : {&kCarrySequenceUpdate, &kCarrySequenceInsert}) {
      auto st = conn.Prepare(*sql);
      if (!st.ok()) return st.error();
      if (auto s = st->BindText(1, table).Run(); !s) return s;
    }
  }
  return tx.Commit();
}

// Copies every page of `source` into `dest` in one step: one write transaction on
// the destination, so every reader sees the old contents or the new, never a mix.
Status copyAll(sqlite3* dest, sqlite3* source) {
  sqlite3_backup* copy = sqlite3_backup_init(dest, "main", source, "main");
  if (copy == nullptr) return Error(sqlite3_errmsg(dest));
  const auto until =
      std::chrono::steady_clock::now() + std::chrono::milliseconds(internal::kBusyTimeoutMs);
  int rc;
  while ((rc = sqlite3_backup_step(copy, -1)) == SQLITE_BUSY || rc == SQLITE_LOCKED) {
    if (std::chrono::steady_clock::now() >= until) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  sqlite3_backup_finish(copy);
  if (rc != SQLITE_DONE) return Error(sqlite3_errstr(rc));
  return Status::Ok();
}

}  // namespace

Status DB::RestoreFrom(const std::string& snapshot) {
  // Queued behind this process's writers, which also keeps the access state
  // (written only by this process) still from the carry to the reload; other
  // processes' writers meet the lock the copy takes and wait, as for any write.
  auto gate = impl_->writes.Enter();
  if (!gate.ok()) return gate.error();
  auto lease = impl_->pool.Acquire();
  if (!lease.ok()) return lease.error();
  internal::Connection& live = **lease;
  const std::int64_t now = std::chrono::duration_cast<std::chrono::seconds>(
                               std::chrono::system_clock::now().time_since_epoch())
                               .count();
  {
    // A snapshot from an older server lacks what this one adds (tables, views,
    // the day counters and their triggers): brought up to date first, in the
    // rollback-journal form so the file stays one file.
    auto incoming = internal::Connection::Open(snapshot);
    if (!incoming.ok()) return incoming.error();
    if (auto s = internal::migrate(**incoming, JournalMode::kDelete); !s) {
      return Error::Wrap("bring the snapshot up to date", s.error());
    }
  }
  {
    auto attach = live.Prepare("ATTACH DATABASE ? AS incoming");
    if (!attach.ok()) return attach.error();
    if (auto s = attach->BindText(1, snapshot).Run(); !s) return s;
  }
  Status carried = carryAccessState(live, now);
  if (auto s = live.Exec("DETACH DATABASE incoming"); !s && carried.ok()) carried = s;
  if (!carried.ok()) return Error::Wrap("carry the access state", carried.error());

  sqlite3* source = nullptr;
  if (sqlite3_open_v2(snapshot.c_str(), &source, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
    Error e(sqlite3_errmsg(source));
    sqlite3_close(source);
    return e;
  }
  Status copied = copyAll(live.handle(), source);
  sqlite3_close(source);
  if (!copied.ok()) return Error::Wrap("copy the snapshot in", copied.error());
  // The incoming store was brought up to this server's schema before the copy,
  // and copying into a WAL database keeps it in WAL mode; only a store opened
  // with the rollback journal is set back to it here.
  if (impl_->journal == JournalMode::kDelete) (void)live.Exec("PRAGMA journal_mode = DELETE");
  // The guard answers from memory: it now reads the restored accounts.
  if (auto s = impl_->sessions.Load(live, now); !s) {
    return Error::Wrap("load the sessions", s.error());
  }
  return Status::Ok();
}

}  // namespace tellovarix::database
