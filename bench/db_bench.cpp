// Times the call-history reads on a large store: GetCallLogs(100, 0),
// GetCallLogs(100, 500000) and GetCallStats on a database of generated call logs
// (1,000,000 by default). The database is generated once and reused.
//
//   db_bench <database-file> [rows] [repetitions]
#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "database/db.h"

namespace db = tellovarix::database;
using Clock = std::chrono::steady_clock;

namespace {

long long countRows(const std::string& path) {
  sqlite3* raw = nullptr;
  long long n = -1;
  if (sqlite3_open_v2(path.c_str(), &raw, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(raw, "SELECT COUNT(*) FROM call_logs", -1, &st, nullptr) == SQLITE_OK &&
        sqlite3_step(st) == SQLITE_ROW) {
      n = sqlite3_column_int64(st, 0);
    }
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
  sqlite3_exec(raw, "BEGIN", nullptr, nullptr, nullptr);
  sqlite3_stmt* st = nullptr;
  sqlite3_prepare_v2(raw,
                     "INSERT INTO call_logs (uniqueid, caller_id, destination, duration, "
                     "disposition, start_time, end_time) VALUES (?, ?, ?, ?, ?, "
                     "datetime(?, 'unixepoch'), datetime(?, 'unixepoch'))",
                     -1, &st, nullptr);
  std::mt19937_64 rng(42);
  const char* dispositions[] = {"ANSWERED", "ANSWERED", "ANSWERED", "NO ANSWER", "BUSY", "FAILED"};
  const long long now = std::time(nullptr);
  for (long long i = 0; i < rows; ++i) {
    const long long start = now - static_cast<long long>(rng() % (365LL * 86400));
    const int duration = static_cast<int>(rng() % 600);
    const std::string uid = std::to_string(start) + "." + std::to_string(i);
    const std::string caller = std::to_string(100 + rng() % 900);
    const std::string dest = std::to_string(1000 + rng() % 9000);
    sqlite3_bind_text(st, 1, uid.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(st, 2, caller.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(st, 3, dest.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_int(st, 4, duration);
    sqlite3_bind_text(st, 5, dispositions[rng() % 6], -1, SQLITE_STATIC);
    sqlite3_bind_int64(st, 6, start);
    sqlite3_bind_int64(st, 7, start + duration);
    if (sqlite3_step(st) != SQLITE_DONE) {
      std::fprintf(stderr, "insert: %s\n", sqlite3_errmsg(raw));
      return false;
    }
    sqlite3_reset(st);
  }
  sqlite3_finalize(st);
  const bool ok = sqlite3_exec(raw, "COMMIT", nullptr, nullptr, nullptr) == SQLITE_OK;
  sqlite3_close(raw);
  return ok;
}

// Milliseconds of each run.
std::vector<double> timeRuns(int repetitions, const std::function<void()>& op) {
  std::vector<double> ms;
  for (int i = 0; i < repetitions; ++i) {
    const auto t0 = Clock::now();
    op();
    ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
  }
  return ms;
}

void report(const char* name, std::vector<double> ms) {
  const double first = ms.front();
  std::sort(ms.begin(), ms.end());
  std::printf("%-26s first %9.3f ms   median %9.3f ms   min %9.3f ms   (%zu runs)\n", name, first,
              ms[ms.size() / 2], ms.front(), ms.size());
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: db_bench <database-file> [rows] [repetitions]\n");
    return 2;
  }
  const std::string path = argv[1];
  const long long rows = argc > 2 ? std::atoll(argv[2]) : 1'000'000;
  const int reps = argc > 3 ? std::atoi(argv[3]) : 15;

  auto opened = db::Open(path, "bench-password");
  if (!opened.ok()) {
    std::fprintf(stderr, "%s\n", opened.error().Message().c_str());
    return 1;
  }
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
  auto page = [&](std::int64_t limit, std::int64_t offset) {
    return [&store, &failed, limit, offset] {
      auto list = store.GetCallLogs(limit, offset);
      if (!list.ok() || !*list || (*list)->size() != static_cast<std::size_t>(limit)) failed = true;
    };
  };
  std::printf("call_logs rows: %lld\n", rows);
  report("GetCallLogs(100, 0)", timeRuns(reps, page(100, 0)));
  report("GetCallLogs(100, 500000)", timeRuns(reps, page(100, rows / 2)));
  db::CallStats stats;
  report("GetCallStats", timeRuns(reps, [&] { stats = store.GetCallStats(); }));
  std::printf("stats: calls_today=%lld calls_total=%lld avg_duration=%lld\n",
              static_cast<long long>(stats.calls_today), static_cast<long long>(stats.calls_total),
              static_cast<long long>(stats.avg_duration));
  if (failed || stats.calls_total != rows) {
    std::fprintf(stderr, "a read failed or came back short\n");
    return 1;
  }
  return 0;
}
