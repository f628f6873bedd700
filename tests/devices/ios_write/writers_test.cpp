// The four record writers through the write session on fixture backups: the rows, keys and
// labels each database gets, checked with SQL afterwards, and a clean quick_check after each
// write.
#include "devices/ios_write/writers.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <limits>
#include <regex>

#include "backup_fixture.hpp"
#include "devices/ios_write/apple_time.hpp"
#include "devices/ios_write/session.hpp"
#include "support/scratch.hpp"

namespace velunor::devices::ios_write {
namespace {

namespace fs = std::filesystem;
using model::CallEntry;
using model::Contact;
using model::Event;
using model::Message;
using model::Records;
using test::ios::Backup;
using test::ios::CALENDAR_DB;
using test::ios::CALLS_DB;
using test::ios::CONTACTS_DB;
using test::ios::RawDb;
using test::ios::SMS_DB;
using ::testing::ElementsAre;

// Runs the built-in writers by calling write_into_backup without a Writers table, and reads the
// result back with SQL. The Writing fixture starts with an empty backup; a test adds the database
// it needs, often with a changed schema, writes its records and opens the file again with the
// phone's extras. Adding a database a second time replaces the first, which some tests use to run
// several cases on one backup. The expected strings join many columns with "|", so one comparison
// covers a whole row. The sort keys and the label tables are tested directly, without a backup.
constexpr std::int64_t I64_MAX = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t I64_MIN = std::numeric_limits<std::int64_t>::min();

// Milliseconds since 1970 of Apple seconds `s` and `ms` more.
constexpr std::int64_t at(std::int64_t s, std::int64_t ms = 0) { return (978'307'200 + s) * 1000 + ms; }

// Upper-case hex with version digit 4 and variant 8, 9, A or B, the form that new_uuid produces.
const std::regex UUID("[0-9A-F]{8}-[0-9A-F]{4}-4[0-9A-F]{3}-[89AB][0-9A-F]{3}-[0-9A-F]{12}");

// Shared by the writer tests. The backup starts without databases, so a test that writes has to
// add its own first.
class Writing : public ::testing::Test {
 protected:
  // The database `rel` of the backup, opened with what only the phone has.
  std::unique_ptr<RawDb> open(std::string_view rel) {
    auto db = std::make_unique<RawDb>(backup_.path_of(rel));
    // Without these, reading could fail on a collation or tokenizer that the schema names.
    db->phone_extras();
    return db;
  }
  // Opens a connection of its own and asks for exactly one line, "ok"; a single finding is enough
  // to fail.
  void expect_clean(std::string_view rel) { EXPECT_THAT(open(rel)->texts("PRAGMA quick_check"), ElementsAre("ok")); }

