/*
 * Pins down the path helpers a folder backup rests on: turning a stored relative name into a place
 * below a base folder, listing a folder tree as file items, and measuring sizes and free space.
 * The SafeJoin tests are text work on paths that need not exist. The Walk tests build a small tree
 * in a Scratch folder, pass walk a base and a start folder, and compare the items it appends to a
 * vector the caller owns. dir_size is checked on several of the same trees, because it has to
 * leave out the same entries as walk.
 */
#include "devices/folder/paths.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>

#include "support/files.hpp"
#include "support/scratch.hpp"

namespace velunor::devices::folder {
namespace {
namespace fs = std::filesystem;
using test::Scratch;
using test::read_file;
using test::write_file;

struct JoinCase {
  const char* rel;
  const char* expected;  // nullptr: refused
};

TEST(SafeJoin, joins_cleans_or_refuses_by_table) {
  const fs::path base = "/b";
  // Both slashes split the name into parts. In each part a forbidden character becomes one
  // underscore, then dots and spaces at the end are cut, and a part with nothing left is dropped.
  // So "a/. ./b" gives "/b/a/b", and ".." disappears instead of climbing: "a/../x" is "/b/a/x",
  // not "/b/x". Leading dots and spaces stay.
  const JoinCase cases[] = {
      {"a/b\\c", "/b/a/b/c"},
      {"x.jpg", "/b/x.jpg"},
      {"d/a:b?.txt", "/b/d/a_b_.txt"},
      {"d/<>\"|*", "/b/d/_____"},
      {"tab\there\x01", "/b/tab_here_"},
      {"name. .", "/b/name"},
      {"d/name. . /f", "/b/d/name/f"},
      {" lead/.hidden", "/b/ lead/.hidden"},
      {"Ärger/ü.jpg", "/b/Ärger/ü.jpg"},
      {"1:2.txt", "/b/1_2.txt"},
      // Parts that name no folder of their own are skipped; nothing climbs out or starts anew.
      {"../x", "/b/x"},
      {"../../x", "/b/x"},
      {"a/../x", "/b/a/x"},
      {"a\\..\\..\\x", "/b/a/x"},
      {"a/..", "/b/a"},
      {"./a", "/b/a"},
      {"/etc/passwd", "/b/etc/passwd"},
      {"\\\\server\\share\\x", "/b/server/share/x"},
      {"C:/Windows/x", "/b/C_/Windows/x"},
      {"c:x", "/b/c_x"},
      {"a:b?.jpg", "/b/a_b_.jpg"},
      {"a//b", "/b/a/b"},
      {"a/", "/b/a"},
      {"a/ /b", "/b/a/b"},
      {"a/. ./b", "/b/a/b"},
      {"a/.../b", "/b/a/b"},
      // Refused: nothing remains, and the item would take the folder's own place.
      {"", nullptr},
      {"/", nullptr},
      {"\\", nullptr},
      {"..", nullptr},
      {".", nullptr},
      {"...", nullptr},
      {" ", nullptr},
      {". .", nullptr},
      {"./../.", nullptr},
  };
  for (const auto& c : cases) {
    const auto got = safe_join(base, c.rel);
    if (c.expected) {
      ASSERT_TRUE(got.has_value()) << c.rel << ": " << got.error().text;
      EXPECT_EQ(*got, fs::path(c.expected)) << c.rel;
    } else {
      ASSERT_FALSE(got.has_value()) << c.rel << " gave " << *got;
      // The message quotes the name as it was passed in, since the cleaned form would be empty
      // here.
      EXPECT_EQ(got.error().text, std::string("Unzulässiger Dateipfad: „") + c.rel + "“");
    }
  }
}

TEST(SafeJoin, result_always_stays_below_base) {
  const fs::path base = "/b/k";
  for (const char* rel : {"x/y", "a b/c", "...a/b", "a..b", "a/.b./c", "../../x", "/etc/passwd", "C:\\x",
                          "\\\\srv\\x", "a/../../../b", "~/x"}) {
    const auto got = safe_join(base, rel);
    ASSERT_TRUE(got.has_value()) << rel;
    // Compares the paths as text without touching the disk. The result begins with ".." when the
    // path lies beside or above the base.
    const auto r = got->lexically_relative(base);
    EXPECT_FALSE(r.empty()) << rel;
    EXPECT_NE(*r.begin(), "..") << rel;
  }
}

std::vector<std::string> rels(const std::vector<model::FileItem>& items) {
  std::vector<std::string> out;
  for (const auto& i : items) out.push_back(i.rel);
  return out;
}

TEST(Walk, lists_nested_files_depth_first_with_slash_rels_and_listing_sizes) {
  Scratch s;
  write_file(s / "k/top.jpg", "12345");
  write_file(s / "k/DCIM/Camera/a.jpg", "abc");
  write_file(s / "k/DCIM/b.jpg", "");
  std::vector<model::FileItem> items;
  walk(s / "k", s / "k", items);
  // Directory order is not specified, so a copy is sorted for comparison while items keeps walk's
  // own order for the check at the end. Uppercase sorts first, hence "DCIM/Camera/a.jpg" before
  // "DCIM/b.jpg".
  auto got = items;
  std::sort(got.begin(), got.end(), [](auto& a, auto& b) { return a.rel < b.rel; });
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[0], (model::FileItem{"DCIM/Camera/a.jpg", (s / "k/DCIM/Camera/a.jpg").string(), 3}));
  EXPECT_EQ(got[1], (model::FileItem{"DCIM/b.jpg", (s / "k/DCIM/b.jpg").string(), 0}));
  EXPECT_EQ(got[2], (model::FileItem{"top.jpg", (s / "k/top.jpg").string(), 5}));
  // Depth first: the files of one folder stand together, not interleaved with a sibling's.
  const auto order = rels(items);
  const auto first_dcim = std::find_if(order.begin(), order.end(), [](auto& r) { return r.starts_with("DCIM/"); });
  ASSERT_NE(first_dcim, order.end());
  EXPECT_TRUE(std::all_of(first_dcim, first_dcim + 2, [](auto& r) { return r.starts_with("DCIM/"); }));
}

TEST(Walk, appends_and_keeps_base_for_subfolder) {
  Scratch s;
  write_file(s / "k/sub/x", "1");
  // Starts with an entry to show that walk appends. The rel is measured from the first argument,
  // not from the start folder, so the file is "sub/x" and not "x".
  std::vector<model::FileItem> items{{"old", "old", 1}};
  walk(s / "k", s / "k/sub", items);
  EXPECT_EQ(rels(items), (std::vector<std::string>{"old", "sub/x"}));
}

TEST(Walk, missing_folder_adds_nothing) {
  Scratch s;
  std::vector<model::FileItem> items;
  // A missing start folder counts as an empty one, so neither the list nor the size tells the two
  // apart.
  walk(s / "k", s / "k/nope", items);
  EXPECT_TRUE(items.empty());
  EXPECT_EQ(dir_size(s / "nope"), 0u);
}

TEST(Walk, never_follows_links) {
  Scratch s;
  write_file(s / "outside/secret.txt", "geheim");
  write_file(s / "k/real.jpg", "12");
  fs::create_directory_symlink(s / "k", s / "k/loop");           // a loop back to the top
  fs::create_directory_symlink(s / "outside", s / "k/elsewhere");  // a folder outside the backup
  fs::create_symlink(s / "outside/secret.txt", s / "k/secret.txt");
  fs::create_symlink(s / "gone", s / "k/dangling");
  std::vector<model::FileItem> items;
  walk(s / "k", s / "k", items);
  EXPECT_EQ(rels(items), (std::vector<std::string>{"real.jpg"}));
  // The 2 bytes are real.jpg alone; following the link to secret.txt would add its 6.
  EXPECT_EQ(dir_size(s / "k"), 2u);
  // A linked kind folder is not walked either.
  fs::create_directory_symlink(s / "outside", s / "linked");
  // walk appends, so real.jpg from the first run has to go before the check for emptiness.
  items.clear();
  walk(s / "linked", s / "linked", items);
  EXPECT_TRUE(items.empty());
}

// The item's path keeps the system's bytes so the file can be opened again; its rel replaces
// what is no UTF-8. Special files such as pipes are no content.
TEST(Walk, paths_keep_the_names_bytes_and_special_files_are_left_out) {
  Scratch s;
  const std::string odd = "Bild\xff.jpg";
  write_file(s / "k/DCIM" / odd, "123");
  // Opening a pipe that has no writer blocks, so a listed pipe could hang whoever reads the items.
  ASSERT_EQ(::mkfifo((s / "k/DCIM/pipe").c_str(), 0600), 0);
  std::vector<model::FileItem> items;
  walk(s / "k", s / "k", items);
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(items[0], (model::FileItem{"DCIM/Bild\uFFFD.jpg", (s / "k/DCIM" / odd).native(), 3}));
  EXPECT_EQ(read_file(items[0].path), "123");
  EXPECT_EQ(dir_size(s / "k"), 3u);
}

TEST(Walk, leftover_temporary_files_are_no_content) {
  Scratch s;
  write_file(s / "k/a.jpg", "12");
  write_file(s / "k/a.jpg.teil", "halb");
  write_file(s / "k/DCIM/neu.mp4.teil", "halb");
  write_file(s / "k/teil", "3");  // only the extension marks one
  std::vector<model::FileItem> items;
  walk(s / "k", s / "k", items);
  std::vector<std::string> got = rels(items);
  std::sort(got.begin(), got.end());
  EXPECT_EQ(got, (std::vector<std::string>{"a.jpg", "teil"}));
  // a.jpg has 2 bytes and teil has 1; counting the two leftovers of 4 bytes each would give 11.
  EXPECT_EQ(dir_size(s / "k"), 3u);
  EXPECT_TRUE(is_temp_name(s / "k/a.jpg.teil"));
  EXPECT_FALSE(is_temp_name(s / "k/a.jpg"));
  // The extension of the last path part decides, not that of a folder above it.
  EXPECT_FALSE(is_temp_name(s / "k.teil/a.jpg"));
}

TEST(DirSize, sums_nested_files) {
  Scratch s;
  write_file(s / "a/x", std::string(1000, 'x'));
  write_file(s / "a/b/c/y", std::string(24, 'y'));
  write_file(s / "a/b/z", "");
  EXPECT_EQ(dir_size(s / "a"), 1024u);
}

TEST(FreeSpace, missing_folders_report_the_nearest_existing_volume) {
  Scratch s;
  const auto here = free_space(s.path());
  EXPECT_GT(here, 0u);
  // None of x, y and z exists, so the lookup has to climb to the scratch folder.
  const auto deep = free_space(s / "x/y/z");
  // Both ask the same volume; other writers may change it a little in between.
  const auto diff = here > deep ? here - deep : deep - here;
  EXPECT_LT(diff, 64u * 1024 * 1024);
  EXPECT_GT(deep, 0u);
  // No part of this relative path exists, and the climb ends in 0 rather than in the volume of the
  // working directory.
  EXPECT_EQ(free_space("no-such-top-folder-4711/a/b"), 0u);
}

TEST(NowMs, is_after_2024) { EXPECT_GT(now_ms(), 1'700'000'000'000); }

}  // namespace
}  // namespace velunor::devices::folder
