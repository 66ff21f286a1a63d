/*
 * Creates unnamed temporary files and writes to descriptors in full. OpenAnonymousFile first asks
 * for an O_TMPFILE file, which never gets a name, and otherwise creates a named file with mkostemp
 * and unlinks it at once. In both cases the caller owns the returned descriptor and must close it.
 */
#include "common/temp_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

namespace tellovarix {

Result<int> OpenAnonymousFile(const char* dir) {
  // An explicit dir wins, then TMPDIR, then /tmp; an empty string counts as unset at each step.
  if (dir == nullptr || *dir == '\0') dir = std::getenv("TMPDIR");
  if (dir == nullptr || *dir == '\0') dir = "/tmp";
#ifdef O_TMPFILE
  // With O_TMPFILE the path names the directory and the file never gets a name; 0600 limits it to
  // the owner.
  int fd = ::open(dir, O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  if (fd >= 0) return fd;
#endif
  // File systems without O_TMPFILE: a named file, unlinked at once.
  std::string pattern = std::string(dir) + "/tellovarix-XXXXXX";
  // mkostemp replaces the X's in pattern in place, so the unlink below removes the file that was
  // actually created.
  fd = ::mkostemp(pattern.data(), O_CLOEXEC);
  if (fd < 0)
    return Error("create temporary file in " + std::string(dir) + ": " + std::strerror(errno));
  ::unlink(pattern.c_str());
  return fd;
}

Status WriteFully(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    const ssize_t n = ::write(fd, data, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return Error(std::string("write: ") + std::strerror(errno));
    }
    // After a short write, the rest of the buffer is written in the next round.
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return Status::Ok();
}

}  // namespace tellovarix
