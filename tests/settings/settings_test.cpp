/*
 * Checks reading and rewriting one boolean in an INI file, where that file lives, and what happens
 * when it cannot be written. Reading has three outcomes: true, false, or nothing if no value is
 * found. Writing replaces or adds the one key and carries the other lines over, with CRLF turned
 * into LF. The table test reads, writes, compares the whole file and reads again, so both
 * directions have to agree.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "platform/env.hpp"
#include "platform/paths.hpp"
#include "settings/settings.hpp"
#include "support/env_guard.hpp"
#include "support/files.hpp"
#include "support/scratch.hpp"

namespace velunor::settings {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view KEY = IPHONE_DIRECT_WRITE;

struct Case {
  const char* name;
  std::optional<std::string> file;  // absent: no file
  // Empty means no value was found, which callers can tell apart from a stored false.
  std::optional<bool> read;
  bool write;
  std::string after;
};

TEST(Settings, read_and_rewrite) {
  // Only the exact word true counts, after blanks around it are removed. The line is split at the
  // first =, so ==true leaves =true and reads false. A missing [General] goes to the front and a
  // new key to the end, even behind another section, since the key is found in any section. A file
  // that is not UTF-8 counts as having no content: it reads as nothing, and the write starts
  // afresh.
  const std::vector<Case> cases = {
      {"no file", std::nullopt, std::nullopt, false, "[General]\niphoneDirectWrite=false\n"},
      {"empty file", "", std::nullopt, true, "[General]\niphoneDirectWrite=true\n"},
      {"CRLF with blanks around =", "[General]\r\n; Kommentar\r\niphoneDirectWrite = true\r\nother=1\r\n", true,
       false, "[General]\n; Kommentar\niphoneDirectWrite=false\nother=1\n"},
      {"capital T reads false", "[General]\niphoneDirectWrite=True\n", false, true,
       "[General]\niphoneDirectWrite=true\n"},
      {"other word reads false", "iphoneDirectWrite=ja", false, false, "[General]\niphoneDirectWrite=false\n"},
      {"trailing blanks still true", "[General]\niphoneDirectWrite=true  \t\n", true, true,
       "[General]\niphoneDirectWrite=true\n"},
      {"first of two decides, only it is replaced", "[General]\niphoneDirectWrite=false\niphoneDirectWrite=true\n",
       false, true, "[General]\niphoneDirectWrite=true\niphoneDirectWrite=true\n"},
      {"lower-case section gets the real one in front", "[general]\nx=1\n", std::nullopt, true,
       "[General]\n[general]\nx=1\niphoneDirectWrite=true\n"},
      {"key line appended after other sections", "[General]\n\n[Other]\nfoo=bar", std::nullopt, false,
       "[General]\n\n[Other]\nfoo=bar\niphoneDirectWrite=false\n"},
      {"key without = ignored and kept", "[General]\niphoneDirectWrite\n", std::nullopt, true,
       "[General]\niphoneDirectWrite\niphoneDirectWrite=true\n"},
      {"blank-only lines kept", "  \n[General]\n\t\n", std::nullopt, false,
       "  \n[General]\n\t\niphoneDirectWrite=false\n"},
      {"key compared exactly", "iphonedirectwrite=true\n iphoneDirectWrite=true\n", true, false,
       "[General]\niphonedirectwrite=true\niphoneDirectWrite=false\n"},
      {"value after the first =", "iphoneDirectWrite==true\n", false, true, "[General]\niphoneDirectWrite=true\n"},
      {"not UTF-8", "[General]\niphoneDirectWrite=true\n\xff\n", std::nullopt, false,
       "[General]\niphoneDirectWrite=false\n"},
  };
  const test::Scratch dir_scratch("settings");
  const fs::path& dir = dir_scratch.path();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::path file = dir / "sub" / "einstellungen.ini";
    // Removing the folder each time keeps the cases apart and makes the write create it when there
    // is no file.
    fs::remove_all(dir / "sub");
    if (c.file) {
      fs::create_directories(file.parent_path());
      test::write_file(file, *c.file);
    }
    EXPECT_EQ(read_bool(file, KEY), c.read);
    write_bool(file, KEY, c.write);
    EXPECT_EQ(test::read_file(file), c.after);
    // With a duplicate key this holds only because the write changes the first one, the same one
    // that reading goes by.
    EXPECT_EQ(read_bool(file, KEY), c.write);
    // No partial file may be left beside the finished one.
    EXPECT_FALSE(fs::exists(dir / "sub" / "einstellungen.teil"));
  }
}

TEST(Settings, lives_in_the_data_folder) {
  const test::Scratch dir_scratch("settings-data");
  const fs::path& dir = dir_scratch.path();
  // The data folder follows this variable, so the test stays within its scratch directory.
  const test::EnvGuard env("LOCALAPPDATA", dir.string());
  EXPECT_EQ(path(), dir / "Velunor" / "einstellungen.ini");
  EXPECT_EQ(get_bool(KEY), std::nullopt);
  // The Velunor folder does not exist yet; the write has to create it.
  set_bool(KEY, false);
  EXPECT_EQ(test::read_file(dir / "Velunor" / "einstellungen.ini"), "[General]\niphoneDirectWrite=false\n");
  EXPECT_EQ(get_bool(KEY), false);
}

TEST(Settings, failed_write_keeps_the_old_file) {
  const test::Scratch dir_scratch("settings-fail");
  const fs::path& dir = dir_scratch.path();
  // A folder in the file's place stays as it is.
  fs::path file = dir / "einstellungen.ini";
  // Writing a file below it makes einstellungen.ini itself a folder, one that is not empty and so
  // cannot be replaced by a file.
  test::write_file(file / "x", "inhalt");
  write_bool(file, KEY, false);
  EXPECT_EQ(test::read_file(file / "x"), "inhalt");
  // A folder that cannot be created: nothing is written, nothing breaks.
  test::write_file(dir / "plain", "x");
  // The parent is a plain file here. write_bool reports nothing back, so the test can only check
  // that the old content is still there.
  write_bool(dir / "plain" / "einstellungen.ini", KEY, false);
  EXPECT_EQ(test::read_file(dir / "plain"), "x");
}

}  // namespace
}  // namespace velunor::settings
