/*
 * Checks how records are written to a phone: AdbDevice counts the existing entries, pushes shell
 * scripts of insert commands, runs them and counts again. The report comes from the difference
 * between the two counts, limited by the number of records given, and not from what the inserts
 * claim. FakeAdb supplies the count replies in the order they were registered and records the
 * insert arguments after the shell has taken the script apart, so quoting is tested by its effect.
 * Messages also need a permission switched on before and reset after, and events need a calendar
 * chosen before anything is written.
 */
#include <gtest/gtest.h>

#include <fmt/core.h>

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
using Args = std::vector<std::string>;

// Output with k rows, for counting alone. The column x is in none of the projections, but a row
// with an unknown first name still counts; rows(0) is empty output and counts as zero.
std::string rows(int k) {
  std::string s;
  for (int i = 0; i < k; ++i) s += fmt::format("Row: {} x=y\n", i);
  return s;
}
// Contacts are counted after grouping, so each row needs its own raw contact id, and a name so
// that the contact is not left out. With k = 2 this gives the contacts N0 and N1.
std::string contact_rows(int k) {
  std::string s;
  for (int i = 0; i < k; ++i)
    s += fmt::format(
        "Row: {0} raw_contact_id={0}, mimetype=vnd.android.cursor.item/name, data2=NULL, data3=NULL, data1=N{0}\n", i);
  return s;
}

class Writing : public ::testing::Test {
 protected:
  // Declared before dev, whose initialiser reads the serial from it.
  FakeAdb phone;
  AdbDevice dev{DeviceInfo{.id = phone.serial()}};

  // The provider's answers to the count before and after the write.
  void counts(std::string_view uri, const std::vector<std::string>& cols, const std::string& before,
              const std::string& after) {
    // The last field makes this reply good for one use, so the count after the write gets the
    // second one. Without it both counts would be equal and nothing would seem to have arrived.
    phone.shell(query_command(uri, cols), {before, "", 0, true});
    phone.shell(query_command(uri, cols), {after});
  }
  // The content calls also include queries, such as the id lookups in contact scripts. Those are
  // dropped here and the inserts keep their order.
  std::vector<Args> inserts() const {
    std::vector<Args> out;
    for (auto& c : phone.content_calls())
      if (!c.empty() && c[0] == "insert") out.push_back(c);
    return out;
  }
};

TEST_F(Writing, calls_arrive_with_their_values) {
  // One row before and three after make two arrivals for two calls given, hence the report with 2
  // written and 0 failed.
  counts(URI_CALLS, CALL_COLUMNS, rows(1), rows(3));
  Records calls(std::vector<CallEntry>{{"+49 30 123", 1700000000000, 65, 2}, {"", -5, 0, -7}});
  Ctx ctx;
  auto r = dev.write_records(calls, ctx);
  ASSERT_TRUE(r.has_value()) << r.error().text;
  EXPECT_EQ(*r, (WriteReport{"", 2, 0}));
  // The second call shows that odd values pass unchanged: an empty number is still bound, and the
  // negative date and type keep their sign. The blanks in "+49 30 123" stay within one argument.
  EXPECT_EQ(inserts(), (std::vector<Args>{
                           {"insert", "--uri", "content://call_log/calls", "--bind", "number:s:+49 30 123", "--bind",
                            "date:l:1700000000000", "--bind", "duration:l:65", "--bind", "type:i:2", "--bind", "new:i:0"},
                           {"insert", "--uri", "content://call_log/calls", "--bind", "number:s:", "--bind", "date:l:-5",
                            "--bind", "duration:l:0", "--bind", "type:i:-7", "--bind", "new:i:0"},
                       }));
  EXPECT_EQ(ctx.fraction(), 0.0f);
  // The phone's copy removes itself; the local one is gone too.
  EXPECT_FALSE(std::filesystem::exists(phone.phone() / "tuvik.sh"));
  // The prefix holds the process id, so script files of other test processes running at the same
  // time do not disturb the check.
  auto tmp = platform::temp_dir().value();
  for (const auto& e : std::filesystem::directory_iterator(tmp))
    EXPECT_FALSE(e.path().filename().string().starts_with(fmt::format("tuvik_{}_", platform::process_id()))) << e.path();
}

