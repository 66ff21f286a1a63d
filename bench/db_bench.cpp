// Times the call-history reads on a large store of generated call logs
// (1,000,000 by default; generated once and reused): pages by offset and by
// keyset at several depths, the statistics, 30 days of daily figures, the CSV
// export of every row (time and peak memory), and a backup taken while a
// writer adds a call record every 10 ms, then its restore.
//
//   db_bench <database-file> [rows] [repetitions]
#include <sqlite3.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <functional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "api/csv.h"
#include "backup/backups.h"
#include "common/temp_file.h"
#include "database/db.h"
#include "database/time.h"

namespace db = tellovarix::database;
using Clock = std::chrono::steady_clock;

namespace {

// Returns the row count through a read-only connection of its own. It returns -1 when the file
// cannot be opened or the table cannot be read, so main's comparison with a non-negative row count
// then fails and forces generation.
long long countRows(const std::string& path) {
  sqlite3* raw = nullptr;
  long long n = -1;
  if (sqlite3_open_v2(path.c_str(), &raw, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(raw, "SELECT COUNT(*) FROM call_logs", -1, &st, nullptr) == SQLITE_OK &&
        sqlite3_step(st) == SQLITE_ROW) {
      n = sqlite3_column_int64(st, 0);
    }
    // Finalizing a null statement is harmless in SQLite, so this line also covers the case where
    // prepare failed.
    sqlite3_finalize(st);
  }
  sqlite3_close(raw);
  return n;
}

// Call records as Asterisk leaves them: a year of calls, a few thousand today,
// a mix of dispositions, start times as UTC text.
bool generate(const std::string& path, long long rows) {
  sqlite3* raw = nullptr;
  if (sqlite3_open(path.c_str(), &raw) != SQLITE_OK) return false;
  // All inserts go into one transaction, so the million rows cost a single commit instead of one
  // per row.
  sqlite3_exec(raw, "BEGIN", nullptr, nullptr, nullptr);
  sqlite3_stmt* st = nullptr;
  // The table is not created here; main opens the store first, before any generation, so call_logs
  // already exists. The datetime(?, 'unixepoch') calls turn the bound Unix seconds into SQLite's
  // UTC text form.
  sqlite3_prepare_v2(raw,
                     "INSERT INTO call_logs (uniqueid, caller_id, destination, duration, "
                     "disposition, start_time, end_time) VALUES (?, ?, ?, ?, ?, "
                     "datetime(?, 'unixepoch'), datetime(?, 'unixepoch'))",
                     -1, &st, nullptr);
  // The fixed seed makes a given row count produce the same rows on every machine and every run.
  std::mt19937_64 rng(42);
  // ANSWERED fills three of the six slots, so about half of the rows are answered and the rest
  // split evenly among the other three.
  const char* dispositions[] = {"ANSWERED", "ANSWERED", "ANSWERED", "NO ANSWER", "BUSY", "FAILED"};
  const long long now = std::time(nullptr);
  for (long long i = 0; i < rows; ++i) {
    // Start times fall uniformly over the last 365 days. For example, a draw of 86400 gives a call
    // that started exactly one day before now.
    const long long start = now - static_cast<long long>(rng() % (365LL * 86400));
    // Durations run from 0 to 599 seconds, and end_time is start plus duration.
    const int duration = static_cast<int>(rng() % 600);
    // The row index is appended, so uniqueid stays distinct even when two rows draw the same start
    // second.
    const std::string uid = std::to_string(start) + "." + std::to_string(i);
    const std::string caller = std::to_string(100 + rng() % 900);
    const std::string dest = std::to_string(1000 + rng() % 9000);
    // SQLITE_TRANSIENT makes SQLite copy these strings, which die at the end of the iteration. The
    // disposition literals live for the whole program, so SQLITE_STATIC is enough for them.
    sqlite3_bind_text(st, 1, uid.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(st, 2, caller.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(st, 3, dest.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_int(st, 4, duration);
    sqlite3_bind_text(st, 5, dispositions[rng() % 6], -1, SQLITE_STATIC);
    sqlite3_bind_int64(st, 6, start);
    sqlite3_bind_int64(st, 7, start + duration);
    // A failed insert stops the generation, and main then exits with status 1.
    if (sqlite3_step(st) != SQLITE_DONE) {
      std::fprintf(stderr, "insert: %s\n", sqlite3_errmsg(raw));
      return false;
    }
    // Reset lets the one prepared statement run again with the next row's bindings.
    sqlite3_reset(st);
  }
  sqlite3_finalize(st);
  const bool ok = sqlite3_exec(raw, "COMMIT", nullptr, nullptr, nullptr) == SQLITE_OK;
  sqlite3_close(raw);
  return ok;
}

// Milliseconds of each run.
std::vector<double> timeRuns(int repetitions, const std::function<void()>& op) {
  // Each repetition is timed on its own, the first and cold one included, so report can show it
  // apart from the rest.
  std::vector<double> ms;
  for (int i = 0; i < repetitions; ++i) {
    const auto t0 = Clock::now();
    op();
    ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
  }
  return ms;
}

// The vector is taken by value, so sorting it here leaves the caller's order alone. It must not be
// empty. The first run is read before the sort. The median is the upper middle element, so with 4
// runs it is the third smallest.
void report(const char* name, std::vector<double> ms) {
  const double first = ms.front();
  std::sort(ms.begin(), ms.end());
  std::printf("%-34s first %9.3f ms   median %9.3f ms   min %9.3f ms   (%zu runs)\n", name, first,
              ms[ms.size() / 2], ms.front(), ms.size());
}

// CPU seconds (user + system) this process used so far: beside the wall time,
// which on a shared machine includes waiting for the disk behind other work.
double cpuSeconds() {
  struct rusage ru {};
  getrusage(RUSAGE_SELF, &ru);
  // tv_usec counts microseconds, so it is divided by a million to give the fraction of a second.
  auto secs = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
  return secs(ru.ru_utime) + secs(ru.ru_stime);
}

// ru_maxrss is the process's highest resident size so far, in kilobytes on Linux. It never goes
// down, so a before/after pair shows growth only when a step goes past every earlier peak.
long peakRssKiB() {
  struct rusage ru {};
  getrusage(RUSAGE_SELF, &ru);
  return ru.ru_maxrss;
}

// The id of the record at `offset` in the listing's order (found once, untimed).
std::int64_t idAtDepth(const std::string& path, long long offset) {
  sqlite3* raw = nullptr;
  std::int64_t id = 0;
  // A separate read-only connection is opened, and it is not timed. If no row exists at the
  // offset, the function returns 0.
  sqlite3_open_v2(path.c_str(), &raw, SQLITE_OPEN_READONLY, nullptr);
  sqlite3_stmt* st = nullptr;
  sqlite3_prepare_v2(raw,
                     "SELECT id FROM call_logs ORDER BY start_time DESC, id DESC LIMIT 1 OFFSET ?",
                     -1, &st, nullptr);
  sqlite3_bind_int64(st, 1, offset);
  if (sqlite3_step(st) == SQLITE_ROW) id = sqlite3_column_int64(st, 0);
  sqlite3_finalize(st);
  sqlite3_close(raw);
  return id;
}

// gmtime_r gives the UTC calendar date without shared static state. The buffer easily holds
// "YYYY-MM-DD" and its terminator.
std::string utcDate(std::time_t t) {
  std::tm tm{};
  gmtime_r(&t, &tm);
  char buf[16];
  std::strftime(buf, sizeof buf, "%Y-%m-%d", &tm);
  return buf;
}

// The statistics as they were computed before the day counters: three scans of
// call_logs on every request, timed side by side with GetCallStats.
struct ScanStats {
  // The scans run on a read-only connection of their own, opened in the constructor and closed in
  // the destructor, apart from the store's handle.
  sqlite3* raw = nullptr;
  explicit ScanStats(const std::string& path) {
    sqlite3_open_v2(path.c_str(), &raw, SQLITE_OPEN_READONLY, nullptr);
  }
  ~ScanStats() { sqlite3_close(raw); }
  // Returns the first column of the first row, or 0 when the query gives no row.
  long long one(const char* sql) {
    sqlite3_stmt* st = nullptr;
    long long v = 0;
    sqlite3_prepare_v2(raw, sql, -1, &st, nullptr);
    if (sqlite3_step(st) == SQLITE_ROW) v = sqlite3_column_int64(st, 0);
    sqlite3_finalize(st);
    return v;
  }
  // The three results are summed only so that main can feed them into sink and print something
  // that depends on them.
  long long run() {
    return one("SELECT COUNT(*) FROM call_logs WHERE DATE(start_time) = DATE('now')") +
           one("SELECT COUNT(*) FROM call_logs") +
           one("SELECT COALESCE(AVG(duration), 0) FROM call_logs WHERE disposition = 'ANSWERED'");
  }
};

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: db_bench <database-file> [rows] [repetitions]\n");
    return 2;
  }
  const std::string path = argv[1];
  // Defaults are 1,000,000 rows and 15 repetitions per timed operation.
  const long long rows = argc > 2 ? std::atoll(argv[2]) : 1'000'000;
  const int reps = argc > 3 ? std::atoi(argv[3]) : 15;

  // The store is opened before rows are counted or generated, so the call_logs table exists when
  // generate inserts into it.
  auto opened = db::Open(path, "bench-password");
  if (!opened.ok()) {
    std::fprintf(stderr, "%s\n", opened.error().Message().c_str());
    return 1;
  }
  // Any mismatch leads to regeneration from scratch, including -1 for an unreadable file. For
  // example, a file left at 1,000,000 rows and asked for 2,000,000 is emptied and fully
  // regenerated, not topped up.
  if (countRows(path) != rows) {
    std::printf("generating %lld call logs in %s ...\n", rows, path.c_str());
    std::fflush(stdout);
    (*opened)->Close();
    sqlite3* raw = nullptr;
    sqlite3_open(path.c_str(), &raw);
    sqlite3_exec(raw, "DELETE FROM call_logs", nullptr, nullptr, nullptr);
    sqlite3_close(raw);
    const auto t0 = Clock::now();
    if (!generate(path, rows)) return 1;
    std::printf("generated in %.1f s\n", std::chrono::duration<double>(Clock::now() - t0).count());
    opened = db::Open(path, "bench-password");
    if (!opened.ok()) return 1;
  }
  db::DB& store = **opened;

  bool failed = false;
  // Each closure keeps limit and offset by value. It marks the run failed unless it gets exactly
  // `limit` rows back, so a page that runs past the end counts as a failure.
  auto page = [&](std::int64_t limit, std::int64_t offset) {
    return [&store, &failed, limit, offset] {
      auto list = store.GetCallLogs(limit, offset);
      if (!list.ok() || !*list || (*list)->size() != static_cast<std::size_t>(limit)) failed = true;
    };
  };
  // Asks for the 100 records that come after before_id in the listing order, one keyset page.
  auto keyset = [&](std::int64_t before_id) {
    return [&store, &failed, before_id] {
      auto list = store.GetCallLogs({}, {.limit = 100, .before_id = before_id});
      if (!list.ok() || !*list || (*list)->size() != 100) failed = true;
    };
  };
  std::printf("call_logs rows: %lld\n", rows);
  report("GetCallLogs(100, 0)", timeRuns(reps, page(100, 0)));
  // The pages sit near the start, in the middle and near the end. With 1,000,000 rows these are
  // 1000, 500000 and 999000.
  for (long long depth : {1000LL, rows / 2, rows - 1000}) {
    // Side by side: the same page reached by offset (the old way) and by keyset.
    const std::int64_t id = idAtDepth(path, depth);
    // The keyset page starts after the record at `depth`, so its first row is at position depth+1.
    // The offset page therefore uses depth+1 so that both fetch the same 100 rows.
    auto by_offset = timeRuns(reps, page(100, depth + 1));
    auto by_key = timeRuns(reps, keyset(id));
    report(("page of 100 by offset at " + std::to_string(depth)).c_str(), by_offset);
    report(("page of 100 by before_id at " + std::to_string(depth)).c_str(), by_key);
    // report sorted its own copies, so these vectors are sorted here again to take their medians.
    std::sort(by_offset.begin(), by_offset.end());
    std::sort(by_key.begin(), by_key.end());
    std::printf("  offset / before_id at %lld = %.0fx (medians)\n", depth,
                by_offset[by_offset.size() / 2] / by_key[by_key.size() / 2]);
  }
  // Filters: a day's range, a number prefix, a disposition, each a page of 100.
  {
    // A date 100 days back lies inside the generated year. Its bounds are written in the same UTC
    // text form that generate stores.
    const std::string day = utcDate(std::time(nullptr) - 100 * 86400);
    auto filtered = [&](db::CallLogFilter f) {
      return [&store, &failed, f] {
        if (!store.GetCallLogs(f, {.limit = 100}).ok()) failed = true;
      };
    };
    report("filter: one day (from/to)",
           timeRuns(reps, filtered({.from = day + " 00:00:00", .before = day + " 23:59:59"})));
    report("filter: q=55 (number prefix)", timeRuns(reps, filtered({.prefix = "55"})));
    report("filter: disposition=BUSY", timeRuns(reps, filtered({.disposition = "BUSY"})));
    report("filter: q=555 + disposition=BUSY",
           timeRuns(reps, filtered({.prefix = "555", .disposition = "BUSY"})));
  }
  // The stats are kept outside the block so they can be printed and checked against the row count
  // below.
  db::CallStats stats;
  {
    // Alternating, so both see the same machine state.
    ScanStats scans(path);
    std::vector<double> counters, scanned;
    long long sink = 0;
    for (int i = 0; i < reps; ++i) {
      auto t0 = Clock::now();
      stats = store.GetCallStats();
      counters.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
      // Only the first five repetitions also time the scans, so `scanned` holds min(reps, 5)
      // entries.
      if (i < 5) {  // a scan of ten million rows takes seconds
        t0 = Clock::now();
        sink += scans.run();
        scanned.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
      }
    }
    report("GetCallStats (day counters)", counters);
    report("statistics by scanning (before)", scanned);
    std::sort(counters.begin(), counters.end());
    std::sort(scanned.begin(), scanned.end());
    // The counts are never negative, so the "!" does not appear. Printing depends on sink, so the
    // scans' results are used.
    std::printf("statistics: scanning / counters = %.0fx (medians)%s\n",
                scanned[scanned.size() / 2] / counters[counters.size() / 2], sink < 0 ? "!" : "");
  }
  std::printf("stats: calls_today=%lld calls_total=%lld avg_duration=%lld\n",
              static_cast<long long>(stats.calls_today), static_cast<long long>(stats.calls_total),
              static_cast<long long>(stats.avg_duration));
  report("GetDailyCallStats(30)", timeRuns(reps, [&] {
           if (!store.GetDailyCallStats(30).ok()) failed = true;
         }));
  // Besides the read failures, this checks that the day counters' total matches the generated row
  // count. The check runs before the backup writer below adds any rows.
  if (failed || stats.calls_total != rows) {
    std::fprintf(stderr, "a read failed or came back short\n");
    return 1;
  }

  // The export as the API writes it: every row to CSV in an anonymous file.
  {
    const long rss_before = peakRssKiB();
    // The CSV goes to an anonymous file, so nothing named is left on disk after close.
    auto fd = tellovarix::OpenAnonymousFile();
    if (!fd.ok()) return 1;
    std::string buf;
    std::size_t bytes = 0;
    const auto t0 = Clock::now();
    const double cpu0 = cpuSeconds();
    auto n = store.ForEachCallLog({}, [&](const db::CallLog& c) {
      buf += std::to_string(c.id);
      buf += ',';
      tellovarix::api::AppendCSVCell(buf, c.unique_id);
      buf += ',';
      tellovarix::api::AppendCSVCell(buf, c.caller_id);
      buf += ',';
      tellovarix::api::AppendCSVCell(buf, c.destination);
      buf += ',';
      buf += std::to_string(c.duration);
      buf += ',';
      tellovarix::api::AppendCSVCell(buf, c.disposition);
      buf += ',';
      db::AppendRFC3339(buf, c.start_time);
      buf += ',';
      // A missing end_time leaves its cell empty, and the commas keep the column count.
      if (c.end_time) db::AppendRFC3339(buf, *c.end_time);
      buf += ',';
      db::AppendRFC3339(buf, c.created_at);
      // Rows end in CRLF, as CSV (RFC 4180) lays out.
      buf += "\r\n";
      // The buffer is written out each time it passes 256 KiB. Memory then depends on the buffer
      // and not on the row count, and the peak RSS printed below shows this.
      if (buf.size() >= 256 * 1024) {
        bytes += buf.size();
        (void)tellovarix::WriteFully(*fd, buf.data(), buf.size());
        buf.clear();
      }
    });
    // This writes the last partial batch left after the loop.
    bytes += buf.size();
    (void)tellovarix::WriteFully(*fd, buf.data(), buf.size());
    const double s = std::chrono::duration<double>(Clock::now() - t0).count();
    close(*fd);
    // The callback count returned by ForEachCallLog must equal the generated rows.
    if (!n.ok() || static_cast<long long>(*n) != rows) return 1;
    std::printf(
        "CSV export of %lld rows: %.2f s (CPU %.2f s), %.1f MB written, peak RSS %ld -> %ld KiB\n",
        rows, s, cpuSeconds() - cpu0, static_cast<double>(bytes) / 1e6, rss_before, peakRssKiB());
  }

  // A backup while another connection writes a call record every 10 ms, then
  // the restore of that backup.
  {
    const std::string folder = path + ".backups";
    // Archives left by an earlier run are removed first.
    std::filesystem::remove_all(folder);
    tellovarix::backup::Backups backups(store, {.folder = folder, .version = "bench"});
    std::atomic<bool> stop{false};
    std::vector<double> writer_ms;
    long writer_failed = 0;
    std::thread writer([&] {
      sqlite3* raw = nullptr;
      sqlite3_open(path.c_str(), &raw);
      // The busy timeout lets an insert wait up to 5 s for the lock instead of failing at once
      // while the backup reads.
      sqlite3_busy_timeout(raw, 5000);
      // The 'bw' uniqueids, numbered by i, stay distinct. They are also the marker the cleanup
      // below deletes by.
      for (int i = 0; !stop; ++i) {
        const auto t0 = Clock::now();
        const std::string sql =
            "INSERT INTO call_logs (uniqueid, caller_id, destination, duration, disposition, "
            "start_time) VALUES ('bw" +
            std::to_string(i) +
            "', '1', '2', 3, 'ANSWERED', "
            "datetime('now'))";
        if (sqlite3_exec(raw, sql.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK) ++writer_failed;
        writer_ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
      sqlite3_close(raw);
    });
    // The 200 ms wait lets about twenty inserts land, so the writer is running steadily when the
    // backup starts.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    const auto t0 = Clock::now();
    const double cpu0 = cpuSeconds();  // the writer thread's share is small (one insert per 10 ms)
    auto made = backups.Create(false, false);
    const double backup_cpu = cpuSeconds() - cpu0;
    const double backup_s = std::chrono::duration<double>(Clock::now() - t0).count();
    // The writer is joined before writer_ms and writer_failed are read, since only its thread
    // touches them until then.
    stop = true;
    writer.join();
    if (!made.ok()) {
      std::fprintf(stderr, "backup: %s\n", made.error().Message().c_str());
      return 1;
    }
    // After sorting, the last element is the slowest insert.
    std::sort(writer_ms.begin(), writer_ms.end());
    std::printf(
        "backup while writing: %.2f s (CPU %.2f s), %.1f MB archive; writer: %zu records, max "
        "%.1f ms, failed %ld\n",
        backup_s, backup_cpu, static_cast<double>(made->size) / 1e6, writer_ms.size(),
        writer_ms.empty() ? 0.0 : writer_ms.back(), writer_failed);
    tellovarix::backup::Failure why{};
    const auto t1 = Clock::now();
    const double cpu1 = cpuSeconds();
    // This restores the archive that was just made, into the same store.
    auto restored = backups.Restore(made->filename, &why);
    if (!restored.ok()) {
      std::fprintf(stderr, "restore: %s\n", restored.error().Message().c_str());
      return 1;
    }
    std::printf("restore (checks, safety backup, replace): %.2f s (CPU %.2f s)\n",
                std::chrono::duration<double>(Clock::now() - t1).count(), cpuSeconds() - cpu1);
    // Back to the generated rows, so the next run does not regenerate.
    sqlite3* raw = nullptr;
    sqlite3_open(path.c_str(), &raw);
    // The restored file may still hold 'bw' rows written before the backup. Deleting them brings
    // the count back to `rows`, so countRows matches on the next run.
    sqlite3_exec(raw, "DELETE FROM call_logs WHERE uniqueid LIKE 'bw%'", nullptr, nullptr, nullptr);
    sqlite3_close(raw);
    std::filesystem::remove_all(folder);
  }
  return 0;
}
