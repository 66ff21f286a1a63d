/*
 * Runs the server's periodic data housekeeping on its own thread: each minute it deletes old call
 * records and writes a scheduled backup when one is due. The loop waits on wake_ under mu_, and
 * Stop sets stop_ and wakes it, so the thread ends within one wait. Retention deletes in batches
 * and checks stop_ between them; scheduled backups go through Backups and are then pruned to the
 * retention count.
 */
#include "backup/scheduler.h"

#include <ctime>
#include <string>

#include "backup/backups.h"
#include "common/log.h"
#include "database/db.h"
#include "settings/settings.h"

namespace tellovarix::backup {
namespace {

constexpr auto kRound = std::chrono::minutes(1);
constexpr int kRetentionBatch = 1000;
// A pause between batches lets Asterisk's writes in between.
constexpr auto kBatchPause = std::chrono::milliseconds(50);

// Formats a UTC moment as "%Y-%m-%d %H:%M:%S", the text form the cutoff for call records is given
// in.
std::string sqlTime(std::time_t t) {
  std::tm tm{};
  gmtime_r(&t, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &tm);
  return buf;
}

}  // namespace

void Scheduler::Start() {
  thread_ = std::thread([this] { loop(); });
}

// Joining only a joinable thread makes Stop harmless when the thread was never started or was
// already stopped, as in the destructor.
void Scheduler::Stop() {
  {
    MutexLock lock(mu_);
    stop_ = true;
  }
  wake_.NotifyAll();
  if (thread_.joinable()) thread_.join();
}

bool Scheduler::stopping() {
  MutexLock lock(mu_);
  return stop_;
}

void Scheduler::loop() {
  for (;;) {
    {
      MutexLock lock(mu_);
      // The predicate runs with mu_ held, which the analysis cannot see through the lambda.
      if (wake_.WaitFor(lock, kRound, [&]() NO_THREAD_SAFETY_ANALYSIS { return stop_; })) return;
    }
    RunOnce();
  }
}

void Scheduler::RunOnce() {
  retention();
  scheduledBackup();
}

void Scheduler::retention() {
  const std::int64_t days = settings_.Number(settings::kRetentionDays);
  const auto now = std::chrono::system_clock::now();
  // last_retention_ starts at the clock's epoch, so the first round with a positive setting runs
  // at once, then at most once a day.
  if (days <= 0 || now - last_retention_ < std::chrono::hours(24)) return;
  last_retention_ = now;
  const std::string cutoff =
      sqlTime(std::chrono::system_clock::to_time_t(now) - static_cast<std::time_t>(days) * 86400);
  std::int64_t total = 0;
  while (!stopping()) {
    auto n = db_.DeleteCallLogsBefore(cutoff, kRetentionBatch);
    if (!n.ok()) {
      log::Line("call record retention failed: " + n.error().Message());
      return;
    }
    total += *n;
    // A batch shorter than 1000 means nothing older is left.
    if (*n < kRetentionBatch) break;
    std::this_thread::sleep_for(kBatchPause);
  }
  if (total > 0) {
    log::Line("call record retention: deleted " + std::to_string(total) +
              " records started before " + cutoff + " UTC");
  }
}

void Scheduler::scheduledBackup() {
  const std::int64_t hours = settings_.Number(settings::kBackupIntervalHours);
  if (hours <= 0) return;
  auto list = backups_.List();
  if (!list.ok()) {
    log::Line("scheduled backup failed: " + list.error().Message());
    return;
  }
  const std::time_t now = std::time(nullptr);
  // The newest archive of any kind counts, so a backup taken by hand also postpones the scheduled
  // one; with 6 hours, a newest archive less than 21,600 seconds old means nothing is written.
  if (!list->empty() && now - list->front().created < hours * 3600) return;
  auto made = backups_.Create(false, false, "scheduled");
  if (!made.ok()) {
    log::Line("scheduled backup failed: " + made.error().Message());
    return;
  }
  log::Line("scheduled backup written: " + made->filename);
  // Pruning runs only after a new scheduled backup is written, and its errors are not logged.
  const auto keep = static_cast<int>(settings_.Number(settings::kBackupRetentionCount));
  if (auto pruned = backups_.PruneScheduled(keep); pruned.ok() && *pruned > 0) {
    log::Line("backup retention: deleted " + std::to_string(*pruned) + " old backups");
  }
}

}  // namespace tellovarix::backup
