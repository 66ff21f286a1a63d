// One request's state as handlers and middleware see it. The connection fills the
// request side, the handler chain fills the answer, and the connection writes it.
// Deliberately free of Boost/Beast types so that handler code compiles quickly.
#pragma once

#include <any>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tellovarix {
class IPNetworks;
}

namespace tellovarix::server {

class Context;
class StreamSource;
using Handler = std::function<void(Context&)>;
using HandlerChain = std::vector<Handler>;

struct Request {
  std::string_view method;     // "GET", "POST", ...
  std::string_view target;     // raw request target: path plus "?query"
  std::string path;            // percent-decoded path, what routes match
  std::string_view raw_path;   // path as sent, before decoding
  std::string_view raw_query;  // text after the first '?', without it
  std::vector<std::pair<std::string_view, std::string_view>> headers;  // in arrival order
  std::string_view body;
  std::string peer_address;  // the connection's remote IP, without port
  // Reverse proxies whose forwarding headers are believed; null believes none.
  const IPNetworks* trusted_proxies = nullptr;
};

// The client's address, for the request log and the audit trail alike: the peer's
// own address, unless the peer is a trusted proxy. Then the nearest address in
// X-Forwarded-For that is not itself a trusted proxy (or X-Real-IP when there is no
// usable X-Forwarded-For). A header holding anything but addresses is ignored.
std::string ClientAddress(const Request& request);

// A body read from an open file instead of memory, so a large download (an
// archive, an export written to a temporary file) costs a small buffer, not its
// size. Owns the descriptor and closes it.
class FileBody {
 public:
  FileBody(int fd, std::uint64_t size) : fd_(fd), size_(size) {}
  ~FileBody();
  FileBody(const FileBody&) = delete;
  FileBody& operator=(const FileBody&) = delete;
  int fd() const { return fd_; }
  std::uint64_t size() const { return size_; }

 private:
  int fd_;
  std::uint64_t size_;
};

struct Response {
  int status = 200;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  bool written = false;  // a handler wrote an answer (status or body)
  // Set for an answer whose body follows in pieces (server/stream.h); `body` is
  // then unused.
  std::shared_ptr<StreamSource> stream = nullptr;
  std::shared_ptr<const FileBody> file = nullptr;  // when set, sent instead of `body`
};

class Context {
 public:
  Context(Request& request, Response& response) : request_(request), response_(response) {}
  Context(const Context&) = delete;
  Context& operator=(const Context&) = delete;

  // ---- the request
  const Request& request() const { return request_; }
  std::string_view Method() const { return request_.method; }
  const std::string& Path() const { return request_.path; }
  std::string_view RawQuery() const { return request_.raw_query; }
  std::string_view Body() const { return request_.body; }
  // First value of a header, matched without regard to case; empty when absent.
  std::string_view Header(std::string_view name) const;
  bool HasHeader(std::string_view name) const;
  // ClientAddress of this request.
  std::string ClientIP() const;
  // A ":name" or "*name" segment of the matched route (percent-decoded); empty when absent.
  std::string_view Param(std::string_view name) const;
  // First value of a query parameter, percent-decoded; nullopt when absent.
  std::optional<std::string> Query(std::string_view key) const;

  // ---- the chain
  // Runs the handlers after the current one; returns when they are done.
  void Next();
  // Stops the chain: handlers after the current one do not run.
  void Abort() { index_ = kAborted; }
  bool IsAborted() const { return index_ >= kAborted; }

  // ---- the answer
  void SetStatus(int status) {
    response_.status = status;
    response_.written = true;
  }
  int StatusCode() const { return response_.status; }
  void SetHeader(std::string name, std::string value);
  // Answers with a body and content type (replacing any earlier body).
  void Data(int status, std::string_view content_type, std::string body);
  // Answers with a body that follows in pieces from `source` (server/stream.h).
  void Stream(int status, std::string_view content_type, std::shared_ptr<StreamSource> source);
  // Answers with the whole of an open regular file (sent from offset 0, however
  // the descriptor is positioned), taking ownership of `fd`: it is closed when the
  // answer is done, or at once when this fails (the file cannot be measured).
  bool File(int status, std::string_view content_type, int fd);
  // Answers with a JSON text already rendered by the json module.
  void JSON(int status, std::string json_text) {
    Data(status, "application/json; charset=utf-8", std::move(json_text));
  }
  void AbortWithStatus(int status) {
    SetStatus(status);
    Abort();
  }
  void AbortWithJSON(int status, std::string json_text) {
    JSON(status, std::move(json_text));
    Abort();
  }
  Response& response() { return response_; }

  // Errors a handler records; the request log prints them after its line.
  void AddError(std::string text) { errors_.push_back(std::move(text)); }
  const std::vector<std::string>& Errors() const { return errors_; }

  // Values middleware hands to later handlers (the token guard's claims).
  void Set(std::string key, std::any value);
  const std::any* Get(std::string_view key) const;

  // ---- used by the router
  void Bind(const HandlerChain* chain, std::vector<std::pair<std::string, std::string>> params) {
    chain_ = chain;
    params_ = std::move(params);
    index_ = -1;
  }
  // Replaces the rest of the chain from inside a handler: when the current handler
  // returns, `chain` runs from its start (the static file handler hands a missing
  // file to the fallback this way). The middleware around it still sees the answer.
  void Reroute(const HandlerChain* chain) {
    chain_ = chain;
    index_ = -1;
  }

 private:
  static constexpr std::ptrdiff_t kAborted = INT32_MAX;

  Request& request_;
  Response& response_;
  const HandlerChain* chain_ = nullptr;
  std::ptrdiff_t index_ = -1;
  std::vector<std::pair<std::string, std::string>> params_;
  std::vector<std::string> errors_;
  std::vector<std::pair<std::string, std::any>> values_;
};

}  // namespace tellovarix::server
