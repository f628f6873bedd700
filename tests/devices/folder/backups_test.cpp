/*
 * Checks how backup folders are described, listed and created. info_for turns a path and a
 * manifest into a DeviceInfo, and list_backups returns pairs of such an info and the manifest it
 * was read with. The listing tests put manifests on disk through make_backup or as raw JSON, while
 * the creation tests go through FolderDevice::create and read the result back with read_manifest.
 * Those run on the KeyCacheTest fixture, because creating with a password also leaves a key that
 * cached_key finds.
 */
#include <gtest/gtest.h>

#include "devices/folder/folder_device.hpp"
#include "devices/folder/paths.hpp"
#include "fixtures.hpp"
#include "support/files.hpp"
#include "support/scratch.hpp"

namespace velunor::devices::folder {
namespace {
namespace fs = std::filesystem;
using test::read_file;
using test::Scratch;
using test::write_file;

TEST(InfoFor, describes_the_folder_from_its_manifest) {
  Scratch s;
  // The test never creates "ordner", yet the info must be ready and report free space. The total
  // stays 0 here; sizes are checked through list_backups.
  const DeviceInfo info = info_for(s / "ordner", {"Urlaub", "Pixel 7", 5, std::nullopt});
  EXPECT_EQ(info.id, (s / "ordner").string());
  EXPECT_EQ(info.name, "Urlaub");
  EXPECT_EQ(info.model, "Pixel 7");
  EXPECT_EQ(info.system, "");
  EXPECT_EQ(info.serial, "");
  EXPECT_TRUE(info.state.is_ready());
  EXPECT_EQ(info.total_bytes, 0u);
  EXPECT_GT(info.free_bytes, 0u);
  EXPECT_EQ(info.kind, DeviceKind::Folder);
}

TEST(InfoFor, empty_name_falls_back_to_folder_name_then_backup) {
  // The fallback is the last path component, also when a trailing slash follows it. A byte that is
  // not valid UTF-8 turns into U+FFFD (EF BF BD), and the root, which has no component, ends at
  // "Backup".
  const Manifest unnamed{"", "d", 0, std::nullopt};
  EXPECT_EQ(info_for("/x/Sicherung 1", unnamed).name, "Sicherung 1");
  EXPECT_EQ(info_for("/x/Sicherung 1/", unnamed).name, "Sicherung 1");
  EXPECT_EQ(info_for("/x/bad\xff", unnamed).name, "bad\xEF\xBF\xBD");
  EXPECT_EQ(info_for("/", unnamed).name, "Backup");
}

// ASSERT_TRUE requires a void function, and a failure leaves only this helper, not the calling
// test.
void make_backup(const fs::path& p, std::int64_t created, const std::string& name = "b") {
  fs::create_directories(p);
  ASSERT_TRUE(write_manifest(p, {name, "d", created, std::nullopt}));
}

TEST(ListBackups, newest_first_and_equal_times_in_listing_order) {
  Scratch s;
  make_backup(s / "old", 100);
  make_backup(s / "new", 300);
  make_backup(s / "before1970", -1);
  make_backup(s / "same1", 200);
  make_backup(s / "same2", 200);
  make_backup(s / "same3", 200);
  std::vector<std::string> listing;  // the order in which the file system lists the folder
  // Iteration order is unspecified, so the expected order of the three ties is taken from the file
  // system and not from their names.
  for (const auto& e : fs::directory_iterator(s.path())) {
    const auto n = e.path().filename().string();
    if (n.starts_with("same")) listing.push_back(n);
  }
  const auto got = list_backups(s.path());
  std::vector<std::string> names;
  for (const auto& [info, m] : got) names.push_back(fs::path(info.id).filename().string());
  // Must stop the test on a mismatch, since the iterator arithmetic and indexes below rely on six
  // names.
  ASSERT_EQ(names.size(), 6u);
  EXPECT_EQ(names.front(), "new");
  // Positions 1 to 3 hold the backups with time 200, between 300 and 100. The time -1 has to sort
  // last, so times are compared as signed numbers.
  EXPECT_EQ(std::vector<std::string>(names.begin() + 1, names.begin() + 4), listing);
  EXPECT_EQ(names[4], "old");
  EXPECT_EQ(names[5], "before1970");
}

TEST(ListBackups, only_folders_with_a_readable_manifest_with_their_size) {
  Scratch s;
  make_backup(s / "ok", 1, "");
  write_file(s / "ok/bilder/a.jpg", std::string(1000, 'x'));
  write_file(s / "ok/kontakte/daten.json", std::string(24, 'y'));
  // An unknown key is tolerated, but the next manifest lacks created_ms and its folder is dropped.
  write_file(s / "extra/manifest.json", R"({"name":"e","device":"d","created_ms":2,"neu":true})");
  write_file(s / "nocreated/manifest.json", R"({"name":"e","device":"d"})");
  fs::create_directories(s / "empty");
  write_file(s / "plainfile", "x");
  const auto got = list_backups(s.path());
  ASSERT_EQ(got.size(), 2u);
  // Time 2 comes before time 1.
  EXPECT_EQ(got[0].first.name, "e");
  EXPECT_EQ(got[1].first.name, "ok");  // empty manifest name: the folder's
  // The size counts files at any depth, 1000 + 24 bytes here, plus the manifest itself.
  EXPECT_EQ(got[1].first.total_bytes, 1024u + read_file(s / "ok/manifest.json").size());
  EXPECT_EQ(got[1].second.created_ms, 1);
  EXPECT_TRUE(list_backups(s / "missing").empty());
}

using Create = test::KeyCacheTest;

TEST_F(Create, writes_the_manifest_and_describes_the_backup) {
  Scratch s;
  // Taken before the call, so the stored creation time cannot be smaller.
  const auto before = now_ms();
  auto info = FolderDevice::create(s / "a/b", "Testgerät A", "Beispielinhalte", std::nullopt);
  ASSERT_TRUE(info.has_value()) << info.error().text;
  EXPECT_EQ(info->name, "Testgerät A");
  EXPECT_EQ(info->model, "Beispielinhalte");
  const auto m = read_manifest(s / "a/b");
  ASSERT_TRUE(m);
  EXPECT_FALSE(m->encryption);
  EXPECT_GE(m->created_ms, before);
  EXPECT_EQ(read_file(s / "a/b/manifest.json"), manifest_to_json(*m));
  // Content folders come with the first write, not with creation.
  EXPECT_EQ(std::distance(fs::directory_iterator(s / "a/b"), fs::directory_iterator()), 1);
}

TEST_F(Create, with_password_over_an_existing_backup_replaces_only_the_manifest_and_caches_the_key) {
  Scratch s;
  ASSERT_TRUE(FolderDevice::create(s.path(), "alt", "d", std::nullopt));
  write_file(s / "bilder/a.jpg", "bild");
  // Same folder as the plain backup above, so this call has to replace an existing manifest.
  auto info = FolderDevice::create(s.path(), "neu", "d", std::string("geheim"));
  ASSERT_TRUE(info.has_value()) << info.error().text;
  EXPECT_EQ(read_file(s / "bilder/a.jpg"), "bild");
  const auto m = read_manifest(s.path());
  ASSERT_TRUE(m && m->encryption);
  EXPECT_EQ(m->name, "neu");
  EXPECT_EQ(m->encryption->memory_kib, 65536u);
  const auto key = cached_key(s.path());
  ASSERT_TRUE(key);
  // The cached key must equal the one derived again from the password and the parameters stored in
  // the manifest.
  EXPECT_EQ(crypto::unlock(*m->encryption, "geheim"), *key);
}

TEST_F(Create, failure_names_the_reason) {
  Scratch s;
  // A regular file as parent makes it impossible to create the folder below it.
  write_file(s / "datei", "x");
  auto info = FolderDevice::create(s / "datei/b", "n", "d", std::nullopt);
  ASSERT_FALSE(info.has_value());
  EXPECT_TRUE(info.error().text.starts_with("Neues Backup kann nicht erstellt werden: ")) << info.error().text;
  // A manifest that cannot be written (a folder in its place) fails the same way.
  fs::create_directories(s / "c/manifest.json/x");
  info = FolderDevice::create(s / "c", "n", "d", std::nullopt);
  ASSERT_FALSE(info.has_value());
  EXPECT_TRUE(info.error().text.starts_with("Neues Backup kann nicht erstellt werden: ")) << info.error().text;
}

}  // namespace
}  // namespace velunor::devices::folder
