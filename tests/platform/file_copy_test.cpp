/*
 * Exercises copy_file_replacing in a scratch folder with good copies, failing copies and copies of
 * a file onto itself. The call returns an error_code, so a false value means success and
 * EXPECT_TRUE on it demands a failure. Each test builds its files with put, runs the copies and
 * then reads back bytes, folder entries or inode data. The right bytes alone would not show a
 * leftover temporary file, so the tests also look at what stands beside the destination.
 */
#include "platform/file_copy.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>

#include "support/files.hpp"
#include "support/scratch.hpp"

namespace velunor::platform {
namespace {
namespace fs = std::filesystem;

class FileCopy : public ::testing::Test {
 protected:
  static void put(const fs::path& p, const std::string& bytes) { test::write_file(p, bytes); }
  static std::string get(const fs::path& p) { return test::read_file(p); }
  // Declared before dir_, because members are initialised in this order and dir_ takes its path
  // from scratch_.
  const test::Scratch scratch_{"file-copy"};
  const fs::path dir_ = scratch_.path();
};

TEST_F(FileCopy, new_and_replaced_files_get_the_source_bytes_and_no_temporary_file_stays) {
  put(dir_ / "src", "neu");
  put(dir_ / "alt/ziel.jpg", "viel längerer alter Inhalt");
  put(dir_ / "alt/ziel.teil", "Rest");  // not this copy's: left alone
  for (const char* dest : {"neu/tief/ziel.jpg", "alt/ziel.jpg"}) {
    const fs::path d = dir_ / dest;
    EXPECT_FALSE(copy_file_replacing(dir_ / "src", d)) << dest;
    EXPECT_EQ(get(d), "neu") << dest;
  }
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_ / "neu/tief"), fs::directory_iterator()), 1);
  // The two are ziel.jpg and the ziel.teil put there beforehand; a third entry would be a
  // leftover.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_ / "alt"), fs::directory_iterator()), 2);
  EXPECT_EQ(get(dir_ / "alt/ziel.teil"), "Rest");
}

TEST_F(FileCopy, failures_keep_the_old_destination) {
  put(dir_ / "src", "neu");
  put(dir_ / "ziel", "alt");
  ASSERT_EQ(::mkfifo((dir_ / "fifo").c_str(), 0600), 0);
  fs::create_directories(dir_ / "ordner");
  struct Case {
    const char* src;
    const char* dest;
    std::error_code expected;  // empty: any error
  };
  const Case cases[] = {
      {"fehlt", "ziel", std::make_error_code(std::errc::no_such_file_or_directory)},
      {"fifo", "ziel", std::make_error_code(std::errc::not_supported)},
      {"ordner", "ziel", std::make_error_code(std::errc::not_supported)},
  };
  for (const auto& c : cases) {
    const auto ec = copy_file_replacing(dir_ / c.src, dir_ / c.dest);
    EXPECT_TRUE(ec) << c.src;
    if (c.expected) {
      EXPECT_EQ(ec, c.expected) << c.src;
    }
    EXPECT_EQ(get(dir_ / c.dest), "alt") << c.src;
  }
  // A folder in the destination's place stays, and no temporary file is left beside it.
  put(dir_ / "besetzt/x", "inhalt");
  EXPECT_TRUE(copy_file_replacing(dir_ / "src", dir_ / "besetzt"));
  EXPECT_EQ(get(dir_ / "besetzt/x"), "inhalt");
  std::size_t entries = 0;
  // A .teil entry weighs 100, so one leftover beside the five expected entries makes 105 and the
  // sum itself shows the cause.
  for (const auto& e : fs::directory_iterator(dir_)) entries += e.path().extension() == ".teil" ? 100 : 1;
  EXPECT_EQ(entries, 5u);  // src, ziel, fifo, ordner, besetzt
}

TEST_F(FileCopy, onto_itself_changes_nothing) {
  put(dir_ / "echt/a", "bild");
  fs::create_hard_link(dir_ / "echt/a", dir_ / "echt/b");
  fs::create_directory_symlink(dir_ / "echt", dir_ / "verweis");
  struct stat before {};
  ASSERT_EQ(::stat((dir_ / "echt/a").c_str(), &before), 0);
  for (const char* dest : {"echt/a", "echt/b", "verweis/a"}) {
    EXPECT_FALSE(copy_file_replacing(dir_ / "echt/a", dir_ / dest)) << dest;
    struct stat after {};
    ASSERT_EQ(::stat((dir_ / "echt/a").c_str(), &after), 0);
    // Replacing by rename would put a new inode under the name and break the tie to echt/b. The
    // same inode and a link count of 2 show that the file stayed in place.
    EXPECT_EQ(after.st_ino, before.st_ino) << dest;
    EXPECT_EQ(after.st_nlink, 2u) << dest;
    EXPECT_EQ(get(dir_ / "echt/a"), "bild") << dest;
    EXPECT_FALSE(fs::exists(dir_ / "echt/a.teil")) << dest;
  }
}

}  // namespace
}  // namespace velunor::platform
