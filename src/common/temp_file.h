// Anonymous temporary files: gone from the file system as soon as they are
// made (or never named at all), so nothing is left behind when the process
// ends, and the descriptor is the only way to them.
#pragma once

#include "common/error.h"

namespace tellovarix {

// A read-write descriptor on a new empty file in `dir` (TMPDIR, else /tmp, when
// empty), or the failing call's text.
Result<int> OpenAnonymousFile(const char* dir = nullptr);

// Writes all of `data` to `fd`, retrying short writes and EINTR.
Status WriteFully(int fd, const char* data, std::size_t size);

}  // namespace tellovarix
