// Records read from fixture backups with hand-filled rows: typed column reads, Apple times in
// seconds and nanoseconds held at the range's ends, names and multi-values of contacts, and a
// read that fails as a whole when stepping through the rows fails. Then round trips: written by
// the backup writers, read back equal.
#include "devices/ios/records.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <limits>

#include "devices/ios_write/backup_fixture.hpp"
#include "devices/ios_write/session.hpp"
#include "model/json.hpp"
#include "support/scratch.hpp"

namespace velunor::model {
// Failures show the records as their JSON, not as bytes.
inline void PrintTo(const Records& r, std::ostream* out) { *out << records_to_json(r); }
}  // namespace velunor::model

namespace velunor::devices::ios {
namespace {

namespace fs = std::filesystem;
using model::CallEntry;
using model::Contact;
using model::ContentType;
using model::Event;
using model::Message;
using model::Records;
using test::ios::Backup;
using test::ios::RawDb;

constexpr std::int64_t I64_MAX = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t I64_MIN = std::numeric_limits<std::int64_t>::min();

// Milliseconds since 1970 of Apple seconds `s`.
constexpr std::int64_t at(std::int64_t s) { return (978'307'200 + s) * 1000; }

template <class T>
std::vector<T> list_of(const model::Result<Records>& r) {
  if (!r) {
    ADD_FAILURE() << r.error();
    return {};
  }
  return std::get<std::vector<T>>(r->data);
}

class Reading : public ::testing::Test {
 protected:
  test::Scratch dir_{"ios-records"};
  Backup backup_{dir_ / "backup"};
};

TEST_F(Reading, contacts_take_names_numbers_and_addresses_and_skip_rows_that_do_not_fit) {
  backup_.add_database(test::ios::CONTACTS_DB, [](RawDb& db) {
    test::ios::address_book_schema(db);  // with Erika Mustermann as ROWID 1
    db.exec(R"(
      DROP TRIGGER ABMultiValue_note;
      INSERT INTO ABPerson (ROWID, First, Last, Organization, Note) VALUES
        (2, NULL, 'Berg', NULL, 'Nachbar'),
        (3, NULL, NULL, 'ACME GmbH', NULL),
        (4, NULL, NULL, NULL, NULL),
        (5, NULL, NULL, NULL, NULL),
        (6, '  Anna ', '', NULL, NULL),
        (7, X'3432', 'Zahl', NULL, NULL),
        (8, CAST(X'FF' AS TEXT), 'Kaputt', NULL, NULL),
        (9, 'Eva', 'Lang', 'Firma', X'00');
      INSERT INTO ABMultiValue (record_id, property, identifier, value) VALUES
        (2, 3, 0, '030 1'), (2, 4, 0, 'berg@x.de'), (2, 3, 1, '030 1'), (2, 5, 0, 'https://berg.de'),
        (2, 3, 2, NULL), (2, 3, 3, X'3132'), ('zwei', 3, 0, '1'), (99, 3, 0, '0000'),
        (4, 4, 0, 'nur@mail.de'), (5, 3, 0, ' 0170 '), (7, 3, 0, '7777'), (1, 4, 0, 'erika@x.de');
    )");
  });
  const std::vector<Contact> expected{
      {.name = "Erika Mustermann", .given = "Erika", .family = "Mustermann", .emails = {"erika@x.de"}},
      // Values as stored and in query order: the same number twice stays twice.
      {.name = "Berg", .family = "Berg", .phones = {"030 1", "030 1"}, .emails = {"berg@x.de"}, .note = "Nachbar"},
      {.name = "ACME GmbH", .org = "ACME GmbH"},
      // ROWID 4 has nothing but an e-mail address and is dropped; 5 has a number and stays unnamed.
      {.name = "", .phones = {" 0170 "}},
      {.name = "Anna", .given = "  Anna "},
      // 7 (First a blob), 8 (First no UTF-8) and 9 (Note a blob) fail and are skipped.
  };
  EXPECT_EQ(Records(list_of<Contact>(records_from_backup(backup_.root(), ContentType::Contacts))), Records(expected));
  // The working copy stays with the read backup.
  EXPECT_TRUE(fs::is_regular_file(backup_.root() / "velunor-lesen" / "AddressBook.sqlitedb"));
}

TEST_F(Reading, events_take_times_in_whole_seconds_held_at_the_range_ends) {
  backup_.add_database(test::ios::CALENDAR_DB, [](RawDb& db) {
    test::ios::calendar_schema(db);
    db.exec(R"(
      INSERT INTO Location (ROWID, title) VALUES (1, 'Raum 1');
      INSERT INTO CalendarItem (summary, start_date, end_date, all_day, description, start_tz, location_id) VALUES
        ('Team', 700000000, 700003600.75, 0, 'Besprechung', 'Europe/Berlin', 1),
        ('Offen', 700000000.9, NULL, 2, NULL, NULL, NULL),
        ('Urlaub', -86400.5, -0.5, 1, NULL, '_float', 7),
        ('Ohne Beginn', NULL, 1, 0, NULL, NULL, NULL),
        ('Weit', 1e300, -1e300, NULL, NULL, NULL, NULL),
        ('Text', 'morgen', NULL, 0, NULL, NULL, NULL),
        (X'4142', 1, 1, 0, NULL, NULL, NULL);
    )");
  });
  const std::vector<Event> expected{
      {.title = "Team", .start_ms = at(700'000'000), .end_ms = at(700'003'600), .location = "Raum 1",
       .description = "Besprechung", .timezone = "Europe/Berlin"},
      // No end: it ends when it starts; an all-day flag of 2 is not all-day.
      {.title = "Offen", .start_ms = at(700'000'000), .end_ms = at(700'000'000)},
      // Cut toward zero; a location id without its row gives no place.
      {.title = "Urlaub", .start_ms = at(-86'400), .end_ms = at(0), .all_day = true, .timezone = "_float"},
      {.title = "Weit", .start_ms = I64_MAX, .end_ms = I64_MIN},
      // No start, a start that is text and a title that is a blob: skipped.
  };
  EXPECT_EQ(Records(list_of<Event>(records_from_backup(backup_.root(), ContentType::Calendar))), Records(expected));
}

TEST_F(Reading, messages_dates_in_seconds_up_to_ten_to_the_eleventh_and_nanoseconds_above) {
  backup_.add_database(test::ios::SMS_DB, [](RawDb& db) {
    test::ios::sms_schema(db);  // handle 1 is +491701234567
    db.exec(R"(
      INSERT INTO handle (ROWID, id, service) VALUES (2, 'anna@example.org', 'iMessage');
      INSERT INTO message (guid, text, handle_id, date, is_from_me, is_read) VALUES
        ('m1', 'Sekunden', 1, 100000000000, 1, 1),
        ('m2', 'Nanosekunden', 1, 100000000001, 0, 0),
        ('m3', 'vor 2001', 2, -5, 0, 2),
        ('m4', 'weit davor', 0, -9223372036854775807 - 1, 0, 1),
        ('m5', 'heute', 2, 700000000123456789, 1, 0),
        ('m6', NULL, 1, 1, 0, 0),
        ('m7', 'ohne Datum', 1, NULL, 0, 0),
        ('m8', 'Datum mit Bruch', 1, 1.5, 0, 0),
        ('m9', 'ohne Kennzeichen', 1, 1, NULL, 0);
    )");
  });
  const std::vector<Message> expected{
      {.address = "+491701234567", .body = "Sekunden", .date_ms = 978'307'200'000 + 100'000'000'000'000,
       .sent = true, .read = true},
      {.address = "+491701234567", .body = "Nanosekunden", .date_ms = at(100)},
      {.address = "anna@example.org", .body = "vor 2001", .date_ms = at(-5)},  // is_read 2 is not read
      {.address = "", .body = "weit davor", .date_ms = I64_MIN, .read = true},  // no handle 0
      {.address = "anna@example.org", .body = "heute", .date_ms = at(700'000'000), .sent = true},
      // No text: not asked for; no date, a real date, no sender flag: skipped.
  };
  EXPECT_EQ(Records(list_of<Message>(records_from_backup(backup_.root(), ContentType::Messages))), Records(expected));
}

TEST_F(Reading, calls_take_any_address_and_their_kind_from_two_flags) {
  backup_.add_database(test::ios::CALLS_DB, [](RawDb& db) {
    test::ios::call_history_schema(db);
    db.exec(R"(
      INSERT INTO ZCALLRECORD (Z_PK, ZADDRESS, ZDATE, ZDURATION, ZORIGINATED, ZANSWERED) VALUES
        (1, X'2B343933303131', 700000000.5, 12.9, 1, 1),
        (2, '0301', 700000001, NULL, 0, NULL),
        (3, NULL, -0.9, 60, 0, 1),
        (4, 1234, 1, 1e300, 2, 1),
        (5, X'FF30', 1, 1, NULL, NULL),
        (6, '0302', NULL, 1, 1, 1),
        (7, 1.5, 2, 2, 0, 1),
        (8, '0303', 3, 3, 'ja', 1);
    )");
  });
  const std::vector<CallEntry> expected{
      {.number = "+493011", .date_ms = at(700'000'000), .duration_s = 12, .kind = model::CALL_OUTGOING},
      {.number = "0301", .date_ms = at(700'000'001), .duration_s = 0, .kind = model::CALL_MISSED},
      {.number = "", .date_ms = at(0), .duration_s = 60, .kind = model::CALL_INCOMING},
      {.number = "", .date_ms = at(1), .duration_s = I64_MAX, .kind = model::CALL_INCOMING},
      {.number = "\xEF\xBF\xBD" "0", .date_ms = at(1), .duration_s = 1, .kind = model::CALL_MISSED},
      // 6 has no date; 8's flag is text.
      {.number = "", .date_ms = at(2), .duration_s = 2, .kind = model::CALL_INCOMING},
  };
  EXPECT_EQ(Records(list_of<CallEntry>(records_from_backup(backup_.root(), ContentType::Calls))), Records(expected));
}

TEST_F(Reading, missing_databases_give_empty_lists_and_other_kinds_no_records) {
  backup_.add_database(test::ios::CONTACTS_DB, test::ios::address_book_schema);
  for (ContentType kind : {ContentType::Calendar, ContentType::Messages, ContentType::Calls}) {
    auto r = records_from_backup(backup_.root(), kind);
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(*r, Records::empty(kind));
  }
  auto pictures = records_from_backup(backup_.root(), ContentType::Pictures);
  ASSERT_TRUE(pictures) << pictures.error();
  EXPECT_EQ(*pictures, Records(std::vector<Contact>{}));
}

TEST_F(Reading, a_query_that_cannot_be_prepared_fails_with_sqlites_text) {
  backup_.add_database(test::ios::CONTACTS_DB, [](RawDb& db) {
    db.exec("CREATE TABLE ABPerson (First TEXT, Last TEXT, Organization TEXT, Note TEXT)");
  });
  backup_.add_database(test::ios::SMS_DB, [](RawDb& db) { db.exec("CREATE TABLE message (text)"); });
  auto contacts = records_from_backup(backup_.root(), ContentType::Contacts);
  ASSERT_FALSE(contacts);
  EXPECT_EQ(contacts.error().text, "no such table: ABMultiValue");  // the second query, after the first
  auto messages = records_from_backup(backup_.root(), ContentType::Messages);
  ASSERT_FALSE(messages);
  EXPECT_EQ(messages.error().text, "no such table: handle");
}

TEST_F(Reading, a_failure_while_stepping_fails_the_read_instead_of_cutting_the_list_short) {
  const fs::path plain = dir_ / "sms.db";
  std::vector<std::string> leaves;  // of the message table, in the order a scan visits them
  {
    RawDb db(plain);
    test::ios::sms_schema(db);
    test::ios::add_messages(db, 2000);
    db.exec("UPDATE message SET text = text || printf('%.300c', 'x')");
    leaves = db.texts("SELECT pageno FROM dbstat WHERE name = 'message' AND pagetype = 'leaf' ORDER BY path");
  }
  ASSERT_GT(leaves.size(), 10u);
  std::string bytes = test::read_file(plain);
  // The last leaf gets no page type: the scan reads the rows before it, then meets the damage.
  bytes.at(static_cast<std::size_t>((std::stoll(leaves.back()) - 1) * 4096)) = '\xFF';
  backup_.add(test::ios::SMS_DB, bytes);

  auto r = records_from_backup(backup_.root(), ContentType::Messages);
  ASSERT_FALSE(r) << r->len() << " messages";
  EXPECT_THAT(r.error().text, ::testing::HasSubstr("malformed"));
}

// --- round trips ---------------------------------------------------------------------------

class RoundTrip : public Reading {
 protected:
  // Reads `kind`, writes `written`, reads again: the second list is the first and what was written.
  template <class T>
  void expect_round_trip(ContentType kind, const std::vector<T>& written, const std::vector<T>& read_back) {
    const auto before = list_of<T>(records_from_backup(backup_.root(), kind));
    auto n = ios_write::write_into_backup(backup_.root(), Records(written));
    ASSERT_TRUE(n) << n.error();
    EXPECT_EQ(*n, read_back.size());
    auto expected = before;
    expected.insert(expected.end(), read_back.begin(), read_back.end());
    EXPECT_EQ(Records(list_of<T>(records_from_backup(backup_.root(), kind))), Records(expected));
  }
};

TEST_F(RoundTrip, contacts) {
  backup_.add_database(test::ios::CONTACTS_DB, [](RawDb& db) {
    test::ios::address_book_schema(db);
    db.exec("DROP TRIGGER ABMultiValue_note");  // would copy each number into the note
  });
  std::vector<Contact> written{
      {.name = "Lena Kurz", .given = "Lena", .family = "Kurz", .phones = {"030 1234", "0170 5"},
       .emails = {"l@x.de", "lena@kurz.de"}, .org = "Kurz & Co", .note = "Freundin", .phone_types = {1, 2},
       .email_types = {2}},
      {.name = "ACME GmbH", .phones = {"0800 1"}, .org = "ACME GmbH"},
      {.name = "Berg", .family = "Berg"},
      {.name = "Dr. Hans Berg", .org = "Praxis Berg"},
  };
  auto read_back = written;
  read_back[0].phone_types.clear();  // the phone's labels do not come back as Android kinds
  read_back[0].email_types.clear();
  read_back[3].given = "Dr. Hans Berg";  // the name is kept, as the first name
  expect_round_trip(ContentType::Contacts, written, read_back);
}

TEST_F(RoundTrip, events) {
  backup_.add_database(test::ios::CALENDAR_DB, test::ios::calendar_schema);
  const std::vector<Event> written{
      {.title = "Team", .start_ms = at(721'692'800), .end_ms = at(721'696'400), .location = "Raum 1",
       .description = "Besprechung", .timezone = "Europe/London"},
      {.title = "Urlaub", .start_ms = at(721'699'200), .end_ms = at(721'785'600), .all_day = true, .timezone = "_float"},
      {.title = "Früher", .start_ms = at(-2'000'000'000), .end_ms = at(-1'999'996'400), .timezone = "Europe/Berlin"},
  };
  expect_round_trip(ContentType::Calendar, written, written);
}

TEST_F(RoundTrip, messages_in_seconds_and_in_nanoseconds) {
  const std::vector<Message> written{
      {.address = "+491701234567", .body = "Hallo", .date_ms = at(710'000'000), .sent = true, .read = true},
      {.address = "+49 30 555", .body = "Hi", .date_ms = at(710'000'100), .sent = false, .read = true},
      {.address = "+49 30 555", .body = "ungelesen", .date_ms = at(700'000'000), .sent = false, .read = false},
  };
  {
    SCOPED_TRACE("seconds");
    test::ios::add_all_databases(backup_);  // five messages dated in seconds, two of them in the log
    expect_round_trip(ContentType::Messages, written, written);
  }
  {
    SCOPED_TRACE("nanoseconds");
    backup_.add_database(test::ios::SMS_DB, test::ios::sms_schema);
    expect_round_trip(ContentType::Messages, written, written);
  }
}

TEST_F(RoundTrip, calls) {
  backup_.add_database(test::ios::CALLS_DB, test::ios::call_history_schema);
  const std::vector<CallEntry> written{
      {.number = "+4930111", .date_ms = at(721'692'800), .duration_s = 65, .kind = model::CALL_OUTGOING},
      {.number = "0171", .date_ms = at(721'692'900), .duration_s = 0, .kind = model::CALL_MISSED},
      {.number = "0172", .date_ms = at(-100), .duration_s = 7, .kind = model::CALL_INCOMING},
  };
  expect_round_trip(ContentType::Calls, written, written);
}

}  // namespace
}  // namespace velunor::devices::ios
