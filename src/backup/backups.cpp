/*
 * Writes, lists, opens, deletes, restores and prunes backup archives kept in one owner-only
 * folder. Create snapshots the store into a hidden temporary file, streams it with optional logs
 * and recordings and a closing manifest into a hidden partial archive, and renames that into place
 * only after Finish succeeds. Restore unpacks the store and manifest from an archive, checks every
 * member's hash against the manifest, checks the snapshot, takes a pre-restore backup, then
 * replaces the live store. The mutex mu_ serialises every operation that writes or removes
 * archives; List and Open run without it.
 */
#include "backup/backups.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <regex>
#include <thread>

#include "backup/archive.h"
#include "database/db.h"

namespace tellovarix::backup {
namespace fs = std::filesystem;
namespace {

constexpr std::string_view kProduct = "tellovarix";
constexpr int kFormat = 1;
constexpr std::string_view kStoreMember = "tellovarix.db";
constexpr std::string_view kManifestMember = "manifest.json";
// The tables a snapshot must have to be this server's store.
constexpr std::string_view kRequiredTables[] = {"users", "extensions", "trunks", "call_logs"};
// The tables whose rows a manifest counts (those present).
constexpr std::string_view kCountedTables[] = {"users",     "extensions", "trunks",
                                               "call_logs", "audit_logs", "settings"};

std::string utcText(std::time_t t, const char* format) {
  std::tm tm{};
  gmtime_r(&t, &tm);
  char buf[40];
  std::strftime(buf, sizeof buf, format, &tm);
  return buf;
}

// Creates a unique empty file and returns its path; the leading dot and the random suffix keep it
// from ever matching ValidName, so List never shows it.
Result<std::string> hiddenTemp(const std::string& folder, std::string_view what) {
  std::string pattern = folder + "/." + std::string(what) + "-XXXXXX";
  const int fd = ::mkostemp(pattern.data(), O_CLOEXEC);
  if (fd < 0) return Error("create " + pattern + ": " + std::strerror(errno));
  ::close(fd);
  return pattern;
}

// Removes a file when it goes out of scope, unless released.
struct Cleanup {
  std::string path;
  ~Cleanup() {
    if (!path.empty()) ::unlink(path.c_str());
  }
};

struct ReadOnlyStore {
  sqlite3* db = nullptr;
  ~ReadOnlyStore() { sqlite3_close(db); }
};

// Returns the first column of the first row as text, "" when there is no row or the value is NULL;
// an error only when preparing or stepping fails.
Result<std::string> single(sqlite3* db, const std::string& sql) {
  sqlite3_stmt* st = nullptr;
  if (sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr) != SQLITE_OK) {
    return Error(sqlite3_errmsg(db));
  }
  std::string out;
  const int rc = sqlite3_step(st);
  if (rc == SQLITE_ROW) {
    const auto* t = reinterpret_cast<const char*>(sqlite3_column_text(st, 0));
    out = t ? t : "";
  }
  sqlite3_finalize(st);
  if (rc != SQLITE_ROW && rc != SQLITE_DONE) return Error(sqlite3_errmsg(db));
  return out;
}

// Row counts of the snapshot's tables, for the manifest.
nlohmann::json rowCounts(const std::string& path) {
  nlohmann::json rows = nlohmann::json::object();
  ReadOnlyStore s;
  if (sqlite3_open_v2(path.c_str(), &s.db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) return rows;
  for (std::string_view table : kCountedTables) {
    // Names come from the fixed list above, never from input.
    auto n = single(s.db, "SELECT COUNT(*) FROM \"" + std::string(table) + "\"");
    // A table missing from the snapshot fails its query and is simply left out of the counts.
    if (n.ok()) rows[std::string(table)] = std::stoll(*n);
  }
  return rows;
}

// The store in a snapshot must pass SQLite's own check and be ours.
Status checkStore(const std::string& path) {
  ReadOnlyStore s;
  if (sqlite3_open_v2(path.c_str(), &s.db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
    return Error(std::string("the snapshot cannot be opened: ") + sqlite3_errmsg(s.db));
  }
  // When the database is sound, integrity_check yields a single row reading "ok"; otherwise its
  // first row describes the first problem, and that text is reported.
  auto integrity = single(s.db, "PRAGMA integrity_check");
  if (!integrity.ok())
    return Error("the snapshot is not a database: " + integrity.error().Message());
  if (*integrity != "ok") return Error("the snapshot fails its integrity check: " + *integrity);
  for (std::string_view table : kRequiredTables) {
    auto found =
        single(s.db, "SELECT COUNT(*) FROM sqlite_master WHERE type = 'table' AND name = '" +
                         std::string(table) + "'");
    // The count is "1" exactly when a table of that name exists; anything else, including a query
    // failure, refuses the snapshot.
    if (!found.ok() || *found != "1") {
      return Error("the snapshot is not a store of this server (no table " + std::string(table) +
                   ")");
    }
  }
  return Status::Ok();
}

// Records the failure kind for the caller, when it asked for one, and returns the error as a
// failed Result<T>.
template <class T>
Result<T> fail(Failure* why, Failure kind, Error e) {
  if (why) *why = kind;
  return e;
}

Status failStatus(Failure* why, Failure kind, Error e) {
  if (why) *why = kind;
  return e;
}

}  // namespace

bool ValidName(std::string_view name) {
  static const std::regex form(
      "tellovarix-backup-[0-9]{8}-[0-9]{6}-[0-9]{3}(-pre-restore|-scheduled)?\\.tar\\.gz");
  // The length limit is checked first, so a very long input never reaches the regex.
  return name.size() < 80 && std::regex_match(name.begin(), name.end(), form);
}

Backups::Backups(database::DB& db, Options options) : db_(db), options_(std::move(options)) {}

Result<Info> Backups::Create(bool include_recordings, bool include_logs, std::string_view tag,
                             Failure* why) {
  MutexLock lock(mu_);
  return create(include_recordings, include_logs, tag, why);
}

Result<Info> Backups::create(bool include_recordings, bool include_logs, std::string_view tag,
                             Failure* why) {
  std::error_code ec;
  fs::create_directories(options_.folder, ec);
  if (ec)
    return fail<Info>(why, Failure::kInternal,
                      Error("create " + options_.folder + ": " + ec.message()));
  ::chmod(options_.folder.c_str(), 0700);

  // Names carry the moment to the millisecond; one archive at a time is made
  // (mu_), so waiting past the last one's millisecond keeps names unique.
  auto now = std::chrono::system_clock::now();
  // Time points are compared at the clock's full precision, so this waits only when the clock has
  // not moved past the last archive's moment, or has gone back.
  if (now <= last_created_) {
    std::this_thread::sleep_until(last_created_ + std::chrono::milliseconds(1));
    now = std::chrono::system_clock::now();
  }
  last_created_ = now;
  const std::time_t secs = std::chrono::system_clock::to_time_t(now);
  const auto millis =
      std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
  char ms[8];
  std::snprintf(ms, sizeof ms, "%03d", static_cast<int>(millis));
  std::string name = "tellovarix-backup-" + utcText(secs, "%Y%m%d-%H%M%S") + "-" + ms +
                     (tag.empty() ? "" : "-" + std::string(tag)) + ".tar.gz";
  const std::string final_path = options_.folder + "/" + name;
  // Refuses rather than overwrite an archive that already has this name.
  if (fs::exists(final_path)) {
    return fail<Info>(why, Failure::kInternal, Error("backup " + name + " exists already"));
  }

  auto snapshot = hiddenTemp(options_.folder, "snapshot");
  if (!snapshot.ok()) return fail<Info>(why, Failure::kInternal, snapshot.error());
  // Registered before the unlink and the snapshot, so whatever file VACUUM leaves behind is
  // removed on every return.
  Cleanup snapshot_cleanup{*snapshot};
  ::unlink(snapshot->c_str());  // VACUUM INTO wants to create the file itself
  if (auto s = db_.Snapshot(*snapshot); !s) {
    return fail<Info>(why, Failure::kInternal, Error::Wrap("snapshot the store", s.error()));
  }

  auto partial = hiddenTemp(options_.folder, "partial");
  if (!partial.ok()) return fail<Info>(why, Failure::kInternal, partial.error());
  Cleanup partial_cleanup{*partial};
  // The archive is written under a hidden name and becomes visible only by the rename after
  // Finish.
  auto writer = ArchiveWriter::Create(*partial);
  if (!writer.ok()) return fail<Info>(why, Failure::kInternal, writer.error());

  nlohmann::json members = nlohmann::json::array();
  nlohmann::json notes = nlohmann::json::array();
  auto record = [&](const Result<Member>& m) -> Status {
    if (!m.ok()) return m.error();
    members.push_back({{"name", m->name}, {"sha256", m->sha256}, {"size", m->size}});
    return Status::Ok();
  };
  // The store always goes in first; any failure here aborts the whole backup.
  if (auto s = record((*writer)->AddFile(std::string(kStoreMember), *snapshot)); !s) {
    return fail<Info>(why, Failure::kInternal, s.error());
  }
  if (include_logs) {
    if (options_.logs) {
      for (const auto& [file, text] : options_.logs()) {
        if (auto s = record((*writer)->AddBytes("logs/" + file, text)); !s) {
          return fail<Info>(why, Failure::kInternal, s.error());
        }
      }
    } else {
      notes.push_back("logs were asked for, but this server keeps none to include");
    }
  }
  if (include_recordings) {
    const fs::path root = options_.recordings_dir;
    if (options_.recordings_dir.empty() || !fs::is_directory(root, ec)) {
      notes.push_back("recordings folder " + options_.recordings_dir + " is absent; skipped");
    } else {
      // Regular files only: links could lead out of the folder.
      for (auto it = fs::recursive_directory_iterator(root, ec); !ec && it != fs::end(it);
           it.increment(ec)) {
        if (!it->is_regular_file(ec) || it->is_symlink(ec)) continue;
        const std::string rel = fs::relative(it->path(), root, ec).generic_string();
        if (ec) break;
        // A recording that cannot be added is noted in the manifest and left out of its member
        // list, rather than failing the backup.
        auto m = (*writer)->AddFile("recordings/" + rel, it->path().string());
        if (!m.ok()) {
          notes.push_back("recording " + rel + " skipped: " + m.error().Message());
          continue;
        }
        (void)record(m);
      }
      // An iteration error ends the walk early; the recordings already added stay in the archive.
      if (ec) notes.push_back("recordings folder could not be read whole: " + ec.message());
    }
  }
  // The manifest is the last member and lists every member except itself, which is why Restore
  // expects exactly one more member than it lists.
  nlohmann::json manifest = {
      {"product", kProduct},
      {"format", kFormat},
      {"version", options_.version},
      {"created", utcText(secs, "%Y-%m-%dT%H:%M:%SZ")},
      {"rows", rowCounts(*snapshot)},
      {"members", members},
      {"notes", notes},
  };
  // The manifest is indented JSON with a trailing newline.
  if (auto m = (*writer)->AddBytes(std::string(kManifestMember), manifest.dump(2) + "\n");
      !m.ok()) {
    return fail<Info>(why, Failure::kInternal, m.error());
  }
  if (auto s = (*writer)->Finish(); !s) return fail<Info>(why, Failure::kInternal, s.error());
  // Folder and partial file share a file system, so the finished archive appears under its final
  // name in one step.
  if (::rename(partial->c_str(), final_path.c_str()) != 0) {
    return fail<Info>(why, Failure::kInternal,
                      Error("rename to " + final_path + ": " + std::strerror(errno)));
  }
  // Keeps the renamed archive; only an unfinished partial is removed by the Cleanup.
  partial_cleanup.path.clear();
  struct stat st {};
  ::stat(final_path.c_str(), &st);
  // Size and created time come from the finished file, matching what List reports.
  return Info{name, static_cast<std::uint64_t>(st.st_size), st.st_mtime};
}

Result<std::vector<Info>> Backups::List() {
  std::vector<Info> out;
  std::error_code ec;
  if (!fs::is_directory(options_.folder, ec)) return out;
  for (auto it = fs::directory_iterator(options_.folder, ec); !ec && it != fs::end(it);
       it.increment(ec)) {
    const std::string name = it->path().filename().string();
    // Hidden temporary files and any name this server does not write are skipped.
    if (!ValidName(name) || !it->is_regular_file(ec)) continue;
    struct stat st {};
    if (::stat(it->path().c_str(), &st) != 0) continue;
    out.push_back(Info{name, static_cast<std::uint64_t>(st.st_size), st.st_mtime});
  }
  if (ec) return Error("read " + options_.folder + ": " + ec.message());
  // Newest first; names carry the time to the millisecond, so they break ties.
  std::sort(out.begin(), out.end(), [](const Info& a, const Info& b) {
    // Equal modification seconds fall back to the name, whose timestamp and millisecond field
    // order it within the second; a greater name sorts first.
    return a.created != b.created ? a.created > b.created : a.filename > b.filename;
  });
  return out;
}

Result<int> Backups::Open(std::string_view name, Failure* why) {
  if (!ValidName(name)) return fail<int>(why, Failure::kBadName, Error("invalid backup name"));
  const std::string path = options_.folder + "/" + std::string(name);
  // O_NOFOLLOW makes open fail if the archive's name is a symbolic link; the caller owns the
  // returned descriptor and must close it.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) {
    // Only a missing file counts as not found; any other open error is internal.
    return fail<int>(why, errno == ENOENT ? Failure::kNotFound : Failure::kInternal,
                     Error("open " + std::string(name) + ": " + std::strerror(errno)));
  }
  return fd;
}

Status Backups::Delete(std::string_view name, Failure* why) {
  // The name is checked before the lock, so a bad name never waits on a running backup.
  if (!ValidName(name)) return failStatus(why, Failure::kBadName, Error("invalid backup name"));
  MutexLock lock(mu_);
  const std::string path = options_.folder + "/" + std::string(name);
  if (::unlink(path.c_str()) != 0) {
    return failStatus(why, errno == ENOENT ? Failure::kNotFound : Failure::kInternal,
                      Error("delete " + std::string(name) + ": " + std::strerror(errno)));
  }
  return Status::Ok();
}

Result<Info> Backups::Restore(std::string_view name, Failure* why) {
  if (!ValidName(name)) return fail<Info>(why, Failure::kBadName, Error("invalid backup name"));
  const std::string path = options_.folder + "/" + std::string(name);
  // A missing archive is reported before taking the lock.
  if (!fs::is_regular_file(path)) {
    return fail<Info>(why, Failure::kNotFound, Error("no backup " + std::string(name)));
  }
  Info safety;
  {
    MutexLock lock(mu_);
    // The snapshot is unpacked beside the archives (same file system, owner-only).
    auto store = hiddenTemp(options_.folder, "restore");
    if (!store.ok()) return fail<Info>(why, Failure::kInternal, store.error());
    Cleanup store_cleanup{*store};
    // The snapshot's content is written through this descriptor while the archive is read.
    const int fd = ::open(store->c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
    if (fd < 0) return fail<Info>(why, Failure::kInternal, Error("open " + *store));
    std::string manifest_text;
    int pipe_for_manifest = -1;
    auto manifest_file = hiddenTemp(options_.folder, "manifest");
    if (!manifest_file.ok()) {
      ::close(fd);
      return fail<Info>(why, Failure::kInternal, manifest_file.error());
    }
    Cleanup manifest_cleanup{*manifest_file};
    // If this open fails the descriptor is -1, the manifest is then only hashed, its file stays
    // empty, and the parse below refuses the archive.
    pipe_for_manifest = ::open(manifest_file->c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
    bool store_seen = false, manifest_seen = false;
    auto members = ReadArchive(path, [&](const Member& m) {
      // Only the first member named as the store is unpacked; later ones with that name are hashed
      // only.
      if (m.name == kStoreMember && !store_seen) {
        store_seen = true;
        return fd;
      }
      // The manifest is unpacked only up to 1 MiB (1 << 20 = 1048576 bytes); a larger one is
      // hashed only and never counts as seen.
      if (m.name == kManifestMember && !manifest_seen && m.size <= (1u << 20)) {
        manifest_seen = true;
        return pipe_for_manifest;
      }
      return -1;  // hashed only
    });
    ::close(fd);
    ::close(pipe_for_manifest);
    // A damaged stream or a member that is not a file or directory refuses the archive.
    if (!members.ok()) return fail<Info>(why, Failure::kRefused, members.error());
    if (!store_seen || !manifest_seen) {
      return fail<Info>(why, Failure::kRefused,
                        Error("the archive is not a backup of this server (no store or manifest)"));
    }
    {
      std::ifstream in(*manifest_file);
      manifest_text.assign(std::istreambuf_iterator<char>(in), {});
    }
    // Parsing without exceptions: malformed text yields a discarded value, refused below.
    auto manifest = nlohmann::json::parse(manifest_text, nullptr, false);
    if (manifest.is_discarded() || !manifest.is_object() ||
        manifest.value("product", "") != kProduct || manifest.value("format", 0) != kFormat ||
        !manifest.contains("members") || !manifest["members"].is_array()) {
      return fail<Info>(why, Failure::kRefused,
                        Error("the archive's manifest is not one this server writes"));
    }
    // Every member the manifest lists must be there with its hash, and nothing else.
    std::size_t listed = 0;
    for (const auto& entry : manifest["members"]) {
      if (!entry.is_object())
        return fail<Info>(why, Failure::kRefused, Error("bad manifest entry"));
      const std::string mname = entry.value("name", "");
      const std::string sha = entry.value("sha256", "");
      // Every listed entry is looked up among the members actually read, and its hash compared.
      auto it = std::find_if(members->begin(), members->end(),
                             [&](const Member& m) { return m.name == mname; });
      if (it == members->end() || it->sha256 != sha) {
        return fail<Info>(why, Failure::kRefused,
                          Error("member " + mname + " is missing or does not match its SHA-256"));
      }
      ++listed;
    }
    // Example: a manifest listing the store and two logs gives listed = 3, so the archive must
    // hold exactly 4 members, the fourth being the manifest.
    if (listed + 1 != members->size()) {
      return fail<Info>(why, Failure::kRefused,
                        Error("the archive holds members its manifest does not list"));
    }
    // The snapshot is checked only after every hash matches.
    if (auto s = checkStore(*store); !s) return fail<Info>(why, Failure::kRefused, s.error());

    // The safety backup is taken while mu_ is still held and holds only the store; create sets why
    // itself when it fails.
    auto taken = create(false, false, "pre-restore", why);
    if (!taken.ok()) return Error::Wrap("take the safety backup", taken.error());
    safety = *taken;
    // Only after the safety backup exists is the live store replaced.
    if (auto s = db_.RestoreFrom(*store); !s) {
      return fail<Info>(why, Failure::kInternal, Error::Wrap("replace the store", s.error()));
    }
  }
  return safety;
}

// Holds mu_ so no backup is created or deleted between listing and unlinking.
Result<int> Backups::PruneScheduled(int keep) {
  MutexLock lock(mu_);
  auto list = List();
  if (!list.ok()) return list.error();
  int deleted = 0;
  int kept = 0;
  constexpr std::string_view kScheduled = "-scheduled.tar.gz";
  for (const Info& info : *list) {  // newest first
    if (!info.filename.ends_with(kScheduled)) continue;
    // Scheduled archives come newest first, so the first `keep` are kept; with keep 3 and five
    // scheduled archives, the two oldest go. Zero or a negative keep deletes them all.
    if (kept < keep) {
      ++kept;
      continue;
    }
    const std::string path = options_.folder + "/" + info.filename;
    // Only successful unlinks are counted; one that fails is skipped silently.
    if (::unlink(path.c_str()) == 0) ++deleted;
  }
  return deleted;
}

}  // namespace tellovarix::backup
