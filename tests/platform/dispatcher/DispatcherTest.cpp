/*
 * Checks that tasks posted to a QueueDispatcher run on the thread that drains it, in posting
 * order. Post queues a task and triggers the wake hook; Drain runs the queue, including tasks
 * added meanwhile, and returns how many ran. DrainUntil also waits for tasks until its condition
 * holds or time runs out.
 */
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "platform/Dispatcher.h"

namespace {

using namespace std::chrono_literals;

TEST(QueueDispatcherTest, TasksFromWorkersRunOnTheDrainingThreadInOrder) {
  platform::QueueDispatcher d;
  std::vector<int> seen;  // touched only by the draining thread
  std::vector<std::thread::id> threads;
  int wakes = 0;
  d.SetWakeHook([&] { ++wakes; });
  std::thread worker([&] {
    for (int i = 0; i < 100; ++i)
      d.Post([&, i] {
        seen.push_back(i);
        threads.push_back(std::this_thread::get_id());
      });
  });
  worker.join();
  EXPECT_EQ(d.Pending(), 100u);
  EXPECT_EQ(wakes, 100);
  EXPECT_EQ(d.Drain(), 100u);
  ASSERT_EQ(seen.size(), 100u);
  for (int i = 0; i < 100; ++i) EXPECT_EQ(seen[i], i);
  for (auto id : threads) EXPECT_EQ(id, std::this_thread::get_id());
  EXPECT_EQ(d.Drain(), 0u);
}

TEST(QueueDispatcherTest, TasksPostedWhileDrainingRunInTheSameDrain) {
  platform::QueueDispatcher d;
  int ran = 0;
  d.Post([&] {
    ++ran;
    d.Post([&] { ++ran; });
  });
  EXPECT_EQ(d.Drain(), 2u);
  EXPECT_EQ(ran, 2);
}

TEST(QueueDispatcherTest, DrainUntilWaitsForLateTasksAndGivesUp) {
  platform::QueueDispatcher d;
  bool done = false;
  std::thread worker([&] {
    std::this_thread::sleep_for(20ms);
    d.Post([&] { done = true; });
  });
  // The 10 s is only an upper limit: the task arrives after about 20 ms and ends the wait.
  EXPECT_TRUE(d.DrainUntil([&] { return done; }, 10s));
  worker.join();
  EXPECT_FALSE(d.DrainUntil([] { return false; }, 10ms));
}

}  // namespace
