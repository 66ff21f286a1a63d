// A fixed set of threads for handlers that may block (one pool per dependency: data
// store, AMI, bcrypt), so they never stall the I/O threads. The queue is bounded: when it is full
// the caller is told at once and answers "busy" instead of letting work pile up without limit.
#pragma once

#include <cstddef>
#include <deque>
#include <functional>
#include <thread>
#include <vector>

#include "common/mutex.h"

namespace tellovarix::server {

class WorkerPool {
 public:
  // REQUIRES: threads >= 1, queue_capacity >= 1. A positive `niceness` lowers the
  // threads' scheduling priority (CPU-bound work that must not crowd out the rest).
  WorkerPool(std::size_t threads, std::size_t queue_capacity, int niceness = 0);
  // Lets the running jobs finish, drops the queued ones, joins the threads.
  ~WorkerPool() EXCLUDES(mu_);
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  // Queues a job; false (and the job is not kept) when the queue is full or the
  // pool is stopping. Jobs must not throw: an escaped exception ends the process.
  bool TrySubmit(std::function<void()> job) EXCLUDES(mu_);

  // max(4, 2 × cores): blocking jobs mostly wait on SQLite locks or Asterisk.
  static std::size_t DefaultThreads();

 private:
  void run(int niceness) EXCLUDES(mu_);

  const std::size_t capacity_;
  Mutex mu_;
  CondVar ready_;  // signalled when queue_ grows or stopping_ is set
  std::deque<std::function<void()>> queue_ GUARDED_BY(mu_);
  bool stopping_ GUARDED_BY(mu_) = false;
  std::vector<std::thread> threads_;  // set by the constructor, joined by the destructor
};

}  // namespace tellovarix::server
