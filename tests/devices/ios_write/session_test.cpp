// The write session on fixture backups: one checked transaction on a working copy, repairs of
// what only the phone has, the copy put back and entered in the manifest, and nothing changed
// when a step before that fails.
#include "devices/ios_write/session.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <regex>

#include "backup_fixture.hpp"
#include "devices/ios_write/backup_files.hpp"
#include "devices/ios_write/manifest_entry.hpp"
#include "support/files.hpp"
#include "support/scratch.hpp"

namespace velunor::devices::ios_write {
namespace {

namespace fs = std::filesystem;
using model::Contact;
using model::Message;
using model::Records;
using test::read_file;
using test::ios::Backup;
using test::ios::CONTACTS_DB;
using test::ios::file_id;
using test::ios::RawDb;
using test::ios::SMS_DB;

TEST(SchemaTokenizers, names_after_tokenize_once_without_the_built_in_ones) {
  struct Case {
    std::string sql;
    // Names come back in lower case and once each, so "mytok" and MyTok give one entry. Quotes,
    // backticks and brackets are stripped, even two in a row as in "'z. A name ends at the first
    // character that can't belong to it: ab-c gives "ab". "tokenizer=" isn't the keyword, and an
    // empty or missing name gives nothing.
    std::vector<std::string> names;
  } cases[] = {
      {"CREATE VIRTUAL TABLE a USING fts4(x, tokenize=unicode61);\n"
       "CREATE VIRTUAL TABLE b USING fts4(x, tokenize  =  \"mytok\")\n"
       "CREATE VIRTUAL TABLE c USING fts4(x, TOKENIZE=MyTok)",
       {"mytok"}},
      {"tokenize=[Other_1] tokenize='x2' tokenize=`y` tokenize=\"'z\" tokenize=simple tokenize=porter tokenize=icu",
       {"other_1", "x2", "y", "z"}},
      {"tokenize = ; tokenize x=y; tokenize=\"\"", {}},
      {"tokenizer=abc tokenize=ab-c", {"ab"}},
  };
  for (const auto& c : cases) EXPECT_EQ(schema_tokenizers(c.sql), c.names) << c.sql;
}

// Of the six lines afterwards, "ok" and the page 13 line known from before drop out. The FTS
// inverted index line drops out as well although it is new, while "inverted index only" stays:
// those two words alone don't excuse a line.
TEST(NewProblems, only_lines_the_database_did_not_have_before) {
  const std::vector<std::string> before{"Page 13 is never used"};
  const std::vector<std::string> after{"ok", "Page 13 is never used", "fts: inverted index FTS mismatch",
                                       "inverted index only", "NULL value in t.x", "Page 14 is never used"};
  // What remains keeps the order in which the check reported it.
  EXPECT_EQ(new_problems(before, after), (std::vector<std::string>{"inverted index only", "NULL value in t.x",
                                                                   "Page 14 is never used"}));
  EXPECT_TRUE(new_problems({}, {"ok"}).empty());
}

// A stand-in for the messages writer: one message row and its chat row per record, through the
// session's own helpers as the real writer does.
model::Result<std::uint64_t> insert_messages(Db& db, const Records& records) {
  // The column sets come from the database at hand, and insert uses them to leave out values for
  // columns that this schema lacks.
  const auto msg = columns(db, "message");
  const auto join = columns(db, "chat_message_join");
  std::uint64_t n = 0;
  for (const Message& m : std::get<std::vector<Message>>(records.data)) {
    // Handle 1 and chat 1 are the ones the fixture already holds. The date goes in unconverted,
    // which is enough here because no session test reads it back.
    auto id = insert(db, "message", msg,
                     {{"guid", new_uuid()}, {"text", m.body}, {"handle_id", std::int64_t{1}}, {"service", "SMS"},
                      {"date", m.date_ms}, {"is_from_me", std::int64_t{m.sent}}});
    if (!id) return std::unexpected(id.error());
    // The join row needs the key that the first insert returned, so the message has to be written
    // first.
    auto j = insert(db, "chat_message_join", join, {{"chat_id", std::int64_t{1}}, {"message_id", *id}, {"message_date", m.date_ms}});
    if (!j) return std::unexpected(j.error());
    ++n;
  }
  // This count is what write_into_backup hands back to its caller on success.
  return n;
}

// A stand-in for the contacts writer: a person, its phone numbers and a row of the full-text
// table itself (whose tokenizer is named in mixed case).
model::Result<std::uint64_t> insert_contacts(Db& db, const Records& records) {
  const auto person = columns(db, "ABPerson");
  const auto mv = columns(db, "ABMultiValue");
  std::uint64_t n = 0;
  for (const Contact& c : std::get<std::vector<Contact>>(records.data)) {
    // No guid is given here; the trigger ABPerson_guid fills it in, and for that the session has
    // to supply the phone's function.
    auto id = insert(db, "ABPerson", person, {{"First", c.given}, {"Last", c.family}});
    if (!id) return std::unexpected(id.error());
    for (const auto& phone : c.phones) {
      // Property 3 marks a phone number; the tests of the real writer expect the same value.
      auto r = insert(db, "ABMultiValue", mv, {{"record_id", *id}, {"property", std::int64_t{3}}, {"value", phone}});
      if (!r) return std::unexpected(r.error());
    }
    // The person's key serves as docid, so a search hit leads back to the ABPerson row.
    auto f = exec(db, "INSERT INTO ABPersonFullTextSearch (docid, First, Last) VALUES (?1, ?2, ?3)",
                  {*id, c.given, c.family});
    if (!f) return std::unexpected(f.error());
    ++n;
  }
  return n;
}

// The tag is the slot of the record kind: the tests use 0 for contacts, 2 for messages and 3 for
// calls. The other slots stay empty, and an empty slot is refused as not yet writable.
Writers with(std::size_t tag, Writer w) {
  Writers out;
  out[tag] = std::move(w);
  return out;
}

// Bodies run from "neu 0" to "neu n-1", so after messages(4) the newest row must read "neu 3".
// Sent and received alternate, starting with sent.
std::vector<Message> messages(int n) {
  std::vector<Message> out;
  for (int i = 0; i < n; ++i) out.push_back({"+491701234567", "neu " + std::to_string(i), 710000000 + i, i % 2 == 0, true});
  return out;
}

// Gives each test its own backup with the databases already in place. entry_says and file_says
// return the same "<size> <digest>" form, so one comparison shows whether the manifest matches the
// disk.
class Session : public ::testing::Test {
 protected:
  void SetUp() override { test::ios::add_all_databases(backup_); }

