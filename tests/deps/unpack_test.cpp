/*
 * Checks that unpacking an archive cannot write outside its target folder and that failures come
 * back as readable text. The name rules are tested first on safe_entry_path alone, then their
 * effect on disk through unzip. Archives are made with make_zip, which keeps hostile names as
 * given, so the refusal has to come from the unpacking side. Refused names are skipped and the
 * rest is still written, whereas an unreadable archive or damaged entry ends the call with an
 * error.
 */
#include "deps/unpack.hpp"

#include <gtest/gtest.h>
#include <zip.h>

#include "deps_fixtures.hpp"

namespace velunor::deps {
namespace {
namespace fs = std::filesystem;
using test::TempDir;
using test::read_file;
using test::write_file;

struct Entry {
  std::string name;
  std::string content;  // ignored for folder names ending in "/"
};

// Writes the entries under exactly the given names, stored without compression.
void make_zip(const fs::path& path, const std::vector<Entry>& entries) {
  int err = 0;
  zip_t* z = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &err);
  // A failed ASSERT leaves just this helper, not the calling test, which would then go on without
  // a usable archive.
  ASSERT_NE(z, nullptr);
  for (const auto& e : entries) {
    if (e.name.ends_with('/')) {
      ASSERT_GE(zip_dir_add(z, e.name.c_str(), ZIP_FL_ENC_UTF_8), 0) << e.name;
      continue;
    }
    // Must come from malloc, because the last argument of zip_source_buffer hands the buffer to
    // libzip, which releases it with free. The extra byte avoids a zero-sized request for empty
    // content.
    char* copy = static_cast<char*>(std::malloc(e.content.size() + 1));
    std::memcpy(copy, e.content.data(), e.content.size());
    zip_source_t* src = zip_source_buffer(z, copy, e.content.size(), 1);
    const zip_int64_t idx = zip_file_add(z, e.name.c_str(), src, ZIP_FL_ENC_UTF_8 | ZIP_FL_OVERWRITE);
    ASSERT_GE(idx, 0) << e.name;
    // Stored content appears in the file byte for byte, which the damage test needs to find its
    // marker.
    zip_set_file_compression(z, static_cast<zip_uint64_t>(idx), ZIP_CM_STORE, 0);
  }
  // libzip writes the archive on closing, so until this succeeds there is nothing to unpack.
  ASSERT_EQ(zip_close(z), 0);
}

TEST(SafeEntryPath, keeps_only_names_that_stay_below_the_target) {
  // Backslashes count as separators, and "." and empty parts are dropped. A ".." part is refused
  // wherever it stands, even in "a/../x", which would stay below the target, but "..name" is an
  // ordinary name. If nothing is left, as with "./", the result is nullopt. The explicit length 3
  // keeps the zero byte in the view, where a plain literal would end at "a".
  struct Case {
    std::string_view name;
    std::optional<std::string> want;
  } cases[] = {
      {"adb.exe", "adb.exe"},
      {"platform-tools/adb.exe", "platform-tools/adb.exe"},
      {"./a/./b.txt", "a/b.txt"},
      {"win\\style\\x.dll", "win/style/x.dll"},
      {"ordner/", "ordner"},
      {"a//b", "a/b"},
      {"/etc/passwd", std::nullopt},
      {"\\\\server\\share\\x", std::nullopt},
      {"\\x", std::nullopt},
      {"C:/Windows/x.dll", std::nullopt},
      {"c:x.dll", std::nullopt},
      {"../x", std::nullopt},
      {"..\\x", std::nullopt},
      {"a/../x", std::nullopt},
      {"a/b/..", std::nullopt},
      {"./", std::nullopt},
      {"", std::nullopt},
      {std::string_view("a\0b", 3), std::nullopt},
      {"..name/x", "..name/x"},
      {"ab:c", "ab:c"},  // a drive prefix is one letter and a colon
  };
  for (const auto& c : cases) EXPECT_EQ(safe_entry_path(c.name), c.want) << c.name;
}

TEST(SafeEntryPath, only_below_limits_the_first_folder) {
  EXPECT_EQ(safe_entry_path("platform-tools/adb.exe", "platform-tools"), "platform-tools/adb.exe");
  // The folder is compared after the name is cleaned, so a leading "./" does not matter, but upper
  // and lower case do.
  EXPECT_EQ(safe_entry_path("./platform-tools/adb.exe", "platform-tools"), "platform-tools/adb.exe");
  EXPECT_EQ(safe_entry_path("libimobiledevice/idevice_id.exe", "platform-tools"), std::nullopt);
  EXPECT_EQ(safe_entry_path("platform-tools", "platform-tools"), "platform-tools");
  EXPECT_EQ(safe_entry_path("Platform-Tools/adb.exe", "platform-tools"), std::nullopt);
  EXPECT_EQ(safe_entry_path("adb.exe", "platform-tools"), std::nullopt);
}

TEST(Unzip, writes_safe_entries_and_skips_hostile_ones) {
  TempDir dir;
  const fs::path target = dir / "werkzeuge" / "libimobiledevice";
  // Lies inside the temporary folder, so a write to the absolute name would be possible and would
  // be noticed.
  const fs::path outside_abs = dir / "absolut.txt";
  const fs::path zip = dir / "a.zip";
  make_zip(zip, {
                    {"ordner/", ""},
                    {"ordner/unter/datei.bin", "inhalt"},
                    {"oben.txt", "oben"},
                    {"./punkt/./x.txt", "punkt"},
                    {"win\\stil.txt", "win"},
                    {outside_abs.string(), "absolut"},
                    {"C:/boese.txt", "c"},
                    {"../hoch.txt", "hoch"},
                    {"a/../quer.txt", "quer"},
                    {"a\\..\\..\\hoch2.txt", "hoch2"},
                    {"oben.txt.neu", "zwei"},
                });
  auto r = unzip(zip, target);
  // Hostile names do not make the call fail; they are left out.
  ASSERT_TRUE(r) << r.error();
  EXPECT_TRUE(fs::is_directory(target / "ordner"));
  EXPECT_EQ(read_file(target / "ordner" / "unter" / "datei.bin"), "inhalt");
  EXPECT_EQ(read_file(target / "oben.txt"), "oben");
  EXPECT_EQ(read_file(target / "punkt" / "x.txt"), "punkt");
  EXPECT_EQ(read_file(target / "win" / "stil.txt"), "win");
  EXPECT_FALSE(fs::exists(outside_abs));
  EXPECT_FALSE(fs::exists(dir / "werkzeuge" / "hoch.txt"));
  EXPECT_FALSE(fs::exists(dir / "werkzeuge" / "hoch2.txt"));
  EXPECT_FALSE(fs::exists(target / "quer.txt"));
  // Refusal has to come before any folder is created, or the leading "a" of two refused names
  // would remain.
  EXPECT_FALSE(fs::exists(target / "a"));
  // Everything written lies below the target.
  std::size_t files = 0;
  for (const auto& e : fs::recursive_directory_iterator(dir.path())) {
    if (e.is_regular_file() && e.path() != zip) {
      ++files;
      EXPECT_TRUE(e.path().string().starts_with(target.string())) << e.path();
    }
  }
  // Counts datei.bin, oben.txt, x.txt, stil.txt and oben.txt.neu; folders are not counted.
  EXPECT_EQ(files, 5u);
}

TEST(Unzip, does_not_write_through_a_planted_link) {
  TempDir dir;
  const fs::path target = dir / "ziel";
  fs::create_directories(target);
  fs::create_directories(dir / "draussen");
  // The entry names in this archive are harmless, so name checks alone cannot help: the way out is
  // a link already in the target, once as a folder and once as a file.
  fs::create_directory_symlink(dir / "draussen", target / "link");
  write_file(dir / "draussen" / "opfer.txt", "alt");
  fs::create_symlink(dir / "draussen" / "opfer.txt", target / "datei.txt");
  make_zip(dir / "a.zip", {{"link/x.txt", "x"}, {"datei.txt", "neu"}, {"gut.txt", "gut"}});
  ASSERT_TRUE(unzip(dir / "a.zip", target));
  EXPECT_FALSE(fs::exists(dir / "draussen" / "x.txt"));
  // The outside file must keep its content; what becomes of the link itself is left open.
  EXPECT_EQ(read_file(dir / "draussen" / "opfer.txt"), "alt");
  EXPECT_EQ(read_file(target / "gut.txt"), "gut");
}

TEST(Unzip, android_archive_cannot_touch_the_iphone_tools) {
  TempDir dir;
  const fs::path tools = dir / "werkzeuge";
  write_file(tools / "libimobiledevice" / "idevice_id.exe", "echt");
  make_zip(dir / "platform-tools.zip", {{"platform-tools/", ""},
                                        {"platform-tools/adb.exe", "adb"},
                                        {"libimobiledevice/idevice_id.exe", "fremd"},
                                        {"daneben.txt", "x"}});
  // The third argument limits entries to that first folder. Without it the archive could replace
  // idevice_id.exe, whose name is valid and stays below the target.
  ASSERT_TRUE(unzip(dir / "platform-tools.zip", tools, "platform-tools"));
  EXPECT_EQ(read_file(tools / "platform-tools" / "adb.exe"), "adb");
  EXPECT_EQ(read_file(tools / "libimobiledevice" / "idevice_id.exe"), "echt");
  EXPECT_FALSE(fs::exists(tools / "daneben.txt"));
}

TEST(Unzip, failures_give_the_system_or_reader_text) {
  TempDir dir;
  EXPECT_EQ(unzip(dir / "fehlt.zip", dir / "z").error(), "No such file or directory");

  write_file(dir / "kein.zip", "das ist kein Archiv, sondern Text ohne Verzeichnis am Ende");
  EXPECT_EQ(unzip(dir / "kein.zip", dir / "z").error(), "Archiv beschädigt: Not a zip archive");

  make_zip(dir / "gut.zip", {{"a.txt", "a"}});
  write_file(dir / "datei", "x");
  // The parent of this target is a regular file, so creating the folder fails with the system's
  // own error.
  auto blocked = unzip(dir / "gut.zip", dir / "datei" / "ziel");
  ASSERT_FALSE(blocked);
  EXPECT_EQ(blocked.error(), std::make_error_code(std::errc::not_a_directory).message());

  // A damaged entry stops the unpacking; the entries before it stay.
  const std::string marker = "MARKIERUNG-DES-INHALTS";
  make_zip(dir / "kaputt.zip", {{"erst.txt", "erst"}, {"zweit.txt", marker}});
  std::string bytes = read_file(dir / "kaputt.zip");
  const auto at = bytes.find(marker);
  ASSERT_NE(at, std::string::npos);
  // Changes the first letter from M to X and keeps the length, so the archive structure still
  // reads well and just the checksum of the second entry is wrong.
  bytes[at] = 'X';
  write_file(dir / "kaputt.zip", bytes);
  auto damaged = unzip(dir / "kaputt.zip", dir / "k");
  ASSERT_FALSE(damaged);
  EXPECT_EQ(damaged.error(), "CRC error");
  EXPECT_EQ(read_file(dir / "k" / "erst.txt"), "erst");
}

}  // namespace
}  // namespace velunor::deps
