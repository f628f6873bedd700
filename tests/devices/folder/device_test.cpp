/*
 * Runs a folder device through opening, record writes and file transfers, and compares the outcome
 * with what lies on disk. Records go in through write_records, which extends the daten.json in the
 * kind's folder and renews a readable export beside it, and come back through read_records. Files
 * and apps use push, list_files and pull, where an item's rel is its place below the kind's folder
 * and its path the stored copy. Several tests change the folder with write_file while the device
 * is open, so each call has to work from the current state on disk.
 */
#include "devices/folder/folder_device.hpp"

#include <gtest/gtest.h>

#include <algorithm>

#include "devices/folder/paths.hpp"
#include "fixtures.hpp"
#include "model/export.hpp"
#include "model/json.hpp"
#include "support/files.hpp"
#include "support/scratch.hpp"

namespace velunor::devices::folder {
namespace {
namespace fs = std::filesystem;
using model::CallEntry;
using model::Contact;
using model::Event;
using model::Message;
using test::read_file;
using test::Scratch;
using test::write_file;

// Reports the error text and gives nullptr when opening fails. The check is an EXPECT because
// ASSERT macros do not work in a function that returns a value.
std::unique_ptr<FolderDevice> open_ok(const fs::path& p) {
  auto d = FolderDevice::open(p);
  EXPECT_TRUE(d.has_value()) << (d ? "" : d.error().text);
  return d ? std::move(*d) : nullptr;
}

// Every contact gets the same phone number, so two with the same name are equal in all fields.
std::vector<Contact> contacts(std::initializer_list<const char*> names) {
  std::vector<Contact> out;
  for (const char* n : names) out.push_back(Contact{.name = n, .phones = {"0170 1"}});
  return out;
}

// Sorted, so comparisons do not depend on the order in which the files were listed.
std::vector<std::string> rels(const std::vector<FileItem>& items) {
  std::vector<std::string> out;
  for (const auto& i : items) out.push_back(i.rel);
  std::sort(out.begin(), out.end());
  return out;
}

using FolderDeviceTest = test::KeyCacheTest;

TEST_F(FolderDeviceTest, opening_a_missing_path_creates_an_empty_plain_backup_named_after_the_folder) {
  Scratch s;
  const Ctx ctx;
  // Neither "neu" nor the folder below it exists, so both levels have to be created.
  auto d = FolderDevice::open(s / "neu/Mein Ordner");
  ASSERT_TRUE(d.has_value());
  EXPECT_TRUE(fs::is_directory(s / "neu/Mein Ordner"));
  EXPECT_EQ((*d)->info().name, "Mein Ordner");
  EXPECT_EQ((*d)->info().kind, DeviceKind::Folder);
  EXPECT_TRUE((*d)->reads_directly());
  EXPECT_TRUE((*d)->checks(Role::Source, ctx).empty());
  // None of the kind folders exist yet. Reading records or listing files must then give an empty
  // result and not an error.
  EXPECT_EQ((*d)->read_records(ContentType::Messages, ctx), Records(std::vector<Message>{}));
  EXPECT_EQ((*d)->list_files(ContentType::Pictures, ctx)->size(), 0u);
  EXPECT_EQ((*d)->list_files(ContentType::Apps, ctx)->size(), 0u);
  // Opening writes nothing but the folder, and writing adds content but no manifest.
  ASSERT_TRUE((*d)->write_records(contacts({"A"}), ctx));
  EXPECT_FALSE(fs::exists(s / "neu/Mein Ordner/manifest.json"));
}

TEST_F(FolderDeviceTest, opening_below_a_file_fails) {
  Scratch s;
  // A regular file stands where a parent folder is needed, so the path below it cannot be created.
  write_file(s / "datei", "x");
  auto d = FolderDevice::open(s / "datei/sub");
  ASSERT_FALSE(d.has_value());
  EXPECT_TRUE(d.error().text.starts_with("Ordner kann nicht angelegt werden: ")) << d.error().text;
}

TEST_F(FolderDeviceTest, takes_and_gives_every_kind_but_bookmarks) {
  Scratch s;
  auto d = open_ok(s.path());
  for (auto kind : model::ALL_KINDS) {
    // The comparison covers the text of the refusal too. As the loop runs over ALL_KINDS, a kind
    // added there must be accepted by the device or get its own exception here.
    const Support want = kind == ContentType::Bookmarks
                             ? Support::no("Lesezeichen sind nicht Teil eines Backups.")
                             : Support::yes();
    EXPECT_EQ(d->can_read(kind), want) << model::key(kind);
    EXPECT_EQ(d->can_write(kind), want) << model::key(kind);
  }
}

TEST_F(FolderDeviceTest, unwritten_kinds_read_as_empty_of_their_variant) {
  Scratch s;
  auto d = open_ok(s.path());
  const Ctx ctx;
  // Records compare equal only if they hold the same variant, so an empty list of another record
  // type would fail.
  EXPECT_EQ(d->read_records(ContentType::Contacts, ctx), Records(std::vector<Contact>{}));
  EXPECT_EQ(d->read_records(ContentType::Calendar, ctx), Records(std::vector<Event>{}));
  EXPECT_EQ(d->read_records(ContentType::Messages, ctx), Records(std::vector<Message>{}));
  EXPECT_EQ(d->read_records(ContentType::Calls, ctx), Records(std::vector<CallEntry>{}));
  // Pictures are files and have no record type of their own; asking for their records gives an
  // empty contact list.
  EXPECT_EQ(d->read_records(ContentType::Pictures, ctx), Records(std::vector<Contact>{}));
}

TEST_F(FolderDeviceTest, writing_twice_appends_and_keeps_the_export_beside) {
  Scratch s;
  auto d = open_ok(s.path());
  const Ctx ctx;
  ASSERT_EQ(d->write_records(contacts({"Anna", "Bert"}), ctx), (WriteReport{"", 2, 0}));
  // The report counts the records of this call, not the total: 1 here, although the file then
  // holds three.
  ASSERT_EQ(d->write_records(contacts({"Anna"}), ctx), (WriteReport{"", 1, 0}));
  // Nothing is merged: the second Anna equals the first and is still kept.
  const auto all = contacts({"Anna", "Bert", "Anna"});
  // After appending, the file must be one complete document, byte for byte what a single write of
  // all three would give.
  EXPECT_EQ(read_file(s / "kontakte/daten.json"), model::records_to_json(all));
  EXPECT_EQ(read_file(s / "kontakte/kontakte.vcf"), model::contacts_to_vcard(all));
  EXPECT_EQ(d->read_records(ContentType::Contacts, ctx), Records(all));
  // Just the record file and its export, so no temporary file stayed behind.
  EXPECT_EQ(std::distance(fs::directory_iterator(s / "kontakte"), fs::directory_iterator()), 2);
}

TEST_F(FolderDeviceTest, each_record_kind_stores_its_file_and_its_readable_export) {
  Scratch s;
  auto d = open_ok(s.path());
  const Ctx ctx;
  // Records of different kinds go into separate folders, and each write must leave the others
  // alone.
  const std::vector<Event> events{{.title = "Zahnarzt", .start_ms = 1800000000000, .end_ms = 1800003600000}};
  const std::vector<Message> messages{{.address = "+49 170", .body = "Bis morgen!", .date_ms = 1700000000000}};
  const std::vector<CallEntry> calls{{.number = "030 123456", .date_ms = 1700000100000, .duration_s = 61, .kind = 2}};
  ASSERT_TRUE(d->write_records(events, ctx));
  ASSERT_TRUE(d->write_records(messages, ctx));
  ASSERT_TRUE(d->write_records(calls, ctx));
  // The expected bytes come from the model's own functions. This pins which file receives which
  // form, while the formats themselves are not checked here.
  EXPECT_EQ(read_file(s / "kalender/daten.json"), model::records_to_json(events));
  EXPECT_EQ(read_file(s / "kalender/kalender.ics"), model::events_to_ics(events));
  EXPECT_EQ(read_file(s / "nachrichten/daten.json"), model::records_to_json(messages));
  EXPECT_EQ(read_file(s / "nachrichten/nachrichten.txt"), model::messages_to_text(messages));
  EXPECT_EQ(read_file(s / "anrufe/daten.json"), model::records_to_json(calls));
  EXPECT_EQ(read_file(s / "anrufe/anrufe.txt"), model::calls_to_text(calls));
  EXPECT_EQ(d->read_records(ContentType::Calls, ctx), Records(calls));
}

TEST_F(FolderDeviceTest, another_variant_in_the_record_file_is_replaced_by_the_new_records) {
  Scratch s;
  const std::vector<Event> events{{.title = "x"}};
  // Events placed where contacts belong: valid JSON, but of another variant.
  write_file(s / "kontakte/daten.json", model::records_to_json(events));
  auto d = open_ok(s.path());
  const Ctx ctx;
  // Read as stored, even though it is not the asked kind's variant.
  EXPECT_EQ(d->read_records(ContentType::Contacts, ctx), Records(events));
  // Contacts cannot be appended to a list of events, so the write starts over with the new records
  // alone and the stored event is lost.
  ASSERT_TRUE(d->write_records(contacts({"Neu"}), ctx));
  EXPECT_EQ(d->read_records(ContentType::Contacts, ctx), Records(contacts({"Neu"})));
}

TEST_F(FolderDeviceTest, unreadable_record_file_fails_read_and_write_and_stays_untouched) {
  struct Case {
    std::string bytes;
    std::string prefix;
  };
  // Invalid UTF-8, valid JSON of the wrong shape, and an empty file. The last one counts as
  // damage, whereas a file that does not exist reads as an empty list.
  const Case cases[] = {
      {"{\"Contacts\": [\xff]}", "Die Datei enthält keinen gültigen UTF-8-Text."},
      {"{\"Contacts\": 5}", "Backup-Datei beschädigt: "},
      {"", "Backup-Datei beschädigt: "},
  };
  for (const auto& c : cases) {
    Scratch s;
    write_file(s / "kontakte/daten.json", c.bytes);
    auto d = open_ok(s.path());
    const Ctx ctx;
    auto r = d->read_records(ContentType::Contacts, ctx);
    ASSERT_FALSE(r.has_value());
    EXPECT_TRUE(r.error().text.starts_with(c.prefix)) << r.error().text;
    // Appending needs the old records first, so the write fails with the same error as the read.
    // It must do so before anything is changed, or the damaged file's bytes would be lost.
    auto w = d->write_records(contacts({"A"}), ctx);
    ASSERT_FALSE(w.has_value());
    EXPECT_EQ(w.error().text, r.error().text);
    EXPECT_EQ(read_file(s / "kontakte/daten.json"), c.bytes);
    // The export must not appear either, since it would describe records that were never stored.
    EXPECT_FALSE(fs::exists(s / "kontakte/kontakte.vcf"));
  }
}

TEST_F(FolderDeviceTest, record_file_is_replaced_whole_and_no_temporary_name_is_written_through) {
  Scratch s;
  auto d = open_ok(s.path());
  const Ctx ctx;
  ASSERT_TRUE(d->write_records(contacts({"A"}), ctx));
  const std::string before = read_file(s / "kontakte/daten.json");
  // A second name keeps the old bytes, and what lies at the old temporary name is left alone.
  fs::create_hard_link(s / "kontakte/daten.json", s / "alt.json");
  write_file(s / "fremd", "fremd");
  // Writing through this link would overwrite "fremd", which the last check would show.
  fs::create_symlink(s / "fremd", s / "kontakte/daten.teil");
  ASSERT_TRUE(d->write_records(contacts({"B"}), ctx));
  EXPECT_EQ(d->read_records(ContentType::Contacts, ctx), Records(contacts({"A", "B"})));
  // Both names refer to the same file at first. Writing in place would change the bytes seen here
  // as well; putting a new file under the old name does not.
  EXPECT_EQ(read_file(s / "alt.json"), before);
  EXPECT_EQ(read_file(s / "fremd"), "fremd");
}

TEST_F(FolderDeviceTest, files_keep_their_relative_place_below_the_kind_folder) {
  Scratch s;
  auto d = open_ok(s.path());
  const Ctx ctx;
  write_file(s / "src/a.jpg", "AAAA");
  write_file(s / "src/b.jpg", "BB");
  // The bytes come from the local source file, so the item's path can be a handle that means
  // nothing on this file system. Only rel decides where the copy goes.
  ASSERT_TRUE(d->push(ContentType::Pictures, {"DCIM/Camera/a.jpg", "phone-handle", 4}, s / "src/a.jpg", ctx));
  ASSERT_TRUE(d->push(ContentType::Pictures, {"top.jpg", "phone-handle", 2}, s / "src/b.jpg", ctx));
  EXPECT_EQ(read_file(s / "bilder/DCIM/Camera/a.jpg"), "AAAA");
  auto listed = d->list_files(ContentType::Pictures, ctx);
  ASSERT_TRUE(listed);
  EXPECT_EQ(rels(*listed), (std::vector<std::string>{"DCIM/Camera/a.jpg", "top.jpg"}));
  for (const auto& item : *listed) {
    // A listed path is complete and includes the kind's folder, which rel leaves out. Pushing rel
    // again would therefore lead to the same place.
    EXPECT_EQ(item.path, (s / "bilder" / item.rel).string());
    EXPECT_EQ(item.size, item.rel == "top.jpg" ? 2u : 4u);
  }
  // A file of the same name is replaced.
  ASSERT_TRUE(d->push(ContentType::Pictures, {"top.jpg", "", 4}, s / "src/a.jpg", ctx));
  EXPECT_EQ(read_file(s / "bilder/top.jpg"), "AAAA");
  // Pulling copies out, creating the destination's folders.
  const auto item = (*listed)[0];
  // Either file may come first in the listing, so the copy is compared with the item's own file
  // and not with fixed bytes. The listing is older than the replacement above, but its paths still
  // hold.
  ASSERT_TRUE(d->pull(ContentType::Pictures, item, s / "out/x/y.jpg", ctx));
  EXPECT_EQ(read_file(s / "out/x/y.jpg"), read_file(item.path));
}

TEST_F(FolderDeviceTest, pushing_a_listed_file_onto_itself_keeps_it) {
  Scratch s;
  write_file(s / "bilder/a.jpg", "bild");
  auto d = open_ok(s.path());
  const Ctx ctx;
  const auto items = d->list_files(ContentType::Pictures, ctx);
  ASSERT_EQ(items->size(), 1u);
  // Source and destination are the same file here. Emptying the destination before reading the
  // source would destroy the only copy.
  ASSERT_TRUE(d->push(ContentType::Pictures, (*items)[0], (*items)[0].path, ctx));
  EXPECT_EQ(read_file(s / "bilder/a.jpg"), "bild");
}

TEST_F(FolderDeviceTest, push_keeps_every_path_inside_the_kind_folder) {
  Scratch s;
  auto d = open_ok(s / "b");
  const Ctx ctx;
  write_file(s / "src.jpg", "x");
  // Each pair is the name given and the place expected below "bilder". Parent steps are dropped
  // and not resolved, so "a/../../w" becomes "a/w"; a leading slash disappears, and the characters
  // : and ? turn into underscores.
  const std::pair<const char*, const char*> stored[] = {
      {"../../x", "x"}, {"/abs/y", "abs/y"}, {"C:/z", "C_/z"}, {"a/../../w", "a/w"}, {"a:b?.jpg", "a_b_.jpg"}};
  for (const auto& [rel, at] : stored) {
    ASSERT_TRUE(d->push(ContentType::Pictures, {rel, "", 1}, s / "src.jpg", ctx)) << rel;
    EXPECT_EQ(read_file(s / "b/bilder" / at), "x") << rel;
  }
  // Of these nothing remains: the file would take the kind folder's own place.
  for (const char* rel : {"", "/", "...", " ", ". ."}) {
    auto r = d->push(ContentType::Pictures, {rel, "", 1}, s / "src.jpg", ctx);
    ASSERT_FALSE(r.has_value()) << rel;
    // The message quotes the name as it was given, not what was left of it after cleaning.
    EXPECT_EQ(r.error().text, std::string("Unzulässiger Dateipfad: „") + rel + "“");
  }
  // Resolved from "b/bilder", the name "../../x" would land here; the next check looks one level
  // deeper, inside the backup but outside the kind's folder.
  EXPECT_FALSE(fs::exists(s / "x"));
  EXPECT_FALSE(fs::exists(s / "b/x"));
  EXPECT_TRUE(fs::is_directory(s / "b/bilder"));
}

TEST_F(FolderDeviceTest, temporary_files_are_neither_listed_nor_taken_as_names) {
  Scratch s;
  auto d = open_ok(s / "b");
  const Ctx ctx;
  write_file(s / "src.jpg", "x");
  // The ending .teil marks an unfinished file. One lies directly in a kind folder and one inside
  // an app's folder, because the two are listed in different ways.
  write_file(s / "b/bilder/a.jpg.teil", "rest");
  write_file(s / "b/apps/de.app/base.apk", "apk");
  write_file(s / "b/apps/de.app/base.apk.teil", "rest");
  auto listed = d->list_files(ContentType::Pictures, ctx);
  ASSERT_TRUE(listed);
  EXPECT_TRUE(listed->empty());
  auto apps = d->list_files(ContentType::Apps, ctx);
  ASSERT_TRUE(apps);
  ASSERT_EQ(apps->size(), 1u);
  // Only the 3 bytes of base.apk count; with the unfinished file's 4 bytes it would be 7.
  EXPECT_EQ((*apps)[0].size, 3u);
  ASSERT_TRUE(d->pull(ContentType::Apps, (*apps)[0], s / "restore", ctx));
  // Pulling an app copies a whole folder, so the unfinished file has to be skipped there as well.
  EXPECT_FALSE(fs::exists(s / "restore/base.apk.teil"));
  EXPECT_EQ(read_file(s / "restore/base.apk"), "apk");
  // A file stored under such a name would never be listed again: it is refused, not hidden.
  auto r = d->push(ContentType::Pictures, {"DCIM/b.jpg.teil", "", 1}, s / "src.jpg", ctx);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().text, "Unzulässiger Dateipfad: „DCIM/b.jpg.teil“");
  EXPECT_FALSE(fs::exists(s / "b/bilder/DCIM/b.jpg.teil"));
}

TEST_F(FolderDeviceTest, apps_are_one_folder_each_with_their_package_files) {
  Scratch s;
  auto d = open_ok(s / "b");
  const Ctx ctx;
  write_file(s / "stage/base.apk", std::string(300, 'a'));
  write_file(s / "stage/split.apk", std::string(20, 'b'));
  // For apps the source is a folder, and rel names the app's folder. The size of 0 given here has
  // no effect on the later listing.
  ASSERT_TRUE(d->push(ContentType::Apps, {"de.beispiel.app", "phone", 0}, s / "stage", ctx));
  EXPECT_EQ(read_file(s / "b/apps/de.beispiel.app/base.apk"), std::string(300, 'a'));
  // A file lying directly in "apps" belongs to no app folder and is left out of the listing.
  write_file(s / "b/apps/loose.apk", "ignored");
  auto listed = d->list_files(ContentType::Apps, ctx);
  ASSERT_TRUE(listed);
  ASSERT_EQ(listed->size(), 1u);
  // The size is the sum of the package files, 300 + 20 = 320, and the path is the app's folder.
  EXPECT_EQ((*listed)[0], (FileItem{"de.beispiel.app", (s / "b/apps/de.beispiel.app").string(), 320}));
  ASSERT_TRUE(d->pull(ContentType::Apps, (*listed)[0], s / "restore/app", ctx));
  EXPECT_EQ(read_file(s / "restore/app/base.apk"), std::string(300, 'a'));
  EXPECT_EQ(read_file(s / "restore/app/split.apk"), std::string(20, 'b'));
}

TEST_F(FolderDeviceTest, linked_app_folders_are_not_listed) {
  Scratch s;
  write_file(s / "outside/x.apk", "geheim");
  fs::create_directories(s / "b/apps");
  // The link leads out of the backup. If it were followed, the files behind it would be offered as
  // an app and could be copied out with pull.
  fs::create_directory_symlink(s / "outside", s / "b/apps/fremd");
  auto d = open_ok(s / "b");
  EXPECT_TRUE(d->list_files(ContentType::Apps, Ctx())->empty());
}

}  // namespace
}  // namespace velunor::devices::folder
