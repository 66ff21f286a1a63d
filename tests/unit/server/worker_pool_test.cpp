// The worker pool behind offloaded routes: jobs run off the caller's thread, and a
// full queue refuses at once instead of growing.
#include "server/worker_pool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

namespace tellovarix::server {
namespace {

TEST(WorkerPool, RunsEveryJobOffTheCallersThread) {
  std::atomic<int> ran{0};
  std::atomic<int> on_caller{0};
  const auto caller = std::this_thread::get_id();
  std::promise<void> all_done;
  {
    WorkerPool pool(3, 100);
    for (int i = 0; i < 50; ++i) {
      ASSERT_TRUE(pool.TrySubmit([&] {
        if (std::this_thread::get_id() == caller) ++on_caller;
        if (++ran == 50) all_done.set_value();
      }));
    }
    ASSERT_EQ(all_done.get_future().wait_for(std::chrono::seconds(10)), std::future_status::ready);
  }
  EXPECT_EQ(ran, 50);
  EXPECT_EQ(on_caller, 0);
}

TEST(WorkerPool, RefusesWhenTheQueueIsFull) {
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::promise<void> started;
  std::atomic<int> ran{0};
  WorkerPool pool(1, 2);
  ASSERT_TRUE(pool.TrySubmit([&] {
    started.set_value();
    released.wait();
    ++ran;
  }));
  started.get_future().wait();  // the only worker is busy; the queue is empty
  EXPECT_TRUE(pool.TrySubmit([&] { ++ran; }));
  EXPECT_TRUE(pool.TrySubmit([&] { ++ran; }));
  EXPECT_FALSE(pool.TrySubmit([&] { ++ran; }));
  release.set_value();
  for (int i = 0; i < 1000 && ran < 3; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_EQ(ran, 3);
  EXPECT_TRUE(pool.TrySubmit([&] { ++ran; }));  // room again once drained
}

TEST(WorkerPool, DefaultsToAtLeastFourThreads) {
  EXPECT_GE(WorkerPool::DefaultThreads(), 4u);
  EXPECT_GE(WorkerPool::DefaultThreads(), 2u * std::thread::hardware_concurrency());
}

}  // namespace
}  // namespace tellovarix::server
