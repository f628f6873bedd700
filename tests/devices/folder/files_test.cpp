#include "devices/folder/files.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "scratch.hpp"

namespace velunor::devices::folder {
namespace {
namespace fs = std::filesystem;
using test::read_file;
using test::Scratch;
using test::write_file;

TEST(CopyFileClean, CopiesExactlyTheSourceBytes) {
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

TEST(CopyFileClean, ReadsFilesWhoseSizeTheFileSystemDoesNotKnow) {
  Scratch s;
  // procfs reports size 0 for a file with content (older kernels also copy nothing from it).
  ASSERT_TRUE(copy_file_clean("/proc/self/mounts", s / "mounts"));
  EXPECT_FALSE(read_file(s / "mounts").empty());
}

TEST(CopyFileClean, CopyOntoItselfLeavesTheFile) {
  Scratch s;
  write_file(s / "a.jpg", "bild");
  fs::create_hard_link(s / "a.jpg", s / "zweiter-name.jpg");
  for (const char* dest : {"a.jpg", "zweiter-name.jpg"}) {
    ASSERT_TRUE(copy_file_clean(s / "a.jpg", s / dest)) << dest;
    EXPECT_EQ(read_file(s / "a.jpg"), "bild") << dest;
  }
}

TEST(CopyFileClean, RefusesWhatIsNoRegularFileAndKeepsTheDestination) {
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
