// Plain POSIX TCP for the AMI link: a dial with a time-out and a buffered line
// reader with a bound on line length.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "common/error.h"

struct addrinfo;

namespace tellovarix::asterisk {

using Clock = std::chrono::steady_clock;

// Name lookup as getaddrinfo does it (same arguments and return value).
using Resolver = std::function<int(const char* host, const char* port, const addrinfo* hints,
                                   addrinfo** result)>;

// Connects to host:port, trying each resolved address until `timeout` has passed;
// the name lookup counts against the same time-out (a resolver that does not answer
// fails the dial with "lookup <host>: i/o timeout" instead of holding it).
// The socket is blocking, has TCP_NODELAY (actions are small and latency-bound)
// and a send time-out of `send_timeout`, so a peer that stops reading cannot
// block a writer forever. `resolve` replaces getaddrinfo (tests).
Result<int> Dial(const std::string& host, const std::string& port,
                 std::chrono::milliseconds timeout, std::chrono::milliseconds send_timeout,
                 const Resolver& resolve = {});

// Writes all bytes; never raises SIGPIPE. Returns false on failure.
bool WriteAll(int fd, std::string_view bytes);

// Buffered reading of LF-terminated lines (4096-byte reads).
class LineReader {
 public:
  LineReader(int fd, std::size_t max_line_bytes) : fd_(fd), max_line_bytes_(max_line_bytes) {}

  // The next line without its LF. With a deadline, fails with "i/o timeout" when
  // no full line has arrived by then; without one, waits as long as it takes.
  // End of stream (even within a line) fails with "EOF".
  Result<std::string> ReadLine(std::optional<Clock::time_point> deadline = std::nullopt);

 private:
  int fd_;
  std::size_t max_line_bytes_;
  std::string buf_;
  std::size_t pos_ = 0;
};

}  // namespace tellovarix::asterisk