TEST_F(Writing, messages_set_and_reset_the_write_permission) {
  // Zero rows before and one after, with two messages given: one counts as written and one as
  // failed, although both inserts were sent.
  counts(URI_SMS, MESSAGE_COLUMNS, rows(0), rows(1));
  phone.shell("appops set com.android.shell WRITE_SMS allow", "");
  phone.shell("appops set com.android.shell WRITE_SMS default", "");
  phone.flag("phone/insert_says", "java.lang.SecurityException: not allowed\n");
  Records msgs(std::vector<Message>{{"+491511", "Hallo 'du'\nZeile 2", 1700000000000, false, true},
                                    {"+491512", "Gesendet", 1700000000001, true, false}});
  auto r = dev.write_records(msgs, Ctx());
  ASSERT_TRUE(r.has_value()) << r.error().text;
  // The messages script's output is not looked at; one of two arrived.
  EXPECT_EQ(*r, (WriteReport{"Dieses Android lässt Nachrichten nur von der Standard-Nachrichten-App schreiben. Die "
                             "Nachrichten bleiben im Backup als Textdatei erhalten.",
                             1, 1}));
  // The direction flag becomes type 1 for false and 2 for true, the reverse of reading. The quotes
  // and the line feed in the first body must reach the insert as part of a single argument.
  EXPECT_EQ(inserts(), (std::vector<Args>{
                           {"insert", "--uri", "content://sms", "--bind", "address:s:+491511", "--bind",
                            "date:l:1700000000000", "--bind", "type:i:1", "--bind", "read:i:1", "--bind",
                            "body:s:Hallo 'du'\nZeile 2"},
                           {"insert", "--uri", "content://sms", "--bind", "address:s:+491512", "--bind",
                            "date:l:1700000000001", "--bind", "type:i:2", "--bind", "read:i:0", "--bind",
                            "body:s:Gesendet"},
                       }));
  auto shells = phone.shell_commands();
  // Guards the index arithmetic below. The five commands are the count, the permission, the
  // script, the reset and the second count.
  ASSERT_GE(shells.size(), 5u);
  EXPECT_EQ(shells[1], "appops set com.android.shell WRITE_SMS allow");
  // The reset comes after the script and before the closing count, which is the last command. It
  // must happen even though the messages were partly refused, or the shell would keep the write
  // permission.
  EXPECT_EQ(shells[shells.size() - 2], "appops set com.android.shell WRITE_SMS default");
}

TEST_F(Writing, events_go_into_the_first_writable_calendar) {
  phone.shell(query_command(URI_CALENDARS, CALENDAR_COLUMNS), fixture("query_calendars.txt"));
  counts(URI_EVENTS, EVENT_COLUMNS, rows(0), rows(3));
  // Each event bends a rule. The first ends at 500, before its start at 1000, so its end is raised
  // to 1000. The second has no title and no time zone and gets "(ohne Titel)" and UTC; its
  // negative length becomes P0S. The third lasts 3601999 milliseconds, cut to whole seconds as
  // P3601S.
  Records events(std::vector<Event>{
      {"Termin", 1000, 500, false, "Büro, 2. OG", "Text\nmit 'Zeilen'", "Europe/Berlin", ""},
      {"", 10000, 5000, true, "", "", "", "FREQ=WEEKLY;BYDAY=MO"},
      {"Serie", 0, 3601999, false, "", "", "UTC", "FREQ=DAILY"},
  });
  auto r = dev.write_records(events, Ctx());
  ASSERT_TRUE(r.has_value()) << r.error().text;
  EXPECT_EQ(*r, (WriteReport{"", 3, 0}));
  const Args head = {"insert", "--uri", "content://com.android.calendar/events", "--bind", "calendar_id:i:4"};
  // Puts the shared start, with the chosen calendar id 4, in front of the values that differ per
  // event.
  auto with = [&](Args tail) {
    Args a = head;
    a.insert(a.end(), tail.begin(), tail.end());
    return a;
  };
  // An event with a repeat rule carries a duration, one without carries dtend; the two are not
  // sent together. Empty location, description and rule are left out instead of being bound as
  // empty text.
  EXPECT_EQ(inserts(), (std::vector<Args>{
                           with({"--bind", "title:s:Termin", "--bind", "dtstart:l:1000", "--bind",
                                 "eventTimezone:s:Europe/Berlin", "--bind", "allDay:i:0", "--bind", "dtend:l:1000",
                                 "--bind", "eventLocation:s:Büro, 2. OG", "--bind",
                                 "description:s:Text\nmit 'Zeilen'"}),
                           with({"--bind", "title:s:(ohne Titel)", "--bind", "dtstart:l:10000", "--bind",
                                 "eventTimezone:s:UTC", "--bind", "allDay:i:1", "--bind", "duration:s:P0S", "--bind",
                                 "rrule:s:FREQ=WEEKLY;BYDAY=MO"}),
                           with({"--bind", "title:s:Serie", "--bind", "dtstart:l:0", "--bind", "eventTimezone:s:UTC",
                                 "--bind", "allDay:i:0", "--bind", "duration:s:P3601S", "--bind",
                                 "rrule:s:FREQ=DAILY"}),
                       }));
  // The id from the phone is quoted in the script line like every other value.
  EXPECT_NE(phone.pushed_scripts().at(0).find("--bind calendar_id:i:'4' "), std::string::npos);
}

