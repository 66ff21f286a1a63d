// The recorder's transcript format: "#### SENT|RECV t=+S.SSSs bytes=N" followed by
// exactly N wire bytes, "#### EOF" when Asterisk closed, other "#### " lines notes.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tellovarix::ami_peer {

struct Record {
  enum class Kind { kSent, kRecv, kEof };
  Kind kind;
  double t = 0;       // seconds since connect
  std::string bytes;  // empty for kEof
};

// The records in order, or nullopt when a marker is malformed or a record is short.
std::optional<std::vector<Record>> ParseTranscript(std::string_view text);

// The value of a header in one block's wire bytes ("" when absent).
std::string WireHeader(std::string_view block, std::string_view name);

}  // namespace tellovarix::ami_peer
