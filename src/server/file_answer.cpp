#include "server/file_answer.h"

#include <fmt/format.h>

#include <string>

#include "server/content_type.h"

namespace tellovarix::server {
namespace {

std::string_view Trim(std::string_view s) {
  while (!s.empty() &&
         (s.front() == ' ' || s.front() == '\t' || s.front() == '\r' || s.front() == '\n')) {
    s.remove_prefix(1);
  }
  while (!s.empty() &&
         (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n')) {
    s.remove_suffix(1);
  }
  return s;
}

std::optional<std::uint64_t> ParseCount(std::string_view s) {
  if (s.empty() || s.size() > 18) return std::nullopt;  // 18 digits cannot overflow
  std::uint64_t v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + static_cast<std::uint64_t>(c - '0');
  }
  return v;
}

void AnswerRangeError(Context& ctx, std::string_view message) {
  ctx.SetHeader("X-Content-Type-Options", "nosniff");
  ctx.Data(416, "text/plain; charset=utf-8", std::string(message) + "\n");
}

}  // namespace

std::optional<std::vector<ByteRange>> ParseRange(std::string_view header, std::uint64_t size,
                                                 bool& no_overlap) {
  no_overlap = false;
  std::vector<ByteRange> ranges;
  if (header.empty()) return ranges;
  constexpr std::string_view kPrefix = "bytes=";
  if (header.substr(0, kPrefix.size()) != kPrefix) return std::nullopt;
  std::string_view rest = header.substr(kPrefix.size());
  bool skipped = false;
  while (true) {
    std::size_t comma = rest.find(',');
    std::string_view spec = Trim(rest.substr(0, comma));
    if (!spec.empty()) {
      std::size_t dash = spec.find('-');
      if (dash == std::string_view::npos) return std::nullopt;
      std::string_view first = Trim(spec.substr(0, dash));
      std::string_view last = Trim(spec.substr(dash + 1));
      if (first.empty()) {
        // "-N": the final N bytes.
        auto n = ParseCount(last);
        if (!n) return std::nullopt;
        if (*n == 0 || size == 0) {
          skipped = true;
        } else {
          std::uint64_t len = *n > size ? size : *n;
          ranges.push_back({size - len, len});
        }
      } else {
        auto start = ParseCount(first);
        if (!start) return std::nullopt;
        if (*start >= size) {
          skipped = true;
        } else if (last.empty()) {
          ranges.push_back({*start, size - *start});
        } else {
          auto end = ParseCount(last);
          if (!end || *start > *end) return std::nullopt;
          if (*end >= size) *end = size - 1;
          ranges.push_back({*start, *end - *start + 1});
        }
      }
    }
    if (comma == std::string_view::npos) break;
    rest.remove_prefix(comma + 1);
  }
  if (skipped && ranges.empty()) no_overlap = true;
  return ranges;
}

void AnswerFile(Context& ctx, std::string_view name, std::string_view data) {
  std::string_view type = ContentTypeByExtension(name);
  if (type.empty()) type = DetectContentType(data);

  const std::uint64_t size = data.size();
  std::string_view range_header = ctx.Header("Range");
  // An If-Range names a validator; these files have none, so it never matches and
  // the whole file is the answer.
  if (ctx.HasHeader("If-Range")) range_header = {};
  bool no_overlap = false;
  auto ranges = ParseRange(range_header, size, no_overlap);
  if (!ranges) return AnswerRangeError(ctx, "invalid range");
  if (no_overlap) {
    ctx.SetHeader("Content-Range", fmt::format("bytes */{}", size));
    return AnswerRangeError(ctx, "invalid range: failed to overlap");
  }
  std::uint64_t total = 0;
  for (const ByteRange& r : *ranges) total += r.length;

  ctx.SetHeader("Accept-Ranges", "bytes");
  // One range is answered as asked. Several (rare, and mostly a way to make servers
  // do work) or ranges adding up to more than the file get the whole file.
  if (ranges->size() == 1 && total <= size) {
    const ByteRange& r = ranges->front();
    ctx.SetHeader("Content-Range",
                  fmt::format("bytes {}-{}/{}", r.start, r.start + r.length - 1, size));
    ctx.Data(206, type, std::string(data.substr(r.start, r.length)));
    return;
  }
  ctx.Data(200, type, std::string(data));
}

}  // namespace tellovarix::server
