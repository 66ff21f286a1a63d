/*
 * Splits transcript text into timed records, reading each record's byte count to know where its
 * bytes end, and reads a single header's value from one block's wire bytes.
 */
#include "transcript.h"

#include <cstdio>
#include <cstdlib>

namespace tellovarix::ami_peer {

std::optional<std::vector<Record>> ParseTranscript(std::string_view text) {
  std::vector<Record> out;
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t lf = text.find('\n', pos);
    if (lf == std::string_view::npos) lf = text.size();
    std::string line(text.substr(pos, lf - pos));
    pos = lf + 1;
    // Record bytes are skipped by their count, so every line reached here must be a marker.
    if (line.rfind("#### ", 0) != 0) return std::nullopt;  // bytes outside a record
    char kind[8] = {};
    double t = 0;
    std::size_t n = 0;
    // `%4s` reads at most four characters into `kind`. The record's bytes start right after the
    // marker's newline, and a record running past the end of the text fails the whole parse.
    if (std::sscanf(line.c_str(), "#### %4s t=+%lfs bytes=%zu", kind, &t, &n) == 3) {
      std::string k(kind);
      if ((k != "SENT" && k != "RECV") || pos + n > text.size()) return std::nullopt;
      out.push_back({k == "SENT" ? Record::Kind::kSent : Record::Kind::kRecv, t,
                     std::string(text.substr(pos, n))});
      pos += n;
    } else if (std::sscanf(line.c_str(), "#### EOF t=+%lfs", &t) == 1) {
      out.push_back({Record::Kind::kEof, t, {}});
    }
  }
  return out;
}

// The name is matched exactly, case included, and the first match is returned. A trailing CR and
// any leading spaces in the value are removed.
std::string WireHeader(std::string_view block, std::string_view name) {
  std::size_t pos = 0;
  while (pos < block.size()) {
    std::size_t lf = block.find('\n', pos);
    if (lf == std::string_view::npos) lf = block.size();
    std::string_view line = block.substr(pos, lf - pos);
    pos = lf + 1;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    std::size_t colon = line.find(':');
    if (colon == std::string_view::npos || line.substr(0, colon) != name) continue;
    std::string_view v = line.substr(colon + 1);
    while (!v.empty() && v.front() == ' ') v.remove_prefix(1);
    return std::string(v);
  }
  return {};
}

}  // namespace tellovarix::ami_peer
