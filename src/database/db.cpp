#include "database/db.h"

#include <filesystem>

#include "database/db_impl.h"
#include "database/default_admin.h"
#include "database/provisioning.h"
#include "database/row.h"
#include "database/schema.h"

namespace tellovarix::database {
namespace {

Status migrate(internal::Pool& pool, JournalMode journal) {
  auto lease = pool.Acquire();  // the first touch of the file
  if (!lease.ok()) return lease.error();
  return internal::migrate(**lease, journal);
}

}  // namespace

namespace internal {

Status migrate(Connection& conn, JournalMode journal) {
  // The mode is kept in the file, so other processes opening it (Asterisk) use it too.
  if (auto s = conn.Exec(journal == JournalMode::kWAL ? "PRAGMA journal_mode = WAL"
                                                      : "PRAGMA journal_mode = DELETE");
      !s) {
    return s;
  }
  if (auto s = conn.Exec(kSchema); !s) return s;
  // Files made before audit rows carried the actor's name get the column once.
  auto st =
      conn.Prepare("SELECT COUNT(*) FROM pragma_table_info('audit_logs') WHERE name = 'username'");
  if (!st.ok()) return st.error();
  {
    auto row = st->Step();
    if (!row.ok()) return row.error();
    Row r(st->handle());
    std::int64_t has = 0;
    r.Int(0, has);
    if (!r.status().ok()) return r.status().error();
    if (has == 0) {
      if (auto s = conn.Exec(kAuditUsernameColumn); !s) return s;
    }
  }
  if (auto s = conn.Exec(kSettingsSchema); !s) return s;
  if (auto s = EnsureProvisioningViews(conn); !s) return s;
  return conn.Exec(kCallLogDays);
}

}  // namespace internal

DB::DB(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
DB::~DB() = default;

void DB::Close() { impl_->pool.Close(); }

std::string InitialPasswordPath(const std::string& path) {
  return (std::filesystem::path(path).parent_path() / "initial-admin-password").string();
}

Result<std::unique_ptr<DB>> Open(const std::string& path, std::string_view admin_password,
                                 JournalMode mode) {
  // Connections open lazily, so setting up the pool cannot fail on the file; it
  // fails only if the SQLite library itself cannot start.
  if (auto s = internal::InitializeSqlite(); !s) {
    return Error::Wrap("failed to open database", s.error());
  }
  auto impl = std::make_unique<DB::Impl>(path, mode);
  if (auto s = migrate(impl->pool, mode); !s) {
    return Error::Wrap("failed to migrate database", s.error());
  }
  internal::AdminSeed seed{.database_path = path, .password = std::string(admin_password)};
  if (auto s = internal::createDefaultAdmin(impl->pool, seed); !s) {
    return Error::Wrap("failed to create default admin", s.error());
  }
  {
    auto lease = impl->pool.Acquire();
    if (!lease.ok()) return Error::Wrap("failed to load sessions", lease.error());
    const auto now = std::chrono::duration_cast<std::chrono::seconds>(
        std::chrono::system_clock::now().time_since_epoch());
    if (auto s = impl->sessions.Load(**lease, now.count()); !s) {
      return Error::Wrap("failed to load sessions", s.error());
    }
  }
  return std::unique_ptr<DB>(new DB(std::move(impl)));
}

bool IsNoRows(const Error& e) { return e.Root().Message() == "sql: no rows in result set"; }

bool IsUniqueViolation(const Error& e, std::string_view table_column) {
  // SQLite's own wording, stable across its versions.
  return e.Root().Message() == "UNIQUE constraint failed: " + std::string(table_column);
}

}  // namespace tellovarix::database