TEST_F(Writing, calendar_choice_fails_before_anything_is_written) {
  // Neither row will do: the first has access level 200, the second has 700 but visible=0.
  phone.shell(query_command(URI_CALENDARS, CALENDAR_COLUMNS),
              "Row: 0 _id=1, calendar_access_level=200, visible=1, account_type=x\n"
              "Row: 1 _id=2, calendar_access_level=700, visible=0, account_type=x\n");
  auto r = dev.write_records(Records(std::vector<Event>{{"T", 1, 2}}), Ctx());
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().text, "Auf dem Zielgerät gibt es keinen beschreibbaren Kalender.");
  // The calendar is chosen before any script is built, so a failure here leaves the phone
  // unchanged.
  EXPECT_TRUE(phone.pushed_scripts().empty());
  // Level 500 is enough, and a row that lacks the visible column is not ruled out for that. A
  // level that is not a number makes the row unusable instead of counting as some default.
  EXPECT_EQ(choose_calendar(parse_rows("Row: 0 _id=9, calendar_access_level=500\n", CALENDAR_COLUMNS)).value(), "9");
  EXPECT_FALSE(choose_calendar(parse_rows("Row: 0 _id=9, calendar_access_level=abc\n", CALENDAR_COLUMNS)));
}

TEST_F(Writing, hostile_contact_arrives_byte_exact_with_nothing_executed) {
  counts(URI_DATA, CONTACT_COLUMNS, contact_rows(0), contact_rows(1));
  // The script runs in a real shell, so a piece of the name that got executed would leave a file
  // at this path plus a digit.
  const std::string trap = (phone.dir() / "pwned").string();
  // The digits tell the ways out of the quoting apart: 1 for $( ), 2 for backticks, 3 for a
  // redirection. The sequence '\'' is itself the usual way to write a quote inside single quotes,
  // and the backslash at the end would swallow a closing quote if it were not kept literal.
  const std::string name = "O'Brien \"Bob\" $(touch " + trap + "1) `touch " + trap + "2` ${HOME} '\\''\nzweite; Zeile & | > " +
                           trap + "3 \\";
  // The type lists are deliberately short. Of three numbers the first keeps type 3, while the 0
  // and the missing entry both become 2; the second address has no type and gets 1.
  Contact c{.name = name,
            .phones = {"+49 1", "+49 2", "+49 3"},
            .emails = {"a@b.de", "c@d.de"},
            .org = "Firma's",
            .note = "Notiz\n\nmit Leerzeile",
            .phone_types = {3, 0},
            .email_types = {2}};
  auto r = dev.write_records(Records(std::vector<Contact>{c}), Ctx());
  ASSERT_TRUE(r.has_value()) << r.error().text;
  EXPECT_EQ(*r, (WriteReport{"", 1, 0}));
  for (int i = 1; i <= 3; ++i) EXPECT_FALSE(std::filesystem::exists(trap + std::to_string(i)));

  // Builds one expected data row. 101 is the id the fake phone gives the new raw contact, which
  // the script has to look up before it can attach anything.
  auto data = [](std::string suffix, Args binds) {
    Args a = {"insert", "--uri", "content://com.android.contacts/data", "--bind", "raw_contact_id:i:101",
              "--bind", "mimetype:s:vnd.android.cursor.item/" + suffix};
    a.insert(a.end(), binds.begin(), binds.end());
    return a;
  };
  // The raw contact comes first because the data rows refer to its id. Each number and address
  // then gets a row of its own, and the name must equal the input byte for byte.
  EXPECT_EQ(inserts(), (std::vector<Args>{
                           {"insert", "--uri", "content://com.android.contacts/raw_contacts", "--bind",
                            "account_type:n:", "--bind", "account_name:n:"},
                           data("name", {"--bind", "data1:s:" + name}),
                           data("phone_v2", {"--bind", "data1:s:+49 1", "--bind", "data2:i:3"}),
                           data("phone_v2", {"--bind", "data1:s:+49 2", "--bind", "data2:i:2"}),
                           data("phone_v2", {"--bind", "data1:s:+49 3", "--bind", "data2:i:2"}),
                           data("email_v2", {"--bind", "data1:s:a@b.de", "--bind", "data2:i:2"}),
                           data("email_v2", {"--bind", "data1:s:c@d.de", "--bind", "data2:i:1"}),
                           data("organization", {"--bind", "data1:s:Firma's"}),
                           data("note", {"--bind", "data1:s:Notiz\n\nmit Leerzeile"}),
                       }));
}

