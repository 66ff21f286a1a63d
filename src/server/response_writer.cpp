/*
 * Writes the status line and header block of an answer into a caller's buffer and tells the caller
 * whether a body must follow. AppendResponseHead takes the reason phrase from StatusText and, when
 * the handler set no Date, the per-thread cached HTTPDate. It drops unparsable header names and
 * the handler's Transfer-Encoding, and it sizes Content-Length from the real body. It also adds
 * the Connection header that the version and keep-alive flag call for.
 */
#include "server/response_writer.h"

#include <charconv>
#include <cstdio>
#include <ctime>

#include "common/text.h"

namespace tellovarix::server {
namespace {

// 1xx, 204 and 304 answers never carry a body or a length.
bool bodyAllowed(int status) { return !(status / 100 == 1 || status == 204 || status == 304); }

// A name a client can parse: a non-empty token without separators or controls.
bool validHeaderName(std::string_view name) {
  // Rejects the empty name and any byte that is a control, a space, DEL, non-ASCII or a colon.
  // Other punctuation passes.
  if (name.empty()) return false;
  for (unsigned char c : name) {
    if (c <= ' ' || c >= 0x7f || c == ':') return false;
  }
  return true;
}

void appendValue(std::string& out, std::string_view value) {
  // CR and LF become blanks, so a value can never end its header line and start a new one.
  std::size_t start = out.size();
  out += value;
  for (std::size_t i = start; i < out.size(); ++i) {
    if (out[i] == '\r' || out[i] == '\n') out[i] = ' ';
  }
}

void appendNumber(std::string& out, unsigned long long n) {
  // 24 bytes hold the 20 digits of the largest unsigned long long, so to_chars cannot run out of
  // room and its error is ignored.
  char buf[24];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, n);
  (void)ec;
  out.append(buf, end);
}

}  // namespace

// Known codes return a view of a string literal. Any other code, e.g. 599, is written into
// `scratch` as "status code 599", and that view lasts as long as `scratch` does.
std::string_view StatusText(int status, std::string& scratch) {
  switch (status) {
    case 100:
      return "Continue";
    case 101:
      return "Switching Protocols";
    case 102:
      return "Processing";
    case 103:
      return "Early Hints";
    case 200:
      return "OK";
    case 201:
      return "Created";
    case 202:
      return "Accepted";
    case 203:
      return "Non-Authoritative Information";
    case 204:
      return "No Content";
    case 205:
      return "Reset Content";
    case 206:
      return "Partial Content";
    case 207:
      return "Multi-Status";
    case 208:
      return "Already Reported";
    case 226:
      return "IM Used";
    case 300:
      return "Multiple Choices";
    case 301:
      return "Moved Permanently";
    case 302:
      return "Found";
    case 303:
      return "See Other";
    case 304:
      return "Not Modified";
    case 305:
      return "Use Proxy";
    case 307:
      return "Temporary Redirect";
    case 308:
      return "Permanent Redirect";
    case 400:
      return "Bad Request";
    case 401:
      return "Unauthorized";
    case 402:
      return "Payment Required";
    case 403:
      return "Forbidden";
    case 404:
      return "Not Found";
    case 405:
      return "Method Not Allowed";
    case 406:
      return "Not Acceptable";
    case 407:
      return "Proxy Authentication Required";
    case 408:
      return "Request Timeout";
    case 409:
      return "Conflict";
    case 410:
      return "Gone";
    case 411:
      return "Length Required";
    case 412:
      return "Precondition Failed";
    case 413:
      return "Request Entity Too Large";
    case 414:
      return "Request URI Too Long";
    case 415:
      return "Unsupported Media Type";
    case 416:
      return "Requested Range Not Satisfiable";
    case 417:
      return "Expectation Failed";
    case 418:
      return "I'm a teapot";
    case 421:
      return "Misdirected Request";
    case 422:
      return "Unprocessable Entity";
    case 423:
      return "Locked";
    case 424:
      return "Failed Dependency";
    case 425:
      return "Too Early";
    case 426:
      return "Upgrade Required";
    case 428:
      return "Precondition Required";
    case 429:
      return "Too Many Requests";
    case 431:
      return "Request Header Fields Too Large";
    case 451:
      return "Unavailable For Legal Reasons";
    case 500:
      return "Internal Server Error";
    case 501:
      return "Not Implemented";
    case 502:
      return "Bad Gateway";
    case 503:
      return "Service Unavailable";
    case 504:
      return "Gateway Timeout";
    case 505:
      return "HTTP Version Not Supported";
    case 506:
      return "Variant Also Negotiates";
    case 507:
      return "Insufficient Storage";
    case 508:
      return "Loop Detected";
    case 510:
      return "Not Extended";
    case 511:
      return "Network Authentication Required";
    default:
      scratch = "status code " + std::to_string(status);
      return scratch;
  }
}

