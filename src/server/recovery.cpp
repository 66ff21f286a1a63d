// Fault recovery: the one exception boundary of a request.
#include <cxxabi.h>
#include <execinfo.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <exception>
#include <memory>

#include "common/log.h"
#include "server/middleware.h"

namespace tellovarix::server {
namespace {

constexpr std::string_view kRed = "\033[31m";
constexpr std::string_view kReset = "\033[0m";

// "\n\n" + red + "YYYY/MM/DD HH:MM:SS ": how every report opens, so it stands out
// among the process log lines on the same stream.
std::string ReportHead() {
  std::string out = "\n\n";
  out += kRed;
  out += log::Timestamp();
  out += ' ';
  return out;
}

// The calls that led here, one per line. Taken where the exception was caught (the
// stack has unwound by then), so it names the handler chain the fault came through.
// Symbol names need the executable linked with -rdynamic; without it a frame shows
// the binary and offset, which addr2line resolves.
std::string CallTrace() {
  void* frames[64];
  int n = ::backtrace(frames, 64);
  std::unique_ptr<char*, decltype(&std::free)> symbols(::backtrace_symbols(frames, n), &std::free);
  std::string out;
  for (int i = 1; i < n; ++i) {  // frame 0 is this function
    std::string_view line = symbols ? std::string_view(symbols.get()[i]) : std::string_view("?");
    // "binary(mangled+0x1f) [0xaddr]": show the function demangled when there is one.
    std::size_t open = line.find('('),
                plus = line.find('+', open == std::string_view::npos ? 0 : open);
    if (open != std::string_view::npos && plus != std::string_view::npos && plus > open + 1) {
      std::string mangled(line.substr(open + 1, plus - open - 1));
      int status = 0;
      std::unique_ptr<char, decltype(&std::free)> demangled(
          abi::__cxa_demangle(mangled.c_str(), nullptr, nullptr, &status), &std::free);
      if (status == 0 && demangled) {
        out += '\t';
        out += demangled.get();
        out += "\n\t\t";
        out += line;
        out += '\n';
        continue;
      }
    }
    out += '\t';
    out += line;
    out += '\n';
  }
  return out;
}

bool ContainsFold(std::string_view haystack, std::string_view needle) {
  if (needle.size() > haystack.size()) return false;
  for (std::size_t i = 0; i + needle.size() <= haystack.size(); ++i) {
    bool same = true;
    for (std::size_t k = 0; k < needle.size() && same; ++k) {
      char c = haystack[i + k];
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
      same = c == needle[k];
    }
    if (same) return true;
  }
  return false;
}

bool IsBrokenConnection(std::string_view what) {
  return ContainsFold(what, "broken pipe") || ContainsFold(what, "connection reset by peer");
}

void HandleFault(Context& ctx, int fd, std::string_view what) {
  if (IsBrokenConnection(what)) {
    ReportBrokenConnection(what, ctx.request(), fd);
    ctx.AddError(std::string(what));
    ctx.Abort();  // the peer is gone: nothing to answer
    return;
  }
  std::string report = ReportHead();
  report += "[Recovery] ";
  report += RequestLogTime(std::chrono::system_clock::now());
  report += " panic recovered:\n";
  report += what;
  report += '\n';
  report += CallTrace();
  report += kReset;
  report += '\n';
  log::WriteAll(fd, report);

  // Whatever the handler put together before failing is not the answer.
  Response& res = ctx.response();
  res.headers.clear();
  res.body.clear();
  res.file.reset();
  ctx.AbortWithStatus(500);
}

}  // namespace

// Headers whose values open an account or a session: a fault report that reaches
// a log file or a bug tracker must not carry them. Besides the standard ones, any
// header whose name speaks of a token, key, secret, password, session or cookie.
bool CarriesCredentials(std::string_view name) {
  for (std::string_view exact : {"authorization", "proxy-authorization", "cookie", "set-cookie"}) {
    if (name.size() == exact.size() && ContainsFold(name, exact)) return true;
  }
  for (std::string_view part : {"token", "key", "secret", "password", "passwd", "session", "cookie",
                                "auth", "credential", "signature"}) {
    if (ContainsFold(name, part)) return true;
  }
  return false;
}

void ReportBrokenConnection(std::string_view error_text, const Request& request, int fd) {
  std::string report = ReportHead();
  report += error_text;
  report += '\n';
  report += request.method;
  report += ' ';
  report += request.target;
  report += " HTTP/1.1\r\n";
  auto is = [](std::string_view a, std::string_view b) {
    return a.size() == b.size() && ContainsFold(a, b);
  };
  for (const auto& [name, value] : request.headers) {
    if (is(name, "host")) report.append(name).append(": ").append(value).append("\r\n");
  }
  for (const auto& [name, value] : request.headers) {
    if (is(name, "host")) continue;
    report.append(name).append(": ").append(CarriesCredentials(name) ? "*" : value).append("\r\n");
  }
  report += "\r\n";
  report += kReset;
  report += '\n';
  log::WriteAll(fd, report);
}

Handler Recovery(int fd) {
  return [fd](Context& ctx) {
    try {
      ctx.Next();
    } catch (const std::exception& e) {
      HandleFault(ctx, fd, e.what());
    } catch (...) {
      HandleFault(ctx, fd, "unknown exception");
    }
  };
}

Handler Recovery() { return Recovery(STDERR_FILENO); }

}  // namespace tellovarix::server
