#include "devices/folder/files.hpp"
#include "devices/folder/paths.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>

#include "support/files.hpp"
#include "support/scratch.hpp"

namespace velunor::devices::folder {
namespace {
namespace fs = std::filesystem;
using test::read_file;
using test::Scratch;
using test::write_file;

TEST(CopyFileClean, copies_exactly_the_source_bytes) {
  Scratch s;
  // Larger than one round of the read/write loop, with a byte pattern that shows shifted blocks.
  std::string big(700 * 1024 + 3, '\0');
  for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 7 + i / 4096);
  struct Case {
    const char* name;
    std::string src, old_dest;
  };
  const Case cases[] = {
      {"neu/tief/a.jpg", "AAAA", ""},
      {"leer.jpg", "", ""},
      {"gross.mp4", big, ""},
      // The old file was longer: none of its tail may stay behind.
      {"ersetzt.jpg", "kurz", std::string(10000, 'x')},
  };
  for (const auto& c : cases) {
    write_file(s / "src.bin", c.src);
    if (!c.old_dest.empty()) write_file(s / "ziel" / c.name, c.old_dest);
    ASSERT_TRUE(copy_file_clean(s / "src.bin", s / "ziel" / c.name)) << c.name;
    EXPECT_EQ(read_file(s / "ziel" / c.name), c.src) << c.name;
  }
}

TEST(CopyFileClean, reads_files_whose_size_the_file_system_does_not_know) {
  Scratch s;
  // procfs reports size 0 for a file with content (older kernels also copy nothing from it).
  ASSERT_TRUE(copy_file_clean("/proc/self/mounts", s / "mounts"));
  EXPECT_FALSE(read_file(s / "mounts").empty());
}

TEST(CopyFileClean, copy_onto_itself_leaves_the_file) {
  Scratch s;
  write_file(s / "a.jpg", "bild");
  fs::create_hard_link(s / "a.jpg", s / "zweiter-name.jpg");
  for (const char* dest : {"a.jpg", "zweiter-name.jpg"}) {
    ASSERT_TRUE(copy_file_clean(s / "a.jpg", s / dest)) << dest;
    EXPECT_EQ(read_file(s / "a.jpg"), "bild") << dest;
  }
}

TEST(CopyFileClean, onto_itself_through_a_linked_folder_leaves_the_file_and_no_temporary_file) {
  Scratch s;
  write_file(s / "echt/a.jpg", "bild");
  fs::create_directory_symlink(s / "echt", s / "verweis");
  ASSERT_TRUE(copy_file_clean(s / "echt/a.jpg", s / "verweis/a.jpg"));
  EXPECT_EQ(read_file(s / "echt/a.jpg"), "bild");
  EXPECT_TRUE(fs::equivalent(s / "echt/a.jpg", s / "verweis/a.jpg"));
  EXPECT_FALSE(fs::exists(s / "echt/a.teil"));
}

TEST(CopyFileClean, goes_through_a_temporary_file_beside_the_destination) {
  Scratch s;
  write_file(s / "src.bin", "neu");
  // What lies at the fixed temporary name (an older version's leftover) is neither used nor touched.
  write_file(s / "ziel/a.jpg", "alt");
  write_file(s / "ziel/a.teil", "rest eines abgebrochenen Laufs");
  // The old file is replaced as a whole, not written through: a second name keeps the old bytes.
  fs::create_hard_link(s / "ziel/a.jpg", s / "zweiter-name.jpg");
  ASSERT_TRUE(copy_file_clean(s / "src.bin", s / "ziel/a.jpg"));
  EXPECT_EQ(read_file(s / "ziel/a.jpg"), "neu");
  EXPECT_EQ(read_file(s / "zweiter-name.jpg"), "alt");
  EXPECT_EQ(read_file(s / "ziel/a.teil"), "rest eines abgebrochenen Laufs");
  // A name of 255 bytes has no room for the longer extension; its temporary name is cut instead.
  const std::string longest(251, 'n');
  const std::string name = longest + ".jpg";
  write_file(s / "ziel" / name, "alt");
  ASSERT_TRUE(copy_file_clean(s / "src.bin", s / "ziel" / name));
  EXPECT_EQ(read_file(s / "ziel" / name), "neu");
  std::vector<std::string> left;
  for (const auto& e : fs::directory_iterator(s / "ziel")) left.push_back(e.path().filename().string());
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left, (std::vector<std::string>{"a.jpg", "a.teil", name}));
}

TEST(CopyFileClean, a_failed_replacement_leaves_no_temporary_file) {
  Scratch s;
  write_file(s / "src.bin", "neu");
  // A folder in the destination's own place is not replaced. (A full disk: full_disk_test.cpp.)
  write_file(s / "ziel/a.jpg/x", "inhalt");
  auto r = copy_file_clean(s / "src.bin", s / "ziel/a.jpg");
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().kind, model::ErrorKind::Other);
  EXPECT_EQ(read_file(s / "ziel/a.jpg/x"), "inhalt");
  EXPECT_EQ(std::distance(fs::directory_iterator(s / "ziel"), fs::directory_iterator()), 1);
}

TEST(CopyFileClean, refuses_what_is_no_regular_file_and_keeps_the_destination) {
  Scratch s;
  fs::create_directories(s / "ordner");
  // A fifo without a writer must neither be read nor block the copy.
  ASSERT_EQ(::mkfifo((s / "fifo").c_str(), 0600), 0);
  write_file(s / "ziel.jpg", "alt");
  struct Case {
    const char* src;
    std::string text;
  };
  const Case cases[] = {
      {"fehlt.jpg", std::make_error_code(std::errc::no_such_file_or_directory).message()},
      {"ordner", std::make_error_code(std::errc::not_supported).message()},
      {"fifo", std::make_error_code(std::errc::not_supported).message()},
  };
  for (const auto& c : cases) {
    auto r = copy_file_clean(s / c.src, s / "ziel.jpg");
    ASSERT_FALSE(r.has_value()) << c.src;
    EXPECT_EQ(r.error().text, c.text) << c.src;
    EXPECT_EQ(r.error().kind, model::ErrorKind::Other) << c.src;
    EXPECT_EQ(read_file(s / "ziel.jpg"), "alt") << c.src;
  }
}

}  // namespace
}  // namespace velunor::devices::folder
