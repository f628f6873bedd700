// Files inside a local iPhone backup: lookup through Manifest.db, working copies, the manifest
// entry of a changed file (read back by independent readers), snapshot and revert.
#include "devices/ios_write/backup_files.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>

#include "backup_fixture.hpp"
#include "support/files.hpp"
#include "support/scratch.hpp"

namespace velunor::devices::ios_write {
namespace {

namespace fs = std::filesystem;
using test::read_file;
using test::write_file;
using test::ios::Backup;
using test::ios::files_below;
using test::ios::DigestForm;
using test::ios::file_id;
using test::ios::Form;
using test::ios::manifest_entry;
using test::ios::RawDb;
using test::ios::SMS_DB;
using ::testing::HasSubstr;

// Each test gets its own scratch folder and backup. dir_ has to stay declared before backup_,
// whose path is built from it.
class Files : public ::testing::Test {
 protected:
  test::Scratch dir_{"ioswrite-files"};
  Backup backup_{dir_ / "backup"};
};

// A well-formed id in the manifest row is taken even when its file is absent. With no row, or an
// id that is not usable, the id hashed from the path is tried, and it counts only if that file
// exists. So "bad/id" is found through its hash, while "bad/id/short" ends with nothing.
TEST_F(Files, locate_uses_the_manifest_row_else_the_hashed_id) {
  const std::string listed = "1234567890abcdef1234567890abcdef12345678";
  backup_.list("listed/but/absent", listed, "");
  backup_.add("hashed/only", "x", std::nullopt);
  // Taken as a path, this id would lead out of the backup folder.
  backup_.list("bad/id", "../../../outside", "");
  backup_.add("bad/id", "y", std::nullopt);  // the hashed file is there
  backup_.list("bad/id/short", "ab", "");
  struct Case {
    std::string rel;
    std::optional<std::string> id;
  } cases[] = {
      {"listed/but/absent", listed},
      {"hashed/only", file_id("hashed/only")},
      {"bad/id", file_id("bad/id")},
      {"bad/id/short", std::nullopt},
      {"nowhere", std::nullopt},
  };
  for (const auto& c : cases) {
    // There are two levels of result: an error if the lookup itself failed, and an empty optional
    // if the backup has no such file. The latter is success, so it is asserted separately.
    auto r = locate(backup_.root(), c.rel);
    ASSERT_TRUE(r) << r.error().text;
    ASSERT_EQ(r->has_value(), c.id.has_value()) << c.rel;
    if (c.id) EXPECT_EQ(**r, (Located{*c.id, backup_.path_of_id(*c.id)})) << c.rel;
  }
}

TEST_F(Files, locate_without_a_usable_manifest) {
  fs::remove(backup_.manifest());
  auto r = locate(backup_.root(), "x");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text, "Manifest.db: unable to open database file");
  // SQLite creates a missing database when it is opened with its default flags. The lookup must
  // not leave an empty manifest behind in the backup.
  EXPECT_FALSE(fs::exists(backup_.manifest()));
  // A manifest without its table still finds hashed files.
  RawDb(backup_.manifest()).exec("CREATE TABLE other (x)");
  backup_.add("hashed/only", "x", std::nullopt);
  auto h = locate(backup_.root(), "hashed/only");
  ASSERT_TRUE(h && *h);
  EXPECT_EQ((*h)->id, file_id("hashed/only"));
}

TEST_F(Files, working_copy_folds_the_log_in) {
  test::ios::add_all_databases(backup_);
  // Copying the main file alone shows what is at stake: its pages hold three messages, and the
  // other two exist only in the write-ahead log.
  fs::copy_file(backup_.path_of(SMS_DB), dir_ / "alone.db");
  EXPECT_EQ(RawDb(dir_ / "alone.db").text("SELECT count(*) FROM message"), "3");  // without its log
  const fs::path work = dir_ / "work";
  // A companion file from an earlier run lies in the work folder. It does not belong to the new
  // copy and has to be gone afterwards.
  write_file(work / "sms.db-shm", "left over");
  auto copy = working_copy(backup_.root(), SMS_DB, work);
  ASSERT_TRUE(copy) << copy.error().text;
  ASSERT_TRUE(*copy);
  EXPECT_EQ(**copy, work / "sms.db");
  // Checked before RawDb opens the copy, because SQLite may create companion files again when it
  // opens a database in WAL mode.
  EXPECT_EQ(files_below(work), std::vector<std::string>{"sms.db"});
  RawDb db(**copy);
  EXPECT_EQ(db.text("SELECT count(*) FROM message"), "5");  // three in pages, two only in the log
  EXPECT_EQ(db.text("PRAGMA integrity_check"), "ok");
  // The backup itself is untouched.
  EXPECT_EQ(fs::file_size(backup_.path_of(std::string(SMS_DB) + "-wal")) > 0, true);
  // A path the backup does not have gives success with an empty optional, so callers have to check
  // both levels.
  auto none = working_copy(backup_.root(), "Library/Nothing.db", work);
  ASSERT_TRUE(none);
  EXPECT_FALSE(*none);
}

TEST_F(Files, working_copy_skips_empty_companions) {
  {
    // The inner scope closes the database before its bytes are read, so the file is complete.
    RawDb side(dir_ / "plain.db");
    side.exec("CREATE TABLE t (x); INSERT INTO t VALUES (1);");
  }
  backup_.add("Library/plain.db", read_file(dir_ / "plain.db"));
  // A log of zero bytes has nothing to fold in. The copy has to be readable without it, and
  // neither companion may stay in the work folder.
  backup_.add("Library/plain.db-wal", "");
  backup_.add("Library/plain.db-shm", std::string(4096, '\0'));
  const fs::path work = dir_ / "work";
  auto copy = working_copy(backup_.root(), "Library/plain.db", work);
  ASSERT_TRUE(copy && *copy) << (copy ? "" : copy.error().text);
  EXPECT_EQ(files_below(work), std::vector<std::string>{"plain.db"});
  EXPECT_EQ(RawDb(**copy).text("SELECT x FROM t"), "1");
}

// --- the manifest entry --------------------------------------------------------------------

// What plistutil makes of the stored entry, white space removed.
std::string plistutil_xml(const fs::path& dir, const std::string& entry) {
  // A failed tool yields a fixed text that matches no expectation, so the test fails with a
  // readable reason. Removing white space joins indented tags and wrapped base64 lines, so one
  // substring can cover a key together with its value.
  write_file(dir / "entry.bin", entry);
  const std::string cmd = "plistutil -i '" + (dir / "entry.bin").string() + "' -f xml -o '" + (dir / "entry.xml").string() + "'";
  if (std::system(cmd.c_str()) != 0) return "plistutil failed";
  std::string xml = read_file(dir / "entry.xml");
  std::erase_if(xml, [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; });
  return xml;
}

// Python's plistlib on the stored entry: the MBFile object's Size, and the digest wherever its
// Digest leads (inline, or through a UID into $objects), in hexadecimal.
std::string plistlib_view(const fs::path& dir, const std::string& entry) {
  write_file(dir / "entry.bin", entry);
  // The assertion in the script demands the binary format, whatever form the entry had before; if
  // it fails, Python exits with an error and "python failed" is returned. Size is printed twice,
  // from the object and from its Extra dictionary, because both have to agree.
  write_file(dir / "view.py", R"(import plistlib, sys
p = plistlib.load(open(sys.argv[1], 'rb'))
assert open(sys.argv[1], 'rb').read(8) == b'bplist00'
f = p['$objects'][p['$top']['root'].data]
d = f['Digest']
if isinstance(d, plistlib.UID):
    d = p['$objects'][d.data]
print(f['Size'], f['Extra']['Size'], d.hex(), end='')
)");
  const std::string cmd = "python3 '" + (dir / "view.py").string() + "' '" + (dir / "entry.bin").string() + "' > '" +
                          (dir / "view.txt").string() + "'";
  if (std::system(cmd.c_str()) != 0) return "python failed";
  return read_file(dir / "view.txt");
}

TEST_F(Files, the_manifest_entry_gets_size_and_digest_in_both_forms) {
  const std::string content = "new database bytes";
  const std::string digest = test::ios::sha1(content);
  // All four pairs of storage format and digest placement are run. The content has 18 bytes, so
  // both sizes must read 18, and the digest must be replaced where it is stored, whether inline or
  // behind a UID.
  for (auto form : {Form::Binary, Form::Xml}) {
    for (auto d : {DigestForm::Inline, DigestForm::Uid}) {
      SCOPED_TRACE(static_cast<int>(form) * 10 + static_cast<int>(d));
      const std::string id = backup_.add("Library/f", content, manifest_entry(3, d, form));
      auto r = update_manifest_entry(backup_.root(), id, backup_.path_of_id(id));
      ASSERT_TRUE(r) << r.error().text;
      const std::string entry = backup_.entry(id);
      const std::string xml = plistutil_xml(dir_.path(), entry);
      EXPECT_THAT(xml, HasSubstr("<key>Size</key><integer>18</integer>"));
      EXPECT_THAT(xml, HasSubstr("<data>" + test::ios::base64(digest) + "</data>"));
      EXPECT_EQ(plistlib_view(dir_.path(), entry), "18 18 " + test::ios::hex(digest));
    }
  }
}

TEST_F(Files, an_entry_that_already_fits_or_is_missing_is_left_alone) {
  const std::string content = "abc";
  // XML without Size or Digest: nothing to change, so it is not rewritten as binary either.
  const std::string xml = R"(<?xml version="1.0"?><plist version="1.0"><dict><key>Mode</key><integer>1</integer></dict></plist>)";
  const std::string id = backup_.add("Library/g", content, xml);
  ASSERT_TRUE(update_manifest_entry(backup_.root(), id, backup_.path_of_id(id)));
  // The comparison is byte for byte: even a rewrite with the same meaning would show.
  EXPECT_EQ(backup_.entry(id), xml);
  // No row, or a row without a blob: success, nothing written.
  const std::string unlisted = backup_.add("Library/h", content, std::nullopt);
  EXPECT_TRUE(update_manifest_entry(backup_.root(), unlisted, backup_.path_of_id(unlisted)));
  RawDb(backup_.manifest()).exec("UPDATE Files SET file = NULL WHERE fileID = '" + id + "'");
  EXPECT_TRUE(update_manifest_entry(backup_.root(), id, backup_.path_of_id(id)));
  // An unreadable entry and an unreadable file are errors.
  backup_.list("Library/g", id, "garbage");
  auto bad = update_manifest_entry(backup_.root(), id, backup_.path_of_id(id));
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().text, "Manifest-Eintrag: keine lesbare Eigenschaftsliste");
  // The row still holds the garbage, yet the missing file is what gets reported, so the file's
  // error comes ahead of the entry's.
  auto gone = update_manifest_entry(backup_.root(), id, dir_ / "missing");
  ASSERT_FALSE(gone);
  EXPECT_EQ(gone.error().text, (dir_ / "missing").string() + ": No such file or directory");
}

