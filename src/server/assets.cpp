#include "server/assets.h"

#include <algorithm>
#include <utility>

#include "server/file_answer.h"
#include "server/router.h"

namespace tellovarix::server {

// Defined in the source that embed_assets generates from assets/ at build time.
std::span<const AssetEntry> GeneratedAssetEntries();

namespace {

constexpr std::string_view kIndexPage = "index.html";

// A 301 to a location relative to the request path, query kept; no body.
void RedirectLocal(Context& ctx, std::string location) {
  if (!ctx.RawQuery().empty()) {
    location += '?';
    location += ctx.RawQuery();
  }
  ctx.SetHeader("Location", std::move(location));
  ctx.SetStatus(301);
}

// The last element of a slash path ("/images" -> "images").
std::string_view BaseName(std::string_view path) {
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  std::size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

void AnswerConsolePage(const AssetTree& tree, Context& ctx) {
  std::optional<AssetEntry> page = tree.Open(kIndexPage);
  if (page && !page->is_dir) {
    AnswerRepresentation(ctx, "text/html; charset=utf-8", *page);
  } else {
    ctx.Data(500, "text/plain; charset=utf-8", "Failed to load application");
  }
}

// GET/HEAD /assets/*filepath. `filepath` keeps its leading slash; a lone slash is the
// tree's root.
void AnswerStatic(const Router& router, const AssetTree& tree, Context& ctx) {
  const std::string_view file_path = ctx.Param("filepath");
  const std::string_view name = file_path == "/" ? std::string_view(".") : file_path.substr(1);
  std::optional<AssetEntry> entry = tree.Open(name);
  if (!entry) {
    // A missing asset is not an error the browser sees: the console page answers, so
    // a stale reference degrades to the page rather than a broken view.
    ctx.SetStatus(404);
    ctx.Reroute(&router.FallbackHandlers());
    return;
  }
  if (file_path.ends_with("/index.html")) return RedirectLocal(ctx, "./");
  if (entry->is_dir) {
    // Directories are only ever opened without their final slash (or as the root);
    // the redirect adds it, and the slashed path then gets the console page.
    if (file_path.back() != '/') return RedirectLocal(ctx, std::string(BaseName(file_path)) + "/");
    std::string index =
        entry->name == "." ? std::string(kIndexPage) : std::string(entry->name) + "/index.html";
    entry = tree.Open(index);
    if (!entry || entry->is_dir) {
      // Never list a directory's entries.
      ctx.SetStatus(404);
      ctx.Reroute(&router.FallbackHandlers());
      return;
    }
  }
  AnswerFile(ctx, BaseName(entry->name), *entry);
}

}  // namespace

bool IsValidAssetName(std::string_view name) {
  if (name == ".") return true;
  if (name.empty()) return false;
  while (true) {
    std::size_t slash = name.find('/');
    std::string_view element = name.substr(0, slash);
    if (element.empty() || element == "." || element == "..") return false;
    if (slash == std::string_view::npos) return true;
    name.remove_prefix(slash + 1);
  }
}

std::optional<AssetEntry> AssetTree::Open(std::string_view name) const {
  if (!IsValidAssetName(name)) return std::nullopt;
  if (name == ".") return AssetEntry{".", true, {}, {}, {}};
  auto it = std::lower_bound(entries_.begin(), entries_.end(), name,
                             [](const AssetEntry& e, std::string_view n) { return e.name < n; });
  if (it == entries_.end() || it->name != name) return std::nullopt;
  return *it;
}

std::optional<std::string_view> AssetTree::Read(std::string_view name) const {
  std::optional<AssetEntry> entry = Open(name);
  if (!entry || entry->is_dir) return std::nullopt;
  return entry->data;
}

const AssetTree& EmbeddedAssets() {
  static const AssetTree tree(GeneratedAssetEntries());
  return tree;
}

std::optional<std::string_view> ReadAsset(std::string_view name) {
  return EmbeddedAssets().Read(name);
}

void SetupStaticAssets(Router& router, const AssetTree& tree, HandlerChain fallback_first) {
  Handler serve_static = [&router, &tree](Context& ctx) { AnswerStatic(router, tree, ctx); };
  router.GET("/assets/*filepath", {serve_static});
  router.HEAD("/assets/*filepath", {serve_static});

  router.GET("/fap/:style/:icon", {[&tree](Context& ctx) { ServeFapIcon(tree, ctx); }});

  HandlerChain fallback = std::move(fallback_first);
  fallback.push_back([&tree](Context& ctx) { AnswerConsolePage(tree, ctx); });
  router.NoRoute(std::move(fallback));
}

}  // namespace tellovarix::server
