#include "database/db.h"

#include <filesystem>

#include "database/db_impl.h"
#include "database/default_admin.h"
#include "database/provisioning.h"
#include "database/schema.h"

namespace tellovarix::database {
namespace {

Status migrate(internal::Pool& pool) {
  auto lease = pool.Acquire();  // the first touch of the file
  if (!lease.ok()) return lease.error();
  if (auto s = (**lease).Exec(internal::kSchema); !s) return s;
  if (auto s = (**lease).Exec(internal::kSettingsSchema); !s) return s;
  return internal::EnsureProvisioningViews(**lease);
}

}  // namespace

DB::DB(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
DB::~DB() = default;

void DB::Close() { impl_->pool.Close(); }

std::string InitialPasswordPath(const std::string& path) {
  return (std::filesystem::path(path).parent_path() / "initial-admin-password").string();
}

Result<std::unique_ptr<DB>> Open(const std::string& path, std::string_view admin_password) {
  // Connections open lazily, so setting up the pool cannot fail on the file; it
  // fails only if the SQLite library itself cannot start.
  if (auto s = internal::InitializeSqlite(); !s) {
    return Error::Wrap("failed to open database", s.error());
  }
  auto impl = std::make_unique<DB::Impl>(path);
  if (auto s = migrate(impl->pool); !s) {
    return Error::Wrap("failed to migrate database", s.error());
  }
  internal::AdminSeed seed{.database_path = path, .password = std::string(admin_password)};
  if (auto s = internal::createDefaultAdmin(impl->pool, seed); !s) {
    return Error::Wrap("failed to create default admin", s.error());
  }
  return std::unique_ptr<DB>(new DB(std::move(impl)));
}

}  // namespace tellovarix::database