std::string_view HTTPDate() {
  static constexpr const char* kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                            "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  // The cache is per thread and keyed by the whole second, so calls within one second reuse the
  // text without calling gmtime_r or snprintf again.
  thread_local std::time_t cached_second = -1;
  thread_local char text[32];
  thread_local std::size_t length = 0;
  std::time_t now = std::time(nullptr);
  if (now != cached_second) {
    std::tm tm{};
    gmtime_r(&now, &tm);
    // Built by hand: strftime's day and month names follow the locale.
    int n = std::snprintf(text, sizeof text, "%s, %02d %s %04d %02d:%02d:%02d GMT",
                          kDays[tm.tm_wday], tm.tm_mday, kMonths[tm.tm_mon], tm.tm_year + 1900,
                          tm.tm_hour, tm.tm_min, tm.tm_sec);
    length = n > 0 ? static_cast<std::size_t>(n) : 0;
    cached_second = now;
  }
  return {text, length};
}

bool AppendResponseHead(const Response& res, const WireOptions& options, std::string& out) {
  // Lives for the whole call, so a view StatusText returns into it is still valid when appended.
  std::string scratch;
  out += options.version == 10 ? "HTTP/1.0 " : "HTTP/1.1 ";
  // The number is clamped at 0 so appendNumber never gets a negative value. The reason phrase
  // still comes from the unclamped status.
  appendNumber(out, static_cast<unsigned long long>(res.status < 0 ? 0 : res.status));
  out += ' ';
  out += StatusText(res.status, scratch);
  out += "\r\n";

  // No length is sent on 1xx, 204 and 304 answers, nor on streamed ones, whose body follows in
  // pieces.
  const bool with_length = bodyAllowed(res.status) && !options.streaming;
  // A file, when set, is the body, so its size is used instead of res.body's.
  const std::uint64_t body_size = res.file ? res.file->size() : res.body.size();
  bool has_date = false;
  std::string_view handler_length;
  for (const auto& [name, value] : res.headers) {
    // Invalid names are dropped silently. If a handler sets Content-Length more than once, the
    // last value is the one kept for the HEAD case below.
    if (!validHeaderName(name)) continue;
    if (text::EqualFold(name, "Content-Length")) {
      handler_length = value;
      continue;
    }
    if (text::EqualFold(name, "Transfer-Encoding")) continue;
    if (text::EqualFold(name, "Date")) has_date = true;
    out += name;
    out += ": ";
    appendValue(out, value);
    out += "\r\n";
  }
  if (!has_date) {
    out += "Date: ";
    out += HTTPDate();
    out += "\r\n";
  }
  if (with_length) {
    out += "Content-Length: ";
    bool digits_only = !handler_length.empty() &&
                       handler_length.find_first_not_of("0123456789") == std::string_view::npos;
    // Example: a HEAD answer with an empty body and a handler Content-Length of "1024" keeps 1024.
    // A GET whose body is "hello" gets 5 whatever the handler wrote. A non-numeric value such as
    // "12a" is replaced by the real size.
    if (options.head_request && body_size == 0 && digits_only) {
      out += handler_length;
    } else {
      appendNumber(out, body_size);
    }
    out += "\r\n";
  }
  // HTTP/1.0 has no chunked coding, so a streamed 1.0 answer ends only when the connection closes.
  if (options.streaming && options.version >= 11) out += "Transfer-Encoding: chunked\r\n";
  if (!options.keep_alive || options.streaming) {
    out += "Connection: close\r\n";
  } else if (options.version == 10) {
    out += "Connection: keep-alive\r\n";
  }
  out += "\r\n";
  // HEAD answers, streamed answers, bodiless statuses and empty bodies all return false.
  return with_length && !options.head_request && body_size != 0;
}

}  // namespace tellovarix::server
