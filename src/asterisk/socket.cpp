/*
 * Opens the AMI's TCP connection and reads its lines. Dial resolves the host on a detached thread,
 * so the lookup counts against the dial's deadline, then tries each address with a non-blocking
 * connect bounded by what remains of that deadline, and returns a blocking socket with TCP_NODELAY
 * and a send time-out. WriteAll sends every byte without raising SIGPIPE. LineReader keeps a
 * buffer and a read position per socket, returns one LF-terminated line per call, and fails once a
 * line outgrows its bound or the deadline passes.
 */
#include "asterisk/socket.h"

#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>

#include "common/text.h"

namespace tellovarix::asterisk {
namespace {

int RemainingMs(Clock::time_point deadline) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
  // Clamped at 0 so that a passed deadline makes poll return at once; a negative poll time-out
  // would wait forever.
  return static_cast<int>(std::max<long long>(0, left.count()));
}

// Non-blocking connect to one address, waiting until the deadline. 0 or an errno.
int ConnectOne(int fd, const addrinfo* ai, Clock::time_point deadline) {
  int flags = fcntl(fd, F_GETFL, 0);
  // Non-blocking, connect returns EINPROGRESS instead of waiting, so poll can bound the wait; the
  // saved flags are put back before returning 0.
  if (flags < 0 || fcntl(fd, F_SETFL, flags | O_NONBLOCK) < 0) return errno;
  if (::connect(fd, ai->ai_addr, ai->ai_addrlen) != 0) {
    if (errno != EINPROGRESS) return errno;
    for (;;) {
      pollfd p{fd, POLLOUT, 0};
      int n = ::poll(&p, 1, RemainingMs(deadline));
      // After an interruption poll is retried with the remaining time recomputed.
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return errno;
      if (n == 0) return ETIMEDOUT;
      break;
    }
    int err = 0;
    socklen_t len = sizeof err;
    // Writability only says that the attempt ended; SO_ERROR tells whether it succeeded (for
    // example ECONNREFUSED).
    if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) != 0) return errno;
    if (err != 0) return err;
  }
  if (fcntl(fd, F_SETFL, flags) < 0) return errno;
  return 0;
}

// Not one of getaddrinfo's codes (they are small negative numbers).
constexpr int kLookupTimedOut = -100000;

// getaddrinfo has no time-out of its own: it runs on a thread of its own, and a
// lookup still running at the deadline is abandoned (its thread frees the answer
// when it finally comes).
struct Lookup {
  std::mutex mu;
  std::condition_variable cv;
  bool done = false;         // guarded by mu
  bool abandoned = false;    // guarded by mu
  int rc = 0;                // guarded by mu
  addrinfo* list = nullptr;  // guarded by mu; owned by the waiter once done
};

int Resolve(const std::string& host, const std::string& port, const addrinfo& hints,
            const Resolver& resolve, Clock::time_point deadline, addrinfo** out) {
  // Shared ownership keeps the Lookup alive for whichever of the waiter and the lookup thread
  // finishes last.
  auto lookup = std::make_shared<Lookup>();
  // Host, port, hints and resolver are captured by value, so the thread never touches the caller's
  // objects, which may be gone once the lookup is abandoned.
  std::thread([lookup, host, port, hints, resolve] {
    addrinfo* list = nullptr;
    int rc = resolve ? resolve(host.c_str(), port.c_str(), &hints, &list)
                     : getaddrinfo(host.c_str(), port.c_str(), &hints, &list);
    std::lock_guard lock(lookup->mu);
    if (lookup->abandoned) {
      // No one will read an abandoned answer, so the thread frees it itself.
      if (rc == 0 && list != nullptr) freeaddrinfo(list);
      return;
    }
    lookup->rc = rc;
    // On failure no list is kept, so the waiter has nothing to free.
    lookup->list = rc == 0 ? list : nullptr;
    lookup->done = true;
    lookup->cv.notify_all();
  }).detach();
  std::unique_lock lock(lookup->mu);
  // The predicate covers a lookup that finished before the wait began; the lock stays held from a
  // timed-out wait until `abandoned` is set, so the thread cannot store an answer that no one will
  // free.
  if (!lookup->cv.wait_until(lock, deadline, [&] { return lookup->done; })) {
    lookup->abandoned = true;
    return kLookupTimedOut;
  }
  *out = lookup->list;
  return lookup->rc;
}

}  // namespace