  // Has to precede backup_, whose path is made from it.
  test::Scratch dir_{"ioswrite-writers"};
  Backup backup_{dir_ / "backup"};
};

// --- contacts ------------------------------------------------------------------------------

TEST(SortKey, maps_upper_cased_bytes_and_reads_them_back_as_utf8) {
  const std::string BAD = "\xEF\xBF\xBD";  // U+FFFD
  // Apart from white space, the expected bytes fit 2 * c - 0x59 kept to one byte, after
  // upper-casing: "A" (0x41) gives 0x29, ")", and "Z" (0x5A) gives 0x5B, "[". Space, tab, newline,
  // form feed and carriage return give 0x02 instead. Spaces at either end are kept. A resulting
  // byte that is no UTF-8 by itself turns into U+FFFD.
  struct Case {
    std::string in, key;
  } cases[] = {
      {"anna ", ")CC)\x02"},
      {" anna", "\x02)CC)"},
      {" ", "\x02"},
      {"", ""},
      {"AZ", ")["},
      {"\t\n\f\r", "\x02\x02\x02\x02"},
      {"\v", BAD},               // vertical tab by the formula: 0xBD alone is no UTF-8
      {"ä", "-" + BAD},          // upper-cased to C3 84: 0xC3 becomes "-", 0x84 no character
      {"straße", "MOK)MM1"},     // full upper-casing: STRASSE
  };
  for (const auto& c : cases) EXPECT_EQ(sort_key(c.in), c.key) << c.in;
  // The section is the first character of the key, not its first byte: a leading U+FFFD comes back
  // with its three bytes, and an empty key has an empty section.
  EXPECT_EQ(sort_section(")CC)\x02"), ")");
  EXPECT_EQ(sort_section("-" + BAD), "-");
  EXPECT_EQ(sort_section(BAD + "x"), BAD);
  EXPECT_EQ(sort_section(""), "");
}

TEST(Labels, android_kinds_to_address_book_labels) {
  // Kinds 8 to 11, 0, the unknown 99 and a missing kind all fall back to Mobile.
  const std::pair<std::optional<std::int64_t>, std::string_view> phones[] = {
      {1, "_$!<Home>!$_"},    {2, "_$!<Mobile>!$_"},  {3, "_$!<Work>!$_"},   {4, "_$!<WorkFAX>!$_"},
      {5, "_$!<HomeFAX>!$_"}, {6, "_$!<Pager>!$_"},   {7, "_$!<Other>!$_"},  {8, "_$!<Mobile>!$_"},
      {9, "_$!<Mobile>!$_"},  {10, "_$!<Mobile>!$_"}, {11, "_$!<Mobile>!$_"}, {12, "_$!<Main>!$_"},
      {13, "_$!<OtherFAX>!$_"}, {0, "_$!<Mobile>!$_"}, {99, "_$!<Mobile>!$_"}, {std::nullopt, "_$!<Mobile>!$_"},
  };
  // The -1 only serves the failure message, where it stands for a missing kind.
  for (const auto& [kind, label] : phones) EXPECT_EQ(phone_label(kind), label) << kind.value_or(-1);
  // A missing kind and an unknown one differ here: no kind gives Home, while 0 and 4 give Other.
  const std::pair<std::optional<std::int64_t>, std::string_view> emails[] = {
      {1, "_$!<Home>!$_"}, {std::nullopt, "_$!<Home>!$_"}, {2, "_$!<Work>!$_"}, {3, "_$!<Other>!$_"},
      {4, "_$!<Other>!$_"}, {0, "_$!<Other>!$_"},
  };
  for (const auto& [kind, label] : emails) EXPECT_EQ(email_label(kind), label) << kind.value_or(-1);
}

TEST_F(Writing, contacts_get_person_search_and_labelled_multi_value_rows) {
  backup_.add_database(CONTACTS_DB, test::ios::address_book_schema);
  // The fixture already holds one person, so these get ROWID 2 to 8. Lena has three phones but one
  // phone type, and two addresses but one address type, so the later ones must get the label for a
  // missing kind. Max and Moritz share the Home label.
  const std::vector<Contact> contacts{
      {.name = "anna"},
      {.org = "ACME"},
      {.name = "Dr. Hans Berg", .org = "Praxis Berg", .note = "Hausarzt"},  // a name beside the organisation
      {.name = "ACME GmbH", .org = " ACME GmbH"},  // the name only repeats the organisation
      {.name = "Lena Kurz", .given = "Lena", .family = "Kurz", .phones = {"030 1234", "", "0170 5"},
       .emails = {"l@x.de", "w@x.de"}, .phone_types = {9}, .email_types = {4}},
      {.given = "Max", .phones = {"1"}, .phone_types = {1}},
      {.given = "Moritz", .phones = {"2"}, .phone_types = {1}},
  };
  // The clock is read in whole seconds before and after the write; the stored dates have to lie
  // between the two.
  const std::int64_t before = whole_seconds(apple_from_ms(now_ms()));
  auto n = write_into_backup(backup_.root(), Records(contacts));
  const std::int64_t after = whole_seconds(apple_from_ms(now_ms()));
  ASSERT_TRUE(n) << n.error();
  EXPECT_EQ(*n, 7u);
  expect_clean(CONTACTS_DB);
  auto db = open(CONTACTS_DB);

  const auto person = [&](const std::string& where) {
    // The keys hold control bytes such as 0x02, so they are read as hex. The last field joins
    // Kind, StoreID and the two language indexes, four zeros.
    return db->text("SELECT IFNULL(First, 'NULL') || '|' || IFNULL(Last, 'NULL') || '|' || IFNULL(Organization, "
                    "'NULL') || '|' || hex(FirstSort) || '|' || hex(LastSort) || '|' || hex(FirstSortSection) || "
                    "'|' || hex(LastSortSection) || '|' || Kind || StoreID || FirstSortLanguageIndex || "
                    "LastSortLanguageIndex FROM ABPerson WHERE " + where);
  };
  // FirstSort is the key of "anna " and LastSort that of " anna": first and last name are joined
  // with a space even when one is missing. That is why the last-name section is 02, the space.
  EXPECT_EQ(person("ROWID = 2"), "anna|NULL|NULL|2943432902|0229434329|29|02|0000");
  // With neither name only the joining space is left, so both keys and both sections are 02.
  EXPECT_EQ(person("ROWID = 3"), "NULL|NULL|ACME|02|02|02|02|0000");
  // A name that comes without given and family parts goes into First whole; it isn't split at its
  // spaces.
  EXPECT_EQ(person("ROWID = 4").substr(0, 31), "Dr. Hans Berg|NULL|Praxis Berg|");
  EXPECT_EQ(db->text("SELECT Note FROM ABPerson WHERE ROWID = 4"), "Hausarzt");
  // First stays NULL because the name equals the organisation apart from the outer space. The
  // organisation itself is stored with that space.
  EXPECT_EQ(person("ROWID = 5").substr(0, 25), "NULL|NULL| ACME GmbH|02|0");
  EXPECT_EQ(person("ROWID = 6").substr(0, 10), "Lena|Kurz|");

  for (const auto& guid : db->texts("SELECT guid FROM ABPerson WHERE ROWID > 1")) {
    // Without this, size() - 9 would wrap around on a short guid, and substr could throw.
    ASSERT_GE(guid.size(), 9u);
    EXPECT_TRUE(std::regex_match(guid.substr(0, guid.size() - 9), UUID)) << guid;
    EXPECT_EQ(guid.substr(guid.size() - 9), ":ABPerson");
  }
  for (const auto& date : db->texts("SELECT CreationDate || ' ' || ModificationDate FROM ABPerson WHERE ROWID > 1")) {
    const auto created = std::stoll(date.substr(0, date.find(' ')));
    EXPECT_GE(created, before);
    EXPECT_LE(created, after);
    // Both dates are the same value, and as text they have no fraction, so they were stored as
    // whole seconds.
    EXPECT_EQ(date, std::to_string(created) + " " + std::to_string(created));
  }

  // Phones first, then addresses, each numbered from 0; an empty number is still a row.
  EXPECT_THAT(db->texts("SELECT v.property || '|' || v.identifier || '|' || IFNULL(l.value, 'NULL') || '|' || "
                        "v.value FROM ABMultiValue v LEFT JOIN ABMultiValueLabel l ON l.rowid = v.label "
                        "WHERE v.record_id = 6 ORDER BY v.UID"),
              ElementsAre("3|0|_$!<Mobile>!$_|030 1234", "3|1|_$!<Mobile>!$_|", "3|2|_$!<Mobile>!$_|0170 5",
                          "4|0|_$!<Other>!$_|l@x.de", "4|1|_$!<Home>!$_|w@x.de"));
  // Unlike those of people, these identifiers carry no ":ABPerson" suffix.
  for (const auto& guid : db->texts("SELECT guid FROM ABMultiValue")) EXPECT_TRUE(std::regex_match(guid, UUID)) << guid;
  // The stored Mobile label is found; Other and Home are added once, though Home serves three rows.
  EXPECT_THAT(db->texts("SELECT rowid || ' ' || value FROM ABMultiValueLabel ORDER BY rowid"),
              ElementsAre("1 _$!<Mobile>!$_", "2 _$!<Other>!$_", "3 _$!<Home>!$_"));
  // People 7 and 8 both point to label row 3, so the second Home number reused the label added
  // earlier.
  EXPECT_EQ(db->text("SELECT group_concat(label) FROM ABMultiValue WHERE record_id IN (7, 8)"), "3,3");

  // Each phone is followed by a space and the empty one is left out: "030 1234", "" and "0170 5"
  // give "030 1234 0170 5 ". Of Lena's two addresses only the first is in the search row. docid
  // equals the person's ROWID, and a missing field is NULL rather than empty text.
  EXPECT_THAT(db->texts("SELECT docid || '|' || IFNULL(c0First, 'NULL') || '|' || IFNULL(c1Last, 'NULL') || '|' || "
                        "IFNULL(c2Organization, 'NULL') || '|' || IFNULL(c4Phone, 'NULL') || '|' || "
                        "IFNULL(c5Email, 'NULL') FROM ABPersonFullTextSearch_content ORDER BY docid"),
              ElementsAre("2|anna|NULL|NULL|NULL|NULL", "3|NULL|NULL|ACME|NULL|NULL",
                          "4|Dr. Hans Berg|NULL|Praxis Berg|NULL|NULL", "5|NULL|NULL| ACME GmbH|NULL|NULL",
                          "6|Lena|Kurz|NULL|030 1234 0170 5 |l@x.de", "7|Max|NULL|NULL|1 |NULL",
                          "8|Moritz|NULL|NULL|2 |NULL"));
  EXPECT_EQ(db->text("SELECT c3Note FROM ABPersonFullTextSearch_content WHERE docid = 4"), "Hausarzt");
}

TEST_F(Writing, contacts_without_label_or_search_table_and_with_a_refusing_search_table) {
  // In the first case the phone row has to do without a label, and there is no search table to
  // count. In the second the trigger aborts each insert into the search content; the label is then
  // row 1, the stored Mobile, because the phone has no type.
  struct Case {
    const char* change;
    const char* label;  // of the phone row
    const char* search_rows;
  } cases[] = {
      {"DROP TABLE ABMultiValueLabel; DROP TABLE ABPersonFullTextSearch;", "NULL", nullptr},
      {"CREATE TRIGGER refuse BEFORE INSERT ON ABPersonFullTextSearch_content BEGIN SELECT RAISE(ABORT, 'nein'); "
       "END;",
       "1", "0"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.change);
    // Each case gets its own directory and backup, since the schema changes mustn't carry over.
    test::Scratch dir("ioswrite-contacts");
    Backup backup(dir / "backup");
    backup.add_database(CONTACTS_DB, [&](RawDb& db) {
      test::ios::address_book_schema(db);
      db.exec(c.change);
    });
    auto n = write_into_backup(backup.root(), Records(std::vector<Contact>{{.given = "Ida", .phones = {"07"}}}));
    ASSERT_TRUE(n) << n.error();
    // The contact counts as written although its search row was refused, so a failure there
    // doesn't end the write.
    EXPECT_EQ(*n, 1u);
    RawDb db(backup.path_of(CONTACTS_DB));
    db.phone_extras();
    EXPECT_THAT(db.texts("PRAGMA quick_check"), ElementsAre("ok"));
    EXPECT_EQ(db.text("SELECT IFNULL(label, 'NULL') || ' ' || value FROM ABMultiValue WHERE record_id = 2"),
              std::string(c.label) + " 07");
    if (c.search_rows) EXPECT_EQ(db.text("SELECT count(*) FROM ABPersonFullTextSearch_content"), c.search_rows);
  }
}

TEST_F(Writing, an_address_book_without_people_table_is_refused_and_an_empty_list_writes_nothing) {
  backup_.add_database(CONTACTS_DB, test::ios::address_book_schema);
  // An empty list succeeds with 0, and the counts below show that neither a person nor a label was
  // added.
  auto none = write_into_backup(backup_.root(), Records(std::vector<Contact>{}));
  ASSERT_TRUE(none) << none.error();
  EXPECT_EQ(*none, 0u);
  EXPECT_EQ(open(CONTACTS_DB)->text("SELECT count(*) FROM ABPerson"), "1");
  EXPECT_EQ(open(CONTACTS_DB)->text("SELECT count(*) FROM ABMultiValueLabel"), "1");

  // Replaces the address book from the first half with one that has no ABPerson.
  backup_.add_database(CONTACTS_DB, [](RawDb& db) { db.exec("CREATE TABLE other (x)"); });
  // Even an empty list is refused, so the format is checked whether or not there are records to
  // write.
  auto refused = write_into_backup(backup_.root(), Records(std::vector<Contact>{}));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().text, "Das Adressbuch des iPhones hat ein unbekanntes Format.");
}

// --- messages ------------------------------------------------------------------------------

TEST_F(Writing, messages_find_or_make_one_handle_and_chat_per_trimmed_address) {
  test::ios::add_all_databases(backup_);  // 5 messages dated in seconds, one handle and chat
  // The second and third address differ only in outer spaces and must share a handle and a chat.
  // The last is blank once trimmed, so that message is skipped.
  const std::vector<Message> messages{
      {.address = "+491701234567", .body = "Hallo", .date_ms = at(710'000'000, 999), .sent = true, .read = false},
      {.address = " +49 30 555 ", .body = "", .date_ms = at(710'000'100), .sent = false, .read = true},
      {.address = "+49 30 555", .body = "x", .date_ms = at(-5), .sent = false, .read = false},
      {.address = " \t", .body = "ohne Adresse", .date_ms = at(1)},
  };
  auto n = write_into_backup(backup_.root(), Records(messages));
  ASSERT_TRUE(n) << n.error();
  // Three of four: the message without an address isn't counted.
  EXPECT_EQ(*n, 3u);
  expect_clean(SMS_DB);
  auto db = open(SMS_DB);
  // The first message finds the stored handle 1. One new handle, with the trimmed address, serves
  // the other two.
  EXPECT_THAT(db->texts("SELECT ROWID || '|' || id || '|' || service || '|' || uncanonicalized_id FROM handle"),
              ElementsAre("1|+491701234567|SMS|+491701234567", "2|+49 30 555|SMS|+49 30 555"));
  EXPECT_THAT(db->texts("SELECT ROWID || '|' || guid || '|' || style || '|' || state || '|' || chat_identifier || "
                        "'|' || service_name || '|' || is_archived FROM chat"),
              ElementsAre("1|SMS;-;+491701234567|45|3|+491701234567|SMS|0", "2|SMS;-;+49 30 555|45|3|+49 30 555|SMS|0"));
  // The new pair is joined once, though two messages use it.
  EXPECT_THAT(db->texts("SELECT chat_id || ' ' || handle_id FROM chat_handle_join"), ElementsAre("1 1", "2 2"));
  // The existing rows are dated in seconds, so the new ones are too, and the 999 ms are dropped. A
  // sent message counts as read even with .read = false, but its date_read stays 0. A received one
  // that was read takes its own date as date_read, and an unread one has 0.
  EXPECT_THAT(db->texts("SELECT quote(text) || '|' || handle_id || '|' || date || '|' || date_read || '|' || "
                        "is_from_me || is_read || is_sent || '|' || service || version || date_delivered || "
                        "is_delivered || is_finished || was_data_detected || cache_has_attachments || has_dd_results "
                        "|| '|' || j.chat_id || ' ' || j.message_date FROM message m JOIN chat_message_join j ON "
                        "j.message_id = m.ROWID WHERE m.ROWID > 5 ORDER BY m.ROWID"),
              ElementsAre("'Hallo'|1|710000000|0|111|SMS10001100|1 710000000",
                          "''|2|710000100|710000100|010|SMS10001100|2 710000100",
                          "'x'|2|-5|0|000|SMS10001100|2 -5"));
  for (const auto& guid : db->texts("SELECT guid FROM message WHERE ROWID > 5")) EXPECT_TRUE(std::regex_match(guid, UUID));
}

TEST_F(Writing, an_empty_message_table_gets_nanoseconds_held_at_the_range_ends) {
  backup_.add_database(SMS_DB, test::ios::sms_schema);
  // No stored date shows a unit here, and the writer falls back to nanoseconds. The two extreme
  // values would overflow when multiplied.
  const std::vector<Message> messages{
      {.address = "+491701234567", .body = "a", .date_ms = at(700'000'000, 500)},
      {.address = "+491701234567", .body = "b", .date_ms = I64_MAX},
      {.address = "+491701234567", .body = "c", .date_ms = I64_MIN},
      {.address = "+491701234567", .body = "d", .date_ms = at(-1)},
  };
  auto n = write_into_backup(backup_.root(), Records(messages));
  ASSERT_TRUE(n) << n.error();
  EXPECT_EQ(*n, 4u);
  expect_clean(SMS_DB);
  // 700,000,000 s become 700000000 * 10^9 with the 500 ms dropped. Values out of range are held at
  // the ends of the 64-bit range instead of wrapping around, and one second before 2001 gives
  // -1000000000.
  EXPECT_THAT(open(SMS_DB)->texts("SELECT date FROM message ORDER BY ROWID"),
              ElementsAre("700000000000000000", std::to_string(I64_MAX), std::to_string(I64_MIN), "-1000000000"));
}

TEST_F(Writing, a_messages_database_without_message_table_is_refused) {
  // The file opens and has a handle table; only the missing message table makes the format
  // unknown.
  backup_.add_database(SMS_DB, [](RawDb& db) { db.exec("CREATE TABLE handle (id)"); });
  auto r = write_into_backup(backup_.root(), Records(std::vector<Message>{{.address = "1", .body = "x"}}));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text, "Die Nachrichten des iPhones haben ein unbekanntes Format.");
}

