/*
 * Checks the decisions taken at program start: how arguments become a Start value, what the system
 * information block says, which arguments a copy rendering in software receives, and whether
 * direct writing to the iPhone is on. These tests call the functions in this process, and only the
 * last one runs the built program as a child. The direct-write test changes a process-wide flag
 * and an environment variable, so it works on a scratch folder and resets the flag at the end.
 */
#include <gtest/gtest.h>

#include "devices/ios_write/enabled.hpp"
#include "main/restart.hpp"
#include "main/start.hpp"
#include "program.hpp"
#include "support/env_guard.hpp"
#include "support/files.hpp"
#include "support/scratch.hpp"

namespace velunor::app {
namespace {

// Position does not decide between modes: --iphone-schema wins after --probe but loses after
// --iphone-restore-test. The version flag is kept beside a mode instead of replacing it. Fields a
// case does not name must keep their defaults, so a stray setting fails the comparison too.
TEST(Start, SwitchesAreWholeArgumentsAnywhereWithTheirPrecedence) {
  struct Case {
    std::vector<std::string> args;
    Start want;
  } cases[] = {
      {{"velunor"}, {}},
      {{"velunor", "--version", "--probe"}, {.version = true, .mode = Mode::Probe}},
      {{"velunor", "--probe", "--iphone-schema"}, {.mode = Mode::IphoneSchema}},
      {{"velunor", "--selftest", "--install-tools"}, {.mode = Mode::InstallTools}},
      {{"velunor", "--selftest"}, {.mode = Mode::Selftest}},
      {{"velunor", "--probe-files", "--probe"}, {.mode = Mode::Probe}},
      {{"velunor", "--iphone-restore-test", "--iphone-diagnose", "--iphone-rollback"}, {.mode = Mode::IphoneRollback}},
      {{"velunor", "--iphone-restore-test", "--iphone-schema"}, {.mode = Mode::IphoneRestoreTest}},
      {{"velunor", "--iphone-diagnose", "--iphone-schema"}, {.mode = Mode::IphoneDiagnose}},
      {{"--version"}, {.version = true}},  // the program path counts too
      {{"velunor", "--VERSION", "-version", "--version=1", "--probe "}, {}},
      {{"velunor", "--iphone-schreiben"}, {.direct_write = true}},
      {{"velunor", "--screenshot", "a.png", "--screenshot", "b.png"}, {.picture_path = "a.png"}},
      {{"velunor", "--screenshot"}, {}},  // the last argument: a normal start
      {{"velunor", "--screen", "handy"}, {.screen = "handy"}},
      {{"velunor", "--screen", "--screenshot", "x.png"}, {.picture_path = "x.png", .screen = "--screenshot"}},
      {{"velunor", "--useswopengl"}, {.software = true, .wait = true}},
      {{"velunor", "--forceuseswopengl", "--screenshot", "p.png"},
       {.picture_path = "p.png", .software = true, .wait = true}},
      {{"velunor", "--updated"}, {.wait = true}},
  };
  for (const Case& c : cases) EXPECT_EQ(parse(c.args), c.want) << testing::PrintToString(c.args);
}

// The version and architecture are spelled out, so a new version number has to be entered here as
// well. Lines end in "\r\n", and the probe tests skip the block by its size.
TEST(Start, SystemInformationBlockIsFixedButForTheRunningSystem) {
  EXPECT_EQ(system_info(),
            "============= OS info =============\r\n"
            "os: Linux\r\n"
            "Version: 0.1.50\r\n"
            "Info: x86_64\r\n"
            "64 bit: true\r\n");
}

TEST(Start, SoftwareCopyGetsTheArgumentsWithoutTheProgramAndTheSwitchLast) {
  // The added switch is what makes the copy parse as software rendering, and so keeps it from
  // starting yet another copy.
  EXPECT_EQ(restart_args({"/opt/velunor", "--updated", "--screen", "handy"}),
            (std::vector<std::string>{"--updated", "--screen", "handy", "--useswopengl"}));
  EXPECT_EQ(restart_args({"/opt/velunor"}), std::vector<std::string>{"--useswopengl"});
}

TEST(Start, WindowRoadLoadsTheDirectWriteChoiceAndTheSwitchForcesItOn) {
  struct Case {
    std::optional<std::string> stored;  // absent: no settings file
    bool forced;
    bool on;
  } cases[] = {
      {std::nullopt, false, true},
      {"iphoneDirectWrite=true", false, true},
      {"iphoneDirectWrite=false", false, false},
      {"iphoneDirectWrite=nein", false, false},
      {"iphoneDirectWrite=false", true, true},
  };
  test::Scratch s;
  test::EnvGuard env("LOCALAPPDATA", s.path().string());
  for (const Case& c : cases) {
    // All cases share one folder, so the file of the previous case has to go, or "absent" would
    // depend on the order of the table. Removing a file that does not exist is no error.
    std::filesystem::remove(s / "Velunor/einstellungen.ini");
    if (c.stored) test::write_file(s / "Velunor/einstellungen.ini", "[General]\n" + *c.stored + "\n");
    // Starts from the opposite of the expected value, so a load that leaves the flag untouched
    // fails in every case.
    devices::ios_write::ENABLED = !c.on;
    load_direct_write(Start{.direct_write = c.forced});
    EXPECT_EQ(devices::ios_write::enabled(), c.on) << c.stored.value_or("(none)") << " " << c.forced;
  }
  // The flag is global and outlives this test, so it is switched off for whatever runs next in
  // this process.
  devices::ios_write::ENABLED = false;
}

using test::Ran;
using test::run_program;

// The second set of arguments adds two modes around --version. Output equal to the block alone
// shows that neither of them ran.
TEST(Start, VersionPrintsOnlyTheBlockAndEndsWithZero) {
  for (const auto& args : {std::vector<std::string>{"--version"}, {"--probe", "--version", "--selftest"}}) {
    const Ran r = run_program(args);
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.out, system_info());
    EXPECT_EQ(r.err, "");
  }
}

}  // namespace
}  // namespace velunor::app
