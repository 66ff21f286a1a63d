#include "common/log.h"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <ctime>

#include "common/log_ring.h"
#include "common/mutex.h"

namespace tellovarix::log {

std::string Timestamp() {
  std::time_t now = std::time(nullptr);
  std::tm tm{};
  localtime_r(&now, &tm);
  char buf[32];
  std::size_t n = std::strftime(buf, sizeof buf, "%Y/%m/%d %H:%M:%S", &tm);
  return std::string(buf, n);
}

void WriteAll(int fd, std::string_view bytes) {
  // A pipe takes a write of more than PIPE_BUF bytes in pieces, and another thread's
  // write may land between them; a long request-log line or a fault report with its
  // call trace would then arrive cut into another line. One lock per descriptor keeps
  // every write whole without making standard output wait for standard error.
  static Mutex locks[4];
  // The administrators' log viewer reads the last lines from memory.
  RememberWrite(fd, bytes);
  MutexLock lock(locks[static_cast<unsigned>(fd) % 4]);
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return;  // nowhere left to report a failing log stream
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
}

void Line(std::string_view text) {
  std::string line = Timestamp();
  line.reserve(line.size() + text.size() + 2);
  line += ' ';
  line += text;
  line += '\n';
  WriteAll(STDERR_FILENO, line);
}

void Fatal(std::string_view text) {
  Line(text);
  std::_Exit(1);
}

}  // namespace tellovarix::log
