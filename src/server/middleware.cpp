// The request log. Recovery lives in recovery.cpp.
#include "server/middleware.h"

#include <fmt/format.h>
#include <unistd.h>

#include <cstdlib>
#include <ctime>

#include "common/log.h"
#include "common/quote.h"

namespace tellovarix::server {
namespace {

constexpr std::string_view kReset = "\033[0m";

// Anything below 200, including 1xx, and anything from 500 up falls through to the last colour.
std::string_view StatusColour(int code) {
  if (code >= 200 && code < 300) return "\033[97;42m";  // green
  if (code >= 300 && code < 400) return "\033[90;47m";  // white
  if (code >= 400 && code < 500) return "\033[90;43m";  // yellow
  return "\033[97;41m";                                 // red
}

// Methods other than the seven listed get kReset, so their method cell has no colour.
std::string_view MethodColour(std::string_view method) {
  if (method == "GET") return "\033[97;44m";      // blue
  if (method == "POST") return "\033[97;46m";     // cyan
  if (method == "PUT") return "\033[90;43m";      // yellow
  if (method == "DELETE") return "\033[97;41m";   // red
  if (method == "PATCH") return "\033[97;42m";    // green
  if (method == "HEAD") return "\033[97;45m";     // magenta
  if (method == "OPTIONS") return "\033[90;47m";  // white
  return kReset;
}

// Pads to `width` columns counting code points, not bytes, so "µs" lines up.
std::size_t Columns(std::string_view s) {
  std::size_t n = 0;
  // A byte counts unless its top two bits are 10, which marks a UTF-8 continuation byte: "1.5µs"
  // is six bytes but five columns, because the second byte of µ is skipped.
  for (char c : s) n += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  return n;
}

void PadLeft(std::string& out, std::string_view s, std::size_t width) {
  for (std::size_t n = Columns(s); n < width; ++n) out += ' ';
  out += s;
}

bool StdoutWantsColour() {
  const char* term = std::getenv("TERM");
  // Colour needs both a terminal on standard output and a TERM that is unset or anything but
  // "dumb".
  return ::isatty(STDOUT_FILENO) == 1 && !(term && std::string_view(term) == "dumb");
}

}  // namespace

// "2026/12/15 - 07:15:14" in local time. Formatting the same second again is common
// under load, so each thread keeps its last answer.
std::string_view RequestLogTime(std::chrono::system_clock::time_point when) {
  // Each thread has its own cache, so no lock is needed. The returned view points into this
  // thread's buffer. If strftime finds no room it returns 0, and the view is empty.
  thread_local std::time_t cached_second = -1;
  thread_local char cached[32];
  thread_local std::size_t cached_len = 0;
  std::time_t t = std::chrono::system_clock::to_time_t(when);
  if (t != cached_second) {
    std::tm tm{};
    localtime_r(&t, &tm);
    cached_len = std::strftime(cached, sizeof cached, "%Y/%m/%d - %H:%M:%S", &tm);
    cached_second = t;
  }
  return {cached, cached_len};
}

// Works on the magnitude and puts the sign last. Below a second the unit is chosen by size, with
// 0, 3 or 6 fraction digits; from a second up it is seconds with 9 fraction digits, then minutes,
// then hours. Trace for 1,234,000ns: the unit is "ms", putFrac skips three zero digits, writes
// ".234" and leaves 1, giving "1.234ms".
std::string FormatDuration(std::chrono::nanoseconds d) {
  // Built from the right, like digits are produced.
  char buf[40];
  std::size_t w = sizeof buf;
  auto put = [&](std::string_view s) {
    w -= s.size();
    for (std::size_t i = 0; i < s.size(); ++i) buf[w + i] = s[i];
  };
  auto putInt = [&](std::uint64_t v) {
    if (v == 0) return put("0");
    while (v > 0) {
      buf[--w] = static_cast<char>('0' + v % 10);
      v /= 10;
    }
  };
  // Writes the low `prec` digits as a fraction, skipping trailing zeros until the first non-zero
  // digit, and returns what is left above them. With prec 0 it writes nothing.
  auto putFrac = [&](std::uint64_t v, int prec) {
    bool print = false;
    for (int i = 0; i < prec; ++i) {
      std::uint64_t digit = v % 10;
      print = print || digit != 0;
      if (print) buf[--w] = static_cast<char>('0' + digit);
      v /= 10;
    }
    if (print) buf[--w] = '.';
    return v;
  };

  const bool negative = d.count() < 0;
  // Negating in unsigned arithmetic gives the magnitude even for the most negative count, which
  // has no positive int64 counterpart.
  std::uint64_t u =
      negative ? 0 - static_cast<std::uint64_t>(d.count()) : static_cast<std::uint64_t>(d.count());
  if (u < 1'000'000'000) {
    if (u == 0) return "0s";
    int prec;
    if (u < 1'000) {
      put("ns");
      prec = 0;
    } else if (u < 1'000'000) {
      put("µs");
      prec = 3;
    } else {
      put("ms");
      prec = 6;
    }
    u = putFrac(u, prec);
    putInt(u);
  } else {
    // 65.5s is 65,500,000,000ns: the fraction gives ".5" and leaves 65; 65 % 60 writes "5", and 65
    // / 60 = 1 writes "m" and "1", giving "1m5.5s".
    put("s");
    u = putFrac(u, 9);
    putInt(u % 60);
    u /= 60;
    if (u > 0) {
      put("m");
      putInt(u % 60);
      u /= 60;
      if (u > 0) {
        put("h");
        putInt(u);
      }
    }
  }
  if (negative) put("-");
  return std::string(buf + w, sizeof buf - w);
}

std::string FormatRequestLogLine(const RequestLogEntry& e, bool colour) {
  std::string out;
  out.reserve(128 + e.path.size() + e.raw_query.size());
  out += "[HTTP] ";
  out += RequestLogTime(e.finished);
  out += " |";
  if (colour) out += StatusColour(e.status);
  fmt::format_to(std::back_inserter(out), " {:3d} ", e.status);
  if (colour) out += kReset;
  out += "| ";
  // Beyond a minute the fraction is noise: whole seconds ("1m5s").
  std::chrono::nanoseconds latency = e.latency;
  if (latency > std::chrono::minutes(1))
    latency = std::chrono::floor<std::chrono::seconds>(latency);
  // The duration is right-aligned in 13 columns and the client address in 15, the width of the
  // longest dotted IPv4 form. Longer values are not cut; they push the rest of the line right.
  PadLeft(out, FormatDuration(latency), 13);
  out += " | ";
  PadLeft(out, e.client_ip, 15);
  out += " |";
  if (colour) out += MethodColour(e.method);
  out += ' ';
  out += e.method;
  for (std::size_t n = Columns(e.method); n < 7; ++n) out += ' ';
  out += ' ';
  if (colour) out += kReset;
  if (e.raw_query.empty()) {
    out += text::Quote(e.path);
  } else {
    std::string full(e.path);
    full += '?';
    full += e.raw_query;
    out += text::Quote(full);
  }
  out += '\n';
  // Errors are numbered from 1 in two digits, each on its own line after the request line.
  if (e.errors) {
    for (std::size_t i = 0; i < e.errors->size(); ++i) {
      fmt::format_to(std::back_inserter(out), "Error #{:02d}: {}\n", i + 1, (*e.errors)[i]);
    }
  }
  return out;
}

Handler RequestLogger(int fd, bool colour) {
  return [fd, colour](Context& ctx) {
    // Latency is taken on the steady clock around Next(), so it covers every later handler and
    // ignores wall-clock changes. The logged time is read from the system clock afterwards.
    const auto start = std::chrono::steady_clock::now();
    ctx.Next();
    const std::chrono::nanoseconds latency = std::chrono::steady_clock::now() - start;
    // Kept in a local because the entry holds only a view of it.
    const std::string client_ip = ctx.ClientIP();
    RequestLogEntry entry{std::chrono::system_clock::now(),
                          ctx.StatusCode(),
                          latency,
                          client_ip,
                          ctx.Method(),
                          ctx.Path(),
                          ctx.RawQuery(),
                          &ctx.Errors()};
    log::WriteAll(fd, FormatRequestLogLine(entry, colour));
  };
}

Handler RequestLogger() {
  // Decided at the first call and kept for the process. WriteRequestLog decides separately,
  // through its own static.
  static const bool colour = StdoutWantsColour();
  return RequestLogger(STDOUT_FILENO, colour);
}

void WriteRequestLog(const RequestLogEntry& entry) {
  static const bool colour = StdoutWantsColour();
  log::WriteAll(STDOUT_FILENO, FormatRequestLogLine(entry, colour));
}

}  // namespace tellovarix::server
