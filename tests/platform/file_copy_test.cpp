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
  const test::Scratch scratch_{"file-copy"};
  const fs::path dir_ = scratch_.path();
};

TEST_F(FileCopy, new_and_replaced_files_get_the_source_bytes_and_no_temporary_file_stays) {
  put(dir_ / "src", "neu");
  put(dir_ / "alt/ziel.jpg", "viel längerer alter Inhalt");
  put(dir_ / "alt/ziel.teil", "Rest");
  for (const char* dest : {"neu/tief/ziel.jpg", "alt/ziel.jpg"}) {
    const fs::path d = dir_ / dest;
    const fs::path tmp = d.parent_path() / "ziel.teil";
    EXPECT_FALSE(copy_file_replacing(dir_ / "src", d)) << dest;
    EXPECT_EQ(get(d), "neu") << dest;
    EXPECT_FALSE(fs::exists(tmp)) << dest;
  }
}

TEST_F(FileCopy, failures_keep_the_old_destination) {
  put(dir_ / "src", "neu");
  put(dir_ / "ziel", "alt");
  ASSERT_EQ(::mkfifo((dir_ / "fifo").c_str(), 0600), 0);
  fs::create_directories(dir_ / "ordner");
  put(dir_ / "gesperrt.teil/x", "");  // a folder where the temporary file belongs
  put(dir_ / "gesperrt", "alt");
  struct Case {
    const char* src;
    const char* dest;
    std::error_code expected;  // empty: any error
  };
  const Case cases[] = {
      {"fehlt", "ziel", std::make_error_code(std::errc::no_such_file_or_directory)},
      {"fifo", "ziel", std::make_error_code(std::errc::not_supported)},
      {"ordner", "ziel", std::make_error_code(std::errc::not_supported)},
      {"src", "gesperrt", {}},
  };
  for (const auto& c : cases) {
    const auto ec = copy_file_replacing(dir_ / c.src, dir_ / c.dest);
    EXPECT_TRUE(ec) << c.src;
    if (c.expected) {
      EXPECT_EQ(ec, c.expected) << c.src;
    }
    EXPECT_EQ(get(dir_ / c.dest), "alt") << c.src;
    EXPECT_FALSE(fs::exists(dir_ / "ziel.teil")) << c.src;
  }
  EXPECT_TRUE(fs::exists(dir_ / "gesperrt.teil/x"));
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
    EXPECT_EQ(after.st_ino, before.st_ino) << dest;
    EXPECT_EQ(after.st_nlink, 2u) << dest;
    EXPECT_EQ(get(dir_ / "echt/a"), "bild") << dest;
    EXPECT_FALSE(fs::exists(dir_ / "echt/a.teil")) << dest;
  }
}

}  // namespace
}  // namespace velunor::platform
