// The process-wide logger: whole lines on standard error, each prefixed with the
// local date and time ("2006/01/02 15:04:05 "), written with one system call and
// never buffered, so service managers reading a pipe see every line as it happens.
#pragma once

#include <string>
#include <string_view>

namespace tellovarix::log {

// Writes prefix + text + "\n" to standard error in one write.
void Line(std::string_view text);

// Like Line, then ends the process with status 1.
[[noreturn]] void Fatal(std::string_view text);

// "YYYY/MM/DD HH:MM:SS" in local time, as the prefix carries it (without the blank).
std::string Timestamp();

// Writes bytes to a file descriptor completely (retrying short writes and EINTR), as one
// unit with respect to other callers writing to the same descriptor.
void WriteAll(int fd, std::string_view bytes);

}  // namespace tellovarix::log
