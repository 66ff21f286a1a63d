// AMI wire format. Actions go out as "Name: value\r\n" lines and an empty line;
// blocks come in as lines ending at LF, trimmed, split at the first colon, and
// ended by an empty line.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "asterisk/ami.h"
#include "common/error.h"

namespace tellovarix::asterisk {

// The bytes of one action, or an error when a header name or value holds CR or
// LF (a line break would let a value smuggle in headers or a whole action).
Result<std::string> EncodeAction(const Action& action);

// Replaces any ActionID the caller put in (names compared without regard to case)
// with `id`, placed last.
void SetActionID(Action& action, const std::string& id);

// The value of a header, empty when absent.
std::string HeaderOr(const Event& block, const std::string& name);

// Builds blocks from lines. Lines without a colon are ignored; an empty line
// ends a block that has at least one header, so runs of empty lines (and the
// bare LF that Asterisk leaves inside some Message values) never make empty blocks.
class BlockBuilder {
 public:
  explicit BlockBuilder(std::size_t max_block_bytes) : max_block_bytes_(max_block_bytes) {}

  // Feeds one line (without its LF). Returns a complete block when the line ends
  // one, an error when the block grows past the bound.
  Result<std::optional<Event>> Feed(std::string_view line);

 private:
  std::size_t max_block_bytes_;
  std::size_t block_bytes_ = 0;
  Event block_;
};

}  // namespace tellovarix::asterisk