  // Every file of the backup with its content.
  std::map<std::string, std::string> state() const {
    // Comparing two of these maps catches added, removed and altered files alike, the manifest
    // included. Paths are relative to the root and use "/" on each platform.
    std::map<std::string, std::string> out;
    for (const auto& e : fs::recursive_directory_iterator(backup_.root())) {
      if (e.is_regular_file()) out[fs::relative(e.path(), backup_.root()).generic_string()] = read_file(e.path());
    }
    return out;
  }

  // Size and digest that the manifest entry of `rel` names, through libplist independently of
  // the update code: "<size> <hex digest>".
  std::string entry_says(const std::string& rel) {
    auto p = read_plist(backup_.entry(file_id(rel)));
    // The error text goes back in place of the size and digest, so a failed read shows up in the
    // message of the failing comparison.
    if (!p) return p.error().text;
    // The entry is a keyed archive: "$objects" is a flat array in which object 1 is the file
    // record. Its Digest is only a UID, the index of the data object in that same array.
    plist_t objects = plist_dict_get_item(p->get(), "$objects");
    plist_t file = plist_array_get_item(objects, 1);
    std::uint64_t size = 0, uid = 0;
    plist_get_uint_val(plist_dict_get_item(file, "Size"), &size);
    plist_get_uid_val(plist_dict_get_item(file, "Digest"), &uid);
    char* d = nullptr;
    std::uint64_t len = 0;
    // libplist hands out a copy that the caller must free. The length is needed because a raw
    // digest can contain zero bytes.
    plist_get_data_val(plist_array_get_item(objects, static_cast<std::uint32_t>(uid)), &d, &len);
    std::string digest(d, len);
    std::free(d);
    return std::to_string(size) + " " + test::ios::hex(digest);
  }

  std::string file_says(const std::string& rel) {
    const std::string bytes = read_file(backup_.path_of(rel));
    return std::to_string(bytes.size()) + " " + test::ios::hex(test::ios::sha1(bytes));
  }

