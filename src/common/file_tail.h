// The last lines of a text file, read backwards from its end in blocks, so a log
// of many gigabytes costs what its last lines cost.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "common/error.h"

namespace tellovarix {

// Up to `n` last lines of the file at `path`, oldest first, without their line
// breaks (a final line break ends the last line, it does not start an empty
// one; CR before LF is dropped). At most `max_bytes` are read: when the lines do
// not fit, the oldest of them is cut at its start. Errors name the path.
Result<std::vector<std::string>> TailLines(const std::string& path, std::size_t n,
                                           std::size_t max_bytes = 4 << 20);

}  // namespace tellovarix
