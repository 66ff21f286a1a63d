/*
 * Turns actions into AMI wire text and incoming lines back into header maps. EncodeAction writes
 * each header as "Name: value" plus CRLF and ends with a blank line, refusing any header that
 * holds a line break. SetActionID leaves exactly one ActionID header, placed last. BlockBuilder
 * gathers lines until a blank one and enforces a byte bound per block.
 */
#include "asterisk/framing.h"

#include <algorithm>
#include <cctype>

#include "common/text.h"

namespace tellovarix::asterisk {
namespace {

bool HasLineBreak(std::string_view s) { return s.find_first_of("\r\n") != std::string_view::npos; }

}  // namespace

Result<std::string> EncodeAction(const Action& action) {
  // The 2 covers the closing CRLF, and each header adds ": " and CRLF. For example,
  // {"Action","Ping"} gives 6+4+4+2 = 16 bytes.
  std::size_t size = 2;
  for (const auto& [name, value] : action) {
    // The value is not quoted in the error: it may be a secret.
    if (HasLineBreak(name)) return Error("AMI action refused: a header name holds CR or LF");
    if (HasLineBreak(value)) {
      return Error("AMI action refused: the value of header \"" + name + "\" holds CR or LF");
    }
    size += name.size() + value.size() + 4;
  }
  std::string out;
  out.reserve(size);
  for (const auto& [name, value] : action) {
    out += name;
    out += ": ";
    out += value;
    out += "\r\n";
  }
  out += "\r\n";
  return out;
}

void SetActionID(Action& action, const std::string& id) {
  // Matching ignores case, so a caller's "actionid" is removed too.
  std::erase_if(action, [](const auto& h) { return text::EqualFold(h.first, "ActionID"); });
  action.emplace_back("ActionID", id);
}

std::string HeaderOr(const Event& block, const std::string& name) {
  auto it = block.find(name);
  // An absent header and an empty one both give "".
  return it == block.end() ? std::string() : it->second;
}

Result<std::optional<Event>> BlockBuilder::Feed(std::string_view line) {
  std::string_view trimmed = text::TrimSpace(line);
  if (trimmed.empty()) {
    // A blank line with nothing gathered yields no block, so extra blank lines are harmless.
    if (block_.empty()) return std::optional<Event>();
    std::optional<Event> done(std::move(block_));
    block_.clear();
    block_bytes_ = 0;
    return done;
  }
  // The untrimmed line plus one byte for its break counts toward the bound; on overflow, the
  // partial block is discarded.
  block_bytes_ += line.size() + 1;
  if (block_bytes_ > max_block_bytes_) {
    block_.clear();
    block_bytes_ = 0;
    return Error("AMI message exceeds " + std::to_string(max_block_bytes_) + " bytes");
  }
  std::size_t colon = trimmed.find(':');
  // A line without a colon still counts toward the bound but adds no header; a later duplicate
  // name overwrites the earlier one.
  if (colon == std::string_view::npos) return std::optional<Event>();
  block_[std::string(text::TrimSpace(trimmed.substr(0, colon)))] =
      std::string(text::TrimSpace(trimmed.substr(colon + 1)));
  return std::optional<Event>();
}

}  // namespace tellovarix::asterisk
