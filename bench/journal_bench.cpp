// The store's mixed workload under each journal mode: request threads on one
// handle (creating, listing, updating and deleting extensions, reading the call
// history and its statistics) while a second process writes a call record every
// 10 ms, as Asterisk does. Prints, per mode, the request operations per second
// with their latency percentiles, and the call-record writer's latencies and
// failures.
//
//   journal_bench <folder> [seconds] [threads]
#include <signal.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "database/db.h"

namespace db = tellovarix::database;
using Clock = std::chrono::steady_clock;

namespace {

// Picks the element at index floor(p × (n−1)) of the sorted copy. With 101 values, p 0.99 gives
// index 99 and p 1.0 gives the maximum. An empty vector gives 0.
double pct(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[static_cast<std::size_t>(p * static_cast<double>(v.size() - 1))];
}

// The second process: one call record every 10 ms until killed; writes its
// per-insert latencies (µs, negative for a failure) to `out` at the end.
[[noreturn]] void cdrWriter(const std::string& path, const std::string& out, int seconds) {
  sqlite3* raw = nullptr;
  // The child opens its own connection after the fork, as a separate process would, and waits up
  // to 5 s on a busy database.
  sqlite3_open(path.c_str(), &raw);
  sqlite3_busy_timeout(raw, 5000);
  std::vector<long> lat;
  // The child stops on its own clock after `seconds`, not on a signal from the parent.
  const auto end = Clock::now() + std::chrono::seconds(seconds);
  for (int i = 0; Clock::now() < end; ++i) {
    const std::string sql =
        "INSERT INTO call_logs (uniqueid, caller_id, destination, duration, disposition, "
        "start_time, end_time) VALUES ('cdr" +
        std::to_string(i) + "', '100', '200', 12, 'ANSWERED', datetime('now'), datetime('now'))";
    const auto t0 = Clock::now();
    const int rc = sqlite3_exec(raw, sql.c_str(), nullptr, nullptr, nullptr);
    const long us =
        std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - t0).count();
    // -1 marks a failed insert. main counts these negative values as failures.
    lat.push_back(rc == SQLITE_OK ? us : -1);
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // Latencies are written only at the end, so file output does not fall inside the timed inserts.
  FILE* f = std::fopen(out.c_str(), "w");
  for (long v : lat) std::fprintf(f, "%ld\n", v);
  std::fclose(f);
  sqlite3_close(raw);
  // _Exit ends the forked child without exit handlers or flushing stdio buffers copied from the
  // parent, so the parent's pending output is not printed twice.
  std::_Exit(0);
}

void run(const std::string& folder, db::JournalMode mode, const char* label, int seconds,
         int threads) {
  const std::string path = folder + "/journal-" + label + ".db";
  // The database and its sidecar files from an earlier run are removed, so each mode starts from
  // an empty store.
  for (const char* suffix : {"", "-wal", "-shm", "-journal"})
    std::filesystem::remove(path + suffix);
  auto opened = db::Open(path, "bench-pass", mode);
  if (!opened.ok()) {
    std::fprintf(stderr, "open: %s\n", opened.error().Message().c_str());
    std::exit(1);
  }
  db::DB& store = **opened;
  {
    // A history to read: 20,000 records.
    sqlite3* raw = nullptr;
    sqlite3_open(path.c_str(), &raw);
    sqlite3_exec(raw, "BEGIN", nullptr, nullptr, nullptr);
    for (int i = 0; i < 20000; ++i) {
      const std::string sql =
          "INSERT INTO call_logs (uniqueid, caller_id, destination, duration, disposition, "
          "start_time) VALUES ('h" +
          std::to_string(i) +
          "', '1', '2', 5, 'ANSWERED', "
          "datetime('now', '-" +
          std::to_string(i % 300) + " days'))";
      sqlite3_exec(raw, sql.c_str(), nullptr, nullptr, nullptr);
    }
    sqlite3_exec(raw, "COMMIT", nullptr, nullptr, nullptr);
    sqlite3_close(raw);
  }

  const std::string cdr_out = path + ".cdr";
  // The fork comes after the store is opened and the history is filled. The child goes straight
  // into cdrWriter, which never returns.
  const pid_t child = fork();
  if (child == 0) cdrWriter(path, cdr_out, seconds);

  std::mutex mu;
  std::vector<double> lat_ms;
  std::atomic<long> failures{0};
  std::atomic<bool> stop{false};
  std::vector<std::thread> pool;
  for (int t = 0; t < threads; ++t) {
    pool.emplace_back([&, t] {
      std::vector<double> mine;
      for (int i = 0; !stop; ++i) {
        const auto t0 = Clock::now();
        bool ok = true;
        // Each thread rotates through the five operations in turn, so every kind gets about a
        // fifth of its iterations.
        switch (i % 5) {
          case 0: {
            db::Extension e;
            // Extension numbers stay distinct across threads while i < 100000. For example,
            // iteration 5 gives 100005 on thread 0 and 200005 on thread 1.
            e.extension = std::to_string(100000 * (t + 1) + i);
            e.name = "bench";
            e.secret = "s";
            ok = store.CreateExtension(e).ok();
            if (ok) ok = store.UpdateExtension(e.id, {.name = "renamed"}).ok();
            // Only iterations divisible by 10 delete. The other creates stay as renamed rows, so
            // the extension table grows during the run.
            if (ok && i % 2 == 0) ok = store.DeleteExtension(e.id).ok();
            break;
          }
          case 1:
            ok = store.GetExtensions().ok();
            break;
          case 2:
            ok = store.GetCallLogs(100, 0).ok();
            break;
          case 3:
            (void)store.GetCallStats();
            break;
          case 4:
            ok = store.GetDailyCallStats(30).ok();
            break;
        }
        if (!ok) ++failures;
        mine.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
      }
      // Each thread merges its latencies under the mutex once, after it stops, so the timed loop
      // takes no lock.
      std::lock_guard lock(mu);
      lat_ms.insert(lat_ms.end(), mine.begin(), mine.end());
    });
  }
  std::this_thread::sleep_for(std::chrono::seconds(seconds));
  stop = true;
  for (auto& th : pool) th.join();
  int status = 0;
  // The parent waits for the child, which finishes on its own timer, before reading its output
  // file.
  waitpid(child, &status, 0);

  std::vector<double> cdr_ms;
  long cdr_failed = 0;
  if (FILE* f = std::fopen(cdr_out.c_str(), "r")) {
    long v;
    while (std::fscanf(f, "%ld", &v) == 1) {
      if (v < 0) {
        ++cdr_failed;
      } else {
        // The child wrote microseconds, and these are turned into milliseconds to match the
        // request latencies.
        cdr_ms.push_back(static_cast<double>(v) / 1000.0);
      }
    }
    std::fclose(f);
  }
  // Operations per second are all request samples divided by the run's length in seconds.
  std::printf(
      "%-7s requests: %8.0f ops/s  p50 %6.2f ms  p99 %7.2f ms  max %7.1f ms  failed %ld | "
      "call records: %zu written  p50 %5.2f ms  p99 %6.2f ms  max %6.1f ms  failed %ld\n",
      label, static_cast<double>(lat_ms.size()) / seconds, pct(lat_ms, 0.5), pct(lat_ms, 0.99),
      pct(lat_ms, 1.0), failures.load(), cdr_ms.size(), pct(cdr_ms, 0.5), pct(cdr_ms, 0.99),
      pct(cdr_ms, 1.0), cdr_failed);
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: journal_bench <folder> [seconds] [threads]\n");
    return 2;
  }
  const int seconds = argc > 2 ? std::atoi(argv[2]) : 10;
  const int threads = argc > 3 ? std::atoi(argv[3]) : 16;
  std::printf(
      "mixed workload, %d s, %d request threads, one call record per 10 ms from a second "
      "process\n",
      seconds, threads);
  // Twice each, alternating, so drift of the shared machine shows.
  for (int round = 0; round < 2; ++round) {
    // Each mode runs twice, with the modes in turn, so each gets its own fresh file from run.
    run(argv[1], db::JournalMode::kDelete, "delete", seconds, threads);
    run(argv[1], db::JournalMode::kWAL, "wal", seconds, threads);
  }
  return 0;
}
