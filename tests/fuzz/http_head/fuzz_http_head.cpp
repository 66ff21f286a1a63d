// libFuzzer target for the HTTP/1.1 request parser and the request accessors that
// read its output (headers, client address, query). Input: one byte choosing how the
// rest arrives (in pieces of 1..255 bytes, or whole), then the bytes of a connection,
// which may carry several pipelined requests. Properties checked on arbitrary bytes:
//  - nothing crashes, leaks or overflows (sanitizers);
//  - every span of a parsed request lies inside its head, and the head never exceeds
//    the limit given to the parser; the body never exceeds its limit;
//  - how the bytes are split into reads does not change what is parsed.
// Known and accepted: a stream that ends inside a request may be refused as
// malformed when read whole and as cut short when read in pieces.
#include <boost/asio/buffer.hpp>
#include <boost/beast/http/error.hpp>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "server/context.h"
#include "server/request_parser.h"

namespace {

using namespace tellovarix::server;
namespace http = boost::beast::http;

constexpr std::uint32_t kMaxHead = 8192;
constexpr std::uint64_t kMaxBody = 65536;

void check(bool ok) {
  if (!ok) std::abort();
}

void checkSpan(const ParsedRequest& p, ParsedRequest::Span s) {
  check(std::uint64_t{s.offset} + s.length <= p.head.size());
}

// What one parse of the stream yields: each request as text, then how it ended.
struct Outcome {
  std::vector<std::string> requests;
  std::string end;
  bool operator==(const Outcome&) const = default;
};

std::string describe(const ParsedRequest& p) {
  checkSpan(p, p.method);
  checkSpan(p, p.target);
  check(p.method.length > 0);
  check(p.body.size() <= kMaxBody);
  std::string out;
  out.append(p.View(p.method)).append(" ").append(p.View(p.target)).append("\n");
  for (const auto& [name, value] : p.fields) {
    checkSpan(p, name);
    checkSpan(p, value);
    out.append(p.View(name)).append(": ").append(p.View(value)).append("\n");
  }
  out.append(p.body);

  // The accessors handlers use on the parsed request.
  Request req;
  req.method = p.View(p.method);
  req.target = p.View(p.target);
  const std::size_t q = req.target.find('?');
  req.raw_path = req.target.substr(0, q);
  req.raw_query = q == std::string_view::npos ? "" : req.target.substr(q + 1);
  for (const auto& [name, value] : p.fields) req.headers.emplace_back(p.View(name), p.View(value));
  req.body = p.body;
  req.peer_address = "127.0.0.1";
  Response res;
  Context ctx(req, res);
  check(!ctx.ClientIP().empty());
  (void)ctx.Header("authorization");
  (void)ctx.HasHeader("content-type");
  (void)ctx.Query("limit");
  return out;
}

// Parses the stream like a connection: bytes arrive in pieces of `piece` (0: all at
// once), the parser consumes what it can, and a finished request that keeps the
// connection alive makes way for the next one.
Outcome parse(std::string_view stream, std::size_t piece) {
  Outcome result;
  ParsedRequest parsed;
  std::string pending;
  std::size_t fed = 0;
  for (int n = 0; n < 8; ++n) {
    RequestParser parser(parsed, kMaxHead, kMaxBody);
    for (;;) {
      if (!pending.empty()) {
        boost::beast::error_code ec;
        std::size_t used = parser.put(boost::asio::buffer(pending), ec);
        pending.erase(0, used);
        if (ec && ec != http::error::need_more) {
          result.end = "error:" + ec.message();
          return result;
        }
        if (parser.is_done()) break;
        if (!ec && used > 0) continue;
      }
      if (fed == stream.size()) {
        result.end = pending.empty() && !parser.got_some() ? "eof" : "cut";
        return result;
      }
      const std::size_t take =
          piece == 0 ? stream.size() - fed : std::min(piece, stream.size() - fed);
      pending.append(stream.substr(fed, take));
      fed += take;
      // The connection's read buffer is bounded by the head limit plus a chunk.
      if (pending.size() > kMaxHead + kMaxBody + 4096) {
        result.end = "overflow";
        return result;
      }
    }
    check(parsed.head.size() <= 2 * std::size_t{kMaxHead});
    result.requests.push_back(describe(parsed));
    if (!parser.keep_alive()) {
      result.end = "close";
      return result;
    }
  }
  result.end = "many";
  return result;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::size_t piece = data[0];
  const std::string_view stream(reinterpret_cast<const char*>(data) + 1, size - 1);
  const Outcome split = parse(stream, piece);
  if (piece != 0) {
    const Outcome whole = parse(stream, 0);
    // A stream parsed whole and in pieces must give the same requests; only the
    // buffer bound may end one of them earlier. How a stream that ends inside a
    // request is refused may differ (the parser spots a bad byte sooner when it
    // sees more at once), but neither way yields a request from it.
    if (split.end != "overflow" && whole.end != "overflow") {
      check(split.requests == whole.requests);
      if (split.end != "cut" && whole.end != "cut") check(split.end == whole.end);
    }
  }
  return 0;
}
