#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <string>
#include <thread>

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

TEST(Job, UntakenResultStaysUntilALaterRunReplacesIt) {
  Job<int> job;
  job.start([] { return 1; });
  settle(job);
  Job<int> copy = job;  // copies share the slot
  copy.start([] { return 2; });
  settle(job);
  EXPECT_EQ(job.take(), 2);
  EXPECT_EQ(copy.take(), std::nullopt);
}

}  // namespace
}  // namespace velunor::ui::parts
