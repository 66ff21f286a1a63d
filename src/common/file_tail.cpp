#include "common/file_tail.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace tellovarix {
namespace {

constexpr std::size_t kBlock = 64 * 1024;

struct Fd {
  int fd;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

}  // namespace

Result<std::vector<std::string>> TailLines(const std::string& path, std::size_t n,
                                           std::size_t max_bytes) {
  std::vector<std::string> lines;
  if (n == 0) return lines;
  Fd file{::open(path.c_str(), O_RDONLY | O_CLOEXEC)};
  if (file.fd < 0) return Error("open " + path + ": " + std::strerror(errno));
  struct stat st {};
  if (::fstat(file.fd, &st) != 0) return Error("stat " + path + ": " + std::strerror(errno));
  if (!S_ISREG(st.st_mode)) return Error(path + " is not a regular file");

  // `tail` holds the bytes read so far, the file's last ones; blocks are read
  // from the end towards the start until it holds n line breaks before its last
  // line, or the start or the byte budget is reached.
  const off_t size = st.st_size;
  off_t pos = size;
  std::string tail;
  std::size_t breaks = 0;
  bool trailing_break_seen = false;
  while (pos > 0 && tail.size() < max_bytes) {
    const std::size_t want =
        std::min<std::size_t>({kBlock, static_cast<std::size_t>(pos), max_bytes - tail.size()});
    std::string block(want, '\0');
    std::size_t got = 0;
    while (got < want) {
      const ssize_t r = ::pread(file.fd, block.data() + got, want - got,
                                pos - static_cast<off_t>(want) + static_cast<off_t>(got));
      if (r < 0 && errno == EINTR) continue;
      if (r < 0) return Error("read " + path + ": " + std::strerror(errno));
      if (r == 0) break;
      got += static_cast<std::size_t>(r);
    }
    if (got < want) break;  // the file shrank under us: what we have is the tail
    pos -= static_cast<off_t>(want);
    for (std::size_t i = 0; i < block.size(); ++i) breaks += block[i] == '\n';
    if (!trailing_break_seen && tail.empty()) {
      trailing_break_seen = true;
      if (!block.empty() && block.back() == '\n') --breaks;  // ends the last line
    }
    tail.insert(0, block);
    if (breaks >= n) break;
  }

  if (!tail.empty() && tail.back() == '\n') tail.pop_back();
  // Split from the end so only the newest n are kept.
  std::size_t end = tail.size();
  while (lines.size() < n) {
    const std::size_t nl = end == 0 ? std::string::npos : tail.rfind('\n', end - 1);
    const std::size_t start = nl == std::string::npos ? 0 : nl + 1;
    if (nl == std::string::npos && start == 0 && end == 0 && tail.empty()) break;
    std::string line = tail.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(std::move(line));
    if (nl == std::string::npos) break;
    end = nl;
  }
  std::reverse(lines.begin(), lines.end());
  return lines;
}

}  // namespace tellovarix
