/*
 * Drives a process-wide flag through load_choice and set, checking it against the
 * iphoneDirectWrite line in an ini file. The fixture points LOCALAPPDATA at a scratch folder
 * before each test body, so reads and writes land there. ENABLED outlives a single test, which is
 * why each teardown puts it back to false.
 */
#include <gtest/gtest.h>

#include "devices/ios_write/enabled.hpp"
#include "support/env_guard.hpp"
#include "support/files.hpp"
#include "support/scratch.hpp"

namespace velunor::devices::ios_write {
namespace {

namespace fs = std::filesystem;

class Switch : public ::testing::Test {
 protected:
  void SetUp() override { env_.set("LOCALAPPDATA", (scratch_ / "data").string()); }
  void TearDown() override { ENABLED = false; }
  fs::path settings() const { return scratch_ / "data/Velunor/einstellungen.ini"; }

  test::Scratch scratch_;
  test::EnvGuard env_;
};

TEST_F(Switch, IsOffWhenTheProcessStarts) { EXPECT_FALSE(enabled()); }

TEST_F(Switch, LoadsTheStoredChoiceAndCountsAMissingOneAsOn) {
  // A missing file or key counts as on, but a key that is present must read true: "ja" and an
  // empty value both give off.
  struct Case {
    std::optional<std::string> file;  // absent: no settings file
    bool on;
  } cases[] = {
      {std::nullopt, true},
      {"[General]\n", true},
      {"[General]\niphoneDirectWrite=true\n", true},
      {"[General]\niphoneDirectWrite = true \r\n", true},
      {"[General]\niphoneDirectWrite=false\n", false},
      {"[General]\niphoneDirectWrite=ja\n", false},
      {"[General]\niphoneDirectWrite=\n", false},
  };
  for (const Case& c : cases) {
    fs::remove(settings());
    if (c.file) test::write_file(settings(), *c.file);
    // Starting from the opposite value makes a load_choice that leaves ENABLED untouched fail.
    ENABLED = !c.on;
    load_choice();
    EXPECT_EQ(enabled(), c.on) << c.file.value_or("(none)");
  }
}

TEST_F(Switch, SetStoresTheChoiceForTheNextStart) {
  set(false);
  EXPECT_FALSE(enabled());
  EXPECT_EQ(test::read_file(settings()), "[General]\niphoneDirectWrite=false\n");
  set(true);
  EXPECT_TRUE(enabled());
  // The whole file is compared, so the second set must replace the earlier line, not append
  // another.
  EXPECT_EQ(test::read_file(settings()), "[General]\niphoneDirectWrite=true\n");
}

TEST_F(Switch, AFailedWriteStillChangesTheRunningProgram) {
  // The data folder is a file, so no settings file can be made below it.
  test::write_file(scratch_ / "data/Velunor", "kein Ordner");
  set(true);
  EXPECT_TRUE(enabled());
  set(false);
  EXPECT_FALSE(enabled());
}

}  // namespace
}  // namespace velunor::devices::ios_write
