// The data's housekeeping, on a thread of its own: the daily deletion of call
// records older than the retention setting (in small batches), and scheduled
// backups with their retention count. Settings are read on every round, so a
// change applies without a restart.
#pragma once

#include <chrono>
#include <thread>

#include "common/mutex.h"

namespace tellovarix::database {
class DB;
}
namespace tellovarix::settings {
class Settings;
}

namespace tellovarix::backup {

class Backups;

class Scheduler {
 public:
  Scheduler(database::DB& db, settings::Settings& settings, Backups& backups)
      : db_(db), settings_(settings), backups_(backups) {}
  ~Scheduler() { Stop(); }
  Scheduler(const Scheduler&) = delete;
  Scheduler& operator=(const Scheduler&) = delete;

  // Starts the thread; its first round is a minute later, then one a minute.
  void Start();
  void Stop() EXCLUDES(mu_);

  // One round now, on the caller's thread (what the thread does each minute).
  void RunOnce();

 private:
  void loop() EXCLUDES(mu_);
  void retention();
  void scheduledBackup();
  bool stopping() EXCLUDES(mu_);

  database::DB& db_;
  settings::Settings& settings_;
  Backups& backups_;
  std::thread thread_;
  Mutex mu_;
  CondVar wake_;  // Stop was called
  bool stop_ GUARDED_BY(mu_) = false;
  std::chrono::system_clock::time_point last_retention_{};  // used by the round's thread only
};

}  // namespace tellovarix::backup