TEST_F(Writing, contact_script_shape) {
  Contact c{.name = "A", .given = "G", .family = "F"};
  // Sorting by id in descending order and keeping one line gives the newest raw contact; sed then
  // strips everything up to the number, so "Row: 0 _id=101" becomes "101".
  const std::string q =
      "content query --uri content://com.android.contacts/raw_contacts --projection _id --sort '_id DESC' | head -n 1 "
      "| sed 's/.*_id=//'";
  // Runs once ahead of the contact blocks and stores the newest id that existed before, which the
  // first block needs for its comparison.
  EXPECT_EQ(contacts_head(), "last=$(" + q + ")\n");
  // The insert does not print the new id, so the block looks it up. An id that is empty, contains
  // a non-digit or equals $last means that no contact was created, and ok becomes 0. Without the
  // comparison with $last, the data rows would be attached to the previous contact. After a
  // success last moves on, so the next block compares with this contact.
  EXPECT_EQ(contact_block(c),
            "content insert --uri content://com.android.contacts/raw_contacts --bind account_type:n: --bind "
            "account_name:n:\n"
            "id=$(" + q + ")\n"
            "ok=1\n"
            "case \"$id\" in ''|*[!0-9]*) ok=0;; esac\n"
            "[ \"$id\" = \"$last\" ] && ok=0\n"
            "if [ \"$ok\" = 1 ]; then\n"
            "last=$id\n"
            "content insert --uri content://com.android.contacts/data --bind raw_contact_id:i:$id --bind "
            "mimetype:s:vnd.android.cursor.item/name --bind data1:s:'A' --bind data2:s:'G' --bind data3:s:'F'\n"
            "else\n"
            "echo 'Exception: Kontakt konnte nicht angelegt werden'\n"
            "fi\n");
}

TEST_F(Writing, refused_raw_contact_is_reported_and_gets_no_data) {
  // Two contacts before and two after: nothing arrived, so both count as failed.
  counts(URI_DATA, CONTACT_COLUMNS, contact_rows(2), contact_rows(2));
  phone.flag("phone/raw_refused");
  auto r = dev.write_records(Records(std::vector<Contact>{{.name = "A"}, {.name = "B"}}), Ctx());
  ASSERT_TRUE(r.has_value()) << r.error().text;
  // Both blocks print the exception line, but the report quotes it once. For contacts the script's
  // output supplies the reason, unlike for messages.
  EXPECT_EQ(*r, (WriteReport{"Das Handy lehnt das Schreiben ab: Exception: Kontakt konnte nicht angelegt werden", 0, 2}));
  EXPECT_EQ(inserts().size(), 2u);  // the two raw contact inserts, no data rows
}

