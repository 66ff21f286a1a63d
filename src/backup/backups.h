// Backups of the server's data: consistent snapshots of the store taken while
// the server and Asterisk keep working, packed into one .tar.gz with a manifest
// (product, version, time, row counts, SHA-256 of each member), listed,
// downloaded, deleted, and restored into the live store in one step.
#pragma once

#include <chrono>
#include <cstdint>
#include <ctime>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.h"
#include "common/mutex.h"

namespace tellovarix::database {
class DB;
}

namespace tellovarix::backup {

struct Options {
  std::string folder;               // where archives are kept (created 0700 when missing)
  std::string recordings_dir = {};  // Asterisk's recordings; skipped with a note when absent
  std::string version = {};         // the product version written into manifests
  // Named log texts (file name → content) an archive includes when asked.
  std::function<std::vector<std::pair<std::string, std::string>>()> logs = {};
};

struct Info {
  std::string filename;
  std::uint64_t size = 0;
  std::time_t created = 0;  // the file's modification time
};

// Why an operation failed, for the API's status code.
enum class Failure {
  kNone,
  kBadName,   // not a name this server writes
  kNotFound,  // a good name, no such archive
  kRefused,   // the archive is damaged, foreign, or its store fails its checks
  kInternal,  // the file system or the store failed
};

// The form of the names this server writes:
// tellovarix-backup-YYYYMMDD-HHMMSS-mmm[-pre-restore|-scheduled].tar.gz
bool ValidName(std::string_view name);

class Backups {
 public:
  Backups(database::DB& db, Options options);

  // Writes a new archive; `tag` ("", "pre-restore", "scheduled") ends its name.
  Result<Info> Create(bool include_recordings, bool include_logs, std::string_view tag = "",
                      Failure* why = nullptr);
  // Every archive in the folder, newest first. A missing folder is an empty list.
  Result<std::vector<Info>> List();
  // A read-only descriptor on the archive, for sending it.
  Result<int> Open(std::string_view name, Failure* why);
  Status Delete(std::string_view name, Failure* why);
  // Checks the archive (manifest, hashes, the snapshot's integrity and schema),
  // takes a safety backup of the current state, then replaces the live store
  // with the snapshot in one transaction. Returns the safety backup.
  Result<Info> Restore(std::string_view name, Failure* why);
  // Deletes the oldest scheduled archives beyond the newest `keep` of them; the
  // number deleted. Archives taken by hand or before a restore are never pruned.
  Result<int> PruneScheduled(int keep);

  const std::string& folder() const { return options_.folder; }

 private:
  Result<Info> create(bool include_recordings, bool include_logs, std::string_view tag,
                      Failure* why) REQUIRES(mu_);

  database::DB& db_;
  const Options options_;
  // One backup, restore, deletion or pruning at a time; held for the whole
  // operation, so a restore's safety backup and its replacement are one step.
  Mutex mu_;
  std::chrono::system_clock::time_point last_created_ GUARDED_BY(mu_){};
};

}  // namespace tellovarix::backup
