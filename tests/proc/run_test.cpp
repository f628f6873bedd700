/*
 * Runs real /bin/sh scripts through the process runner and compares what comes back. Output takes
 * two ways: whole, in the out and err fields of the result, and line by line to a callback while
 * the program runs. Several tests also measure the elapsed time, to show that leftover children,
 * the time limit and a cancel do not keep the caller waiting. A program that cannot be started
 * gives an error instead of a result.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "proc/proc.hpp"

namespace velunor::proc {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

struct Case {
  const char* name;
  std::string script;  // run by /bin/sh -c
  std::string out;
  std::string err;
  // What the callback gets, which can be less than out: lines are trimmed, blank ones dropped, and
  // a last one without a break is not delivered. For "a\r\nb" that is only a.
  std::vector<std::string> lines;
  std::int32_t code;
  bool success;
};

// The 100000 bytes used below exceed the 65536 of a default Linux pipe, so the line has to be put
// together from several reads.
std::string long_line(std::size_t n) { return std::string(n, 'x'); }

TEST(Run, programs_and_their_output) {
  const std::vector<Case> cases = {
      {"last line without break", "printf 'a\\r\\nb'", "a\r\nb", "", {"a"}, 0, true},
      {"blank-only lines and padding", "printf '  \\n\\t\\n  x y  \\n'", "  \n\t\n  x y  \n", "", {"x y"}, 0, true},
      // The two streams are read by two threads: their lines arrive in either order.
      {"both streams, exit code", "echo out; echo err >&2; exit 3", "out\n", "err\n", {"err", "out"}, 3, false},
      {"negative-looking exit code", "exit 255", "", "", {}, 255, false},
      {"input is empty", "cat; echo done", "done\n", "", {"done"}, 0, true},
      {"invalid UTF-8", "printf '\\377a\\n'", "\xEF\xBF\xBD" "a\n", "", {"\xEF\xBF\xBD" "a"}, 0, true},
      {"long line", "head -c 100000 /dev/zero | tr '\\0' x; echo", long_line(100000) + "\n", "",
       {long_line(100000)}, 0, true},
      {"carriage returns split lines", "printf '10%%\\r20%%\\r'", "10%\r20%\r", "", {"10%", "20%"}, 0, true},
      // The grandchild waits until the runner has reaped the shell, then writes.
      {"output after exit", "{ while kill -0 $$ 2>/dev/null; do :; done; echo late; } & echo early",
       "early\nlate\n", "", {"early", "late"}, 0, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> lines;
    auto r = run_cancel("/bin/sh", {"-c", c.script}, 20s, nullptr,
                        [&](std::string_view l) { lines.emplace_back(l); });
    ASSERT_TRUE(r.has_value()) << r.error();
    EXPECT_EQ(r->out, c.out);
    EXPECT_EQ(r->err, c.err);
    // Sorting is limited to scripts that write to both streams; elsewhere the order of the lines
    // is part of the check. The expected list of such a case must be sorted too, err before out.
    if (!r->err.empty()) std::sort(lines.begin(), lines.end());
    EXPECT_EQ(lines, c.lines);
    EXPECT_EQ(r->code, c.code);
    EXPECT_EQ(r->success, c.success);
    EXPECT_FALSE(r->timed_out);
  }
}

TEST(Run, many_lines_still_arriving_at_exit_are_all_kept) {
  std::size_t count = 0;
  // The last lines may still lie in the pipe when the shell has ended, so the runner must read on
  // after the exit.
  auto r = run_cancel("/bin/sh", {"-c", "i=0; while [ $i -lt 3000 ]; do echo line$i; i=$((i+1)); done"}, 20s,
                      nullptr, [&](std::string_view) { ++count; });
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(count, 3000u);
  EXPECT_TRUE(r->out.ends_with("line2999\n"));
}

TEST(Run, ends_soon_after_exit_while_a_leftover_child_holds_the_pipes) {
  auto t0 = Clock::now();
  // The background sleep inherits both pipes and holds them open for 3 seconds. A result within
  // 1.5 seconds shows that the runner goes by the exit of the shell, not by the end of the pipes.
  auto r = run("/bin/sh", {"-c", "sleep 3 & echo started; exit 4"}, 20s);
  auto took = Clock::now() - t0;
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->out, "started\n");
  EXPECT_EQ(r->code, 4);
  EXPECT_FALSE(r->timed_out);
  EXPECT_LT(took, 1500ms);
}

TEST(Run, kills_at_the_limit_and_after_cancel) {
  struct Kill {
    const char* name;
    std::chrono::seconds limit;
    bool cancel_before;
    bool cancel_during;
    bool timed_out;
  };
  const std::vector<Kill> cases = {
      {"time limit", 1s, false, false, true},
      {"cancelled before the start", 30s, true, false, false},
      {"cancelled while running", 30s, false, true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    devices::Ctx ctx;
    // A cancel before the start still gives a result, not an error, and it looks like that of a
    // run cancelled midway.
    if (c.cancel_before) ctx.cancel();
    auto t0 = Clock::now();
    // The shell's own child is in its process group and must go too, or it would hold the pipes.
    auto r = run_cancel("/bin/sh", {"-c", "echo begun; sleep 30; echo never"}, c.limit, &ctx,
                        [&](std::string_view line) {
                          // The cancel comes from inside the line callback, so it must work while
                          // the runner is still delivering a line.
                          if (c.cancel_during && line == "begun") ctx.cancel();
                        });
    auto took = Clock::now() - t0;
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(r->timed_out, c.timed_out);
    EXPECT_FALSE(r->success);
    // A run the runner itself killed reports 1, while one killed by a signal from elsewhere
    // reports -1.
    EXPECT_EQ(r->code, 1);
    EXPECT_EQ(r->out.find("never"), std::string::npos);
    // The time limit case gets its 1 second plus a margin of 1.5; a cancelled run must end within
    // 1.5 seconds although its limit is 30.
    EXPECT_LT(took, c.limit == 1s ? 2500ms : 1500ms);
  }
}

TEST(Run, input_reaches_standard_input_and_nothing_else) {
  // The program reads the bytes, then the end; the command line does not hold them.
  auto r = run_input("/bin/sh", {"-c", "od -An -c; echo \"args:$*\""}, 10s, "geheim\n");
  ASSERT_TRUE(r.has_value()) << r.error();
  EXPECT_EQ(r->out, "   g   e   h   e   i   m  \\n\nargs:\n");
  EXPECT_TRUE(r->success);
  // A program that never reads its input still ends normally.
  auto ignored = run_input("/bin/sh", {"-c", "exit 0"}, 10s, std::string(4096, 'x'));
  ASSERT_TRUE(ignored.has_value());
  EXPECT_TRUE(ignored->success);
  // One byte over the size accepted just above: 4096 bytes pass, 4097 are reported as a failure to
  // start.
  auto too_long = run_input("/bin/sh", {"-c", "cat"}, 10s, std::string(4097, 'x'));
  ASSERT_FALSE(too_long.has_value());
  EXPECT_TRUE(too_long.error().text.starts_with("/bin/sh konnte nicht gestartet werden: ")) << too_long.error();
}

TEST(Run, missing_program_gives_the_start_failure_text) {
  auto r = run("/nonexistent/velunor-tool", {"x"}, 5s);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error(), "/nonexistent/velunor-tool konnte nicht gestartet werden: No such file or directory");
  // A bare name goes through the search path, yet must end in the same text as a full path.
  auto by_name = run("velunor-no-such-tool", {}, 5s);
  ASSERT_FALSE(by_name.has_value());
  EXPECT_EQ(by_name.error(), "velunor-no-such-tool konnte nicht gestartet werden: No such file or directory");
}

TEST(Run, program_killed_by_a_foreign_signal_has_no_exit_code) {
  auto r = run("/bin/sh", {"-c", "kill -9 $$"}, 10s);
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->code, -1);
  EXPECT_FALSE(r->success);
}

TEST(Run, all_joins_both_streams) {
  // The first two fields are standard output and standard error, in that order.
  Output o{"a", "b"};
  EXPECT_EQ(o.all(), "a\nb");
}

}  // namespace
}  // namespace velunor::proc