Result<int> Dial(const std::string& host, const std::string& port,
                 std::chrono::milliseconds timeout, std::chrono::milliseconds send_timeout,
                 const Resolver& resolve) {
  const std::string where = "dial tcp " + host + ":" + port + ": ";
  auto deadline = Clock::now() + timeout;
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* list = nullptr;
  int rc = Resolve(host, port, hints, resolve, deadline, &list);
  // kLookupTimedOut cannot collide with a getaddrinfo code, so a lookup time-out gets its own
  // message.
  if (rc == kLookupTimedOut) return Error(where + "lookup " + host + ": i/o timeout");
  if (rc != 0) return Error(where + gai_strerror(rc));
  // If no address is ever tried, the failure is reported as EHOSTUNREACH.
  int last_err = EHOSTUNREACH;
  for (const addrinfo* ai = list; ai != nullptr; ai = ai->ai_next) {
    // One deadline covers the lookup and every address; each connect gets only the time that
    // remains.
    if (Clock::now() >= deadline) {
      last_err = ETIMEDOUT;
      break;
    }
    // SOCK_CLOEXEC keeps the socket out of any program this process executes.
    int fd = ::socket(ai->ai_family, ai->ai_socktype | SOCK_CLOEXEC, ai->ai_protocol);
    if (fd < 0) {
      last_err = errno;
      continue;
    }
    int err = ConnectOne(fd, ai, deadline);
    if (err == 0) {
      freeaddrinfo(list);
      int one = 1;
      setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
      // The send time-out is split into whole seconds and the microsecond remainder: 2500 ms gives
      // {2, 500000}.
      auto secs = std::chrono::duration_cast<std::chrono::seconds>(send_timeout);
      timeval tv{
          static_cast<time_t>(secs.count()),
          static_cast<suseconds_t>(
              std::chrono::duration_cast<std::chrono::microseconds>(send_timeout - secs).count())};
      setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
      return fd;
    }
    ::close(fd);
    last_err = err;
  }
  freeaddrinfo(list);
  // ETIMEDOUT, whether from the deadline check or from a connect, becomes "i/o timeout".
  if (last_err == ETIMEDOUT) return Error(where + "i/o timeout");
  return Error(where + "connect: " + text::ErrnoText(last_err));
}

bool WriteAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    // A partial send leaves the rest in `bytes` for the next round; MSG_NOSIGNAL turns a closed
    // peer into an error instead of SIGPIPE.
    ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

Result<std::string> LineReader::ReadLine(std::optional<Clock::time_point> deadline) {
  // Each search for LF resumes where the last one stopped, so bytes already known to hold no LF
  // are not scanned again.
  std::size_t scanned = pos_;
  for (;;) {
    std::size_t lf = buf_.find('\n', scanned);
    if (lf != std::string::npos) {
      // A line longer than max_line_bytes_ fails even when its LF has arrived; a line of exactly
      // max_line_bytes_ bytes passes.
      if (lf - pos_ > max_line_bytes_) break;
      std::string line = buf_.substr(pos_, lf - pos_);
      pos_ = lf + 1;
      // Once everything is consumed the buffer is reset, so the next read starts at offset 0.
      if (pos_ == buf_.size()) {
        buf_.clear();
        pos_ = 0;
      }
      return line;
    }
    // Without an LF, more than max_line_bytes_ pending bytes can never become an acceptable line,
    // so reading stops here.
    if (buf_.size() - pos_ > max_line_bytes_) break;
    scanned = buf_.size();
    if (pos_ > 0) {  // keep the buffer from growing with consumed bytes
      buf_.erase(0, pos_);
      // The search position shifts by the same amount as the erased bytes, so it still points at
      // the first unscanned byte.
      scanned -= pos_;
      pos_ = 0;
    }
    // Without a deadline, recv below blocks until data or end of stream arrives.
    if (deadline) {
      pollfd p{fd_, POLLIN, 0};
      int n = ::poll(&p, 1, RemainingMs(*deadline));
      // An interrupted poll goes round the loop again; the buffer is unchanged, so the search
      // finds nothing new and the wait is redone.
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return Error("read: " + text::ErrnoText(errno));
      if (n == 0) return Error("i/o timeout");
    }
    char chunk[4096];
    ssize_t n = ::recv(fd_, chunk, sizeof chunk, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      return Error("read: " + text::ErrnoText(errno));
    }
    if (n == 0) return Error("EOF");
    buf_.append(chunk, static_cast<std::size_t>(n));
  }
  return Error("AMI line exceeds " + std::to_string(max_line_bytes_) + " bytes");
}

}  // namespace tellovarix::asterisk