// --- calendar entries ----------------------------------------------------------------------

TEST_F(Writing, events_go_to_the_fullest_calendar_with_zones_places_and_the_earliest_day) {
  backup_.add_database(CALENDAR_DB, [](RawDb& db) {
    test::ios::calendar_schema(db);
    // Calendar 1 holds more items, but most of them are reminders (entity 3); 2 holds more events.
    db.exec("INSERT INTO Calendar (title) VALUES ('Arbeit');"
            "INSERT INTO CalendarItem (summary, calendar_id, entity_type) VALUES ('a', 2, 2), ('b', 2, 2), "
            "('c', 1, 2), ('r1', 1, 3), ('r2', 1, 3), ('r3', 1, 3);");
  });
  // The six events cover a full entry, an empty title with an end before its start, one without a
  // zone, one exactly on the earliest time, and two with a start or an end before it.
  const std::vector<Event> events{
      {.title = "Team", .start_ms = at(721'692'800), .end_ms = at(721'696'400, 250), .location = "Raum 1",
       .description = "Besprechung", .timezone = "Europe/London"},
      {.title = "", .start_ms = at(721'700'000), .end_ms = at(721'699'000), .all_day = true, .timezone = "Europe/Paris"},
      {.title = "Ohne Zone", .start_ms = at(0), .end_ms = at(60)},
      {.title = "Grenze", .start_ms = EARLIEST_EVENT_MS, .end_ms = EARLIEST_EVENT_MS},
      {.title = "Zu früh", .start_ms = EARLIEST_EVENT_MS - 86'400'000, .end_ms = EARLIEST_EVENT_MS},
      {.title = "Ende zu früh", .start_ms = EARLIEST_EVENT_MS, .end_ms = EARLIEST_EVENT_MS - 1},
  };
  const double before = apple_from_ms(now_ms());
  auto n = write_into_backup(backup_.root(), Records(events));
  const double after = apple_from_ms(now_ms());
  ASSERT_TRUE(n) << n.error();
  // The last two are skipped. "Ende zu früh" starts on the limit and ends 1 ms before it, so its
  // end is tested as given and not first raised to the start.
  EXPECT_EQ(*n, 4u);
  expect_clean(CALENDAR_DB);
  auto db = open(CALENDAR_DB);
  // The first six items belong to the fixture. "220" is calendar 2, entity 2 and no recurrence.
  // The second event's end, 1000 s before its start, is raised to 721700000. An all-day event is
  // stored as "_float" despite its Paris zone, one without a zone gets Europe/Berlin, and an empty
  // title becomes NULL. The 250 ms survive as .25, unlike the whole seconds of messages.
  EXPECT_THAT(db->texts("SELECT IFNULL(summary, 'NULL') || '|' || IFNULL(description, 'NULL') || '|' || start_date "
                        "|| '|' || end_date || '|' || all_day || '|' || start_tz || '|' || end_tz || '|' || "
                        "calendar_id || entity_type || has_recurrences || '|' || (UUID = unique_identifier) || '|' || "
                        "IFNULL(location_id, 'NULL') FROM CalendarItem WHERE ROWID > 6 ORDER BY ROWID"),
              ElementsAre("Team|Besprechung|721692800.0|721696400.25|0|Europe/London|Europe/London|220|1|1",
                          "NULL|NULL|721700000.0|721700000.0|1|_float|_float|220|1|NULL",
                          "Ohne Zone|NULL|0.0|60.0|0|Europe/Berlin|Europe/Berlin|220|1|NULL",
                          "Grenze|NULL|-2147558400.0|-2147558400.0|0|Europe/Berlin|Europe/Berlin|220|1|NULL"));
  // Location 1 has the title "Raum 1" and belongs to item 7, the first event. Events without a
  // place add no row here.
  EXPECT_THAT(db->texts("SELECT ROWID || ' ' || title || ' ' || item_owner_id FROM Location"), ElementsAre("1 Raum 1 7"));
  for (const auto& uuid : db->texts("SELECT UUID FROM CalendarItem WHERE ROWID > 6")) EXPECT_TRUE(std::regex_match(uuid, UUID));
  // Two counts of 1 side by side: the four new items share one creation and one modification time.
  EXPECT_EQ(db->text("SELECT count(DISTINCT creation_date) || count(DISTINCT last_modified) FROM CalendarItem "
                     "WHERE ROWID > 6"),
            "11");
  const double created = std::stod(db->text("SELECT creation_date FROM CalendarItem WHERE ROWID = 7"));
  // A second of slack on each side, as the value has passed through text.
  EXPECT_GE(created, before - 1);
  EXPECT_LE(created, after + 1);
  EXPECT_EQ(db->text("SELECT creation_date = last_modified FROM CalendarItem WHERE ROWID = 7"), "1");
}