  // Must be declared before backup_, whose initializer already uses this directory.
  test::Scratch dir_{"ioswrite-session"};
  Backup backup_{dir_ / "backup"};
};

TEST_F(Session, messages_are_written_checked_and_entered_in_the_manifest) {
  auto r = write_into_backup(backup_.root(), Records(messages(4)), with(2, insert_messages));
  ASSERT_TRUE(r) << r.error().text;
  EXPECT_EQ(*r, 4u);
  RawDb db(backup_.path_of(SMS_DB));
  // Integrity check and triggers can refer to functions, collations and tokenizers that a plain
  // SQLite connection lacks.
  db.phone_extras();
  // Five rows from the fixture, two of them only in the log, plus the four new ones make 9.
  EXPECT_EQ(db.text("SELECT count(*) FROM message"), "9");  // the log's two rows survived
  EXPECT_EQ(db.text("SELECT text FROM message ORDER BY ROWID DESC LIMIT 1"), "neu 3");
  EXPECT_EQ(db.text("PRAGMA integrity_check"), "ok");
  const std::string rel(SMS_DB);
  EXPECT_EQ(entry_says(rel), file_says(rel));
  for (const char* suffix : {"-wal", "-shm"}) {
    // The side files are kept but emptied, since the log is now part of the main file, and their
    // manifest entries have to state that too.
    EXPECT_EQ(fs::file_size(backup_.path_of(rel + suffix)), 0u) << suffix;
    EXPECT_EQ(entry_says(rel + suffix), "0 " + test::ios::hex(test::ios::sha1(""))) << suffix;
  }
  EXPECT_FALSE(fs::exists(backup_.root() / "velunor-nachrichten"));
}

TEST_F(Session, functions_collations_and_tokenizers_of_the_phone_are_supplied) {
  // Two identical people, so that only the generated guid can tell the rows apart.
  const Contact anna{.name = "", .given = "Anna", .family = "Berg", .phones = {"030 1234"}};
  auto r = write_into_backup(backup_.root(), Records(std::vector<Contact>{anna, anna}), with(0, insert_contacts));
  ASSERT_TRUE(r) << r.error().text;
  EXPECT_EQ(*r, 2u);
  RawDb db(backup_.path_of(CONTACTS_DB));
  db.phone_extras();
  const auto guids = db.texts("SELECT guid FROM ABPerson WHERE First = 'Anna' ORDER BY ROWID");
  ASSERT_EQ(guids.size(), 2u);
  EXPECT_TRUE(std::regex_match(guids[0], std::regex("[0-9A-F]{8}-[0-9A-F]{4}-4[0-9A-F]{3}-[89AB][0-9A-F]{3}-[0-9A-F]{12}")));
  EXPECT_NE(guids[0], guids[1]);
  EXPECT_EQ(db.text("SELECT Note FROM ABPerson WHERE First = 'Anna'"), "030 1234");
  EXPECT_EQ(db.text("SELECT ExternalRepresentation FROM ABPerson WHERE First = 'Anna'"), "NULL");
  // A lower-case search finds both "Berg" rows, so the substitute tokenizer folds case and the
  // index really was filled.
  EXPECT_EQ(db.text("SELECT count(*) FROM ABPersonFullTextSearch WHERE ABPersonFullTextSearch MATCH 'berg'"), "2");
  EXPECT_EQ(db.text("PRAGMA integrity_check"), "ok");
  EXPECT_EQ(entry_says(std::string(CONTACTS_DB)), file_says(std::string(CONTACTS_DB)));
}

TEST_F(Session, a_failing_writer_changes_nothing) {
  const auto before = state();
  const Writer failing = [](Db& db, const Records& records) -> model::Result<std::uint64_t> {
    // The rows go in first and the failure follows, so there is uncommitted work that must not
    // reach the backup.
    if (auto r = insert_messages(db, records); !r) return r;
    return model::fail("Schreiber gescheitert");
  };
  auto r = write_into_backup(backup_.root(), Records(messages(3)), with(2, failing));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text, "Schreiber gescheitert");
  EXPECT_EQ(state(), before);
}

TEST_F(Session, refusals_before_anything_is_touched) {
  // File and manifest rows both go; the pattern also covers the -wal and -shm entries. A writer is
  // supplied in this case so that the missing database is the only reason left to refuse.
  fs::remove(backup_.path_of(test::ios::CALLS_DB));
  RawDb(backup_.manifest()).exec("DELETE FROM Files WHERE relativePath LIKE 'Library/CallHistoryDB/%'");
  const auto before = state();
  auto missing = write_into_backup(backup_.root(), Records(std::vector<model::CallEntry>{}),
                                   with(3, [](Db&, const Records&) -> model::Result<std::uint64_t> { return 0; }));
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().text,
            "Im Backup des iPhones fehlt Library/CallHistoryDB/CallHistory.storedata. Öffnen Sie die passende App "
            "einmal am iPhone.");
  auto unbuilt = write_into_backup(backup_.root(), Records(messages(1)), Writers{});
  ASSERT_FALSE(unbuilt);
  EXPECT_EQ(unbuilt.error().text, "Nachrichten lassen sich noch nicht ins iPhone schreiben.");
  // One comparison covers both refusals, as neither may leave a trace.
  EXPECT_EQ(state(), before);
}

