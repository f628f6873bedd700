/*
 * Checks how printed query output becomes records, first with the parser and the refusal check on
 * fixed text, then through AdbDevice talking to a FakeAdb. The fake answers a shell command with
 * the reply registered for it, so a test registers its reply under the text query_command builds
 * before it reads. The column list ties the steps together: it forms the projection in the command
 * and tells the parser where one value ends and the next begins. Failed runs must come back as
 * errors with a kind, so that they are not mistaken for a phone without data.
 */
#include <gtest/gtest.h>

#include "devices/adb/adb_device.hpp"
#include "devices/adb/bridge.hpp"
#include "devices/adb/fake_adb.hpp"

namespace velunor::devices::adb {
namespace {

using model::CallEntry;
using model::Contact;
using model::Event;
using model::Message;
using test::FakeAdb;
using test::fixture;

// Values are not escaped in the output, so the parser cuts at a comma, a space and the name of the
// next expected column. With columns a, b, c the row "a=1, 2, b=3=4, c=5, b=6" gives "1, 2", "3=4"
// and "5, b=6": nothing is expected after c, so it takes the rest. If b is missing, a takes "1,
// c=3" and the row ends there with one value.
TEST(QueryParser, rows_from_printed_output) {
  const std::vector<std::string> cols = {"a", "b", "c"};
  struct Case {
    const char* name;
    std::string out;
    std::vector<Row> rows;
  };
  // Carriage returns are dropped everywhere, but just the last line feed of a row goes, so "x\r\n"
  // before ", c=" keeps its line feed. A row whose first name does not match still counts as an
  // empty Row, while "Row: 0" with nothing behind it gives none.
  const std::vector<Case> cases = {
      {"empty output", "", {}},
      {"empty result message", "No result found.\n", {}},
      {"header lines before rows", "junk\nRow: 0 a=1, b=2, c=3\n", {{{"a", "1"}, {"b", "2"}, {"c", "3"}}}},
      {"final line feed ends the last value", "Row: 0 a=1, b=2, c=NULL\n", {{{"a", "1"}, {"b", "2"}, {"c", ""}}}},
      {"carriage returns go", "Row: 0 a=1\r, b=x\r\n, c=y\r\n", {{{"a", "1"}, {"b", "x\n"}, {"c", "y"}}}},
      {"value over lines", "Row: 0 a=x, b=l1\nl2\n\nl4, c=z\n", {{{"a", "x"}, {"b", "l1\nl2\n\nl4"}, {"c", "z"}}}},
      {"commas and = inside values", "Row: 0 a=1, 2, b=3=4, c=5, b=6\n",
       {{{"a", "1, 2"}, {"b", "3=4"}, {"c", "5, b=6"}}}},
      {"separator of the next column inside a value cuts there", "Row: 0 a=x, b=y, c=z, b=w\n",
       {{{"a", "x"}, {"b", "y"}, {"c", "z, b=w"}}}},
      {"NULL text reads as empty", "Row: 0 a=NULL, b=NULLx, c=NULL\n", {{{"a", ""}, {"b", "NULLx"}, {"c", ""}}}},
      {"missing column stops the row", "Row: 0 a=1, c=3\n", {{{"a", "1, c=3"}}}},
      {"first name wrong gives an empty row", "Row: 0 x=1, b=2\n", {Row{}}},
      {"row number only gives no row", "Row: 0\nRow: 1 a=1\n", {{{"a", "1"}}}},
      {"empty value at the end", "Row: 0 a=, b=, c=\n", {{{"a", ""}, {"b", ""}, {"c", ""}}}},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_rows(c.out, cols), c.rows) << c.name;
}

// An exception name inside a row and the message for an empty result must both give std::nullopt,
// or a readable phone would be reported as refusing access.
TEST(QueryParser, provider_refusals) {
  EXPECT_EQ(provider_refusal(fixture("provider_denied.txt")),
            "Das Handy erlaubt den Zugriff nicht: Error while accessing provider:content://sms");
  EXPECT_EQ(provider_refusal("java.lang.IllegalArgumentException: Unknown URI\n"),
            "Das Handy erlaubt den Zugriff nicht: java.lang.IllegalArgumentException: Unknown URI");
  EXPECT_EQ(provider_refusal("Row: 0 body=NullPointerException im Text\n"), std::nullopt);
  EXPECT_EQ(provider_refusal("No result found.\n"), std::nullopt);
}

class Reading : public ::testing::Test {
 protected:
  // Must stay above dev: members are initialised in order of declaration, and dev takes its id
  // from phone.serial().
  FakeAdb phone;
  AdbDevice dev{DeviceInfo{.id = phone.serial(), .name = "Testhandy"}};
  // Registers the reply under the same command text the device will build, so a changed column
  // list reaches both sides.
  void provider(const std::string& uri, const std::vector<std::string>& cols, const FakeAdb::Reply& r) {
    phone.shell(query_command(uri, cols), r);
  }
};

// The columns are joined with colons, and both arguments are in single quotes because the line
// goes through the phone's shell.
TEST_F(Reading, query_command_line_is_quoted) {
  EXPECT_EQ(query_command(URI_SMS, MESSAGE_COLUMNS),
            "content query --uri 'content://sms' --projection 'address:date:type:read:body'");
}

TEST_F(Reading, messages) {
  provider(std::string(URI_SMS), MESSAGE_COLUMNS, {fixture("query_sms.txt")});
  // A named context, so that the status text set during the read can be looked at afterwards.
  Ctx ctx;
  auto r = dev.read_records(ContentType::Messages, ctx);
  ASSERT_TRUE(r.has_value()) << r.error().text;
  EXPECT_EQ(ctx.status(), "Nachrichten werden gelesen...");
  // The second body contains ", date=morgen", which looks like a column. It stays whole because
  // body is the last column of the projection and the parser searches for no further name by then.
  EXPECT_EQ(*r, Records(std::vector<Message>{
                    {"+4915112345678", "Hallo,\nzweite Zeile\n\ndritte Zeile", 1700000000000, false, true},
                    {"", "Preis=5, date=morgen, ok", 1700000100000, true, false},
                    {"Bank", "", 0, false, false},
                }));
}

// The provider lists names, numbers and addresses as separate rows, and rows with the same raw
// contact id are merged into one Contact.
TEST_F(Reading, contacts_are_grouped_by_raw_contact) {
  provider(std::string(URI_DATA), CONTACT_COLUMNS, {fixture("query_contacts.txt")});
  auto r = dev.read_contacts();
  ASSERT_TRUE(r.has_value()) << r.error().text;
  // phone_types and email_types run parallel to phones and emails: the entry at index i is the
  // type of the number or address at index i.
  Contact anna{.name = "Anna Müller",
               .given = "Anna",
               .family = "Müller",
               .phones = {"+49 151 1234567"},
               .emails = {"anna@example.org"},
               .note = "Notiz, mit Komma\nund zweiter Zeile",
               .phone_types = {2},
               .email_types = {1}};
  // Raw contact 9 (organisation only) is left out; 8 has a number without a name.
  Contact number_only{.phones = {"0301234"}, .phone_types = {2}};
  EXPECT_EQ(*r, (std::vector<Contact>{anna, number_only}));
}

TEST_F(Reading, events_and_calls) {
  provider(std::string(URI_EVENTS), EVENT_COLUMNS, {fixture("query_events.txt")});
  provider(std::string(URI_CALLS), CALL_COLUMNS, {fixture("query_calls.txt")});
  auto events = dev.read_events();
  ASSERT_TRUE(events.has_value()) << events.error().text;
  // Times are in milliseconds, so the first event lasts 3600000, one hour. The last entry shows
  // that an event without any values is kept, unlike a contact with neither name nor number.
  EXPECT_EQ(*events, (std::vector<Event>{
                         {"Besprechung", 1700000000000, 1700003600000, false, "Büro", "Agenda:\n1. Zahlen",
                          "Europe/Berlin", ""},
                         {"Geburtstag", 1700086400000, 1700086400000, true, "", "", "UTC", "FREQ=YEARLY"},
                         {"", 0, 0, false, "", "", "", ""},
                     }));
  auto calls = dev.read_calls();
  ASSERT_TRUE(calls.has_value()) << calls.error().text;
  // The last two calls share time, duration and type and differ just in the number; both must stay
  // in the list.
  EXPECT_EQ(*calls, (std::vector<CallEntry>{{"+4930123456", 1700000000000, 65, 2},
                                            {"", 1700000500000, 0, 3},
                                            {"110", 1700000900000, 12, 1},
                                            {"112", 1700000900000, 12, 1}}));
}

TEST_F(Reading, failed_runs_are_errors_not_empty_phones) {
  struct Case {
    const char* name;
    FakeAdb::Reply reply;
    std::string text;
    ErrorKind kind;
  };
  // The first case leaves the exit status at its default, as the successful reads do, so the
  // printed text alone makes it a failure. In "connection closed midway" a complete row has
  // arrived, yet the result is an error, because a partial list would pass for the whole. A
  // failure without any text falls back to the exit status, here 255.
  const std::vector<Case> cases = {
      {"provider refusal on standard output", {fixture("provider_denied.txt")},
       "Das Handy erlaubt den Zugriff nicht: Error while accessing provider:content://sms", ErrorKind::Other},
      {"provider refusal on standard error", {"", fixture("provider_denied.txt"), 1},
       "Das Handy erlaubt den Zugriff nicht: Error while accessing provider:content://sms", ErrorKind::Other},
      {"phone unplugged", {"", "error: device 'R58N12ABCDE' not found\n", 1}, "Die Verbindung zum Handy ist abgebrochen.",
       ErrorKind::ConnectionLost},
      {"phone went offline", {"", "adb: device offline\n", 1}, "Die Verbindung zum Handy ist abgebrochen.",
       ErrorKind::ConnectionLost},
      {"connection closed midway", {"Row: 0 address=1, date=2, type=1, read=1, body=x\n", "error: closed\n", 1},
       "Die Verbindung zum Handy ist abgebrochen.", ErrorKind::ConnectionLost},
      {"failed status", {"", "/system/bin/sh: content: inaccessible or not found\n", 127},
       "Abfrage am Handy fehlgeschlagen: /system/bin/sh: content: inaccessible or not found", ErrorKind::Other},
      {"failed status without words", {"", "", 255}, "Abfrage am Handy fehlgeschlagen: Rückgabewert 255",
       ErrorKind::Other},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new fake for each case, because the replies are registered under the same command and
    // would otherwise pile up.
    FakeAdb p;
    AdbDevice d{DeviceInfo{.id = p.serial()}};
    p.shell(query_command(URI_SMS, MESSAGE_COLUMNS), c.reply);
    auto r = d.read_records(ContentType::Messages, Ctx());
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().text, c.text);
    EXPECT_EQ(r.error().kind, c.kind);
  }
}

TEST_F(Reading, empty_provider_and_file_kinds) {
  provider(std::string(URI_CALLS), CALL_COLUMNS, {"No result found.\n"});
  EXPECT_EQ(dev.read_records(ContentType::Calls, Ctx()).value(), Records(std::vector<CallEntry>{}));
  Ctx ctx;
  // Pictures are not read through a provider query: the result is an empty contact list, though
  // the status text is still set.
  EXPECT_EQ(dev.read_records(ContentType::Pictures, ctx).value(), Records(std::vector<Contact>{}));
  EXPECT_EQ(ctx.status(), "Bilder werden gelesen...");
  // The one recorded command is the calls query, so the pictures read sent nothing to the phone.
  EXPECT_TRUE(phone.shell_commands().size() == 1);
}

}  // namespace
}  // namespace velunor::devices::adb