TEST_F(Writing, events_without_a_calendar_name_no_target_calendar) {
  // Two events have no calendar and one belongs to calendar 2, so the group without a calendar is
  // the largest.
  backup_.add_database(CALENDAR_DB, [](RawDb& db) {
    test::ios::calendar_schema(db);
    db.exec("INSERT INTO Calendar (title) VALUES ('Arbeit');"
            "INSERT INTO CalendarItem (summary, calendar_id, entity_type) VALUES ('a', NULL, 2), ('b', NULL, 2), "
            "('c', 2, 2);");
  });
  auto n = write_into_backup(backup_.root(), Records(std::vector<Event>{{.title = "Neu", .start_ms = at(0)}}));
  ASSERT_TRUE(n) << n.error();
  // That group can't name a target, and the new event goes to calendar 1, not to calendar 2 with
  // its single event.
  EXPECT_EQ(open(CALENDAR_DB)->text("SELECT calendar_id FROM CalendarItem WHERE summary = 'Neu'"), "1");
}

TEST_F(Writing, a_calendar_database_without_calendar_or_item_table_is_refused) {
  // An empty calendar table and a missing one give the same advice to open the app; a missing item
  // table means an unknown format instead.
  struct Case {
    const char* change;
    const char* message;
  } cases[] = {
      {"DELETE FROM Calendar",
       "Auf dem iPhone gibt es noch keinen Kalender. Öffnen Sie einmal die Kalender-App und versuchen Sie es erneut."},
      {"DROP TABLE Calendar",
       "Auf dem iPhone gibt es noch keinen Kalender. Öffnen Sie einmal die Kalender-App und versuchen Sie es erneut."},
      {"DROP TRIGGER CalendarItem_search; DROP TABLE CalendarItem",
       "Der Kalender des iPhones hat ein unbekanntes Format."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.change);
    backup_.add_database(CALENDAR_DB, [&](RawDb& db) {
      test::ios::calendar_schema(db);
      db.exec(c.change);
    });
    // The list is empty, so these refusals come from looking at the database and not from a
    // record.
    auto r = write_into_backup(backup_.root(), Records(std::vector<Event>{}));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text, c.message);
  }
}

