// The HTTP router: method + percent-decoded path → handler chain, with route groups,
// ":param" and "*catchall" segments, global and group middleware, trailing-slash
// redirects and a fallback for everything unmatched. Built once before the listener
// starts and read-only afterwards, so lookups take no lock.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "server/context.h"

namespace tellovarix::server {

// Where a route's chain runs. Handlers that may block run on a bounded pool of the
// dependency they wait for, never on an I/O thread, so that one slow dependency (a
// frozen Asterisk, a login flood) cannot take the threads the others need:
// kWorker (= kStore) for the data store, kAsterisk for anything that talks to the
// AMI link, kBcrypt for password checks.
enum class Offload { kInline, kStore, kAsterisk, kBcrypt, kWorker = kStore };

class Router;

class RouterGroup {
 public:
  // Middleware for every route registered on this group (and its subgroups) afterwards.
  // On the router itself it is global: it joins every chain, routes registered
  // earlier, the redirects and the fallback included.
  void Use(Handler middleware);
  // A subgroup below this one; `prefix` is joined to this group's path.
  RouterGroup& Group(std::string_view prefix, HandlerChain middleware = {});

  void Handle(std::string_view method, std::string_view path, HandlerChain handlers,
              Offload offload = Offload::kInline);
  void GET(std::string_view path, HandlerChain h, Offload o = Offload::kInline) {
    Handle("GET", path, std::move(h), o);
  }
  void POST(std::string_view path, HandlerChain h, Offload o = Offload::kInline) {
    Handle("POST", path, std::move(h), o);
  }
  void PUT(std::string_view path, HandlerChain h, Offload o = Offload::kInline) {
    Handle("PUT", path, std::move(h), o);
  }
  void DELETE(std::string_view path, HandlerChain h, Offload o = Offload::kInline) {
    Handle("DELETE", path, std::move(h), o);
  }
  void HEAD(std::string_view path, HandlerChain h, Offload o = Offload::kInline) {
    Handle("HEAD", path, std::move(h), o);
  }

  const std::string& BasePath() const { return base_path_; }

 protected:
  RouterGroup(Router* router, std::string base_path, HandlerChain middleware)
      : router_(router), base_path_(std::move(base_path)), middleware_(std::move(middleware)) {}
  friend class Router;

  Router* router_;
  std::string base_path_;
  HandlerChain middleware_;
  std::vector<std::unique_ptr<RouterGroup>> children_;
};

// One registered route, as written at registration ("/api/extensions/:id").
struct RouteInfo {
  std::string method;
  std::string path;
};

// What the router decided for one request, before anything runs.
struct Dispatch {
  const HandlerChain* chain = nullptr;  // global middleware + route or redirect or fallback
  std::vector<std::pair<std::string, std::string>> params;
  Offload offload = Offload::kInline;
  bool unmatched = false;  // the fallback chain: the answer defaults to 404
};

class Router : public RouterGroup {
 public:
  Router();
  ~Router();
  Router(const Router&) = delete;
  Router& operator=(const Router&) = delete;

  // Handlers for every unmatched request (after the global middleware).
  void NoRoute(HandlerChain handlers);
  // The NoRoute handlers alone, for a handler that hands its request over to them
  // with Context::Reroute.
  const HandlerChain& FallbackHandlers() const;

  // Every registered route in registration order (the redirects and the fallback are
  // not routes). For checks of the table, such as its published description.
  std::vector<RouteInfo> Routes() const;

  // Looks the request up: a route, a trailing-slash redirect, or the fallback.
  Dispatch Resolve(const Request& request) const;
  // Runs a resolved chain on the context (on whatever thread the caller is).
  static void Run(Context& ctx, Dispatch& dispatch);
  // Resolve + Run, for callers that do not offload (tests).
  void Serve(Context& ctx) const;

 private:
  friend class RouterGroup;
  void addRoute(std::string_view method, std::string path, HandlerChain chain, Offload offload);
  void addGlobal(Handler middleware);
  void rebuildSpecialChains();

  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace tellovarix::server
