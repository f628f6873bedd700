/*
 * Checks the texts written for contacts, events, messages and calls, byte by byte and then through
 * independent parsers. The first tests compare whole outputs or single entries with literals:
 * escaping, UIDs, which events are left out, when an end or a recurrence rule is written, and how
 * broken UTF-8 is replaced. The ExportPeer fixture then writes the vCard and iCalendar texts to a
 * temporary folder, runs a Python script over them and compares the JSON it prints with the
 * original fields. That second route catches output that matches our own expectations but that
 * other readers would understand differently.
 */
#include "model/export.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <limits>

#include "platform/paths.hpp"

namespace velunor::model {
namespace {

constexpr auto I64_MIN = std::numeric_limits<std::int64_t>::min();
constexpr auto I64_MAX = std::numeric_limits<std::int64_t>::max();

// The backslash has to be handled before the other characters, or the backslashes added for them
// would be doubled. A CR LF pair counts as one break, so CR CR LF gives two. A literal backslash
// followed by n becomes two backslashes and n, which keeps it distinct from an escaped line break.
TEST(Export, vcard_escape_replaces_in_order_line_breaks_and_control_characters) {
  struct Case {
    std::string in, out;
  };
  const Case cases[] = {
      {"a;b,\\\r\n", "a\\;b\\,\\\\\\n"},  // ten characters, the CR of CR LF gone
      {"\r\n\r\n", "\\n\\n"},
      {"\r", "\\n"},  // a lone CR is a line break, as LF is
      {"a\rb\r", "a\\nb\\n"},
      {"\r\r\n", "\\n\\n"},
      {"\n\r", "\\n\\n"},
      {"\\n", "\\\\n"},
      {"ä:\t\"", "ä:\t\""},  // HTAB is the one control character a value may hold
      {"\x07\x1B[31mrot\x7F", "\xEF\xBF\xBD\xEF\xBF\xBD[31mrot\xEF\xBF\xBD"},
      {std::string("a\0b\x01\x1F", 5), "a\xEF\xBF\xBD" "b\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"\xC2\x9B\xF0\x9F\x98\x80", "\xC2\x9B\xF0\x9F\x98\x80"},  // not ASCII: left as it is
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(vcard_escape(c.in), c.out) << c.in;
  EXPECT_EQ(vcard_escape("a;b,\\\r\n").size(), 10u);
}

// N and FN are written even when empty, while TEL, EMAIL, ORG and NOTE appear only for values that
// exist. FN comes from the name, N from family and given, with three empty components after them.
TEST(Export, vcard_lines_per_contact) {
  EXPECT_EQ(contacts_to_vcard({}), "");
  // UIDs are the first 32 hex digits of the SHA-256 of the identity key ("solo|" here).
  EXPECT_EQ(contacts_to_vcard({Contact{.name = "Solo"}}),
            "BEGIN:VCARD\r\nVERSION:3.0\r\nUID:tuvik-c1643f62b5bdd312f72db2aacb37457e@lokal\r\n"
            "N:;;;;\r\nFN:Solo\r\nEND:VCARD\r\n");
  // The phone types 3 and 4 and the email type 2 leave no trace in the expected text: both numbers
  // are written as CELL and the addresses carry no type.
  const Contact full{.name = "Ada, L.", .given = "Ada", .family = "Lo;ve", .phones = {"+49 1", "2"},
                     .emails = {"a@b", "c@d"}, .org = "ACME", .note = "x\r\ny",
                     .phone_types = {3, 4}, .email_types = {2}};
  EXPECT_EQ(contacts_to_vcard({full, Contact{}}),
            "BEGIN:VCARD\r\nVERSION:3.0\r\nUID:tuvik-4309d24f362fb7818948bf2c62ac0bde@lokal\r\n"
            "N:Lo\\;ve;Ada;;;\r\nFN:Ada\\, L.\r\n"
            "TEL;TYPE=CELL:+49 1\r\nTEL;TYPE=CELL:2\r\nEMAIL:a@b\r\nEMAIL:c@d\r\n"
            "ORG:ACME\r\nNOTE:x\\ny\r\nEND:VCARD\r\n"
            "BEGIN:VCARD\r\nVERSION:3.0\r\nUID:tuvik-cbe5cfdf7c2118a9c3d78ef1d684f3af@lokal\r\n"
            "N:;;;;\r\nFN:\r\nEND:VCARD\r\n");
}

// Returns the UID values of a vCard text in card order, without the property name or line end.
std::vector<std::string> uids(const std::string& vcf) {
  std::vector<std::string> out;
  // The leading CR LF restricts the match to the start of a line. The six characters skipped are
  // that CR LF and "UID:", and the search for the closing CR LF starts at at + 2 so that it does
  // not find the leading one again.
  for (std::size_t at = vcf.find("\r\nUID:"); at != std::string::npos; at = vcf.find("\r\nUID:", at + 1))
    out.push_back(vcf.substr(at + 6, vcf.find("\r\n", at + 2) - at - 6));
  return out;
}

TEST(Export, card_uids_follow_the_identity_key_and_stay_unique) {
  const Contact anna{.name = "Anna", .phones = {"0170 12"}};
  // Case, outer spaces and the punctuation of the number do not count for the key, and neither
  // does the given name.
  const Contact anna_again{.name = " ANNA ", .given = "other", .phones = {"0170-12"}};  // same key
  const Contact solo{.name = "Solo"};
  const std::string a = "tuvik-57f8bf899e9b5a0d2cd88c8fb49228dd";
  const std::string s = "tuvik-c1643f62b5bdd312f72db2aacb37457e";
  using S = std::vector<std::string>;
  EXPECT_EQ(uids(contacts_to_vcard({anna})), (S{a + "@lokal"}));
  // The same contact keeps its UID wherever it stands; a repeated key adds the card's position.
  EXPECT_EQ(uids(contacts_to_vcard({solo, anna, anna_again, anna})),
            (S{s + "@lokal", a + "@lokal", a + "-2@lokal", a + "-3@lokal"}));
  // Whichever of the two equal contacts comes first gets the plain UID, here the differently
  // written one.
  EXPECT_EQ(uids(contacts_to_vcard({anna_again, solo})), (S{a + "@lokal", s + "@lokal"}));
}

// Also shows that DTSTAMP repeats the start time, so the same events give the same text on every
// run, and that the time zone is not written because times are in UTC.
TEST(Export, ics_frames_events_and_clamps_their_ends) {
  const std::string head = "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//Velunor//DE\r\n";
  EXPECT_EQ(events_to_ics({}), head + "END:VCALENDAR\r\n");
  // The UID joins the position in this list and the start in milliseconds. The position keeps the
  // second and third events apart, which both start at -1. The left-out fourth event still uses up
  // position 3, so the last one is tuvik-4-0.
  const std::vector<Event> events = {
      // all-day, end equal to the start: ends on the next date
      {.title = "Urlaub", .start_ms = 951'782'400'000, .end_ms = 951'782'400'000, .all_day = true,
       .timezone = "Europe/Berlin"},
      // timed, end before the start: no DTEND; same start as the next one
      {.title = "a,b", .start_ms = -1, .end_ms = -5'000, .location = "\r\r", .description = "d\nd"},
      {.title = "", .start_ms = -1, .end_ms = 0, .rrule = "FREQ=DAILY;COUNT=2"},
      // all-day in the last day of 64-bit time: far beyond the year 9999, so left out
      {.start_ms = I64_MAX - 1'000, .end_ms = I64_MIN, .all_day = true},
      // a later end of an all-day event wins; the rule ends at its first line break
      {.start_ms = 0, .end_ms = 3 * 86'400'000, .all_day = true, .rrule = "FREQ=WEEKLY;BYDAY=MO\r\nCOUNT=2\n"},
  };
  // DTEND of an all-day event is the first day after it. The first event, on 29 February 2000,
  // therefore ends on 1 March, and the last one, covering three days from 1 January 1970, on 4
  // January.
  EXPECT_EQ(events_to_ics(events),
            head +
                "BEGIN:VEVENT\r\nUID:tuvik-0-951782400000@lokal\r\nDTSTAMP:20000229T000000Z\r\n"
                "DTSTART;VALUE=DATE:20000229\r\nDTEND;VALUE=DATE:20000301\r\nSUMMARY:Urlaub\r\nEND:VEVENT\r\n"
                "BEGIN:VEVENT\r\nUID:tuvik-1--1@lokal\r\nDTSTAMP:19691231T235959Z\r\n"
                "DTSTART:19691231T235959Z\r\nSUMMARY:a\\,b\r\nLOCATION:\\n\\n\r\n"
                "DESCRIPTION:d\\nd\r\nEND:VEVENT\r\n"
                "BEGIN:VEVENT\r\nUID:tuvik-2--1@lokal\r\nDTSTAMP:19691231T235959Z\r\n"
                "DTSTART:19691231T235959Z\r\nDTEND:19700101T000000Z\r\nSUMMARY:\r\n"
                "RRULE:FREQ=DAILY;COUNT=2\r\nEND:VEVENT\r\n"
                "BEGIN:VEVENT\r\nUID:tuvik-4-0@lokal\r\nDTSTAMP:19700101T000000Z\r\n"
                "DTSTART;VALUE=DATE:19700101\r\nDTEND;VALUE=DATE:19700104\r\nSUMMARY:\r\n"
                "RRULE:FREQ=WEEKLY;BYDAY=MO\r\nEND:VEVENT\r\n"
                "END:VCALENDAR\r\n");
}

// The calendar's one entry, BEGIN:VEVENT to END:VEVENT, or "" when it holds none.
std::string entry(const std::vector<Event>& events) {
  const std::string ics = events_to_ics(events);
  const auto begin = ics.find("BEGIN:VEVENT\r\n");
  if (begin == std::string::npos) return "";
  // Twelve is the length of the END line with its CR LF, so the result includes the complete last
  // line. With several events only the first entry is returned.
  return ics.substr(begin, ics.find("END:VEVENT\r\n") + 12 - begin);
}

// The texts have whole seconds, so the comparison has to be made in seconds as well. Comparing
// milliseconds would give the pair ending in 100 and 900 a DTEND equal to its DTSTART, which
// iCalendar does not allow.
TEST(Export, timed_entry_that_ends_in_its_start_second_or_before_has_no_dtend) {
  struct Case {
    std::int64_t start, end;
    std::string dtend;  // empty: none
  };
  const Case cases[] = {
      {1'700'000'000'000, 1'700'003'600'000, "DTEND:20231114T231320Z\r\n"},
      {1'700'000'000'000, 1'700'000'000'000, ""},  // equal
      {1'700'000'000'000, 1'699'999'000'000, ""},  // before
      {1'700'000'000'100, 1'700'000'000'900, ""},  // later, but in the same second
      {999, 1'000, "DTEND:19700101T000001Z\r\n"},  // the next second, one millisecond later
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.start);
    const std::string e = entry({Event{.title = "t", .start_ms = c.start, .end_ms = c.end}});
    // The UID keeps the full milliseconds of the start even though DTSTART drops them.
    EXPECT_EQ(e, "BEGIN:VEVENT\r\nUID:tuvik-0-" + std::to_string(c.start) + "@lokal\r\nDTSTAMP:" +
                     ics_time(c.start) + "\r\nDTSTART:" + ics_time(c.start) + "\r\n" + c.dtend +
                     "SUMMARY:t\r\nEND:VEVENT\r\n");
  }
}

// iCalendar dates have four year digits, so an event is left out as soon as its start or its
// written end needs a year outside them. An end that is not written does not count.
TEST(Export, entries_outside_the_years_1_to_9999_are_left_out) {
  constexpr std::int64_t YEAR_1 = -62'135'596'800'000;     // 0001-01-01T00:00:00Z
  constexpr std::int64_t YEAR_10000 = 253'402'300'800'000;  // 10000-01-01T00:00:00Z
  struct Case {
    Event event;
    bool kept;
  };
  // The limits are tested from both sides, one millisecond below year 1 and one second below year
  // 10000. An all-day event on 9999-12-31 is dropped because its end date would be the next day,
  // while one on 9999-12-30 still fits.
  const Case cases[] = {
      {{.start_ms = YEAR_1}, true},
      {{.start_ms = YEAR_1 - 1}, false},
      {{.start_ms = YEAR_1, .all_day = true}, true},
      {{.start_ms = YEAR_10000 - 1'000}, true},                               // 9999-12-31T23:59:59Z
      {{.start_ms = YEAR_10000 - 1'000, .end_ms = YEAR_10000 - 5'000}, true},  // no DTEND, so kept
      {{.start_ms = YEAR_10000 - 1'000, .end_ms = YEAR_10000}, false},        // DTEND in 10000
      {{.start_ms = YEAR_10000 - 2 * 86'400'000, .all_day = true}, true},     // 9999-12-30
      {{.start_ms = YEAR_10000 - 86'400'000, .all_day = true}, false},        // ends 10000-01-01
      {{.start_ms = YEAR_10000}, false},
      {{.start_ms = I64_MAX}, false},
      {{.start_ms = -30'641'760'000'000, .end_ms = -30'641'756'400'000}, true},  // the year 999
  };
  std::vector<Event> all;
  std::string kept_uids;
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const auto& c = cases[i];
    // Tested alone first, where the event is at position 0; the combined export below checks that
    // neighbours do not change the outcome.
    EXPECT_EQ(entry({c.event}).empty(), !c.kept) << i;
    all.push_back(c.event);
    // Uses the index in the full list, so a left-out event leaves a gap in the numbers instead of
    // shifting the later ones.
    if (c.kept) kept_uids += fmt::format("UID:tuvik-{}-{}@lokal\r\n", i, c.event.start_ms);
  }
  // Among the others, the kept entries keep the UIDs of their positions.
  std::string got;
  const std::string ics = events_to_ics(all);
  for (std::size_t at = ics.find("UID:"); at != std::string::npos; at = ics.find("UID:", at + 1))
    got += ics.substr(at, ics.find("\r\n", at) + 2 - at);
  EXPECT_EQ(got, kept_uids);
  EXPECT_NE(ics.find("DTSTART:09990101T000000Z\r\nDTEND:09990101T010000Z\r\n"), std::string::npos);
}

// A rule is either written as it came, apart from what is cut off its end, or dropped as a whole.
// Dropping it does not drop the event, which then stands as a single entry.
TEST(Export, rrule_is_written_only_as_a_recur_value) {
  struct Case {
    std::string rrule, written;  // written empty: no RRULE line
  };
  // Lower case and leading zeros survive, and the 20-digit COUNT, too large for 64 bits, shows
  // that numbers are not rewritten. The cut at the first line break comes before the check:
  // "FREQ=WEEKLY;" is left of the rule split after its semicolon, and trailing semicolons are then
  // removed. An empty part in the middle still makes the rule invalid. UNTIL must be a real date,
  // so 29 February 2023 fails, and it excludes COUNT.
  const Case cases[] = {
      {"FREQ=DAILY;COUNT=2", "FREQ=DAILY;COUNT=2"},
      {"freq=weekly;byday=mo,-1fr,+53su;wkst=su", "freq=weekly;byday=mo,-1fr,+53su;wkst=su"},
      {"FREQ=MONTHLY;INTERVAL=02;BYMONTHDAY=1,-31;BYSETPOS=-366,1", "FREQ=MONTHLY;INTERVAL=02;BYMONTHDAY=1,-31;BYSETPOS=-366,1"},
      {"FREQ=YEARLY;BYMONTH=2,12;BYWEEKNO=-53;BYYEARDAY=366;UNTIL=20280229", "FREQ=YEARLY;BYMONTH=2,12;BYWEEKNO=-53;BYYEARDAY=366;UNTIL=20280229"},
      {"FREQ=SECONDLY;BYSECOND=0,60;BYMINUTE=59;BYHOUR=0,23", "FREQ=SECONDLY;BYSECOND=0,60;BYMINUTE=59;BYHOUR=0,23"},
      {"UNTIL=20231116T235960Z;FREQ=HOURLY", "UNTIL=20231116T235960Z;FREQ=HOURLY"},
      {"FREQ=MINUTELY;UNTIL=99991231T000000", "FREQ=MINUTELY;UNTIL=99991231T000000"},
      {"FREQ=DAILY;COUNT=99999999999999999999", "FREQ=DAILY;COUNT=99999999999999999999"},
      // kept up to the first line break
      {"FREQ=DAILY;COUNT=2\r\nFREQ=WEEKLY", "FREQ=DAILY;COUNT=2"},
      {"FREQ=DAILY\rjunk", "FREQ=DAILY"},
      {"FREQ=DAILY\n", "FREQ=DAILY"},
      {"FREQ=WEEKLY;\r\nBYDAY=MO", "FREQ=WEEKLY"},
      // no recur value: a single entry
      {"", ""},
      {"\nFREQ=DAILY", ""},
      {"GARBAGE", ""},
      {"FREQ=FORTNIGHTLY", ""},
      {"COUNT=2", ""},
      {"FREQ=DAILY;FREQ=WEEKLY", ""},
      {"FREQ=DAILY;COUNT=2;UNTIL=20240101", ""},
      {"FREQ=DAILY;INTERVAL=0", ""},
      {"FREQ=DAILY;INTERVAL=00", ""},
      {"FREQ=DAILY;", "FREQ=DAILY"},
      {"FREQ=DAILY;;", "FREQ=DAILY"},
      {";", ""},
      {"FREQ=DAILY;;COUNT=1", ""},
      {"FREQ = DAILY", ""},
      {"FREQ=DAILY;X-NAME=1", ""},
      {"FREQ=DAILY;COUNT=", ""},
      {"FREQ=DAILY;COUNT=-1", ""},
      {"FREQ=DAILY;UNTIL=20230229", ""},
      {"FREQ=DAILY;UNTIL=00001231", ""},
      {"FREQ=DAILY;UNTIL=20231301", ""},
      {"FREQ=DAILY;UNTIL=2023111", ""},
      {"FREQ=DAILY;UNTIL=20231116Z", ""},
      {"FREQ=DAILY;UNTIL=20231116T240000Z", ""},
      {"FREQ=DAILY;UNTIL=20231116T0000Z", ""},
      {"FREQ=DAILY;UNTIL=+2023111", ""},
      {"FREQ=DAILY;BYDAY=+MO", ""},
      {"FREQ=DAILY;BYDAY=54MO", ""},
      {"FREQ=DAILY;BYDAY=MO,", ""},
      {"FREQ=DAILY;BYDAY=MON", ""},
      {"FREQ=DAILY;BYHOUR=24", ""},
      {"FREQ=DAILY;BYMINUTE=60", ""},
      {"FREQ=DAILY;BYSECOND=61", ""},
      {"FREQ=DAILY;BYMONTH=0", ""},
      {"FREQ=DAILY;BYMONTH=13", ""},
      {"FREQ=DAILY;BYMONTHDAY=0", ""},
      {"FREQ=DAILY;BYYEARDAY=367", ""},
      {"FREQ=DAILY;BYYEARDAY=+0001", ""},
      {"FREQ=DAILY;WKST=XX", ""},
      {"FREQ=DAILY;BYDAY=1\x1BMO", ""},
  };
  for (const auto& c : cases) {
    // Start and end are equal, so no DTEND appears and the rule is the one part of the entry that
    // varies.
    const std::string e = entry({Event{.start_ms = 0, .end_ms = 0, .rrule = c.rrule}});
    const std::string want = c.written.empty() ? "" : "RRULE:" + c.written + "\r\n";
    // Compares the whole entry, so a rejected rule must not leave an empty RRULE line behind.
    EXPECT_EQ(e, "BEGIN:VEVENT\r\nUID:tuvik-0-0@lokal\r\nDTSTAMP:19700101T000000Z\r\n"
                 "DTSTART:19700101T000000Z\r\nSUMMARY:\r\n" + want + "END:VEVENT\r\n")
        << c.rrule;
  }
}

// A line break inside a value could otherwise end the card early and begin a forged one. The test
// puts such a text in the free-text fields and checks the line structure instead of the exact
// output.
TEST(Export, no_value_starts_a_line_of_its_own) {
  const std::string nasty = "x\r\nEND:VCARD\r\nBEGIN:VCARD\nFN:y\rz";
  const std::string vcf = contacts_to_vcard({Contact{.name = nasty, .given = nasty, .family = nasty,
                                                     .phones = {nasty}, .emails = {nasty}, .org = nasty,
                                                     .note = nasty}});
  // The rule begins with a valid part, so it is kept up to its first line break and the rest must
  // vanish.
  const std::string ics = events_to_ics({Event{.title = nasty, .location = nasty, .description = nasty,
                                               .timezone = nasty, .rrule = "FREQ=DAILY\r\n" + nasty}});
  for (const std::string* text : {&vcf, &ics}) {
    std::size_t lines = 0;
    for (std::size_t i = 0; i < text->size(); ++i) {
      const char c = (*text)[i];
      if (c == '\n') ++lines;
      // every CR is followed by LF and every LF preceded by CR
      if (c == '\r') {
        // The checked access with at makes a CR at the very end throw instead of reading past the
        // text.
        ASSERT_EQ(text->at(i + 1), '\n') << *text;
      }
      if (c == '\n') {
        ASSERT_EQ(text->at(i - 1), '\r') << *text;
      }
    }
    // Ten lines are BEGIN, VERSION, UID, N, FN, TEL, EMAIL, ORG, NOTE and END. The calendar has
    // three lines before the entry, nine in it with no DTEND, and one after it.
    EXPECT_EQ(lines, text == &vcf ? 10u : 13u) << *text;
  }
}

// These are plain texts with bare LF line ends, and a message body keeps its own line breaks.
TEST(Export, messages_and_calls_as_german_text) {
  EXPECT_EQ(messages_to_text({}), "");
  EXPECT_EQ(calls_to_text({}), "");
  // The sent flag chooses between "an" and "von", while the read flag does not show. A blank line
  // closes each message, so the empty body of the second one gives three line feeds in a row.
  EXPECT_EQ(messages_to_text({{.address = "+49 1", .body = "Hallo\nZeile", .date_ms = -1, .sent = true},
                              {.address = "Bob", .body = "", .date_ms = 1'700'000'000'123, .read = true},
                              {.address = "x", .body = "y", .date_ms = -30'641'760'000'000}}),
            "31.12.1969 23:59 UTC, an +49 1:\nHallo\nZeile\n\n"
            "14.11.2023 22:13 UTC, von Bob:\n\n\n"
            "01.01.0999 00:00 UTC, von x:\ny\n\n");
  // Kinds 1, 2 and 3 have words of their own; 0 and 7 fall back to "sonstig". Durations are
  // printed as they are, including negative ones and the 64-bit maximum.
  EXPECT_EQ(calls_to_text({{.number = "1", .date_ms = 0, .duration_s = 65, .kind = 1},
                           {.number = "2", .date_ms = 0, .duration_s = -3, .kind = 2},
                           {.number = "3", .date_ms = 0, .duration_s = 0, .kind = 3},
                           {.number = "4", .date_ms = 0, .duration_s = I64_MAX, .kind = 0},
                           {.number = "5", .date_ms = I64_MIN, .duration_s = 0, .kind = 7}}),
            "01.01.1970 00:00 UTC, eingehend, 1, 65 s\n"
            "01.01.1970 00:00 UTC, ausgehend, 2, -3 s\n"
            "01.01.1970 00:00 UTC, verpasst, 3, 0 s\n"
            "01.01.1970 00:00 UTC, sonstig, 4, 9223372036854775807 s\n"
            "16.05.-292275055 16:47 UTC, sonstig, 5, 0 s\n");
}

// The samples are a byte that cannot occur in UTF-8, sequences cut short and a lone continuation
// byte. The cut sequence E2 82 becomes one replacement character, not one for each byte.
TEST(Export, invalid_utf8_becomes_replacement_characters) {
  EXPECT_NE(contacts_to_vcard({Contact{.name = "a\xFF"}}).find("\r\nN:;;;;\r\nFN:a\xEF\xBF\xBD\r\nEND:VCARD\r\n"),
            std::string::npos);
  EXPECT_EQ(messages_to_text({{.address = "\xC3", .body = "\xE2\x82"}}),
            "01.01.1970 00:00 UTC, von \xEF\xBF\xBD:\n\xEF\xBF\xBD\n\n");
  EXPECT_EQ(calls_to_text({{.number = "\x80"}}), "01.01.1970 00:00 UTC, sonstig, \xEF\xBF\xBD, 0 s\n");
  EXPECT_NE(events_to_ics({Event{.title = "\xF5"}}).find("SUMMARY:\xEF\xBF\xBD\r\n"), std::string::npos);
}

// Debian's vobject and icalendar, which nobody here wrote, read the exports back.
class ExportPeer : public ::testing::Test {
 protected:
  void SetUp() override {
    // A fatal failure here skips the test body, so no test runs without its folder.
    auto tmp = platform::temp_dir();
    ASSERT_TRUE(tmp) << tmp.error();
    // The process id keeps test processes that run at the same time from overwriting each other's
    // files.
    dir_ = *tmp / ("export-peer-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir_);
  }
  void TearDown() override {
    // With an error code the removal does not throw, so a cleanup problem does not turn into a
    // test failure.
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }

  // Writes both texts to files, runs the reader script on them and returns its output as JSON. A
  // nonzero exit fails the test and shows the output; text that is not JSON comes back as a
  // discarded value, which the callers check before using it.
  nlohmann::json read_back(const std::string& vcf, const std::string& ics) {
    // The stream is a temporary and is closed at the end of the statement, so the file is complete
    // before the script opens it. Binary mode keeps the CR LF line ends unchanged.
    std::ofstream(dir_ / "kontakte.vcf", std::ios::binary) << vcf;
    std::ofstream(dir_ / "kalender.ics", std::ios::binary) << ics;
    // VELUNOR_TEST_DIR must be a string literal, as it is joined with its neighbours at compile
    // time. The timeout ends a hanging parser, and stderr is merged so that a Python error shows
    // up in the failure message.
    const std::string cmd = "timeout 60 /usr/bin/python3 '" VELUNOR_TEST_DIR "/read_exports.py' '" +
                            (dir_ / "kontakte.vcf").string() + "' '" + (dir_ / "kalender.ics").string() +
                            "' 2>&1";
    std::string out;
    FILE* p = ::popen(cmd.c_str(), "r");
    if (!p) return {};
    char buf[4096];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    // Reading to the end comes first, as closing the pipe earlier could stop the script while it
    // is still writing.
    const int status = ::pclose(p);
    EXPECT_EQ(status, 0) << out;
    return nlohmann::json::parse(out, nullptr, false);
  }

  std::filesystem::path dir_;
};

TEST_F(ExportPeer, vobject_reads_every_contact_field_back) {
  // The name mixes the separators, a backslash, the line separator U+2028, a form feed and both CR
  // LF and a lone CR, so one value covers the escaping rules for a parser.
  const std::vector<Contact> contacts = {
      {.name = "Ada, L.;x\\y\r\nz \xC3\xA4 \xE2\x80\xA8 \x0C\rend", .given = "Ada", .family = "Lo;ve",
       .phones = {"+49 (0) 170, 1", "2"}, .emails = {"a@b.de"}, .org = "ACME, Inc.",
       .note = "line1\nline2\\end", .phone_types = {1, 2}, .email_types = {3}},
      {.name = "Solo"},
  };
  // The script is given two files, so the calendar is a valid one without entries.
  const auto j = read_back(contacts_to_vcard(contacts), events_to_ics({}));
  ASSERT_FALSE(j.is_discarded());
  const auto& cards = j["cards"];
  ASSERT_EQ(cards.size(), 2u) << j.dump();
  using S = std::vector<std::string>;
  // TEL is listed twice because every number gets its own line, in the order of the contact's
  // list.
  EXPECT_EQ(cards[0]["props"], (S{"VERSION", "UID", "N", "FN", "TEL", "TEL", "EMAIL", "ORG", "NOTE"}));
  EXPECT_EQ(cards[0]["uid"], "tuvik-db6b80fc430cb8b1231094e268ad119f@lokal");
  EXPECT_EQ(cards[0]["family"], "Lo;ve");
  EXPECT_EQ(cards[0]["given"], "Ada");
  for (const char* empty : {"additional", "prefix", "suffix"}) EXPECT_EQ(cards[0][empty], "") << empty;
  // Both kinds of break come back as LF and the form feed as the replacement character; the U+2028
  // is not ASCII and passes unchanged.
  EXPECT_EQ(cards[0]["fn"], "Ada, L.;x\\y\nz \xC3\xA4 \xE2\x80\xA8 \xEF\xBF\xBD\nend");
  EXPECT_EQ(cards[0]["tel"], nlohmann::json::parse(R"([["+49 (0) 170, 1",["CELL"]],["2",["CELL"]]])"));
  EXPECT_EQ(cards[0]["email"], (S{"a@b.de"}));
  // One organisation with a single component: the escaped comma must not be read as a separator.
  EXPECT_EQ(cards[0]["org"], nlohmann::json::parse(R"([["ACME, Inc."]])"));
  EXPECT_EQ(cards[0]["note"], (S{"line1\nline2\\end"}));
  EXPECT_EQ(cards[1]["props"], (S{"VERSION", "UID", "N", "FN"}));
  EXPECT_EQ(cards[1]["uid"], "tuvik-c1643f62b5bdd312f72db2aacb37457e@lokal");
  EXPECT_EQ(cards[1]["family"], "");
  EXPECT_EQ(cards[1]["given"], "");
  EXPECT_EQ(cards[1]["fn"], "Solo");
  for (const char* none : {"tel", "email", "org", "note"}) EXPECT_TRUE(cards[1][none].empty()) << none;
}

TEST_F(ExportPeer, vobject_and_icalendar_read_every_event_field_back) {
  // The first event fills every written field, the second is an all-day one without description or
  // rule, and the third has an end before its start and a rule that is not valid.
  const std::vector<Event> events = {
      {.title = "Treffen, wichtig; \\ ok\r\nZeile 2", .start_ms = 1'700'000'000'123,
       .end_ms = 1'700'003'600'000, .location = "Raum 1", .description = "a\nb \xC3\xBC",
       .timezone = "Europe/Berlin", .rrule = "FREQ=WEEKLY;BYDAY=MO\r\nCOUNT=3"},
      {.title = "", .start_ms = 951'782'400'000, .end_ms = 951'782'400'000, .all_day = true,
       .location = "\r\r"},
      {.title = "x\x1B[2J\x07", .start_ms = -1, .end_ms = -5'000, .rrule = "FREQ=DAILY;INTERVAL=0"},
  };
  const auto j = read_back(contacts_to_vcard({}), events_to_ics(events));
  ASSERT_FALSE(j.is_discarded());
  using S = std::vector<std::string>;
  EXPECT_TRUE(j["cards"].empty());
  // Two parsers read the same calendar and must agree on every value below, so a text that one of
  // them merely tolerates is still noticed.
  for (const char* parser : {"calendar_v", "calendar_i"}) {
    SCOPED_TRACE(parser);
    const auto& cal = j[parser];
    EXPECT_EQ(cal["props"], (S{"VERSION", "PRODID"}));
    EXPECT_EQ(cal["version"], "2.0");
    EXPECT_EQ(cal["prodid"], "-//Velunor//DE");
    const auto& ev = cal["events"];
    ASSERT_EQ(ev.size(), 3u) << j.dump();

    EXPECT_EQ(ev[0]["props"],
              (S{"UID", "DTSTAMP", "DTSTART", "DTEND", "SUMMARY", "LOCATION", "DESCRIPTION", "RRULE"}));
    // The 123 milliseconds remain in the UID although the times below have lost them.
    EXPECT_EQ(ev[0]["uid"], "tuvik-0-1700000000123@lokal");
    EXPECT_EQ(ev[0]["dtstamp"], "2023-11-14T22:13:20+00:00");
    EXPECT_EQ(ev[0]["dtstart"], "2023-11-14T22:13:20+00:00");
    EXPECT_EQ(ev[0]["dtend"], "2023-11-14T23:13:20+00:00");
    EXPECT_EQ(ev[0]["summary"], "Treffen, wichtig; \\ ok\nZeile 2");
    EXPECT_EQ(ev[0]["location"], (S{"Raum 1"}));
    EXPECT_EQ(ev[0]["description"], (S{"a\nb \xC3\xBC"}));
    // The COUNT=3 stood after a line break and is gone, so the rule read back has no limit.
    EXPECT_EQ(ev[0]["rrule"], (S{"FREQ=WEEKLY;BYDAY=MO"}));

    EXPECT_EQ(ev[1]["props"], (S{"UID", "DTSTAMP", "DTSTART", "DTEND", "SUMMARY", "LOCATION"}));
    EXPECT_EQ(ev[1]["uid"], "tuvik-1-951782400000@lokal");
    EXPECT_EQ(ev[1]["dtstamp"], "2000-02-29T00:00:00+00:00");
    // A date without a time shows that the parser recognised VALUE=DATE; the end is the exclusive
    // next day.
    EXPECT_EQ(ev[1]["dtstart"], "2000-02-29");
    EXPECT_EQ(ev[1]["dtend"], "2000-03-01");
    EXPECT_EQ(ev[1]["summary"], "");
    EXPECT_EQ(ev[1]["location"], (S{"\n\n"}));
    EXPECT_TRUE(ev[1]["description"].empty());
    EXPECT_TRUE(ev[1]["rrule"].empty());

    // Neither DTEND nor RRULE appears: the end lies before the start, and an interval of zero
    // invalidates the rule.
    EXPECT_EQ(ev[2]["props"], (S{"UID", "DTSTAMP", "DTSTART", "SUMMARY"}));
    EXPECT_EQ(ev[2]["uid"], "tuvik-2--1@lokal");
    EXPECT_EQ(ev[2]["dtstart"], "1969-12-31T23:59:59+00:00");
    EXPECT_TRUE(ev[2]["dtend"].is_null());
    // The escape and bell characters are each replaced, while the printable rest of the sequence
    // stays.
    EXPECT_EQ(ev[2]["summary"], "x\xEF\xBF\xBD[2J\xEF\xBF\xBD");
  }
}

}  // namespace
}  // namespace velunor::model