// --- call log ------------------------------------------------------------------------------

TEST_F(Writing, calls_take_the_keys_after_the_highest_and_never_lower_the_key_counter) {
  // The highest stored key is 7, so four calls take 8 to 11. Afterwards the counter holds the
  // larger of the stored value and 11: 40 stays, while 3 and NULL become 11.
  struct Case {
    const char* stored_max;
    const char* max_after;
  } cases[] = {
      {"40", "40"},    // keys handed out before and deleted since stay handed out
      {"3", "11"},
      {"NULL", "11"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.stored_max);
    backup_.add_database(CALLS_DB, [&](RawDb& db) {
      test::ios::call_history_schema(db);
      // Entity 5 differs from the fallback 2, so the new rows show that Z_ENT was read from the
      // key table. The address X'2B3439' is "+49" as a blob, which sets the form for the new ones.
      db.exec(std::string("UPDATE Z_PRIMARYKEY SET Z_ENT = 5, Z_MAX = ") + c.stored_max + ";"
              "INSERT INTO ZCALLRECORD (Z_PK, Z_ENT, ZADDRESS, ZDATE) VALUES (7, 5, X'2B3439', 1.0);");
    });
    // The four calls cover outgoing, incoming and missed, plus a kind of 0. One has an empty
    // number and one a date before 2001.
    const std::vector<CallEntry> calls{
        {.number = "+4930111", .date_ms = at(721'692'800, 500), .duration_s = 65, .kind = model::CALL_OUTGOING},
        {.number = "", .date_ms = at(0), .duration_s = 0, .kind = model::CALL_INCOMING},
        {.number = "0171", .date_ms = at(-10), .duration_s = 3, .kind = model::CALL_MISSED},
        {.number = "0172", .date_ms = at(1), .duration_s = 1, .kind = 0},
    };
    auto n = write_into_backup(backup_.root(), Records(calls));
    ASSERT_TRUE(n) << n.error();
    EXPECT_EQ(*n, 4u);
    expect_clean(CALLS_DB);
    auto db = open(CALLS_DB);
    // "51" is entity 5 with Z_OPT 1. The pair after the duration is originated and answered: 11
    // for outgoing, 01 for incoming, 00 for missed, and kind 0 is stored like an incoming call.
    // The date keeps its half second, and an empty number becomes an empty blob, not NULL.
    EXPECT_THAT(db->texts("SELECT Z_PK || '|' || Z_ENT || Z_OPT || '|' || ZDATE || '|' || ZDURATION || '|' || "
                          "ZORIGINATED || ZANSWERED || '|' || ZREAD || ZCALLTYPE || ZCALL_CATEGORY || ZHANDLE_TYPE || "
                          "ZNUMBER_AVAILABILITY || '|' || ZSERVICE_PROVIDER || '|' || typeof(ZADDRESS) || ' ' || "
                          "CAST(ZADDRESS AS TEXT) FROM ZCALLRECORD WHERE Z_PK > 7 ORDER BY Z_PK"),
                ElementsAre("8|51|721692800.5|65.0|11|11120|com.apple.Telephony|blob +4930111",
                            "9|51|0|0.0|01|11120|com.apple.Telephony|blob ",
                            "10|51|-10|3.0|00|11120|com.apple.Telephony|blob 0171",
                            "11|51|1|1.0|01|11120|com.apple.Telephony|blob 0172"));
    for (const auto& id : db->texts("SELECT ZUNIQUE_ID FROM ZCALLRECORD WHERE Z_PK > 7")) {
      EXPECT_TRUE(std::regex_match(id, UUID));
    }
    // Only the row named CallRecord counts here.
    EXPECT_EQ(db->text("SELECT Z_MAX FROM Z_PRIMARYKEY WHERE Z_NAME = 'CallRecord'"), c.max_after);
  }
}

