// The last lines the process wrote, kept in memory so an administrator can read
// them through the API without a shell. Bounded: each stream keeps its newest
// kRingLines lines, each cut at kRingLineBytes.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace tellovarix::log {

enum class Stream {
  kApplication,  // every line of the process log (standard error)
  kError,        // the warnings, errors and fault reports among them
  kSystem,       // the request log (standard output)
};

inline constexpr std::size_t kRingLines = 1000;
inline constexpr std::size_t kRingLineBytes = 2048;

// Keeps `line` (without its line break) as the newest line of `stream`.
void Remember(Stream stream, std::string_view line);

// Up to `n` of the newest lines of `stream`, oldest first.
std::vector<std::string> Recent(Stream stream, std::size_t n);

// Keeps what the process writes to its log streams: each line written to
// standard error goes to kApplication, and every line of a write that reports
// trouble (IsTrouble of the whole write, so a fault report's call trace comes
// along) to kError as well; lines written to standard output go to kSystem.
// Terminal colour sequences are dropped. Other descriptors are ignored.
void RememberWrite(int fd, std::string_view bytes);

// Whether a process-log line reports a warning, an error or a fault.
bool IsTrouble(std::string_view line);

}  // namespace tellovarix::log
