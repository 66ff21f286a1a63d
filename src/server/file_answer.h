// Answers a request with an in-memory file: content type, byte ranges, the file's
// entity tag with 304 for a matching If-None-Match, and its gzip form for a browser
// that accepts it. No time or caching headers (the embedded files carry no time).
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "server/assets.h"
#include "server/context.h"

namespace tellovarix::server {

struct ByteRange {
  std::uint64_t start = 0;
  std::uint64_t length = 0;
};

// Parses a Range header against a body of `size` bytes. Empty result for an empty
// header; nullopt for a malformed header; `no_overlap` set when it is well formed
// but no range starts inside the body.
std::optional<std::vector<ByteRange>> ParseRange(std::string_view header, std::uint64_t size,
                                                 bool& no_overlap);

// Writes the file as the answer: 200 with the whole body (gzipped when the entry has a
// gzip form and Accept-Encoding allows it), 304, 206 with one range, or 416. `name`
// picks the content type by its extension, else the bytes are sniffed.
void AnswerFile(Context& ctx, std::string_view name, const AssetEntry& file);

// The whole file with the given content type, its validator and gzip form; no ranges.
void AnswerRepresentation(Context& ctx, std::string_view content_type, const AssetEntry& file);

// Whether an Accept-Encoding value admits gzip (named, or "*", with a q above zero).
bool AcceptsGzip(std::string_view accept_encoding);
// Whether an If-None-Match value names `etag` ("*" names every tag; weak tags count).
bool NoneMatchNames(std::string_view if_none_match, std::string_view etag);

}  // namespace tellovarix::server
