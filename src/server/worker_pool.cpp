/*
 * Runs jobs on a fixed set of threads fed from one bounded FIFO queue guarded by a single mutex.
 * TrySubmit refuses instead of blocking when the queue is full or stopping. The destructor drops
 * queued jobs that have not started, then joins each thread after its current job ends.
 */
#include "server/worker_pool.h"

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>

namespace tellovarix::server {

WorkerPool::WorkerPool(std::size_t threads, std::size_t queue_capacity, int niceness)
    : capacity_(queue_capacity) {
  threads_.reserve(threads);
  for (std::size_t i = 0; i < threads; ++i) {
    threads_.emplace_back([this, niceness] { run(niceness); });
  }
}

WorkerPool::~WorkerPool() {
  {
    MutexLock lock(mu_);
    stopping_ = true;
    queue_.clear();
  }
  ready_.NotifyAll();
  for (auto& t : threads_) t.join();
}

bool WorkerPool::TrySubmit(std::function<void()> job) {
  {
    MutexLock lock(mu_);
    if (stopping_ || queue_.size() >= capacity_) return false;
    queue_.push_back(std::move(job));
  }
  ready_.NotifyOne();
  return true;
}

std::size_t WorkerPool::DefaultThreads() {
  // At least four threads, otherwise twice the cores: 2 cores give 4, 8 cores give 16.
  return std::max<std::size_t>(4, 2 * std::max(1u, std::thread::hardware_concurrency()));
}

void WorkerPool::run(int niceness) {
  // On Linux a nice value belongs to the thread, not the process.
  if (niceness > 0) (void)setpriority(PRIO_PROCESS, static_cast<id_t>(gettid()), niceness);
  for (;;) {
    std::function<void()> job;
    {
      MutexLock lock(mu_);
      while (!stopping_ && queue_.empty()) ready_.Wait(lock);
      // Once stopping, workers return even if jobs remain.
      if (stopping_) return;
      job = std::move(queue_.front());
      queue_.pop_front();
    }
    job();
  }
}

}  // namespace tellovarix::server
