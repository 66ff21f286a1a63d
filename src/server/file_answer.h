// Answers a request with an in-memory file: content type, byte ranges, no time or
// caching headers (the embedded files carry no modification time).
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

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

// Writes `data` as the answer: 200 with the whole body, or 206 with one range, or 416.
// `name` picks the content type by its extension, else the bytes are sniffed.
void AnswerFile(Context& ctx, std::string_view name, std::string_view data);

}  // namespace tellovarix::server
