#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <future>
#include <latch>
#include <string>
#include <thread>
#include <vector>

#include "ui/parts/job.hpp"

namespace velunor::ui::parts {
namespace {

using namespace std::chrono_literals;

// Waits until the job's thread has cleared the running flag.
template <class T>
void settle(const Job<T>& job) {
  for (int i = 0; i < 500 && job.is_running(); ++i) std::this_thread::sleep_for(2ms);
  ASSERT_FALSE(job.is_running());
}

TEST(Job, RunsOnItsOwnThreadAndGivesTheResultOnce) {
  Job<std::string> job;
  EXPECT_FALSE(job.is_running());
  EXPECT_EQ(job.take(), std::nullopt);
  std::promise<void> go;
  auto gate = go.get_future().share();
  job.start([gate] {
    gate.wait();
    return std::string("fertig");
  });
  // Running from start on, before the work has even begun.
  EXPECT_TRUE(job.is_running());
  EXPECT_EQ(job.take(), std::nullopt);
  go.set_value();
  settle(job);
  EXPECT_EQ(job.take(), "fertig");
  EXPECT_EQ(job.take(), std::nullopt);
}

// Runs each started function on a thread of its own and counts `done` down when it has returned.
auto on_thread(std::latch& done) {
  return [&done](auto run) {
    std::thread([run = std::move(run), &done]() mutable {
      run();
      done.count_down();
    }).detach();
  };
}

TEST(Job, a_run_started_earlier_never_reaches_a_later_one) {
  Job<std::string> job;
  std::promise<void> release;
  auto gate = release.get_future().share();
  std::latch old_done(1), new_done(1);
  job.start(
      [gate] {
        gate.wait();
        return std::string("alt");
      },
      on_thread(old_done));
  job.start([] { return std::string("neu"); }, on_thread(new_done));
  new_done.wait();
  // The older run is still held back, but the job only speaks for the newer one.
  EXPECT_FALSE(job.is_running());
  EXPECT_EQ(job.take(), "neu");
  release.set_value();
  old_done.wait();
  EXPECT_FALSE(job.is_running());
  EXPECT_EQ(job.take(), std::nullopt);
}

TEST(Job, a_start_drops_a_result_that_was_not_taken) {
  Job<int> job;
  std::vector<std::function<void()>> queued;
  auto later = [&](auto run) { queued.emplace_back(std::move(run)); };
  job.start([] { return 1; }, later);
  queued.at(0)();
  job.start([] { return 2; }, later);
  EXPECT_TRUE(job.is_running());
  EXPECT_EQ(job.take(), std::nullopt);
  queued.at(1)();
  EXPECT_FALSE(job.is_running());
  EXPECT_EQ(job.take(), 2);
  EXPECT_EQ(job.take(), std::nullopt);
}

}  // namespace
}  // namespace velunor::ui::parts
