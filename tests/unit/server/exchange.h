// A hand-made request run through a router, as the connection would do it.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

#include "server/router.h"
#include "server/url_text.h"

namespace tellovarix::server::testing {

// Owns the text a Request points into.
struct Exchange {
  std::string method;
  std::string target;
  std::vector<std::pair<std::string, std::string>> header_text;
  Request request;
  Response response;

  Exchange(std::string m, std::string t,
           std::initializer_list<std::pair<std::string, std::string>> headers = {},
           std::string peer = "192.0.2.10")
      : method(std::move(m)), target(std::move(t)), header_text(headers) {
    request.method = method;
    request.target = target;
    std::string_view tv = target;
    std::size_t q = tv.find('?');
    request.raw_path = tv.substr(0, q);
    if (q != std::string_view::npos) request.raw_query = tv.substr(q + 1);
    request.path = PercentDecodePath(request.raw_path).value();
    for (const auto& [k, v] : header_text) request.headers.emplace_back(k, v);
    request.peer_address = std::move(peer);
  }

  Response& Serve(const Router& router) {
    Context ctx(request, response);
    router.Serve(ctx);
    return response;
  }

  // First response header of that name (exact case), or "<absent>".
  std::string Header(std::string_view name) const {
    for (const auto& [k, v] : response.headers) {
      if (k == name) return v;
    }
    return "<absent>";
  }
};

// Collects what a middleware writes to a file descriptor.
class Capture {
 public:
  Capture() {
    if (::pipe(fds_) != 0) fds_[0] = fds_[1] = -1;
    ::fcntl(fds_[0], F_SETFL, O_NONBLOCK);
  }
  ~Capture() {
    ::close(fds_[0]);
    ::close(fds_[1]);
  }
  int fd() const { return fds_[1]; }
  std::string Read() {
    std::string out;
    char buf[4096];
    ssize_t n;
    while ((n = ::read(fds_[0], buf, sizeof buf)) > 0) out.append(buf, static_cast<std::size_t>(n));
    return out;
  }

 private:
  int fds_[2];
};

}  // namespace tellovarix::server::testing
