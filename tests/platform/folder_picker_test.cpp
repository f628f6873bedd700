/*
 * Runs system_folder_picker against a shell script that stands in for zenity, so no dialog
 * appears. The fixture points PATH at the scratch folder, script writes the tool with a chosen
 * output and exit code, and pick then has to turn these into an outcome and a folder. The script
 * also records its arguments, which lets a test check the command line or that the tool was not
 * run at all.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "platform/folder_picker.hpp"
#include "support/env_guard.hpp"
#include "support/files.hpp"
#include "support/scratch.hpp"

namespace velunor::platform {
namespace {

namespace fs = std::filesystem;
using Outcome = FolderPick::Outcome;

// A zenity on PATH that notes its arguments, prints `out` and ends with `code`.
class Zenity : public ::testing::Test {
 protected:
  // PATH holds just the scratch folder, so an installed zenity cannot be found. The script still
  // works because it names /bin/sh in full.
  Zenity() {
    env_.set("PATH", (scratch_ / "bin").string());
    env_.set("DISPLAY", ":99");
    env_.set("WAYLAND_DISPLAY", std::nullopt);
  }
  // The text in out is shell code, not plain output, and has to end with a line end because the
  // exit line follows it directly. The message on stderr must not get into the chosen folder.
  void script(const std::string& out, int code) {
    const fs::path tool = scratch_ / "bin" / "zenity";
    test::write_file(tool, "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > '" +
                               (scratch_ / "args").string() + "'\necho 'Gtk-Message: no parent window' >&2\n" + out +
                               "exit " + std::to_string(code) + "\n");
    fs::permissions(tool, fs::perms::owner_all);
  }
  std::string args() const { return test::read_file(scratch_ / "args"); }

  test::Scratch scratch_{"ordnerwahl"};
  test::EnvGuard env_;
};

TEST_F(Zenity, chosen_folder_comes_back_without_its_line_end) {
  script("printf '/home/anna/Meine Backups\\n'\n", 0);
  const FolderPick got = system_folder_picker()->pick("/home/anna/Dokumente", "Speicherort wählen");
  EXPECT_EQ(got.outcome, Outcome::Chosen);
  EXPECT_EQ(got.folder, fs::path("/home/anna/Meine Backups"));
  // Opened inside the starting folder, with the title.
  EXPECT_EQ(args(), "--file-selection\n--directory\n--title=Speicherort wählen\n--filename=/home/anna/Dokumente/\n");
}

TEST_F(Zenity, closing_the_dialog_or_a_tool_that_cannot_show_it_are_told_apart) {
  struct Case {
    // The code is the script's exit code. In the last case the shell kills itself before it
    // reaches exit 0, so a death by signal must count as no dialog.
    std::string out;
    int code;
    Outcome outcome;
  } cases[] = {
      {"", 1, Outcome::Cancelled},
      {"", 0, Outcome::Cancelled},  // nothing chosen
      {"", 255, Outcome::NoDialog},
      {"kill -9 $$\n", 0, Outcome::NoDialog},
  };
  for (const Case& c : cases) {
    script(c.out, c.code);
    EXPECT_EQ(system_folder_picker()->pick("/tmp", "t").outcome, c.outcome) << c.code << " " << c.out;
  }
}

TEST_F(Zenity, without_the_tool_or_a_display_there_is_no_dialog) {
  // PATH holds no zenity yet.
  EXPECT_EQ(system_folder_picker()->pick("/tmp", "t").outcome, Outcome::NoDialog);
  script("echo /tmp\n", 0);
  env_.set("DISPLAY", std::nullopt);
  EXPECT_EQ(system_folder_picker()->pick("/tmp", "t").outcome, Outcome::NoDialog);
  // Writing args is the script's first step, so its absence proves that the script did not run.
  EXPECT_FALSE(fs::exists(scratch_ / "args"));  // not even started
}

}  // namespace
}  // namespace velunor::platform
