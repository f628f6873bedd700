// A backup folder that someone has tampered with: links planted on the way to where the device
// writes, named pipes and links in the place of the files it reads, a container copied over
// another, names that could never be restored, and two writers at once.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <future>
#include <thread>

#include "crypto/container.hpp"
#include "devices/folder/folder_device.hpp"
#include "devices/folder/manifest.hpp"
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

// The same arguments give the same records, so a test can build its expected value by a second
// call: contacts(2) holds K0 and K1.
std::vector<Contact> contacts(std::size_t n, const std::string& tag = "K") {
  std::vector<Contact> out;
  for (std::size_t i = 0; i < n; ++i) out.push_back(Contact{.name = tag + std::to_string(i), .phones = {"0170 1"}});
  return out;
}

// Sorted, so that a comparison does not depend on the order of the listing. A failed listing gives
// an empty vector, which cannot match an expected list with names in it.
std::vector<std::string> rels(const Result<std::vector<FileItem>>& items) {
  std::vector<std::string> out;
  if (items)
    for (const auto& i : *items) out.push_back(i.rel);
  std::sort(out.begin(), out.end());
  return out;
}

// Runs `body`; one that has not returned after a few seconds hangs, and the test ends there.
template <class F>
auto within_seconds(F body) {
  // The async policy forces a thread of its own. With the default policy the body might be
  // deferred until get, and the wait could not tell a hang from work not yet started.
  auto done = std::async(std::launch::async, body);
  if (done.wait_for(std::chrono::seconds(5)) != std::future_status::ready) {
    ADD_FAILURE() << "still waiting after 5 s: a named pipe or a device was read";
    // Returning is no way out here, because the destructor of a future from std::async waits for
    // its thread and would hang as well. _Exit ends the process without running destructors.
    std::_Exit(1);
  }
  return done.get();
}

class Hostile : public test::KeyCacheTest {
 protected:
  std::unique_ptr<FolderDevice> open(const fs::path& p) {
    auto d = FolderDevice::open(p);
    EXPECT_TRUE(d.has_value()) << (d ? "" : d.error().text);
    return d ? std::move(*d) : nullptr;
  }
  // The order matters: the manifest and its key come first, then the key goes into the cache, then
  // the folder is opened. key_ keeps the key of the latest protected backup, and tests use it to
  // work out container paths.
  std::unique_ptr<FolderDevice> protected_backup(const fs::path& p) {
    key_ = test::make_protected(p);
    remember_key(p, key_);
    return open(p);
  }
  // Everything below `outside_`, so that a write through a link shows.
  std::vector<std::string> outside() const {
    // Names only: a file created through a link shows up, a changed one does not. Tests in which
    // "fremd" itself could be overwritten compare its content too.
    std::vector<std::string> out;
    for (const auto& e : fs::recursive_directory_iterator(outside_)) out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
  }
  // The folder outside starts with exactly one file, which is why tests expect the list {"fremd"}
  // after an attempted write. The source picture holds four bytes, matching the size 4 given in
  // the pushes.
  void SetUp() override {
    test::KeyCacheTest::SetUp();
    fs::create_directories(outside_);
    write_file(outside_ / "fremd", "fremd");
    write_file(s_ / "quelle/a.jpg", "bild");
  }
  // Must stay declared before the two paths below, whose initializers use it: members are
  // initialized in the order of their declaration.
  Scratch s_;
  const fs::path outside_ = s_ / "draussen";
  const fs::path src_ = s_ / "quelle/a.jpg";
  Key key_{};
  const Ctx ctx_;
};

