// The backup archive's container: a POSIX ustar stream compressed with gzip
// (what `tar -xzf` reads), written and read one member at a time so an archive
// of any size costs a small buffer. Member contents are hashed (SHA-256) as
// they pass, for the manifest and its check.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "common/error.h"

namespace tellovarix::backup {

struct Member {
  std::string name;
  std::uint64_t size = 0;
  std::string sha256;  // lower-case hex of the content
};

class ArchiveWriter {
 public:
  // Creates (truncates) `path`, readable by the owner only: an archive holds
  // the whole store, password hashes and trunk secrets included.
  static Result<std::unique_ptr<ArchiveWriter>> Create(const std::string& path);
  ~ArchiveWriter();

  // Adds the file at `source` as `name` (at most 255 bytes, '/'-separated).
  Result<Member> AddFile(const std::string& name, const std::string& source);
  Result<Member> AddBytes(const std::string& name, std::string_view data);
  // Writes the end-of-archive blocks and flushes; the archive is complete only
  // when this succeeds.
  Status Finish();

 private:
  struct Impl;
  explicit ArchiveWriter(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

// Reads every member of the archive at `path` in order. For each, `sink` gets
// the member (hash not yet known) and returns where its content goes: a file
// descriptor to write it to, or -1 to only hash it. The members with their
// hashes come back in order. Fails on anything but regular files and
// directories, on a damaged stream, or past `max_members`.
Result<std::vector<Member>> ReadArchive(const std::string& path,
                                        const std::function<int(const Member&)>& sink,
                                        std::size_t max_members = 1'000'000);

}  // namespace tellovarix::backup
