// A program that floods its output: the runner's memory stays bounded, its time limit holds, and
// output beyond the cap ends the run with a text that says so.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <string>

#include "proc/proc.hpp"

namespace velunor::proc {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// The most memory this process has held at once, in bytes (each test runs in a process of its own).
std::size_t peak_memory() {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.starts_with("VmHWM:")) return std::stoull(line.substr(6)) * 1024;
  }
  return 0;
}

TEST(Flood, time_limit_holds_and_memory_stays_bounded) {
  const auto t0 = Clock::now();
  auto r = run("/bin/sh", {"-c", "exec cat /dev/zero"}, 1s);
  const auto took = Clock::now() - t0;
  // Whichever comes first, the limit or the cap, ends the run at once.
  if (r) {
    EXPECT_TRUE(r->timed_out);
    EXPECT_FALSE(r->success);
    EXPECT_LE(r->out.size(), OUTPUT_LIMIT);
  } else {
    EXPECT_TRUE(r.error().text.ends_with("ausgegeben und wurde beendet.")) << r.error();
  }
  // A few hundred milliseconds past the limit at most; the margin allows for the sanitizers and
  // for tests running side by side (without the bound on the queue this took seconds more).
  EXPECT_LT(took, 1s + 900ms);
  EXPECT_LT(peak_memory(), std::size_t{1} << 30);
}

TEST(Flood, output_past_the_cap_ends_the_run_with_its_text) {
  const auto t0 = Clock::now();
  auto r = run("/bin/sh", {"-c", "exec cat /dev/zero"}, 60s);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().text, "/bin/sh hat mehr als 256,0 MB ausgegeben und wurde beendet.");
  EXPECT_LT(Clock::now() - t0, 30s);
  EXPECT_LT(peak_memory(), std::size_t{1} << 30);
}

}  // namespace
}  // namespace velunor::proc
