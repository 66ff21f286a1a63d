/*
 * Registers routes through groups into one trie per HTTP method, and turns each request into a
 * Dispatch: the chain to run, the captured parameters, the offload choice and whether nothing
 * matched. A route's chain is built at registration from global middleware, its groups' middleware
 * and its own handlers. Global middleware added later is spliced into every existing chain; group
 * middleware reaches only what is created after it. A miss tries the path with its final slash
 * toggled, which leads to the redirect chain, and otherwise goes to the no-route chain that Run
 * completes with a default 404.
 */
#include "server/router.h"

#include <array>
#include <stdexcept>

#include "common/text.h"
#include "server/url_text.h"

namespace tellovarix::server {
namespace {

// Routes are matched segment by segment on a trie per method. Static segments win
// over ":param", which wins over "*catchall"; a failed branch backs off to the next
// kind, so "/users/me" and "/users/:id" live side by side.
struct Node {
  // Searched linearly in insertion order. The root path "/" is stored as a static child with the
  // empty name, and "/users/" differs from "/users" by one more empty segment.
  std::vector<std::pair<std::string, std::unique_ptr<Node>>> statics;
  // One parameter child per node, shared by every route that has a parameter at this position; the
  // names live in each Route's param_names.
  std::unique_ptr<Node> param;
  int catchall = -1;  // route index of a "*name" segment ending here
  int route = -1;     // route index of a route ending exactly here
};

struct Route {
  HandlerChain chain;
  Offload offload;
  std::vector<std::string> param_names;  // in path order, the catch-all last
  RouteInfo info;
};

struct MethodTree {
  std::string method;
  Node root;
};

// addRoute refuses routes with more parameters than this, so a match never runs out of slots.
constexpr std::size_t kMaxParams = 16;

struct Captures {
  std::array<std::string_view, kMaxParams> values;
  std::size_t count = 0;
};

// REQUIRES: pos == path.size() or path[pos] == '/'.
int match(const Node& node, std::string_view path, std::size_t pos, Captures& caps) {
  // The end of the path counts only when a route ends at this node; a catch-all here is not used
  // for an empty rest.
  if (pos == path.size()) return node.route;
  std::size_t start = pos + 1;
  std::size_t end = path.find('/', start);
  if (end == std::string_view::npos) end = path.size();
  std::string_view segment = path.substr(start, end - start);
  for (const auto& [name, child] : node.statics) {
    if (name == segment) {
      int r = match(*child, path, end, caps);
      if (r >= 0) return r;
      // Names are unique among siblings, so once the one equal name fails there is nothing more to
      // try among the statics.
      break;
    }
  }
  // A parameter never matches an empty segment, so "/users//x" cannot bind an empty :id.
  if (node.param && !segment.empty() && caps.count < kMaxParams) {
    caps.values[caps.count++] = segment;
    int r = match(*node.param, path, end, caps);
    if (r >= 0) return r;
    --caps.count;
  }
  if (node.catchall >= 0 && caps.count < kMaxParams) {
    caps.values[caps.count++] = path.substr(pos);
    return node.catchall;
  }
  return -1;
}

// Answers a request that misses a route only by its final slash. The location is
// rebuilt from the decoded path, so it is escaped again and cleaned like any path.
void redirectTrailingSlash(Context& ctx) {
  const Request& req = ctx.request();
  std::string p = req.path;
  std::string_view forwarded = ctx.Header("X-Forwarded-Prefix");
  // The prefix is cleaned, then reduced to letters, digits, '/' and '-' with repeated slashes
  // collapsed, so only those characters reach Location. A prefix that cleans to "." is ignored.
  if (!forwarded.empty()) {
    std::string prefix = text::CleanPath(forwarded);
    if (prefix != ".") {
      std::string safe;
      for (char c : prefix) {
        bool keep = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                    c == '/' || c == '-';
        if (!keep) continue;
        if (c == '/' && !safe.empty() && safe.back() == '/') continue;
        safe += c;
      }
      p = safe + "/" + p;
    }
  }
  // Toggles the final slash: "/users/" becomes "/users" and "/users" becomes "/users/". With
  // prefix "api", the path "/users/" gives "api//users" before cleaning.
  std::string target = (p.size() > 1 && p.back() == '/') ? p.substr(0, p.size() - 1) : p + "/";
  // Cleaning also makes the location absolute when the prefix had no leading slash.
  bool trailing = target.back() == '/';
  std::string cleaned = text::CleanPath("/" + target);
  if (trailing && cleaned.back() != '/') cleaned += '/';
  std::string location = EscapePath(cleaned);
  if (!req.raw_query.empty()) {
    location += '?';
    location += req.raw_query;
  }

  bool get = req.method == "GET";
  Response& res = ctx.response();
  ctx.SetHeader("Location", location);
  if (get || req.method == "HEAD") ctx.SetHeader("Content-Type", "text/html; charset=utf-8");
  // GET gets 301; every other method gets 307, which asks the client to repeat the same method and
  // body. Only GET gets the small HTML link as a body.
  ctx.SetStatus(get ? 301 : 307);
  res.body.clear();
  res.file.reset();
  if (get) res.body = "<a href=\"" + HTMLEscape(location) + "\">Moved Permanently</a>.\n\n";
}

}  // namespace

struct Router::Impl {
  // Each route is held by unique_ptr, so the &route.chain handed out in a Dispatch stays valid as
  // more routes are added. Trie nodes refer to routes by their index here.
  std::vector<MethodTree> trees;
  std::vector<std::unique_ptr<Route>> routes;
  HandlerChain no_route;
  HandlerChain redirect_chain;  // global middleware + redirectTrailingSlash
  HandlerChain fallback_chain;  // global middleware + no_route

