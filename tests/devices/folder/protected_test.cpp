/*
 * Exercises a password-protected folder backup through FolderDevice: records, files and apps go in
 * as encrypted containers in one flat folder, come out again, and are reported when the key is
 * absent or wrong or a container is damaged. A device takes its key while it is being opened, so
 * the key must be remembered or unlocked before the open call. Several tests damage containers on
 * disk and then open a second device, which has to find out the state from the folder itself. The
 * last test sends data from a plain backup through a protected one into another plain one.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include <fmt/format.h>

#include "crypto/container.hpp"
#include "devices/folder/folder_device.hpp"
#include "devices/folder/paths.hpp"
#include "fixtures.hpp"
#include "model/json.hpp"
#include "support/files.hpp"
#include "support/scratch.hpp"

namespace velunor::devices::folder {
namespace {
namespace fs = std::filesystem;
using model::Contact;
using test::read_file;
using test::Scratch;
using test::write_file;

// Serves as the blocking notice and as the error of a refused operation, so the tests also pin
// that the two agree.
constexpr const char* LOCKED = "Das Backup ist passwortgeschützt. Geben Sie zuerst das Passwort ein.";

// The contacts share one mail address, so the name alone tells them apart.
std::vector<Contact> contacts(std::initializer_list<const char*> names) {
  std::vector<Contact> out;
  for (const char* n : names) out.push_back(Contact{.name = n, .emails = {"a@example.org"}});
  return out;
}

// Passing an error code makes a missing daten folder give an empty list instead of an exception.
// The names are sorted because directory order is not specified.
std::vector<std::string> stored_names(const fs::path& backup) {
  std::vector<std::string> out;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(backup / "daten", ec)) out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

// Gives a test its own folder with a protected backup at "p" and that backup's key in key_. The
// key is not remembered yet, so a device opened directly is locked; unlocked() is the way to one
// that can read and write.
class Protected : public test::KeyCacheTest {
 protected:
  void SetUp() override {
    test::KeyCacheTest::SetUp();
    key_ = test::make_protected(s_ / "p");
  }
  // Remembering comes before opening. In the other order the device would stay locked for as long
  // as it lives.
  std::unique_ptr<FolderDevice> unlocked() {
    remember_key(s_ / "p", key_);
    auto d = FolderDevice::open(s_ / "p");
    EXPECT_TRUE(d.has_value());
    return std::move(*d);
  }
  Scratch s_;
  Key key_{};
  const Ctx ctx_;
};

TEST_F(Protected, without_key_every_content_operation_asks_for_the_password) {
  auto opened = FolderDevice::open(s_ / "p");
  ASSERT_TRUE(opened);
  auto& d = **opened;
  EXPECT_EQ(d.checks(Role::Source, ctx_), (std::vector<Notice>{{LOCKED, NoticeLevel::Blocking}}));
  EXPECT_EQ(d.checks(Role::Target, ctx_), (std::vector<Notice>{{LOCKED, NoticeLevel::Blocking}}));
  // can_read and can_write tell which kinds a backup can hold at all, so they say yes even while
  // it is locked. The lock shows in checks and in the errors of the operations below.
  EXPECT_TRUE(d.can_read(ContentType::Contacts).is_yes());
  EXPECT_TRUE(d.can_write(ContentType::Pictures).is_yes());
  EXPECT_EQ(d.can_read(ContentType::Bookmarks), Support::no("Lesezeichen sind nicht Teil eines Backups."));
  // Callers must fetch files with pull instead of opening an item's path, which names an encrypted
  // container.
  EXPECT_FALSE(d.reads_directly());
  write_file(s_ / "src.jpg", "x");
  EXPECT_EQ(d.list_files(ContentType::Pictures, ctx_).error().text, LOCKED);
  // There is no such item, yet the error is the lock: the key is asked for before the item is
  // looked up.
  EXPECT_EQ(d.pull(ContentType::Pictures, {"a", "b", 1}, s_ / "out", ctx_).error().text, LOCKED);
  EXPECT_EQ(d.push(ContentType::Pictures, {"a.jpg", "", 1}, s_ / "src.jpg", ctx_).error().text, LOCKED);
  EXPECT_EQ(d.read_records(ContentType::Contacts, ctx_).error().text, LOCKED);
  EXPECT_EQ(d.write_records(contacts({"A"}), ctx_).error().text, LOCKED);
  // The refused writes left no trace, not even an empty folder.
  EXPECT_FALSE(fs::exists(s_ / "p/daten"));
  // The name comes from the manifest, which is readable without the password.
  EXPECT_EQ(d.info().name, "Geschützt");
}

// A device keeps the state it was opened in. After the password has been entered, callers have to
// open the folder again, because objects they already hold go on refusing.
TEST_F(Protected, a_key_remembered_later_reaches_only_devices_opened_later) {
  auto before = FolderDevice::open(s_ / "p");
  auto after = unlocked();
  EXPECT_EQ((*before)->read_records(ContentType::Contacts, ctx_).error().text, LOCKED);
  EXPECT_TRUE(after->read_records(ContentType::Contacts, ctx_));
}

TEST_F(Protected, records_are_one_container_per_kind_without_export) {
  auto d = unlocked();
  EXPECT_EQ(d->checks(Role::Source, ctx_),
            (std::vector<Notice>{{"Das Backup ist passwortgeschützt und verschlüsselt.", NoticeLevel::Info}}));
  // Calls were not written yet. That is an empty list of the right type, not an error.
  EXPECT_EQ(d->read_records(ContentType::Calls, ctx_), Records(std::vector<model::CallEntry>{}));
  ASSERT_EQ(d->write_records(contacts({"A", "B"}), ctx_), (WriteReport{"", 2, 0}));
  // A second write adds to the stored records instead of replacing them, and its report counts the
  // one new contact, not the three now stored.
  ASSERT_EQ(d->write_records(contacts({"C"}), ctx_), (WriteReport{"", 1, 0}));
  const auto all = contacts({"A", "B", "C"});
  EXPECT_EQ(d->read_records(ContentType::Contacts, ctx_), Records(all));
  const fs::path container = d->encrypted_path(key_, ContentType::Contacts, "daten.json");
  EXPECT_EQ(container.parent_path(), s_ / "p/daten");
  // The name follows from the key, the kind and the rel, so the second write met the same
  // container, and one file is left instead of two.
  EXPECT_EQ(container.filename().string(), crypto::storage_name(key_, "kontakte", "daten.json"));
  EXPECT_EQ(stored_names(s_ / "p"), (std::vector<std::string>{container.filename().string()}));
  // The plaintext is exactly what a plain backup would hold.
  std::string plain;
  auto header = crypto::decrypt_file(key_, container, plain);
  ASSERT_TRUE(header);
  // The header carries kind, rel and plain size, which is what a listing needs without decrypting
  // the content.
  EXPECT_EQ(*header, (crypto::FileHeader{"kontakte", "daten.json", plain.size()}));
  EXPECT_EQ(plain, model::records_to_json(all));
  EXPECT_FALSE(fs::exists(s_ / "p/kontakte"));
  // Never listed as a file, whatever the kind.
  for (auto kind : model::ALL_KINDS) EXPECT_TRUE(d->list_files(kind, ctx_)->empty()) << model::key(kind);
}

TEST_F(Protected, record_file_decrypting_to_non_records_is_damaged) {
  auto d = unlocked();
  // The container itself is valid and the key is right, so the failure can come only from reading
  // the decrypted text as records.
  const std::string junk = "{\"Contacts\": 1}";
  ASSERT_TRUE(crypto::encrypt_to_file(key_, {"kontakte", "daten.json", junk.size()}, junk,
                                      d->encrypted_path(key_, ContentType::Contacts, "daten.json")));
  auto r = d->read_records(ContentType::Contacts, ctx_);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().text.starts_with("Backup-Datei beschädigt: ")) << r.error().text;
  // A write has to read the stored records before it can add to them. It fails with the same error
  // instead of replacing what it could not read.
  EXPECT_EQ(d->write_records(contacts({"A"}), ctx_).error().text, r.error().text);
}

TEST_F(Protected, record_file_that_cannot_be_looked_up_is_an_error_not_an_empty_list) {
  auto d = unlocked();
  ASSERT_TRUE(d->write_records(contacts({"A"}), ctx_));
  // A folder that loops stands in for any failed lookup (no permission, an I/O error): taking
  // that for "no records" would restore nothing and report success.
  fs::rename(s_ / "p/daten", s_ / "p/kept");
  // The link's target is its own name, so resolving it fails with a loop error, which differs from
  // "not found".
  fs::create_directory_symlink("daten", s_ / "p/daten");
  auto r = d->read_records(ContentType::Contacts, ctx_);
  ASSERT_FALSE(r);
  EXPECT_EQ(d->write_records(contacts({"B"}), ctx_).error().text, r.error().text);
  // Removes the link itself. With the real folder back in place, the last check shows that neither
  // failed call changed the stored records.
  fs::remove(s_ / "p/daten");
  fs::rename(s_ / "p/kept", s_ / "p/daten");
  EXPECT_EQ(d->read_records(ContentType::Contacts, ctx_), Records(contacts({"A"})));
}

// The name daten.json is set apart for record kinds only. A document with that name is ordinary
// content, and since the kind is part of the container name, it cannot collide with a record file.
TEST_F(Protected, a_file_named_like_the_record_file_is_listed_for_file_kinds) {
  auto d = unlocked();
  write_file(s_ / "src/daten.json", "{}");
  ASSERT_TRUE(d->push(ContentType::Documents, {"daten.json", "", 2}, s_ / "src/daten.json", ctx_));
  auto listed = d->list_files(ContentType::Documents, ctx_);
  ASSERT_TRUE(listed);
  ASSERT_EQ(listed->size(), 1u);
  EXPECT_EQ((*listed)[0].rel, "daten.json");
  ASSERT_TRUE(d->pull(ContentType::Documents, (*listed)[0], s_ / "out/daten.json", ctx_));
  EXPECT_EQ(read_file(s_ / "out/daten.json"), "{}");
}

TEST_F(Protected, stored_files_are_listed_at_once_and_restored_exactly) {
  auto d = unlocked();
  write_file(s_ / "src/a.jpg", std::string(5000, 'a'));
  write_file(s_ / "src/empty.jpg", "");
  ASSERT_TRUE(d->push(ContentType::Pictures, {"DCIM/Camera/a.jpg", "phone", 5000}, s_ / "src/a.jpg", ctx_));
  // This listing comes between two pushes on purpose: a device that kept it unchanged would miss
  // empty.jpg in the next one.
  auto listed = d->list_files(ContentType::Pictures, ctx_);
  ASSERT_EQ(listed->size(), 1u);
  EXPECT_EQ((*listed)[0].rel, "DCIM/Camera/a.jpg");
  // This is the size of the plaintext, not of the container on disk.
  EXPECT_EQ((*listed)[0].size, 5000u);
  // The path handed to push, "phone", is not kept; a listed item points to its container.
  EXPECT_EQ(fs::path((*listed)[0].path), d->encrypted_path(key_, ContentType::Pictures, "DCIM/Camera/a.jpg"));
  ASSERT_TRUE(d->push(ContentType::Pictures, {"empty.jpg", "", 0}, s_ / "src/empty.jpg", ctx_));
  EXPECT_EQ(d->list_files(ContentType::Pictures, ctx_)->size(), 2u);
  EXPECT_TRUE(d->list_files(ContentType::Videos, ctx_)->empty());
  // The folders out and deep do not exist beforehand, so pull has to create them.
  ASSERT_TRUE(d->pull(ContentType::Pictures, (*listed)[0], s_ / "out/deep/a.jpg", ctx_));
  EXPECT_EQ(read_file(s_ / "out/deep/a.jpg"), std::string(5000, 'a'));
  // The same rel again replaces the container.
  ASSERT_TRUE(d->push(ContentType::Pictures, {"DCIM/Camera/a.jpg", "", 0}, s_ / "src/empty.jpg", ctx_));
  // Three pushes but two containers, because the last one used a rel that was already stored.
  EXPECT_EQ(stored_names(s_ / "p").size(), 2u);
}

TEST_F(Protected, apps_are_grouped_by_name_and_restored_file_per_file) {
  auto d = unlocked();
  write_file(s_ / "stage/base.apk", std::string(300, 'a'));
  write_file(s_ / "stage/split.apk", std::string(20, 'b'));
  write_file(s_ / "stage2/base.apk", "z");
  ASSERT_TRUE(d->push(ContentType::Apps, {"de.beispiel.app", "", 0}, s_ / "stage", ctx_));
  // This name is the beginning of the other app's name. Files must be grouped by the whole first
  // path part; comparing prefixes would mix the two apps.
  ASSERT_TRUE(d->push(ContentType::Apps, {"de.beispiel", "", 0}, s_ / "stage2", ctx_));
  auto listed = d->list_files(ContentType::Apps, ctx_);
  ASSERT_TRUE(listed);
  auto items = *listed;
  std::sort(items.begin(), items.end(), [](auto& a, auto& b) { return a.rel < b.rel; });
  // An app spans several containers, so its path is just its name, and its size is the sum of its
  // files: 300 + 20 = 320.
  EXPECT_EQ(items, (std::vector<FileItem>{{"de.beispiel", "de.beispiel", 1},
                                          {"de.beispiel.app", "de.beispiel.app", 320}}));
  ASSERT_TRUE(d->pull(ContentType::Apps, items[1], s_ / "restore/app", ctx_));
  EXPECT_EQ(read_file(s_ / "restore/app/base.apk"), std::string(300, 'a'));
  EXPECT_EQ(read_file(s_ / "restore/app/split.apk"), std::string(20, 'b'));
  // Exactly base.apk and split.apk. The base.apk of de.beispiel, a single "z", must not end up
  // here.
  EXPECT_EQ(std::distance(fs::directory_iterator(s_ / "restore/app"), fs::directory_iterator()), 2);
  // An app without stored files restores as an empty folder.
  ASSERT_TRUE(d->pull(ContentType::Apps, {"gibt.es.nicht", "gibt.es.nicht", 0}, s_ / "restore/none", ctx_));
  // is_empty throws for a missing folder, so this also shows that pull created it.
  EXPECT_TRUE(fs::is_empty(s_ / "restore/none"));
}

TEST_F(Protected, damaged_containers_are_counted_and_left_out) {
  auto d = unlocked();
  for (const char* name : {"a.jpg", "b.jpg", "c.jpg"}) {
    // The name doubles as the content: "a.jpg" is 5 bytes long, matching the size passed to push.
    write_file(s_ / "src" / name, name);
    ASSERT_TRUE(d->push(ContentType::Pictures, {name, "", 5}, s_ / "src" / name, ctx_));
  }
  write_file(d->encrypted_path(key_, ContentType::Pictures, "b.jpg"), "keine Containerdatei");
  // A leftover of an interrupted write is neither listed nor counted as damaged, so the count
  // below stays at 1.
  write_file(s_ / "p/daten/0123.teil", "left by an interrupted write");
  auto fresh = FolderDevice::open(s_ / "p");
  ASSERT_TRUE(fresh);
  // checks runs before any listing here, so it has to look through the containers itself to know
  // the number.
  EXPECT_EQ((*fresh)->checks(Role::Source, ctx_),
            (std::vector<Notice>{
                {"Das Backup ist passwortgeschützt und verschlüsselt.", NoticeLevel::Info},
                {"1 Dateien in diesem Backup sind beschädigt und können nicht wiederhergestellt werden.",
                 NoticeLevel::Warning}}));
  EXPECT_EQ((*fresh)->damaged(), 1u);
  auto listed = (*fresh)->list_files(ContentType::Pictures, ctx_);
  std::vector<std::string> names;
  for (const auto& i : *listed) names.push_back(i.rel);
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"a.jpg", "c.jpg"}));
}

// Beyond a few dozen containers the headers are read on several threads; the listing still
// comes in the order of the paths, not of the hashed container names, and counts each damaged
// container once.
TEST_F(Protected, many_containers_are_listed_in_path_order) {
  auto d = unlocked();
  write_file(s_ / "src/x", "12345");
  std::vector<int> order(300);
  // 7 and 300 have no common factor, so the products hit each number from 0 to 299 once: 0, 7, 14
  // up to 294, then 1, 8 and so on.
  for (int i = 0; i < 300; ++i) order[static_cast<std::size_t>(i)] = (i * 7) % 300;  // stored out of order
  for (int i : order)
    ASSERT_TRUE(d->push(ContentType::Pictures, {fmt::format("f{:03}.jpg", i), "", 5}, s_ / "src/x", ctx_));
  for (int i : {7, 150, 299})
    write_file(d->encrypted_path(key_, ContentType::Pictures, fmt::format("f{:03}.jpg", i)), "kaputt");
  // Numbers padded to three digits sort as text in numeric order, so counting upwards gives the
  // expected path order.
  std::vector<std::string> expected;
  for (int i = 0; i < 300; ++i)
    if (i != 7 && i != 150 && i != 299) expected.push_back(fmt::format("f{:03}.jpg", i));
  auto fresh = FolderDevice::open(s_ / "p");
  ASSERT_TRUE(fresh);
  auto listed = (*fresh)->list_files(ContentType::Pictures, ctx_);
  ASSERT_TRUE(listed);
  EXPECT_EQ((*fresh)->damaged(), 3u);
  std::vector<std::string> got;
  for (const auto& i : *listed) {
    got.push_back(i.rel);
    // Ties each rel to its own container, which would fail if results from different threads were
    // paired wrongly.
    EXPECT_EQ(i.path, d->encrypted_path(key_, ContentType::Pictures, i.rel).native());
  }
  EXPECT_EQ(got, expected);
}

// A restore moves the file it pulled into the plain backup instead of writing it again; a
// protected target still stores a container.
TEST_F(Protected, a_staged_file_is_moved_into_a_plain_backup) {
  auto plain = FolderDevice::open(s_ / "plain");
  ASSERT_TRUE(plain);
  write_file(s_ / "stage/a.jpg", "neu");
  write_file(s_ / "plain/bilder/DCIM/a.jpg", "alt");
  // A rename within one file system keeps the inode, while a copy gets a new one. Finding the same
  // number at the target proves the move; it works because stage and backup share one scratch
  // folder.
  const auto staged_inode = test::inode(s_ / "stage/a.jpg");
  ASSERT_NE(staged_inode, 0u);
  ASSERT_TRUE((*plain)->push_staged(ContentType::Pictures, {"DCIM/a.jpg", "", 3}, s_ / "stage/a.jpg", ctx_));
  EXPECT_EQ(read_file(s_ / "plain/bilder/DCIM/a.jpg"), "neu");
  EXPECT_EQ(test::inode(s_ / "plain/bilder/DCIM/a.jpg"), staged_inode);
  EXPECT_FALSE(fs::exists(s_ / "stage/a.jpg"));
  // Into a folder that does not exist yet.
  write_file(s_ / "stage/b.jpg", "b");
  ASSERT_TRUE((*plain)->push_staged(ContentType::Pictures, {"neu/tief/b.jpg", "", 1}, s_ / "stage/b.jpg", ctx_));
  EXPECT_EQ(read_file(s_ / "plain/bilder/neu/tief/b.jpg"), "b");
  // A name the walk would take for a leftover is refused, as by push.
  write_file(s_ / "stage/c.jpg", "c");
  // The refused call must leave the staged file where it is, because the protected device takes it
  // next.
  EXPECT_FALSE((*plain)->push_staged(ContentType::Pictures, {"c.teil", "", 1}, s_ / "stage/c.jpg", ctx_));

  auto d = unlocked();
  ASSERT_TRUE(d->push_staged(ContentType::Pictures, {"DCIM/c.jpg", "", 1}, s_ / "stage/c.jpg", ctx_));
  auto listed = d->list_files(ContentType::Pictures, ctx_);
  ASSERT_EQ(listed->size(), 1u);
  ASSERT_TRUE(d->pull(ContentType::Pictures, (*listed)[0], s_ / "out/c.jpg", ctx_));
  EXPECT_EQ(read_file(s_ / "out/c.jpg"), "c");
}

// A backup written before the container's writer was made faster: its names, keys and frames
// must read as they are.
TEST_F(Protected, a_backup_written_by_the_earlier_program_still_opens) {
  // Works on a copy, so nothing done here can change the fixture.
  fs::copy(fs::path(VELUNOR_TEST_DIR) / "fixtures/alt-geschuetzt", s_ / "alt", fs::copy_options::recursive);
  // Takes the password instead of a ready key. Like remember_key, it has to run before the folder
  // is opened.
  ASSERT_TRUE(unlock(s_ / "alt", "alt-passwort"));
  auto d = FolderDevice::open(s_ / "alt");
  ASSERT_TRUE(d);
  EXPECT_EQ((*d)->checks(Role::Source, ctx_),
            (std::vector<Notice>{{"Das Backup ist passwortgeschützt und verschlüsselt.", NoticeLevel::Info}}));
  auto contacts = (*d)->read_records(ContentType::Contacts, ctx_);
  ASSERT_TRUE(contacts) << contacts.error().text;
  // The vector is spelled out because the local variable contacts hides the helper function of
  // that name.
  EXPECT_EQ(*contacts, Records(std::vector<Contact>{{.name = "Erika Mustermann", .phones = {"+49 170 1234567"}}}));
  auto pictures = (*d)->list_files(ContentType::Pictures, ctx_);
  ASSERT_EQ(pictures->size(), 1u);
  EXPECT_EQ((*pictures)[0].rel, "DCIM/Camera/Bild Ä.jpg");
  EXPECT_EQ((*pictures)[0].size, 3000u);
  ASSERT_TRUE((*d)->pull(ContentType::Pictures, (*pictures)[0], s_ / "out/bild.jpg", ctx_));
  std::string bytes;
  // Multiples of 7 cut to one byte: i = 36 gives 252, i = 37 gives 259 and wraps to 3. Shifted or
  // swapped blocks would mostly show up as different bytes.
  for (int i = 0; i < 3000; ++i) bytes.push_back(static_cast<char>(i * 7));
  EXPECT_EQ(read_file(s_ / "out/bild.jpg"), bytes);
  auto documents = (*d)->list_files(ContentType::Documents, ctx_);
  ASSERT_EQ(documents->size(), 1u);
  // The path is compared with itself, as the container name depends on a key this test does not
  // hold; only rel and size are really checked.
  EXPECT_EQ((*documents)[0], (model::FileItem{"leer.txt", (*documents)[0].path, 0}));
  ASSERT_TRUE((*d)->pull(ContentType::Documents, (*documents)[0], s_ / "out/leer.txt", ctx_));
  EXPECT_EQ(read_file(s_ / "out/leer.txt"), "");
}

TEST_F(Protected, altered_content_is_listed_but_not_restored) {
  auto d = unlocked();
  write_file(s_ / "src/a.jpg", std::string(3000, 'a'));
  ASSERT_TRUE(d->push(ContentType::Pictures, {"a.jpg", "", 3000}, s_ / "src/a.jpg", ctx_));
  const fs::path container = d->encrypted_path(key_, ContentType::Pictures, "a.jpg");
  std::string bytes = read_file(container);
  bytes[bytes.size() - 40] ^= 0x01;  // inside the data frame, behind the header frame
  write_file(container, bytes);
  // Listing reads the header, which is intact, so the damage stays unnoticed until the content is
  // decrypted.
  auto listed = d->list_files(ContentType::Pictures, ctx_);
  ASSERT_EQ(listed->size(), 1u);
  auto r = d->pull(ContentType::Pictures, (*listed)[0], s_ / "out/a.jpg", ctx_);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text, crypto::TEXT_DAMAGED);
  // A failed pull leaves no file behind that could be taken for a restored picture.
  EXPECT_FALSE(fs::exists(s_ / "out/a.jpg"));
}

TEST_F(Protected, another_backups_key_cannot_read_the_files) {
  auto d = unlocked();
  write_file(s_ / "src/a.jpg", "a");
  ASSERT_TRUE(d->push(ContentType::Pictures, {"a.jpg", "", 1}, s_ / "src/a.jpg", ctx_));
  // Replaces the key remembered for "p" with that of another backup. The device already open keeps
  // its own key, so a new one is opened.
  remember_key(s_ / "p", test::make_protected(s_ / "other"));
  auto wrong = FolderDevice::open(s_ / "p");
  EXPECT_TRUE((*wrong)->list_files(ContentType::Pictures, ctx_)->empty());
  // A wrong key makes a container look the same as a damaged one: it is counted and left out, and
  // the listing itself does not fail.
  EXPECT_EQ((*wrong)->damaged(), 1u);
}

// Copies every kind from one device to the other through the interface alone, as a transfer does.
void copy_all(Device& from, Device& to, const fs::path& staging) {
  // The ASSERT macros return from this function only, which is why it returns void; the calling
  // test carries on with its own checks.
  const Ctx ctx;
  for (auto kind : model::ALL_KINDS) {
    if (from.can_read(kind).is_no() || to.can_write(kind).is_no()) continue;
    if (model::is_record_kind(kind)) {
      auto records = from.read_records(kind, ctx);
      ASSERT_TRUE(records) << records.error().text;
      ASSERT_TRUE(to.write_records(*records, ctx));
      continue;
    }
    auto items = from.list_files(kind, ctx);
    ASSERT_TRUE(items) << items.error().text;
    for (const auto& item : *items) {
      fs::path src = item.path;
      // An app is a folder whose path may be a bare name, so it is always staged. Other files skip
      // that step if the source lets its paths be opened directly.
      if (kind == ContentType::Apps || !from.reads_directly()) {
        // A staging folder for each kind keeps equal rels of different kinds apart, and safe_join
        // keeps the rel inside it.
        auto staged = safe_join(staging / std::string(model::key(kind)), item.rel);
        ASSERT_TRUE(staged);
        ASSERT_TRUE(from.pull(kind, item, *staged, ctx));
        src = *staged;
      }
      auto pushed = to.push(kind, item, src, ctx);
      ASSERT_TRUE(pushed) << pushed.error().text;
    }
  }
}

TEST_F(Protected, serves_as_target_and_source_like_a_plain_backup) {
  Scratch s;
  auto plain = FolderDevice::open(s / "plain");
  ASSERT_TRUE(plain);
  write_file(s / "plain/bilder/DCIM/a.jpg", std::string(2000, 'a'));
  write_file(s / "plain/musik/x/y/lied.mp3", "la");
  write_file(s / "plain/apps/de.app/base.apk", "apk");
  ASSERT_TRUE((*plain)->write_records(contacts({"A", "B"}), ctx_));
  ASSERT_TRUE((*plain)->write_records(std::vector<model::Event>{{.title = "Termin"}}, ctx_));

  auto prot = unlocked();
  copy_all(**plain, *prot, s / "stage1");
  auto back = FolderDevice::open(s / "back");
  ASSERT_TRUE(back);
  // A second staging folder makes sure that what reaches "back" came out of the containers and not
  // from files left by the first leg.
  copy_all(*prot, **back, s / "stage2");

  EXPECT_EQ(read_file(s / "back/bilder/DCIM/a.jpg"), std::string(2000, 'a'));
  EXPECT_EQ(read_file(s / "back/musik/x/y/lied.mp3"), "la");
  EXPECT_EQ(read_file(s / "back/apps/de.app/base.apk"), "apk");
  EXPECT_EQ((*back)->read_records(ContentType::Contacts, ctx_), Records(contacts({"A", "B"})));
  EXPECT_EQ(read_file(s / "back/kalender/daten.json"), read_file(s / "plain/kalender/daten.json"));
  // Nothing of the protected backup lies in the open: one flat folder of containers.
  for (const auto& e : fs::directory_iterator(s_ / "p")) {
    const auto n = e.path().filename().string();
    EXPECT_TRUE(n == "manifest.json" || n == "daten") << n;
  }
  for (const auto& n : stored_names(s_ / "p")) {
    // 40 characters of name plus the 4 of ".tvk". A longer or shorter name would mean that
    // something of the rel shows through.
    EXPECT_EQ(n.size(), 44u);
    EXPECT_TRUE(n.ends_with(".tvk"));
  }
}

}  // namespace
}  // namespace velunor::devices::folder