// --- snapshot and revert -------------------------------------------------------------------

TEST_F(Files, snapshot_saves_the_listed_kinds_and_revert_puts_them_back) {
  test::ios::add_all_databases(backup_);
  const fs::path snap = dir_ / "snap";
  // The repeated 2 must not save anything twice or fail, and 7 adds no file here. What is expected
  // is the manifest and the message database with both companions.
  const std::uint8_t tags[] = {2, 2, 7};
  ASSERT_TRUE(snapshot(backup_.root(), tags, snap));
  const std::string sms = file_id(SMS_DB);
  const std::string wal = file_id(std::string(SMS_DB) + "-wal");
  const std::string shm = file_id(std::string(SMS_DB) + "-shm");
  std::vector<std::string> expected{"Manifest.db", sms, wal, shm};
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(files_below(snap), expected);

  const std::string before_db = read_file(backup_.path_of_id(sms));
  const std::string before_manifest = read_file(backup_.manifest());
  write_file(backup_.path_of_id(sms), "changed");
  write_file(backup_.path_of_id(wal), "");
  // With the rows gone, the current manifest can no longer say which files belong to the snapshot.
  // Revert has to work from the names in the snapshot folder.
  RawDb(backup_.manifest()).exec("DELETE FROM Files");
  write_file(backup_.root() / "ff" / "new-file", "made by the write");
  ASSERT_TRUE(revert(backup_.root(), snap));
  EXPECT_EQ(read_file(backup_.path_of_id(sms)), before_db);
  EXPECT_GT(fs::file_size(backup_.path_of_id(wal)), 0u);
  EXPECT_EQ(read_file(backup_.manifest()), before_manifest);
  EXPECT_TRUE(fs::exists(backup_.root() / "ff" / "new-file"));  // not the snapshot's business
}