TEST_F(Hostile, no_write_follows_a_link_planted_below_the_backup) {
  struct Case {
    const char* name;
    const char* link;    // below the backup, pointing at the folder outside
    bool protected_layout;
    std::function<Result<void>(FolderDevice&)> write;
  };
  // Builds the write for one table row. kind and rel are captured by value, because the returned
  // function runs after this call has ended and references to its parameters would dangle. For
  // apps the source is a folder, for other kinds a single file.
  auto push = [&](ContentType kind, std::string rel) {
    return [&, kind, rel](FolderDevice& d) {
      return d.push(kind, {rel, "", 4}, kind == ContentType::Apps ? s_ / "quelle" : src_, ctx_);
    };
  };
  // Drops the value that write_records returns, so that it has the same signature as the pushes
  // and fits into the table.
  auto records = [&](FolderDevice& d) -> Result<void> {
    auto r = d.write_records(contacts(2), ctx_);
    if (!r) return std::unexpected(r.error());
    return {};
  };
  // The link stands at different depths on the way to the target. In the subfolder row it replaces
  // DCIM, with Kamera still to be created below it, so checking only the last folder would not be
  // enough.
  const std::vector<Case> cases = {
      {"kind folder", "bilder", false, push(ContentType::Pictures, "a.jpg")},
      {"subfolder", "bilder/DCIM", false, push(ContentType::Pictures, "DCIM/Kamera/a.jpg")},
      {"record folder", "kontakte", false, records},
      {"apps folder", "apps", false, push(ContentType::Apps, "com.beispiel")},
      {"one app's folder", "apps/com.beispiel", false, push(ContentType::Apps, "com.beispiel")},
      {"container folder, file", "daten", true, push(ContentType::Pictures, "a.jpg")},
      {"container folder, records", "daten", true, records},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path backup = s_ / "b" / c.name;
    // The device is opened before the link is planted, so the refusal has to come from the write
    // itself and not from a check made while opening.
    auto d = c.protected_layout ? protected_backup(backup) : open(backup);
    fs::create_directories((backup / c.link).parent_path());
    fs::create_directory_symlink(outside_, backup / c.link);
    EXPECT_FALSE(c.write(*d).has_value());
    // An error alone is not enough: the write could have left something outside before it failed.
    EXPECT_EQ(outside(), std::vector<std::string>{"fremd"});
  }
}

TEST_F(Hostile, a_link_at_a_temporary_name_or_the_final_name_is_never_written_through) {
  const fs::path plain = s_ / "plain";
  auto d = open(plain);
  // Links where the old fixed temporary names were, and in the place of a stored picture.
  for (const char* at : {"kontakte/daten.teil", "kontakte/kontakte.teil", "manifest.teil", "bilder/a.teil",
                         "bilder/a.jpg"}) {
    // The links point at an existing file, so opening one of these names for writing in the usual
    // way would overwrite "fremd" outside the backup.
    fs::create_directories((plain / at).parent_path());
    fs::create_symlink(outside_ / "fremd", plain / at);
  }
  // Unlike a link in the place of a folder, these links must not stop the write: all three writes
  // succeed.
  ASSERT_TRUE(d->write_records(contacts(2), ctx_));
  ASSERT_TRUE(d->push(ContentType::Pictures, {"a.jpg", "", 4}, src_, ctx_));
  ASSERT_TRUE(FolderDevice::create(plain, "Neu", "Telefon", std::nullopt));
  EXPECT_EQ(read_file(plain / "bilder/a.jpg"), "bild");
  // The link at the final name has been replaced by a regular file. Reading the content alone
  // would not show this, because it would also match after a write through the link.
  EXPECT_FALSE(fs::is_symlink(plain / "bilder/a.jpg"));
  EXPECT_TRUE(read_manifest(plain).has_value());

  auto p = protected_backup(s_ / "geschuetzt");
  const fs::path container = p->encrypted_path(key_, ContentType::Pictures, "a.jpg");
  fs::create_directories(container.parent_path());
  // The protected layout gets the same test, with a link at a name that temp_beside gives for this
  // very container.
  fs::create_symlink(outside_ / "fremd", platform::temp_beside(container));
  ASSERT_TRUE(p->push(ContentType::Pictures, {"a.jpg", "", 4}, src_, ctx_));
  // Covers all the writes above, plain and protected: the content would show a write through a
  // link, the list of names below a file added or lost.
  EXPECT_EQ(read_file(outside_ / "fremd"), "fremd");
  EXPECT_EQ(outside(), std::vector<std::string>{"fremd"});
}

