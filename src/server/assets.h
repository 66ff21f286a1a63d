// The console's file tree, embedded in the program at build time, and the routes that
// serve it: GET/HEAD /assets/*filepath and the fallback for every unmatched request.
#pragma once

#include <optional>
#include <span>
#include <string_view>
#include <utility>

#include "server/context.h"

namespace tellovarix::server {

class Router;
class Context;

// One entry of an embedded tree. Names are slash-separated, relative to the tree's
// root ("index.html", "js/main.js", "images"); directories are entries of their own.
struct AssetEntry {
  constexpr AssetEntry(std::string_view name_, bool is_dir_, std::string_view data_,
                       std::string_view etag_ = {}, std::string_view gzip_ = {})
      : name(name_), is_dir(is_dir_), data(data_), etag(etag_), gzip(gzip_) {}

  std::string_view name;
  bool is_dir = false;
  std::string_view data;  // empty for directories
  std::string_view etag;  // quoted entity tag of `data`; empty when none was made
  std::string_view gzip;  // `data` gzipped, for large text files only; else empty
};

// A read-only tree over entries sorted by name in byte order. Only valid names
// answer: no empty, "." or ".." element and no leading or trailing slash; "." alone
// names the root. Anything else is not found, so no name reaches outside the tree.
class AssetTree {
 public:
  explicit AssetTree(std::span<const AssetEntry> entries) : entries_(entries) {}

  // The entry for a name; the root is a directory entry named ".". nullopt when the
  // name is absent or not valid.
  std::optional<AssetEntry> Open(std::string_view name) const;
  // A file's bytes; nullopt for directories, absent and invalid names.
  std::optional<std::string_view> Read(std::string_view name) const;
  std::span<const AssetEntry> Entries() const { return entries_; }

 private:
  std::span<const AssetEntry> entries_;
};

bool IsValidAssetName(std::string_view name);

// The tree generated from assets/ when the program was built.
const AssetTree& EmbeddedAssets();

// A file of the embedded tree, for handlers that serve parts of it themselves.
std::optional<std::string_view> ReadAsset(std::string_view name);

// GET /fap/:style/:icon: one icon of the tree's "fap/<style>/<icon>.svg" files with the
// "{{primary}}" and "{{secondary}}" placeholders replaced by the query's colours.
void ServeFapIcon(const AssetTree& tree, Context& ctx);

// Registers GET and HEAD /assets/*filepath and the fallback for every unmatched
// request (behind the router's global middleware): `fallback_first` runs first, and
// unless one of its handlers aborts the chain, the console page answers. This layer
// knows no product paths; the assembly uses `fallback_first` to keep its API's
// unknown paths away from the page. `tree` must outlive `router`.
void SetupStaticAssets(Router& router, const AssetTree& tree, HandlerChain fallback_first = {});
inline void SetupStaticAssets(Router& router, HandlerChain fallback_first = {}) {
  SetupStaticAssets(router, EmbeddedAssets(), std::move(fallback_first));
}

}  // namespace tellovarix::server
