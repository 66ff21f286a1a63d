/*
 * Answers a request from an in-memory asset with one of the whole body, its gzip form, a 304, a
 * single byte range, or a 416. AnswerFile picks the content type and drops the Range header when
 * If-Range does not name the current tag. It then either hands a rangeless request to
 * AnswerRepresentation, which negotiates gzip through AcceptsGzip, or parses ranges with
 * ParseRange. Both paths set validators through AnswerNotModified before any body, so a matching
 * If-None-Match wins over a range.
 */
#include "server/file_answer.h"

#include <fmt/format.h>

#include <string>

#include "common/text.h"
#include "server/content_type.h"

namespace tellovarix::server {
namespace {

std::optional<std::uint64_t> ParseCount(std::string_view s) {
  // Digits only: no sign, spaces or empty text. Eighteen nines stay below 2^64, so the value
  // cannot wrap, and longer text is refused even when it is only leading zeros.
  if (s.empty() || s.size() > 18) return std::nullopt;  // 18 digits cannot overflow
  std::uint64_t v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + static_cast<std::uint64_t>(c - '0');
  }
  return v;
}

// A q-value of zero ("0", "0.", "0.000") refuses the coding; anything else admits it.
bool IsZeroQuality(std::string_view params) {
  while (!params.empty()) {
    std::size_t semi = params.find(';');
    std::string_view param = text::TrimSpace(params.substr(0, semi));
    params = semi == std::string_view::npos ? std::string_view() : params.substr(semi + 1);
    // Parameters other than q are skipped, and only the first q= decides.
    if (param.size() < 2 || !text::EqualFold(param.substr(0, 2), "q=")) continue;
    std::string_view q = text::TrimSpace(param.substr(2));
    // "1" admits at once, while "0.5" passes this test but the next line finds its '5' and admits
    // too.
    if (q.empty() || q.front() != '0') return false;
    return q.find_first_not_of("0.") == std::string_view::npos;
  }
  return false;
}

// The tag of a file's gzip form: another representation needs another tag.
std::string GzipTag(std::string_view etag) {
  // Takes out the closing quote and puts "-gz" inside it, so "\"abc\"" becomes "\"abc-gz\"". The
  // caller passes only a non-empty tag.
  std::string tag(etag.substr(0, etag.size() - 1));
  tag += "-gz\"";
  return tag;
}

// Sets the validator headers for the chosen form and answers 304 when the request's
// If-None-Match names it. True when the answer is complete.
bool AnswerNotModified(Context& ctx, const AssetEntry& file, std::string_view etag) {
  // Vary goes out whenever a gzip form exists, even on a 304, because the answer depends on
  // Accept-Encoding.
  if (!file.gzip.empty()) ctx.SetHeader("Vary", "Accept-Encoding");
  // Without a tag there is nothing to validate, so no ETag is sent and no 304 is possible.
  if (etag.empty()) return false;
  ctx.SetHeader("ETag", std::string(etag));
  if (!NoneMatchNames(ctx.Header("If-None-Match"), etag)) return false;
  ctx.SetStatus(304);
  return true;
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
  // Without a header the result is an empty list with no_overlap false, which stands for the whole
  // file.
  if (header.empty()) return ranges;
  constexpr std::string_view kPrefix = "bytes=";
  // The bytes unit is the only one understood; any other unit is malformed.
  if (header.substr(0, kPrefix.size()) != kPrefix) return std::nullopt;
  std::string_view rest = header.substr(kPrefix.size());
  bool skipped = false;
  while (true) {
    std::size_t comma = rest.find(',');
    std::string_view part = text::TrimSpace(rest.substr(0, comma));
    // Empty parts, as in "bytes=0-1,,5-", are passed over rather than refused.
    if (!part.empty()) {
      std::size_t dash = part.find('-');
      if (dash == std::string_view::npos) return std::nullopt;
      std::string_view first = text::TrimSpace(part.substr(0, dash));
      std::string_view last = text::TrimSpace(part.substr(dash + 1));
      if (first.empty()) {
        // "-N": the final N bytes.
        auto n = ParseCount(last);
        if (!n) return std::nullopt;
        // "-0", or any suffix of an empty body, selects no byte and is noted as skipped.
        if (*n == 0 || size == 0) {
          skipped = true;
        } else {
          // A suffix longer than the body is clamped: "-500" on 100 bytes gives start 0, length
          // 100.
          std::uint64_t len = *n > size ? size : *n;
          ranges.push_back({size - len, len});
        }
      } else {
        auto start = ParseCount(first);
        if (!start) return std::nullopt;
        // A start at or past the end selects nothing, which is recorded as skipped, not as
        // malformed.
        if (*start >= size) {
          skipped = true;
        } else if (last.empty()) {
          ranges.push_back({*start, size - *start});
        } else {
          auto end = ParseCount(last);
          if (!end || *start > *end) return std::nullopt;
          // An end past the body is clamped: "10-999" on 100 bytes gives start 10, length 90.
          if (*end >= size) *end = size - 1;
          ranges.push_back({*start, *end - *start + 1});
        }
      }
    }
    if (comma == std::string_view::npos) break;
    rest.remove_prefix(comma + 1);
  }
  // no_overlap is set only when every well-formed part missed; one hit among misses returns just
  // the hits.
  if (skipped && ranges.empty()) no_overlap = true;
  return ranges;
}

bool AcceptsGzip(std::string_view accept_encoding) {
  while (!accept_encoding.empty()) {
    std::size_t comma = accept_encoding.find(',');
    std::string_view item = accept_encoding.substr(0, comma);
    accept_encoding =
        comma == std::string_view::npos ? std::string_view() : accept_encoding.substr(comma + 1);
    std::size_t semi = item.find(';');
    std::string_view coding = text::TrimSpace(item.substr(0, semi));
    // The first item naming gzip, x-gzip or "*" decides, so "*;q=0, gzip" refuses gzip.
    if (text::EqualFold(coding, "gzip") || text::EqualFold(coding, "x-gzip") || coding == "*") {
      return semi == std::string_view::npos || !IsZeroQuality(item.substr(semi + 1));
    }
  }
  return false;
}

bool NoneMatchNames(std::string_view if_none_match, std::string_view etag) {
  // "*" matches any existing tag but never an empty one.
  if (text::TrimSpace(if_none_match) == "*") return !etag.empty();
  while (!if_none_match.empty()) {
    std::size_t comma = if_none_match.find(',');
    std::string_view tag = text::TrimSpace(if_none_match.substr(0, comma));
    if_none_match =
        comma == std::string_view::npos ? std::string_view() : if_none_match.substr(comma + 1);
    // The comparison is weak: with the W/ prefix removed, a weak tag matches the strong one.
    if (tag.substr(0, 2) == "W/") tag.remove_prefix(2);
    if (!tag.empty() && tag == etag) return true;
  }
  return false;
}

void AnswerRepresentation(Context& ctx, std::string_view content_type, const AssetEntry& file) {
  const bool gzip = !file.gzip.empty() && AcceptsGzip(ctx.Header("Accept-Encoding"));
  // The gzip form carries its own tag, so a cache never confuses it with the plain bytes.
  const std::string etag = gzip && !file.etag.empty() ? GzipTag(file.etag) : std::string(file.etag);
  if (AnswerNotModified(ctx, file, etag)) return;
  if (gzip) ctx.SetHeader("Content-Encoding", "gzip");
  ctx.Data(200, content_type, std::string(gzip ? file.gzip : file.data));
}

void AnswerFile(Context& ctx, std::string_view name, const AssetEntry& file) {
  const std::string_view data = file.data;
  std::string_view type = ContentTypeByExtension(name);
  if (type.empty()) type = DetectContentType(data);

  std::string_view range_header = ctx.Header("Range");
  // An If-Range that does not name the file as it is now asks for the whole file.
  if (ctx.HasHeader("If-Range") && (file.etag.empty() || ctx.Header("If-Range") != file.etag)) {
    range_header = {};
  }
  ctx.SetHeader("Accept-Ranges", "bytes");
  // Ranges count bytes of the file as stored, so they are never answered gzipped.
  if (range_header.empty()) return AnswerRepresentation(ctx, type, file);
  // A ranged request is validated against the plain tag, because the range slices the plain bytes.
  if (AnswerNotModified(ctx, file, file.etag)) return;

  const std::uint64_t size = data.size();
  bool no_overlap = false;
  auto ranges = ParseRange(range_header, size, no_overlap);
  if (!ranges) return AnswerRangeError(ctx, "invalid range");
  if (no_overlap) {
    ctx.SetHeader("Content-Range", fmt::format("bytes */{}", size));
    return AnswerRangeError(ctx, "invalid range: failed to overlap");
  }
  std::uint64_t total = 0;
  for (const ByteRange& r : *ranges) total += r.length;

  // One range is answered as asked. Several (rare, and mostly a way to make servers
  // do work) or ranges adding up to more than the file get the whole file.
  if (ranges->size() == 1 && total <= size) {
    const ByteRange& r = ranges->front();
    // "bytes=0-99" on 1000 bytes gives "bytes 0-99/1000" and a 100-byte body.
    ctx.SetHeader("Content-Range",
                  fmt::format("bytes {}-{}/{}", r.start, r.start + r.length - 1, size));
    ctx.Data(206, type, std::string(data.substr(r.start, r.length)));
    return;
  }
  // The Range header is then ignored: a plain 200 with no gzip, whose validators were already set
  // above.
  ctx.Data(200, type, std::string(data));
}

}  // namespace tellovarix::server