TEST_F(Hostile, a_pipe_or_link_in_place_of_a_manifest_hides_no_other_backup) {
  const fs::path all = s_ / "backups";
  for (const char* name : {"gut1", "rohr", "null", "verweis", "gut2"}) fs::create_directories(all / name);
  ASSERT_TRUE(write_manifest(all / "gut1", {"Gut 1", "Telefon", 1, std::nullopt}));
  ASSERT_TRUE(write_manifest(all / "gut2", {"Gut 2", "Telefon", 2, std::nullopt}));
  ASSERT_EQ(::mkfifo((all / "rohr/manifest.json").c_str(), 0600), 0);
  // Linux opens a pipe for reading and writing without waiting for a partner. While this
  // descriptor is open the pipe has a writer, so a plain read would neither find data nor reach
  // the end, and would wait.
  const int writer = ::open((all / "rohr/manifest.json").c_str(), O_RDWR | O_NONBLOCK);  // keeps a read waiting
  ASSERT_GE(writer, 0);
  // Reading this device never comes to an end, so a reader that follows the link would not finish.
  fs::create_symlink("/dev/zero", all / "null/manifest.json");
  // Followed, this link would lead to a valid manifest and list "Gut 1" a second time.
  fs::create_symlink(all / "gut1/manifest.json", all / "verweis/manifest.json");
  auto listed = within_seconds([&] { return list_backups(all); });
  ::close(writer);
  std::vector<std::string> names;
  for (const auto& [info, m] : listed) names.push_back(m.name);
  // The newer backup comes first: created_ms 2 before 1. The three folders with something else in
  // place of the manifest are left out without spoiling the list.
  EXPECT_EQ(names, (std::vector<std::string>{"Gut 2", "Gut 1"}));
  // A manifest is a few hundred bytes; a huge file in its place is none.
  write_file(all / "gross/manifest.json",
             "{\"name\":\"" + std::string(2 << 20, 'x') + "\",\"device\":\"\",\"created_ms\":1}");
  EXPECT_FALSE(read_manifest(all / "gross").has_value());
}