TEST_F(Session, an_empty_list_still_runs_the_whole_session) {
  auto r = write_into_backup(backup_.root(), Records(std::vector<Message>{}), with(2, insert_messages));
  ASSERT_TRUE(r) << r.error().text;
  EXPECT_EQ(*r, 0u);
  // With no records the log is still folded in: the count is the fixture's five, and the -wal is
  // empty afterwards.
  EXPECT_EQ(RawDb(backup_.path_of(SMS_DB)).text("SELECT count(*) FROM message"), "5");
  EXPECT_EQ(fs::file_size(backup_.path_of(std::string(SMS_DB) + "-wal")), 0u);
  EXPECT_EQ(entry_says(std::string(SMS_DB)), file_says(std::string(SMS_DB)));
}

// Free pages the database no longer knows of: quick_check reports them as never used.
void lose_free_pages(const fs::path& db_path) {
  {
    // Deleting a large row leaves pages on the free list. The block closes the connection before
    // the bytes are edited, so SQLite can't write its own header over the change.
    RawDb db(db_path);
    db.exec("CREATE TABLE filler (x); INSERT INTO filler VALUES (randomblob(3000)), (randomblob(3000));"
            "DELETE FROM filler WHERE rowid = 2;");
  }
  std::string bytes = read_file(db_path);
  bytes.replace(32, 8, std::string(8, '\0'));  // first freelist trunk page and free page count
  test::write_file(db_path, bytes);
}

TEST_F(Session, old_damage_does_not_stop_a_write_new_damage_does) {
  const fs::path plain = dir_ / "damaged.db";
  {
    RawDb db(plain);
    test::ios::sms_schema(db);
    test::ios::add_messages(db, 2);
  }
  lose_free_pages(plain);
  {
    RawDb db(plain);
    // Makes sure the damage exists; without it the write below would prove nothing about old
    // problems.
    ASSERT_THAT(db.texts("PRAGMA quick_check"), ::testing::Contains(::testing::HasSubstr("never used")));
  }
  backup_.add(SMS_DB, read_file(plain));
  for (const char* suffix : {"-wal", "-shm"}) backup_.add(std::string(SMS_DB) + suffix, "");  // not this database's
  auto r = write_into_backup(backup_.root(), Records(messages(1)), with(2, insert_messages));
  ASSERT_TRUE(r) << r.error().text;

  // Taken after the successful write, because that write has already changed the backup.
  const auto before = state();
  // Rewriting sqlite_master changes the declaration without testing the row that is already there.
  // The new schema_version makes SQLite read the schema again, and the check then finds the NULL.
  const Writer breaking = [](Db& db, const Records&) -> model::Result<std::uint64_t> {
    // A NULL in a column that the schema then declares NOT NULL.
    for (const char* sql : {"CREATE TABLE t (x)", "INSERT INTO t VALUES (NULL)", "PRAGMA writable_schema=ON",
                            "UPDATE sqlite_master SET sql='CREATE TABLE t (x NOT NULL)' WHERE name='t'",
                            "PRAGMA schema_version=9999", "PRAGMA writable_schema=OFF"}) {
      if (auto e = exec(db, sql); !e) return std::unexpected(e.error());
    }
    // The writer reports success, so only the check after it can stop the session.
    return 1;
  };
  auto broken = write_into_backup(backup_.root(), Records(messages(1)), with(2, breaking));
  ASSERT_FALSE(broken);
  // Only the new line is named; the old "never used" damage isn't part of the message.
  EXPECT_EQ(broken.error().text, "Prüfung der Datenbank fehlgeschlagen: NULL value in t.x");
  EXPECT_EQ(state(), before);
}

}  // namespace
}  // namespace velunor::devices::ios_write
