// Runs one request through a router in-process and returns what was answered.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "server/context.h"
#include "server/router.h"

namespace tellovarix::api::testing {

struct Answer {
  int status = 0;
  std::string body;
  std::string content_type;
};

// Puts the same text into target, path and raw_path without splitting off a query string, and adds
// headers in the given order.
inline Answer Serve(const server::Router& router, std::string method, std::string path,
                    std::vector<std::pair<std::string, std::string>> headers = {},
                    std::string body = {}) {
  server::Request req;
  req.method = method;
  req.target = path;
  req.path = path;
  req.raw_path = path;
  for (const auto& [name, value] : headers) req.headers.emplace_back(name, value);
  req.body = body;
  server::Response resp;
  server::Context ctx(req, resp);
  router.Serve(ctx);
  // Only Content-Type is kept from the response headers; if it appears more than once, the last
  // one wins.
  Answer out{resp.status, resp.body, {}};
  for (const auto& [name, value] : resp.headers) {
    if (name == "Content-Type") out.content_type = value;
  }
  return out;
}

}  // namespace tellovarix::api::testing
