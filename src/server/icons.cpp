// The icon endpoint: the console's image icons, coloured per request.
#include <string>

#include "server/assets.h"
#include "server/context.h"
#include "server/url_text.h"

namespace tellovarix::server {
namespace {

constexpr std::string_view kDefaultPrimary = "#2563eb";
constexpr std::string_view kDefaultSecondary = "#93c5fd";

// Every occurrence of `placeholder`, scanning left to right without overlaps.
std::string ReplaceAll(std::string_view text, std::string_view placeholder,
                       std::string_view value) {
  std::string out;
  out.reserve(text.size() + value.size() * 2);
  while (true) {
    std::size_t at = text.find(placeholder);
    if (at == std::string_view::npos) break;
    out += text.substr(0, at);
    // A colour goes into an attribute value of the SVG text; escaped, it can never
    // close the attribute or open markup.
    out += HTMLEscape(value);
    text.remove_prefix(at + placeholder.size());
  }
  out += text;
  return out;
}

}  // namespace

void ServeFapIcon(const AssetTree& tree, Context& ctx) {
  const std::string name =
      "fap/" + std::string(ctx.Param("style")) + "/" + std::string(ctx.Param("icon")) + ".svg";
  // The tree answers only valid names inside it: "..", empty elements, a doubled
  // ".svg" or the wrong case all end here.
  std::optional<std::string_view> file = tree.Read(name);
  if (!file) {
    ctx.SetStatus(404);
    return;
  }
  const std::string primary = ctx.Query("primary").value_or(std::string(kDefaultPrimary));
  const std::string secondary = ctx.Query("secondary").value_or(std::string(kDefaultSecondary));
  std::string body = ReplaceAll(*file, "{{primary}}", primary);
  body = ReplaceAll(body, "{{secondary}}", secondary);
  ctx.SetHeader("Cache-Control", "public, max-age=3600");
  ctx.Data(200, "image/svg+xml", std::move(body));
}

}  // namespace tellovarix::server
