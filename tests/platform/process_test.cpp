/*
 * Checks starting child processes, attached and detached, and finding the running executable, with
 * /bin/sh and this test binary as the programs. Attached children have their standard output read
 * to its end before wait() gives the exit code. Detached ones leave a file in a scratch directory,
 * and the test polls for it. The disabled test gets its conditions from another test, which starts
 * this binary again with a filter and passes the result path in an environment variable.
 */
#include "platform/process.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

#include "platform/executable.hpp"
#include "support/env_guard.hpp"
#include "support/files.hpp"
#include "support/scratch.hpp"

namespace velunor::platform {
namespace {
namespace fs = std::filesystem;
using namespace std::chrono_literals;

// A read of zero or less ends the loop, so the end of the stream and a failed read look alike: the
// caller gets what arrived before.
std::string all_of(PipeReader pipe) {
  std::string out;
  char buf[4096];
  for (std::ptrdiff_t n; (n = pipe.read(buf, sizeof buf)) > 0;) out.append(buf, static_cast<std::size_t>(n));
  return out;
}

TEST(Process, a_child_gets_the_added_variables_on_top_of_this_environment) {
  test::EnvGuard env;
  env.set("VELUNOR_ERBE", "von oben");
  env.set("VELUNOR_ERSETZT", "alt");
  // One variable is inherited, one overridden, and one is new with = and a blank in its value.
  // ${PATH:+pfad} prints pfad only if PATH is set and not empty.
  auto child = Child::start("/bin/sh", {"-c", "echo \"$VELUNOR_ERBE|$VELUNOR_ERSETZT|$VELUNOR_NEU|${PATH:+pfad}\""},
                            {{"VELUNOR_ERSETZT", "neu"}, {"VELUNOR_NEU", "a=b c"}});
  ASSERT_TRUE(child) << child.error();
  EXPECT_EQ(all_of(child->take_stdout()), "von oben|neu|a=b c|pfad\n");
  EXPECT_EQ(child->wait().code, 0);

  // Added variables belong to that one start: a later child without them falls back to nichts.
  auto plain = Child::start("/bin/sh", {"-c", "echo \"${VELUNOR_NEU:-nichts}\""});
  ASSERT_TRUE(plain);
  EXPECT_EQ(all_of(plain->take_stdout()), "nichts\n");
  EXPECT_EQ(plain->wait().code, 0);
}

TEST(Process, a_program_that_does_not_exist_names_the_systems_reason) {
  auto child = Child::start("/kein/programm", {});
  ASSERT_FALSE(child);
  EXPECT_EQ(child.error(), "No such file or directory");
  auto detached = start_detached("/kein/programm", {});
  ASSERT_FALSE(detached);
  EXPECT_EQ(detached.error(), "No such file or directory");
}

TEST(Process, a_detached_program_runs_with_its_variables_and_outlives_the_call) {
  test::Scratch s("detached");
  const fs::path done = s / "fertig";
  // It waits a moment, so the call has long returned when it writes.
  const std::string script = "sleep 0.2; echo \"$VELUNOR_SOFT\" > \"$0.teil\" && mv \"$0.teil\" \"$0\"";
  // After sh -c and the script, the next argument becomes $0, here the result path. The rename at
  // the end keeps the polling loop from seeing a half-written file.
  ASSERT_TRUE(start_detached("/bin/sh", {"-c", script, done.string()}, {{"VELUNOR_SOFT", "1"}}));
  EXPECT_FALSE(fs::exists(done));
  for (int i = 0; i < 200 && !fs::exists(done); ++i) std::this_thread::sleep_for(25ms);
  EXPECT_EQ(test::read_file(done), "1\n");
}

// The copy that restarts the program shares this process's standard handles, input included.
// Run inside a child of this test program whose standard input is a pipe, not the null device.
TEST(DISABLED_Detached, shares_the_standard_input) {
  const fs::path done = std::getenv("VELUNOR_DETACHED_OUT");
  const std::string script = "readlink /proc/$$/fd/0 > \"$0.teil\" && mv \"$0.teil\" \"$0\"";
  ASSERT_TRUE(start_detached("/bin/sh", {"-c", script, done.string()}));
  for (int i = 0; i < 200 && !fs::exists(done); ++i) std::this_thread::sleep_for(25ms);
  // For a pipe the link target holds its inode number, so equal text means the same pipe and not
  // just some pipe.
  EXPECT_EQ(test::read_file(done), fs::read_symlink("/proc/self/fd/0").string() + "\n");
}

TEST(Process, a_detached_program_shares_the_standard_input) {
  test::Scratch s("detached_input");
  auto self = executable_path();
  ASSERT_TRUE(self);
  auto child = Child::start(self->string(),
                            {"--gtest_also_run_disabled_tests", "--gtest_filter=DISABLED_Detached.*"},
                            {{"VELUNOR_DETACHED_OUT", (s / "eingabe").string()}}, "");
  ASSERT_TRUE(child);
  const std::string out = all_of(child->take_stdout());
  EXPECT_EQ(child->wait().code, 0) << out;
  // A filter that matches no test also exits with 0 by default; the file proves that the inner
  // test ran.
  EXPECT_NE(test::read_file(s / "eingabe").find("pipe:"), std::string::npos);
}

TEST(Process, the_own_executable_is_this_test_program) {
  auto self = executable_path();
  ASSERT_TRUE(self) << self.error().message();
  EXPECT_TRUE(self->is_absolute());
  EXPECT_EQ(self->filename(), "platform_test");
  EXPECT_TRUE(fs::is_regular_file(*self));
  // The path starts the program itself.
  auto child = Child::start(self->string(), {"--gtest_list_tests", "--gtest_filter=Process.the_own*"});
  ASSERT_TRUE(child);
  EXPECT_NE(all_of(child->take_stdout()).find("the_own_executable_is_this_test_program"), std::string::npos);
  EXPECT_EQ(child->wait().code, 0);
}

}  // namespace
}  // namespace velunor::platform