TEST_F(Writing, call_addresses_follow_the_stored_form) {
  // The NULL address in the first case says nothing about the form, so the text in the next row
  // decides. A table without calls gives a blob.
  struct Case {
    const char* rows;
    const char* form;
  } cases[] = {
      {"INSERT INTO ZCALLRECORD (Z_PK, ZADDRESS) VALUES (1, NULL), (2, '+49')", "text"},
      {"INSERT INTO ZCALLRECORD (Z_PK, ZADDRESS) VALUES (1, X'3031')", "blob"},
      {"", "blob"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.rows);
    backup_.add_database(CALLS_DB, [&](RawDb& db) {
      test::ios::call_history_schema(db);
      db.exec(c.rows);
    });
    auto n = write_into_backup(backup_.root(), Records(std::vector<CallEntry>{{.number = "0301", .kind = 1}}));
    ASSERT_TRUE(n) << n.error();
    // The new call has the highest key, so the last row is the one just written.
    EXPECT_EQ(open(CALLS_DB)->text("SELECT typeof(ZADDRESS) || ' ' || CAST(ZADDRESS AS TEXT) FROM ZCALLRECORD "
                                   "ORDER BY Z_PK DESC LIMIT 1"),
              std::string(c.form) + " 0301");
  }
}

TEST_F(Writing, a_call_database_without_key_table_fails_at_the_counter_and_stays_unchanged) {
  // ZCALLRECORD is there, so the format check passes and the write only fails when it reaches the
  // key counter.
  backup_.add_database(CALLS_DB, [](RawDb& db) {
    test::ios::call_history_schema(db);
    db.exec("DROP TABLE Z_PRIMARYKEY");
  });
  const std::string before = test::read_file(backup_.path_of(CALLS_DB));
  auto r = write_into_backup(backup_.root(), Records(std::vector<CallEntry>{{.number = "1", .kind = 1}}));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text, "no such table: Z_PRIMARYKEY");
  // Byte for byte the same, although the session was already under way when the error came.
  EXPECT_EQ(test::read_file(backup_.path_of(CALLS_DB)), before);

  // The opposite case: a key table without a call table is refused as an unknown format, even for
  // an empty list.
  backup_.add_database(CALLS_DB, [](RawDb& db) { db.exec("CREATE TABLE Z_PRIMARYKEY (Z_ENT)"); });
  auto refused = write_into_backup(backup_.root(), Records(std::vector<CallEntry>{}));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().text, "Die Anrufliste des iPhones hat ein unbekanntes Format.");
}

TEST_F(Writing, calls_without_key_table_entry_get_entity_two) {
  // The key table exists, but no row in it bears the name CallRecord.
  backup_.add_database(CALLS_DB, [](RawDb& db) {
    test::ios::call_history_schema(db);
    db.exec("UPDATE Z_PRIMARYKEY SET Z_NAME = 'Other'");
  });
  auto n = write_into_backup(backup_.root(), Records(std::vector<CallEntry>{{.number = "1", .kind = 1}}));
  ASSERT_TRUE(n) << n.error();
  // Without an entry the entity falls back to 2, and in an empty call table the keys start at 1.
  EXPECT_EQ(open(CALLS_DB)->text("SELECT Z_PK || ' ' || Z_ENT FROM ZCALLRECORD"), "1 2");
  // The counter belongs to another name and stays at 0 although a call was written.
  EXPECT_EQ(open(CALLS_DB)->text("SELECT Z_MAX FROM Z_PRIMARYKEY"), "0");
}

}  // namespace
}  // namespace velunor::devices::ios_write
