/*
 * Keeps the latest log lines in memory in three bounded rings. RememberWrite receives each log
 * write, strips colour sequences, splits the text into lines and files them by descriptor and by
 * IsTrouble. Remember cuts a line to kRingLineBytes and appends it under its ring's mutex,
 * dropping the oldest line past kRingLines. Recent copies the newest lines under the same lock.
 * Rings are indexed by the Stream value, so the enum's three values must match the array's three
 * slots.
 */
#include "common/log_ring.h"

#include <array>
#include <deque>

#include "common/mutex.h"

namespace tellovarix::log {
namespace {

struct Ring {
  Mutex mu;
  std::deque<std::string> lines GUARDED_BY(mu);  // oldest first, at most kRingLines
};

std::array<Ring, 3>& rings() {
  static std::array<Ring, 3> all;  // never destroyed before late log lines
  return all;
}

// Lower-case ASCII, for matching words without regard to case.
bool containsFolded(std::string_view hay, std::string_view needle) {
  // Only hay is folded, so each needle must already be lower-case ASCII.
  if (needle.size() > hay.size()) return false;
  for (std::size_t i = 0; i + needle.size() <= hay.size(); ++i) {
    std::size_t j = 0;
    while (j < needle.size()) {
      char c = hay[i + j];
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
      if (c != needle[j]) break;
      ++j;
    }
    if (j == needle.size()) return true;
  }
  return false;
}

// The text without ANSI escape sequences (ESC [ ... final byte).
std::string withoutColour(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Skips from ESC [ to the final byte in '@'..'~', so "\x1b[31m" vanishes whole; an
    // unterminated sequence drops the rest of the text, and an ESC without "[" is kept.
    if (text[i] == '\x1b' && i + 1 < text.size() && text[i + 1] == '[') {
      i += 2;
      while (i < text.size() && !(text[i] >= '@' && text[i] <= '~')) ++i;
      continue;
    }
    out += text[i];
  }
  return out;
}

}  // namespace

void RememberWrite(int fd, std::string_view bytes) {
  // Only standard output (1) and standard error (2) are kept.
  if (fd != 1 && fd != 2) return;
  const std::string text = withoutColour(bytes);
  // Decided once for the whole write, so a call-trace line with no trouble word still reaches
  // kError when another line of the same write has one.
  const bool trouble = fd == 2 && IsTrouble(text);
  std::string_view rest = text;
  while (!rest.empty()) {
    const std::size_t nl = rest.find('\n');
    std::string_view line = rest.substr(0, nl);
    rest = nl == std::string_view::npos ? std::string_view() : rest.substr(nl + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    // Empty lines, including those left by "\r\n", are not stored.
    if (line.empty()) continue;
    if (fd == 1) {
      Remember(Stream::kSystem, line);
    } else {
      Remember(Stream::kApplication, line);
      if (trouble) Remember(Stream::kError, line);
    }
  }
}

void Remember(Stream stream, std::string_view line) {
  // The cut counts bytes, so it can split a multibyte UTF-8 character.
  if (line.size() > kRingLineBytes) line = line.substr(0, kRingLineBytes);
  Ring& ring = rings()[static_cast<std::size_t>(stream)];
  // The copy is made before locking, so the allocation happens outside the lock.
  std::string copy(line);
  MutexLock lock(ring.mu);
  if (ring.lines.size() >= kRingLines) ring.lines.pop_front();
  ring.lines.push_back(std::move(copy));
}

std::vector<std::string> Recent(Stream stream, std::size_t n) {
  Ring& ring = rings()[static_cast<std::size_t>(stream)];
  MutexLock lock(ring.mu);
  n = std::min(n, ring.lines.size());
  // n is clamped to the ring's size: asking for 5 lines when 3 are stored returns those 3.
  return std::vector<std::string>(ring.lines.end() - static_cast<std::ptrdiff_t>(n),
                                  ring.lines.end());
}

bool IsTrouble(std::string_view line) {
  // The server's own warning marks, fault reports ("panic"), and the words its
  // failure lines use.
  for (std::string_view w : {"error", "fail", "panic", "warn", "fatal", "refused", "denied"}) {
    if (containsFolded(line, w)) return true;
  }
  // These are the UTF-8 bytes of the sign, matched exactly because case folding does not apply to
  // them.
  return line.find("\xE2\x9A\xA0") != std::string_view::npos;  // the warning sign
}

}  // namespace tellovarix::log