TEST_F(Writing, counts_stay_within_what_was_given_and_what_arrived) {
  struct Case {
    const char* name;
    FakeAdb::Reply before, after;
    std::optional<WriteReport> report;
    std::string error;
    ErrorKind kind = ErrorKind::Other;
    std::size_t scripts;
  };
  const std::string gone = "error: device 'R58N12ABCDE' not found\n";
  // Two calls are given in each case. From 1 to 10 rows would be nine arrivals, which is capped at
  // 2; from 5 to 3 would be minus two, which is held at 0. If the first count fails, nothing is
  // pushed, since the result could not be judged later. If the second fails, the script has
  // already run, so the outcome is a report with a warning, except when the connection is lost,
  // which stays an error.
  const std::vector<Case> cases = {
      {"more arrived than given", {rows(1)}, {rows(10)}, WriteReport{"", 2, 0}, "", ErrorKind::Other, 1},
      {"fewer than before", {rows(5)}, {rows(3)}, WriteReport{"", 0, 2}, "", ErrorKind::Other, 1},
      {"count before fails", {"", fixture("provider_denied.txt"), 1}, {rows(2)}, std::nullopt,
       "Die vorhandenen Anrufprotokolle ließen sich nicht zählen, darum wurde nichts geschrieben: Das Handy erlaubt den "
       "Zugriff nicht: Error while accessing provider:content://sms",
       ErrorKind::Other, 0},
      {"phone gone before", {"", gone, 1}, {rows(2)}, std::nullopt,
       "Die vorhandenen Anrufprotokolle ließen sich nicht zählen, darum wurde nichts geschrieben: Die Verbindung zum "
       "Handy ist abgebrochen.",
       ErrorKind::ConnectionLost, 0},
      {"count after fails", {rows(0)}, {"", "", 1}, WriteReport{
           "Ob die Anrufprotokolle angekommen sind, ließ sich nicht prüfen: Abfrage am Handy fehlgeschlagen: Rückgabewert 1",
           0, 2}, "", ErrorKind::Other, 1},
      {"phone gone after", {rows(0)}, {"", gone, 1}, std::nullopt, "Die Verbindung zum Handy ist abgebrochen.",
       ErrorKind::ConnectionLost, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeAdb p;
    AdbDevice d{DeviceInfo{.id = p.serial()}};
    // A copy, because the case is const and the reply has to be marked for single use before it is
    // registered.
    FakeAdb::Reply before = c.before;
    before.once = true;
    p.shell(query_command(URI_CALLS, CALL_COLUMNS), before);
    p.shell(query_command(URI_CALLS, CALL_COLUMNS), c.after);
    auto r = d.write_records(Records(std::vector<CallEntry>{{"1", 1, 1, 1}, {"2", 2, 2, 2}}), Ctx());
    if (c.report) {
      ASSERT_TRUE(r.has_value()) << r.error().text;
      EXPECT_EQ(*r, *c.report);
    } else {
      ASSERT_FALSE(r.has_value());
      EXPECT_EQ(r.error().text, c.error);
      EXPECT_EQ(r.error().kind, c.kind);
    }
    // Shows whether the write was begun: 0 where the first count failed, 1 where the script went
    // out.
    EXPECT_EQ(p.pushed_scripts().size(), c.scripts);
  }
}

TEST_F(Writing, chunks_cancel_and_failures) {
  std::vector<CallEntry> many(150, CallEntry{"1", 1, 1, 1});
  {
    SCOPED_TRACE("two chunks, the second push fails");
    // Rows for the closing count are registered too, but the failed push ends the write with an
    // error instead of a report.
    counts(URI_CALLS, CALL_COLUMNS, rows(0), rows(100));
    phone.flag("push_limit", "1");
    auto r = dev.write_records(Records(many), Ctx());
    ASSERT_FALSE(r.has_value());
    EXPECT_TRUE(r.error().text.starts_with("Skript konnte nicht auf das Gerät: adb: error: failed to copy")) << r.error().text;
    // The first script held 100 of the 150 calls and has run. Its inserts are not undone when the
    // second push fails.
    EXPECT_EQ(inserts().size(), 100u);
  }
  {
    SCOPED_TRACE("cancelled before the first chunk");
    FakeAdb p;
    AdbDevice d{DeviceInfo{.id = p.serial()}};
    // This reply is not limited to one use, so it answers both counts with 4 and the difference is
    // 0.
    p.shell(query_command(URI_CALLS, CALL_COLUMNS), rows(4));
    Ctx ctx;
    ctx.cancel();
    // A cancelled write is a report and not an error: the 150 calls that were never sent count as
    // failed.
    EXPECT_EQ(d.write_records(Records(many), ctx).value(), (WriteReport{"", 0, 150}));
    EXPECT_TRUE(p.pushed_scripts().empty());
  }
  {
    SCOPED_TRACE("empty list: counted twice, no script");
    FakeAdb p;
    AdbDevice d{DeviceInfo{.id = p.serial()}};
    p.shell(query_command(URI_SMS, MESSAGE_COLUMNS), rows(4));
    p.shell("appops set com.android.shell WRITE_SMS allow", "");
    p.shell("appops set com.android.shell WRITE_SMS default", "");
    EXPECT_EQ(d.write_records(Records(std::vector<Message>{}), Ctx()).value(), (WriteReport{"", 0, 0}));
    // The two counts plus setting and resetting the permission, which happens even when there is
    // no message to write.
    EXPECT_EQ(p.shell_commands().size(), 4u);
    EXPECT_TRUE(p.pushed_scripts().empty());
  }
}

TEST_F(Writing, script_runs_and_their_failures) {
  // The result is standard output, a line feed, then standard error. "hallo\n" and "fehler\n"
  // therefore have an empty line between them, and a script without errors ends in two line feeds.
  EXPECT_EQ(dev.run_script("echo hallo; echo fehler >&2\n", 30).value(), "hallo\n\nfehler\n");
  // The name on the phone is fixed, while the local file's name depends on the process and the
  // serial.
  EXPECT_EQ(phone.calls().at(0).at(4), "/data/local/tmp/tuvik.sh");

  // A file of the same name in the temporary folder is left alone; the script goes under another name.
  auto tmp = platform::temp_dir().value();
  auto planted = tmp / fmt::format("tuvik_{}_{}.sh", platform::process_id(), phone.serial());
  test::write_file(planted, "KEEP");
  EXPECT_EQ(dev.run_script("echo zwei\n", 30).value(), "zwei\n\n");
  EXPECT_EQ(test::read_file(planted), "KEEP");
  EXPECT_NE(phone.calls().back().size(), 0u);
  // The planted file has the prefix that the loop at the end searches for, so it must be gone by
  // then.
  std::filesystem::remove(planted);

  // The script sleeps for three seconds against a limit of one, so the run has to be given up.
  phone.flag("script_sleep", "3");
  EXPECT_EQ(dev.run_script("echo x\n", 1).error().text, "Das Handy hat nicht innerhalb von 1 Sekunden geantwortet.");
  // Flags are files in the fake's folder and last until removed; this one would slow down the next
  // run as well.
  std::filesystem::remove(phone.dir() / "script_sleep");

  phone.flag("script_gone");
  auto gone = dev.run_script("echo x\n", 30);
  EXPECT_EQ(gone.error(), Error("Die Verbindung zum Handy ist abgebrochen.", ErrorKind::ConnectionLost));

  // The flag for the lost connection is still set, but the push comes before the run, so its
  // failure is the one reported.
  phone.flag("push_fail", "adb: error: failed to copy\n");
  EXPECT_EQ(dev.run_script("echo x\n", 30).error().text, "Skript konnte nicht auf das Gerät: adb: error: failed to copy");
  // The local script file has to be removed after a timeout, a lost connection and a failed push
  // too, not just after a successful run.
  for (const auto& e : std::filesystem::directory_iterator(tmp))
    EXPECT_FALSE(e.path().filename().string().starts_with(fmt::format("tuvik_{}_", platform::process_id()))) << e.path();
}

}  // namespace
}  // namespace velunor::devices::adb