TEST_F(Hostile, a_pipe_or_link_in_place_of_a_record_file_is_damaged_and_left_alone) {
  const std::string damaged =
      "Backup-Datei beschädigt: Keine gewöhnliche Datei, sondern eine Verknüpfung, eine Pipe oder ein Gerät.";
  // A good backup for two of the cases to link to. Its records are compared again at the end.
  auto good = open(s_ / "gut");
  ASSERT_TRUE(good->write_records(contacts(1), ctx_));
  struct Case {
    const char* name;
    std::function<void(const fs::path&)> plant;  // given the kind folder
  };
  // Stays open until all cases are done, so that both the read and the write of the pipe case meet
  // a pipe that has a writer.
  int writer = -1;
  const std::vector<Case> cases = {
      {"pipe with a writer", [&](const fs::path& k) {
         ASSERT_EQ(::mkfifo((k / "daten.json").c_str(), 0600), 0);
         writer = ::open((k / "daten.json").c_str(), O_RDWR | O_NONBLOCK);
       }},
      {"link to a device", [](const fs::path& k) { fs::create_symlink("/dev/zero", k / "daten.json"); }},
      {"link to good records",
       [&](const fs::path& k) { fs::create_symlink(s_ / "gut/kontakte/daten.json", k / "daten.json"); }},
      {"linked kind folder", [&](const fs::path& k) {
         // The kind folder was created empty just before, so it can be removed and a link to the
         // good backup's folder put in its place.
         fs::remove(k);
         fs::create_directory_symlink(s_ / "gut/kontakte", k);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path backup = s_ / "b" / c.name;
    fs::create_directories(backup / "kontakte");
    c.plant(backup / "kontakte");
    auto d = open(backup);
    auto read = within_seconds([&] { return d->read_records(ContentType::Contacts, ctx_); });
    ASSERT_FALSE(read.has_value());
    EXPECT_EQ(read.error().text, damaged);
    // Writing is refused with the same text as reading, so that a file the device cannot read is
    // not replaced by new records.
    auto written = within_seconds([&] { return d->write_records(contacts(1, "Neu"), ctx_); });
    ASSERT_FALSE(written.has_value());
    EXPECT_EQ(written.error().text, damaged);
  }
  if (writer >= 0) ::close(writer);
  // Two cases lead to these records, so a write through either link would show here.
  EXPECT_EQ(good->read_records(ContentType::Contacts, ctx_).value(), Records(contacts(1)));
}

TEST_F(Hostile, a_container_that_is_a_pipe_a_link_or_under_a_foreign_name_is_damaged) {
  auto d = protected_backup(s_ / "p");
  // Each picture holds its own name as its content, five bytes, so every container differs from
  // the others.
  for (const char* name : {"a.jpg", "b.jpg", "c.jpg", "d.jpg"}) {
    write_file(s_ / "quelle" / name, name);
    ASSERT_TRUE(d->push(ContentType::Pictures, {name, "", 5}, s_ / "quelle" / name, ctx_));
  }
  // b's container copied over c's: listing both would show a twice and restore it twice.
  const auto path = [&](const char* rel) { return d->encrypted_path(key_, ContentType::Pictures, rel); };
  // The copied container is intact and made with the right key. Only the name it lies under gives
  // it away.
  fs::copy_file(path("b.jpg"), path("c.jpg"), fs::copy_options::overwrite_existing);
  fs::remove(path("d.jpg"));
  ASSERT_EQ(::mkfifo(path("d.jpg").c_str(), 0600), 0);
  const int writer = ::open(path("d.jpg").c_str(), O_RDWR | O_NONBLOCK);
  // The link leads to a good container and must count as damaged all the same.
  fs::create_symlink(path("a.jpg"), d->encrypted_path(key_, ContentType::Pictures, "e.jpg"));
  // A new device object has to judge the folder from what is on disk, without anything the first
  // one may hold from its pushes.
  auto fresh = open(s_ / "p");
  auto notices = within_seconds([&] { return fresh->checks(Role::Source, ctx_); });
  ::close(writer);
  // The three are c with b's container, d as a pipe and e as a link. That leaves a and b for the
  // listing below.
  EXPECT_EQ(notices, (std::vector<Notice>{
                         {"Das Backup ist passwortgeschützt und verschlüsselt.", NoticeLevel::Info},
                         {"3 Dateien in diesem Backup sind beschädigt und können nicht wiederhergestellt werden.",
                          NoticeLevel::Warning}}));
  EXPECT_EQ(rels(fresh->list_files(ContentType::Pictures, ctx_)), (std::vector<std::string>{"a.jpg", "b.jpg"}));

  // Another kind's record file copied into the place of this kind's.
  ASSERT_TRUE(d->write_records(Records(std::vector<model::Event>{{.title = "Termin"}}), ctx_));
  // Both record containers belong to the same key, so the key alone does not tell them apart. The
  // read must fail instead of handing out events as contacts.
  fs::copy_file(d->encrypted_path(key_, ContentType::Calendar, RECORDS_FILE),
                d->encrypted_path(key_, ContentType::Contacts, RECORDS_FILE));
  auto read = d->read_records(ContentType::Contacts, ctx_);
  ASSERT_FALSE(read.has_value());
  EXPECT_EQ(read.error().text, crypto::TEXT_DAMAGED);
}

TEST_F(Hostile, a_protected_target_stores_only_names_it_can_restore) {
  auto p = protected_backup(s_ / "p");
  auto plain = open(s_ / "plain");
  // Parts such as ".." are dropped, not resolved: in the second row Kamera stays although ".."
  // follows it. A backslash separates folders, ":" and "?" each become "_", and a dot and space at
  // the end go away. From ".." nothing is left, and the ending .teil is refused.
  const struct {
    const char* rel;
    const char* stored;  // nullptr: refused
  } cases[] = {
      {"../../a.jpg", "a.jpg"},
      {"DCIM/./Kamera/../b.jpg", "DCIM/Kamera/b.jpg"},
      {"/abs/c.jpg", "abs/c.jpg"},
      {"Ordner\\d:?.jpg", "Ordner/d__.jpg"},
      {"e.jpg. ", "e.jpg"},
      {"..", nullptr},
      {"f.teil", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.rel);
    auto stored = p->push(ContentType::Pictures, {c.rel, "", 4}, src_, ctx_);
    // The plain backup gets the same pushes, so that both layouts must agree on what they store,
    // what they refuse and with which text.
    auto plain_stored = plain->push(ContentType::Pictures, {c.rel, "", 4}, src_, ctx_);
    ASSERT_EQ(stored.has_value(), c.stored != nullptr);
    ASSERT_EQ(plain_stored.has_value(), c.stored != nullptr);
    if (!c.stored) EXPECT_EQ(stored.error().text, plain_stored.error().text);
  }
  auto listed = p->list_files(ContentType::Pictures, ctx_);
  // Sorted by byte value, so capitals come before small letters and "a.jpg" comes before
  // "abs/c.jpg".
  const std::vector<std::string> want = {"DCIM/Kamera/b.jpg", "Ordner/d__.jpg", "a.jpg", "abs/c.jpg", "e.jpg"};
  EXPECT_EQ(rels(listed), want);
  EXPECT_EQ(rels(plain->list_files(ContentType::Pictures, ctx_)), want);
  // And every one of them restores.
  for (const auto& item : *listed) {
    ASSERT_TRUE(p->pull(ContentType::Pictures, item, s_ / "zurueck" / item.rel, ctx_)) << item.rel;
    EXPECT_EQ(read_file(s_ / "zurueck" / item.rel), "bild");
  }
  // App package files the same way.
  write_file(s_ / "app/base.apk", "apk");
  // An app is pushed as a folder and listed under its own name, here without the leading "..", and
  // not under the name of the package file in it.
  ASSERT_TRUE(p->push(ContentType::Apps, {"../com.beispiel", "", 3}, s_ / "app", ctx_));
  EXPECT_EQ(rels(p->list_files(ContentType::Apps, ctx_)), std::vector<std::string>{"com.beispiel"});
}

TEST_F(Hostile, two_writers_started_together_never_cut_the_record_file_or_the_manifest) {
  const fs::path backup = s_ / "b";
  // Both files are complete before the threads start, so the reader may count anything it cannot
  // parse as a cut file from its first look on.
  ASSERT_TRUE(open(backup)->write_records(contacts(1, "Start"), ctx_));
  ASSERT_TRUE(FolderDevice::create(backup, "Start", "Telefon", std::nullopt));
  std::atomic<int> ready{0};
  std::atomic<bool> done{false};
  // Many short writes, so that the two often write at the same moment. Two device objects on one
  // folder are not coordinated: one may replace what the other just added, but never with a part.
  auto writer = [&](std::string tag) {
    auto d = FolderDevice::open(backup);
    ASSERT_TRUE(d);
    // Each writer reports that its device is open and then waits for the other, so that the loops
    // begin together.
    ++ready;
    while (ready < 2) std::this_thread::yield();
    for (int i = 0; i < 150; ++i) {
      auto r = (*d)->write_records(contacts(3, tag), ctx_);
      EXPECT_TRUE(r.has_value()) << r.error().text;
      auto c = FolderDevice::create(backup, tag + std::to_string(i), "Telefon", std::nullopt);
      EXPECT_TRUE(c.has_value()) << c.error().text;
    }
  };
  std::atomic<int> cut_records{0}, cut_manifests{0};
  // Reads both files over and over while the writers replace them. A file cut anywhere would not
  // parse and would be counted.
  std::thread reader([&] {
    while (!done) {
      const std::string now = read_file(backup / "kontakte/daten.json");
      if (!model::records_from_json_text(now)) ++cut_records;
      if (!read_manifest(backup)) ++cut_manifests;
    }
  });
  std::thread a(writer, "A"), b(writer, "B");
  a.join();
  b.join();
  // Set only after both writers have ended, so the reader watches for the whole time of the
  // writing.
  done = true;
  reader.join();
  EXPECT_EQ(cut_records, 0);
  EXPECT_EQ(cut_manifests, 0);
  std::vector<std::string> left;
  for (const auto& e : fs::directory_iterator(backup / "kontakte")) left.push_back(e.path().filename().string());
  std::sort(left.begin(), left.end());
  // Temporary files of either writer would show here. After 300 record writes in all, only the
  // records and the contact card file may be left.
  EXPECT_EQ(left, (std::vector<std::string>{"daten.json", "kontakte.vcf"}));
}

}  // namespace
}  // namespace velunor::devices::folder