TEST_F(Files, a_listed_file_that_is_absent_is_absent_again_after_revert) {
  test::ios::add_all_databases(backup_);
  const std::string wal = file_id(std::string(SMS_DB) + "-wal");
  fs::remove(backup_.path_of_id(wal));
  const fs::path snap = dir_ / "snap";
  const std::uint8_t tags[] = {2};
  auto r = snapshot(backup_.root(), tags, snap);
  ASSERT_TRUE(r) << r.error().text;
  // The marker records that the file was absent. Without it, revert could not tell an absent file
  // from one outside the snapshot, and the empty log written below would stay.
  EXPECT_TRUE(fs::exists(snap / (wal + ".fehlt")));
  write_file(backup_.path_of_id(wal), "");  // as the write session empties a listed companion
  ASSERT_TRUE(revert(backup_.root(), snap));
  EXPECT_FALSE(fs::exists(backup_.path_of_id(wal)));
}

TEST_F(Files, revert_copies_exactly_what_the_snapshot_holds) {
  const fs::path snap = dir_ / "snap";
  // A snapshot is flat and names files by their 40 character id, while the backup keeps them in a
  // folder named by the first two characters, here "aa". Names that do not have this form, like
  // notes.txt, are passed over.
  const std::string id = std::string(40, 'a');
  write_file(snap / "Manifest.db", "m");
  write_file(snap / id, "f");
  write_file(snap / "notes.txt", "not a snapshot file");
  ASSERT_TRUE(revert(backup_.root(), snap));
  EXPECT_EQ(read_file(backup_.manifest()), "m");
  EXPECT_EQ(read_file(backup_.root() / "aa" / id), "f");
  // The whole listing is compared, so a stray copy anywhere in the backup would be noticed.
  EXPECT_EQ(files_below(backup_.root()), (std::vector<std::string>{"Manifest.db", "aa/" + id}));
  auto missing = revert(backup_.root(), dir_ / "none");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().text, "No such file or directory");
}

}  // namespace
}  // namespace velunor::devices::ios_write
