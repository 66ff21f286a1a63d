// The router's global middleware: the request log on standard output and the fault
// recovery that turns an exception escaping a handler into a 500.
#pragma once

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

#include "server/context.h"

namespace tellovarix::server {

// One line per request on standard output, written whole with one write, after the
// rest of the chain ran. Colour codes only when standard output is a terminal whose
// TERM is not "dumb", decided once at the first call.
Handler RequestLogger();
// The same, writing to `fd`, with colours fixed by the caller.
Handler RequestLogger(int fd, bool colour);

// Catches any exception escaping the rest of the chain: reports it on standard error
// with a call trace and answers 500 with an empty body; the rest of the chain stops.
// A broken connection ("broken pipe", "connection reset by peer") is reported with
// the request head instead and not answered.
Handler Recovery();
// The same, reporting to `fd`.
Handler Recovery(int fd);

// The report for a peer that went away while its answer was written: the error, then
// the request head with the value of every credential-bearing header masked
// (CarriesCredentials). Written whole to `fd`.
void ReportBrokenConnection(std::string_view error_text, const Request& request, int fd = 2);

// Whether a header's value may open an account or a session (Authorization, Cookie,
// API keys, tokens and the like); such values are masked in fault reports.
bool CarriesCredentials(std::string_view header_name);

struct RequestLogEntry;
// Writes one request-log line where RequestLogger() writes, for answers given
// outside the router (refusals before routing, a full pool).
void WriteRequestLog(const RequestLogEntry& entry);

// ---- the pieces of the request log line, exposed for tests

struct RequestLogEntry {
  std::chrono::system_clock::time_point finished;
  int status = 0;
  std::chrono::nanoseconds latency{0};
  std::string_view client_ip;
  std::string_view method;
  std::string_view path;       // decoded path
  std::string_view raw_query;  // appended after '?' when not empty
  const std::vector<std::string>* errors = nullptr;
};

// "[HTTP] 2026/12/15 - 07:15:14 | 200 |     1.234ms |       127.0.0.1 | GET      \"/health\"\n"
// followed by "Error #01: text\n" per recorded error. A latency above one minute is
// cut to whole seconds.
std::string FormatRequestLogLine(const RequestLogEntry& entry, bool colour);

// A duration as people read it: "0s", "850ns", "1.5µs", "1.234ms", "2.003s", "1m5.5s",
// "1h2m3s" — the largest unit first, trailing fractional zeros dropped.
std::string FormatDuration(std::chrono::nanoseconds d);

// "2026/12/15 - 07:15:14" in local time, the request log's time form (also used by
// fault reports). Valid until the calling thread's next call.
std::string_view RequestLogTime(std::chrono::system_clock::time_point when);

}  // namespace tellovarix::server