  const MethodTree* tree(std::string_view method) const {
    for (const MethodTree& t : trees) {
      if (t.method == method) return &t;
    }
    return nullptr;
  }
};

// ---- RouterGroup

void RouterGroup::Use(Handler middleware) {
  // On the router itself, middleware is global and reaches existing routes. On a group it is only
  // appended, so it applies to routes and subgroups created after this call.
  if (this == router_) {
    router_->addGlobal(std::move(middleware));
  } else {
    middleware_.push_back(std::move(middleware));
  }
}

RouterGroup& RouterGroup::Group(std::string_view prefix, HandlerChain middleware) {
  HandlerChain combined = middleware_;
  for (Handler& h : middleware) combined.push_back(std::move(h));
  // Children are owned through unique_ptr, so the returned reference survives later Group calls
  // growing children_.
  children_.push_back(std::unique_ptr<RouterGroup>(
      new RouterGroup(router_, JoinPaths(base_path_, prefix), std::move(combined))));
  return *children_.back();
}

void RouterGroup::Handle(std::string_view method, std::string_view path, HandlerChain handlers,
                         Offload offload) {
  if (handlers.empty()) throw std::logic_error("route without handlers: " + std::string(path));
  // Copies this group's middleware as it is now, so later Use calls on the group do not reach this
  // route.
  HandlerChain chain = middleware_;
  for (Handler& h : handlers) chain.push_back(std::move(h));
  router_->addRoute(method, JoinPaths(base_path_, path), std::move(chain), offload);
}

// ---- Router

Router::Router() : RouterGroup(this, "/", {}), impl_(std::make_unique<Impl>()) {
  rebuildSpecialChains();
}

Router::~Router() = default;

void Router::NoRoute(HandlerChain handlers) {
  impl_->no_route = std::move(handlers);
  rebuildSpecialChains();
}

const HandlerChain& Router::FallbackHandlers() const { return impl_->no_route; }

void Router::rebuildSpecialChains() {
  impl_->redirect_chain = middleware_;
  impl_->redirect_chain.push_back(redirectTrailingSlash);
  impl_->fallback_chain = middleware_;
  for (const Handler& h : impl_->no_route) impl_->fallback_chain.push_back(h);
}

// Global middleware runs first in every chain, so it goes in right after the global
// middleware already there: in routes, in subgroups' inherited middleware, and in the
// redirect and fallback chains.
void Router::addGlobal(Handler middleware) {
  // Every route chain and group list starts with the global list, so inserting at its old length
  // puts the new middleware after the older globals and before any group middleware. Example:
  // globals [L] and a route [L, A, h]; adding R gives [L, R, A, h].
  const auto at = static_cast<std::ptrdiff_t>(middleware_.size());
  middleware_.push_back(middleware);
  for (auto& route : impl_->routes) route->chain.insert(route->chain.begin() + at, middleware);
  std::vector<RouterGroup*> pending;
  for (auto& child : children_) pending.push_back(child.get());
  while (!pending.empty()) {
    RouterGroup* g = pending.back();
    pending.pop_back();
    g->middleware_.insert(g->middleware_.begin() + at, middleware);
    for (auto& child : g->children_) pending.push_back(child.get());
  }
  rebuildSpecialChains();
}

void Router::addRoute(std::string_view method, std::string path, HandlerChain chain,
                      Offload offload) {
  if (path.empty() || path[0] != '/')
    throw std::logic_error("route path must begin with '/': " + path);
  MethodTree* tree = nullptr;
  for (MethodTree& t : impl_->trees) {
    if (t.method == method) tree = &t;
  }
  if (!tree) {
    impl_->trees.push_back(MethodTree{std::string(method), {}});
    tree = &impl_->trees.back();
  }

  auto route =
      std::make_unique<Route>(Route{std::move(chain), offload, {}, {std::string(method), path}});
  const int index = static_cast<int>(impl_->routes.size());
  Node* node = &tree->root;
  std::string_view rest = std::string_view(path).substr(1);
  while (true) {
    std::size_t slash = rest.find('/');
    std::string_view segment = rest.substr(0, slash);
    const bool last = slash == std::string_view::npos;
    // A catch-all ends registration at the current node without creating a child, and it needs a
    // name after the '*'.
    if (!segment.empty() && segment[0] == '*') {
      if (!last || segment.size() == 1)
        throw std::logic_error("catch-all must end the path: " + path);
      if (node->catchall >= 0) throw std::logic_error("duplicate route: " + path);
      route->param_names.emplace_back(segment.substr(1));
      node->catchall = index;
      break;
    }
    if (!segment.empty() && segment[0] == ':') {
      if (segment.size() == 1) throw std::logic_error("unnamed parameter: " + path);
      route->param_names.emplace_back(segment.substr(1));
      if (!node->param) node->param = std::make_unique<Node>();
      node = node->param.get();
    } else {
      Node* next = nullptr;
      for (auto& [name, child] : node->statics) {
        if (name == segment) next = child.get();
      }
      if (!next) {
        node->statics.emplace_back(std::string(segment), std::make_unique<Node>());
        next = node->statics.back().second.get();
      }
      node = next;
    }
    if (last) {
      // Two routes with the same method and path, or with paths that differ only in parameter
      // names, reach the same node and are refused.
      if (node->route >= 0) throw std::logic_error("duplicate route: " + path);
      node->route = index;
      break;
    }
    rest.remove_prefix(slash + 1);
  }
  if (route->param_names.size() > kMaxParams)
    throw std::logic_error("too many parameters: " + path);
  impl_->routes.push_back(std::move(route));
}

std::vector<RouteInfo> Router::Routes() const {
  std::vector<RouteInfo> out;
  out.reserve(impl_->routes.size());
  for (const auto& route : impl_->routes) out.push_back(route->info);
  return out;
}

Dispatch Router::Resolve(const Request& request) const {
  const std::string& path = request.path;
  const MethodTree* tree = impl_->tree(request.method);
  // An unknown method, or a path that does not start with '/', goes straight to the fallback chain
  // with 404, not 405.
  if (tree && !path.empty() && path[0] == '/') {
    Captures caps;
    int r = match(tree->root, path, 0, caps);
    if (r >= 0) {
      const Route& route = *impl_->routes[static_cast<std::size_t>(r)];
      Dispatch d{&route.chain, {}, route.offload, false};
      if (caps.count > 0) {
        d.params.reserve(caps.count);
        for (std::size_t i = 0; i < caps.count; ++i) {
          // Captures were taken in path order, the same order as param_names, so index i pairs
          // with name i.
          d.params.emplace_back(route.param_names[i], std::string(caps.values[i]));
        }
      }
      return d;
    }
    // Example: GET "/users/" with only "/users" registered tries "/users", matches, and gets the
    // redirect chain. The parameters from that probe are discarded.
    if (request.method != "CONNECT" && path != "/") {
      std::string other = path.back() == '/' ? path.substr(0, path.size() - 1) : path + "/";
      Captures unused;
      if (match(tree->root, other, 0, unused) >= 0) {
        return Dispatch{&impl_->redirect_chain, {}, Offload::kInline, false};
      }
    }
  }
  return Dispatch{&impl_->fallback_chain, {}, Offload::kInline, true};
}

void Router::Run(Context& ctx, Dispatch& dispatch) {
  ctx.Bind(dispatch.chain, std::move(dispatch.params));
  Response& res = ctx.response();
  // Set before the chain runs, so middleware such as the request log sees 404 even if no handler
  // writes.
  if (dispatch.unmatched) res.status = 404;
  ctx.Next();
  // The default text is written only if no handler wrote anything and none changed the status.
  if (dispatch.unmatched && !res.written && res.status == 404) {
    ctx.Data(404, "text/plain", "404 page not found");
  }
}

void Router::Serve(Context& ctx) const {
  Dispatch d = Resolve(ctx.request());
  Run(ctx, d);
}

}  // namespace tellovarix::server
