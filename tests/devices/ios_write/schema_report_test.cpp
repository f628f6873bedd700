// The schema report on a fixture backup: its exact lines, and that reading leaves nothing beside
// the phone's databases.
#include "devices/ios_write/schema_report.hpp"

#include <gtest/gtest.h>

#include "backup_fixture.hpp"
#include "support/scratch.hpp"

namespace velunor::devices::ios_write {
namespace {

namespace fs = std::filesystem;
using test::ios::Backup;
using test::ios::files_below;
using test::ios::RawDb;

// Builds fixture backups in scratch directories and compares the text that schema_report returns
// with exact expected output. The first test sets up four different states: a database that opens,
// one listed without its file, one with rows still in its log, and one not added. Between them
// they reach the different lines a database section can hold. It lists the backup's files before
// the first report and again after the second, so a stray side file shows up as a difference. The
// second test hands the report an empty directory and expects an error under each database
// heading.
TEST(SchemaReport, describes_each_database) {
  test::Scratch dir("ioswrite-schema");
  Backup backup(dir / "backup");
  backup.add_database(test::ios::CONTACTS_DB, [](RawDb& db) {
    test::ios::address_book_schema(db);
    // Dropping ABStore leads to the "-1 Einträge" line with no columns. The line break inside cr
    // gives the full report a statement that it has to fold onto one line.
    db.exec("DROP TABLE ABStore; CREATE TABLE cr (a,\r\nb);");
  });
  backup.list(test::ios::CALENDAR_DB, test::ios::file_id(test::ios::CALENDAR_DB), "");  // listed, not there
  // The second callback's two rows stay in the log. The report counts 3 messages rather than 5,
  // because an immutable connection doesn't read the -wal.
  backup.add_database(
      test::ios::SMS_DB, [](RawDb& db) { test::ios::sms_schema(db); test::ios::add_messages(db, 3); },
      [](RawDb& db) { test::ios::add_messages(db, 2); }, true);
  // The file and its manifest row both go, so the -shm counts as not in the backup while the -wal
  // is still reported with its size.
  fs::remove(backup.path_of(std::string(test::ios::SMS_DB) + "-shm"));
  RawDb(backup.manifest()).exec("DELETE FROM Files WHERE relativePath LIKE '%-shm'");
  const auto wal_size = fs::file_size(backup.path_of(std::string(test::ios::SMS_DB) + "-wal"));
  // Has to come after the last change to the fixture and before the first report, or the
  // comparison at the end would measure the wrong thing.
  const auto before = files_below(backup.root());

  const std::string brief = schema_report(backup.root(), false);
  // Columns come in byte order, capitals first, which puts ROWID and StoreID ahead of guid. A
  // listed database without its file "lässt sich nicht öffnen"; an unlisted one "fehlt im Backup".
  EXPECT_EQ(brief,
            "== Library/AddressBook/AddressBook.sqlitedb\n"
            "   -wal: nicht im Backup\n"
            "   -shm: nicht im Backup\n"
            "   ABPerson (1 Einträge): CreationDate, ExternalRepresentation, First, FirstSort, FirstSortLanguageIndex, "
            "FirstSortSection, Kind, Last, LastSort, LastSortLanguageIndex, LastSortSection, ModificationDate, Note, "
            "Organization, ROWID, StoreID, guid\n"
            "   ABMultiValue (0 Einträge): UID, guid, identifier, label, property, record_id, value\n"
            "   ABMultiValueLabel (1 Einträge): value\n"
            "   ABStore (-1 Einträge): \n"
            "   ABPersonFullTextSearch_content (0 Einträge): c0First, c1Last, c2Organization, c3Note, c4Phone, c5Email, "
            "docid\n"
            "   Auslöser: ABMultiValue_note (ABMultiValue), ABPerson_guid (ABPerson)\n"
            "== Library/Calendar/Calendar.sqlitedb\n"
            "   -wal: nicht im Backup\n"
            "   -shm: nicht im Backup\n"
            "   lässt sich nicht öffnen\n"
            "== Library/SMS/sms.db\n"
            "   -wal: " + std::to_string(wal_size) + " Bytes\n"
            "   -shm: nicht im Backup\n"
            "   message (3 Einträge): ROWID, cache_has_attachments, date, date_delivered, date_read, guid, handle_id, "
            "has_dd_results, is_delivered, is_finished, is_from_me, is_read, is_sent, service, sort_id, text, version, "
            "was_data_detected\n"
            "   handle (1 Einträge): ROWID, id, service, uncanonicalized_id\n"
            "   chat (1 Einträge): ROWID, chat_identifier, guid, is_archived, service_name, state, style\n"
            "   chat_handle_join (1 Einträge): chat_id, handle_id\n"
            "   chat_message_join (3 Einträge): chat_id, message_date, message_id\n"
            "   Auslöser: after_insert_on_message (message)\n"
            "== Library/CallHistoryDB/CallHistory.storedata\n"
            "   fehlt im Backup\n");

  const std::string full = schema_report(backup.root(), true);
  // Position 0 means that the full report starts with the brief contacts section unchanged and
  // adds the statements after it.
  EXPECT_EQ(full.find(brief.substr(0, brief.find("== Library/Calendar"))), 0u) << full;
  // Only the "\n" turns into a space; the "\r" before it stays.
  EXPECT_NE(full.find("\n   CREATE TABLE cr (a,\r b)\n"), std::string::npos) << full;
  EXPECT_NE(full.find("\n   CREATE TABLE ABMultiValueLabel (value TEXT, UNIQUE(value))\n"), std::string::npos);
  EXPECT_NE(full.find("\n   CREATE INDEX ABPerson_last ON ABPerson (Last COLLATE PhoneOrder)\n"), std::string::npos);
  // Read-only and immutable: no -wal, -shm or journal appears beside the WAL-mode sms.db.
  EXPECT_EQ(files_below(backup.root()), before);
}

TEST(SchemaReport, a_backup_without_manifest_says_so_per_database) {
  test::Scratch dir("ioswrite-schema");
  // The manifest can't be opened for any of the four, and the report repeats the error under each
  // heading instead of stopping at the first.
  const std::string line = "   Fehler: Manifest.db: unable to open database file\n";
  EXPECT_EQ(schema_report(dir.path(), true), "== Library/AddressBook/AddressBook.sqlitedb\n" + line +
                                                 "== Library/Calendar/Calendar.sqlitedb\n" + line +
                                                 "== Library/SMS/sms.db\n" + line +
                                                 "== Library/CallHistoryDB/CallHistory.storedata\n" + line);
}

}  // namespace
}  // namespace velunor::devices::ios_write
