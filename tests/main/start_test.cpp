#include <gtest/gtest.h>

#include "main/restart.hpp"
#include "main/start.hpp"

namespace velunor::app {
namespace {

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

TEST(Start, SystemInformationBlockIsFixedButForTheRunningSystem) {
  EXPECT_EQ(system_info(),
            "============= OS info =============\r\n"
            "os: Linux\r\n"
            "Version: 0.1.50\r\n"
            "Info: x86_64\r\n"
            "64 bit: true\r\n");
}

TEST(Start, SoftwareCopyGetsTheArgumentsWithoutTheProgramAndTheSwitchLast) {
  EXPECT_EQ(restart_args({"/opt/velunor", "--updated", "--screen", "handy"}),
            (std::vector<std::string>{"--updated", "--screen", "handy", "--useswopengl"}));
  EXPECT_EQ(restart_args({"/opt/velunor"}), std::vector<std::string>{"--useswopengl"});
}

}  // namespace
}  // namespace velunor::app
