#include "database/default_admin.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "common/log.h"
#include "common/random.h"
#include "common/text.h"
#include "database/db_impl.h"
#include "database/password.h"
#include "database/transaction.h"

namespace tellovarix::database::internal {
namespace {

constexpr std::size_t kGeneratedPasswordLength = 16;

// Writes a new file readable by its owner only; an existing file is left alone
// and reported, so a password somebody may already rely on is never replaced.
Status writeSecretFile(const std::string& path, const std::string& secret) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return Error("open " + path + ": " + text::ErrnoText(errno));
  Status status;
  const std::string bytes = secret + "\n";
  for (std::size_t done = 0; done < bytes.size() && status.ok();) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno != EINTR) status = Error("write " + path + ": " + text::ErrnoText(errno));
    if (n > 0) done += static_cast<std::size_t>(n);
  }
  if (status.ok() && ::fsync(fd) != 0)
    status = Error("sync " + path + ": " + text::ErrnoText(errno));
  ::close(fd);
  if (!status.ok()) ::unlink(path.c_str());
  return status;
}

}  // namespace

Status createDefaultAdmin(Pool& pool, const AdminSeed& seed) {
  auto lease = pool.Acquire();
  if (!lease.ok()) return lease.error();
  Connection& conn = **lease;

  Transaction tx(conn);
  if (auto s = tx.BeginImmediate(); !s) return s;
  if (getUserByUsername(conn, "admin").ok()) return Status::Ok();  // rolled back: nothing written

  const bool generated = seed.password.empty();
  const std::string password =
      generated ? random::Alphanumeric(kGeneratedPasswordLength) : seed.password;
  auto hash = HashPassword(password);
  if (!hash.ok()) return Error::Wrap("failed to hash admin password", hash.error());

  User admin;
  admin.username = "admin";
  admin.email = "admin@tellovarix.local";
  admin.password_hash = std::move(hash).value();
  admin.full_name = "System Administrator";
  admin.role = "admin";
  admin.is_active = true;
  if (auto s = createUser(conn, admin); !s) return s;

  const std::string file = InitialPasswordPath(seed.database_path);
  // No admin exists and we hold the write lock, so a password file here opens no
  // account: a first start was stopped between writing it and committing the
  // account. Keeping it would fail this start and every later one ("File exists").
  struct stat st {};
  if (::lstat(file.c_str(), &st) == 0) {
    if (::unlink(file.c_str()) != 0) {
      return Error("failed to remove stale initial admin password: unlink " + file + ": " +
                   text::ErrnoText(errno));
    }
    log::Line("⚠️  " + file +
              " named no account (an earlier first start was interrupted); removed");
  }
  if (generated) {
    if (auto s = writeSecretFile(file, password); !s) {
      return Error::Wrap("failed to write initial admin password", s.error());
    }
  }
  if (auto s = tx.Commit(); !s) {
    if (generated) ::unlink(file.c_str());  // that password opens no account
    return s;
  }
  if (generated) {
    log::Line("⚠️  ADMIN_PASSWORD is not set: the initial admin password was written to " +
              file);
  }
  return Status::Ok();
}

}  // namespace tellovarix::database::internal
