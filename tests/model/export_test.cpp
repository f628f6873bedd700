#include "model/export.hpp"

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

TEST(Export, vcard_escape_replaces_in_order_and_drops_carriage_returns) {
  struct Case {
    std::string in, out;
  };
  const Case cases[] = {
      {"a;b,\\\r\n", "a\\;b\\,\\\\\\n"},  // ten characters, the CR gone
      {"\r\n\r\n", "\\n\\n"},
      {"\r", ""},
      {"\\n", "\\\\n"},
      {"ä:\t\"", "ä:\t\""},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(vcard_escape(c.in), c.out) << c.in;
  EXPECT_EQ(vcard_escape("a;b,\\\r\n").size(), 10u);
}

TEST(Export, vcard_lines_per_contact) {
  EXPECT_EQ(contacts_to_vcard({}), "");
  EXPECT_EQ(contacts_to_vcard({Contact{.name = "Solo"}}),
            "BEGIN:VCARD\r\nVERSION:3.0\r\nN:;;;;\r\nFN:Solo\r\nEND:VCARD\r\n");
  const Contact full{.name = "Ada, L.", .given = "Ada", .family = "Lo;ve", .phones = {"+49 1", "2"},
                     .emails = {"a@b", "c@d"}, .org = "ACME", .note = "x\r\ny",
                     .phone_types = {3, 4}, .email_types = {2}};
  EXPECT_EQ(contacts_to_vcard({full, Contact{}}),
            "BEGIN:VCARD\r\nVERSION:3.0\r\nN:Lo\\;ve;Ada;;;\r\nFN:Ada\\, L.\r\n"
            "TEL;TYPE=CELL:+49 1\r\nTEL;TYPE=CELL:2\r\nEMAIL:a@b\r\nEMAIL:c@d\r\n"
            "ORG:ACME\r\nNOTE:x\\ny\r\nEND:VCARD\r\n"
            "BEGIN:VCARD\r\nVERSION:3.0\r\nN:;;;;\r\nFN:\r\nEND:VCARD\r\n");
}

TEST(Export, ics_frames_events_and_clamps_their_ends) {
  const std::string head = "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//Velunor//DE\r\n";
  EXPECT_EQ(events_to_ics({}), head + "END:VCALENDAR\r\n");
  const std::vector<Event> events = {
      // all-day, end equal to the start: ends on the next date
      {.title = "Urlaub", .start_ms = 951'782'400'000, .end_ms = 951'782'400'000, .all_day = true,
       .timezone = "Europe/Berlin"},
      // timed, end before the start: DTEND = DTSTART; same start as the next one
      {.title = "a,b", .start_ms = -1, .end_ms = -5'000, .location = "\r\r", .description = "d\nd"},
      {.title = "", .start_ms = -1, .end_ms = 0, .rrule = "FREQ=DAILY;COUNT=2"},
      // all-day in the last day of 64-bit time: the end must not wrap to the far past
      {.start_ms = I64_MAX - 1'000, .end_ms = I64_MIN, .all_day = true},
      // a later end of an all-day event wins
      {.start_ms = 0, .end_ms = 3 * 86'400'000, .all_day = true, .rrule = "FREQ=WEEKLY;\r\nBYDAY=MO\n"},
  };
  EXPECT_EQ(events_to_ics(events),
            head +
                "BEGIN:VEVENT\r\nUID:tuvik-0-951782400000@lokal\r\nDTSTAMP:20000229T000000Z\r\n"
                "DTSTART;VALUE=DATE:20000229\r\nDTEND;VALUE=DATE:20000301\r\nSUMMARY:Urlaub\r\nEND:VEVENT\r\n"
                "BEGIN:VEVENT\r\nUID:tuvik-1--1@lokal\r\nDTSTAMP:19691231T235959Z\r\n"
                "DTSTART:19691231T235959Z\r\nDTEND:19691231T235959Z\r\nSUMMARY:a\\,b\r\nLOCATION:\r\n"
                "DESCRIPTION:d\\nd\r\nEND:VEVENT\r\n"
                "BEGIN:VEVENT\r\nUID:tuvik-2--1@lokal\r\nDTSTAMP:19691231T235959Z\r\n"
                "DTSTART:19691231T235959Z\r\nDTEND:19700101T000000Z\r\nSUMMARY:\r\n"
                "RRULE:FREQ=DAILY;COUNT=2\r\nEND:VEVENT\r\n"
                "BEGIN:VEVENT\r\nUID:tuvik-3-9223372036854774807@lokal\r\nDTSTAMP:2922789940817T071254Z\r\n"
                "DTSTART;VALUE=DATE:2922789940817\r\nDTEND;VALUE=DATE:2922789940817\r\nSUMMARY:\r\nEND:VEVENT\r\n"
                "BEGIN:VEVENT\r\nUID:tuvik-4-0@lokal\r\nDTSTAMP:19700101T000000Z\r\n"
                "DTSTART;VALUE=DATE:19700101\r\nDTEND;VALUE=DATE:19700104\r\nSUMMARY:\r\n"
                "RRULE:FREQ=WEEKLY;BYDAY=MO\r\nEND:VEVENT\r\n"
                "END:VCALENDAR\r\n");
}

TEST(Export, no_value_starts_a_line_of_its_own) {
  const std::string nasty = "x\r\nEND:VCARD\r\nBEGIN:VCARD\nFN:y\rz";
  const std::string vcf = contacts_to_vcard({Contact{.name = nasty, .given = nasty, .family = nasty,
                                                     .phones = {nasty}, .emails = {nasty}, .org = nasty,
                                                     .note = nasty}});
  const std::string ics = events_to_ics({Event{.title = nasty, .location = nasty, .description = nasty,
                                               .timezone = nasty, .rrule = nasty}});
  for (const std::string* text : {&vcf, &ics}) {
    std::size_t lines = 0;
    for (std::size_t i = 0; i < text->size(); ++i) {
      const char c = (*text)[i];
      if (c == '\n') ++lines;
      // every CR is followed by LF and every LF preceded by CR
      if (c == '\r') ASSERT_EQ(text->at(i + 1), '\n') << *text;
      if (c == '\n') ASSERT_EQ(text->at(i - 1), '\r') << *text;
    }
    EXPECT_EQ(lines, text == &vcf ? 9u : 14u) << *text;
  }
}

TEST(Export, messages_and_calls_as_german_text) {
  EXPECT_EQ(messages_to_text({}), "");
  EXPECT_EQ(calls_to_text({}), "");
  EXPECT_EQ(messages_to_text({{.address = "+49 1", .body = "Hallo\nZeile", .date_ms = -1, .sent = true},
                              {.address = "Bob", .body = "", .date_ms = 1'700'000'000'123, .read = true},
                              {.address = "x", .body = "y", .date_ms = -30'641'760'000'000}}),
            "31.12.1969 23:59 UTC, an +49 1:\nHallo\nZeile\n\n"
            "14.11.2023 22:13 UTC, von Bob:\n\n\n"
            "01.01.0999 00:00 UTC, von x:\ny\n\n");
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

TEST(Export, invalid_utf8_becomes_replacement_characters) {
  EXPECT_EQ(contacts_to_vcard({Contact{.name = "a\xFF"}}),
            "BEGIN:VCARD\r\nVERSION:3.0\r\nN:;;;;\r\nFN:a\xEF\xBF\xBD\r\nEND:VCARD\r\n");
  EXPECT_EQ(messages_to_text({{.address = "\xC3", .body = "\xE2\x82"}}),
            "01.01.1970 00:00 UTC, von \xEF\xBF\xBD:\n\xEF\xBF\xBD\n\n");
  EXPECT_EQ(calls_to_text({{.number = "\x80"}}), "01.01.1970 00:00 UTC, sonstig, \xEF\xBF\xBD, 0 s\n");
  EXPECT_NE(events_to_ics({Event{.title = "\xF5"}}).find("SUMMARY:\xEF\xBF\xBD\r\n"), std::string::npos);
}

// Debian's vobject and icalendar, which nobody here wrote, read the exports back.
class ExportPeer : public ::testing::Test {
 protected:
  void SetUp() override {
    auto tmp = platform::temp_dir();
    ASSERT_TRUE(tmp) << tmp.error();
    dir_ = *tmp / ("export-peer-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir_);
  }
  void TearDown() override {
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }

  nlohmann::json read_back(const std::string& vcf, const std::string& ics) {
    std::ofstream(dir_ / "kontakte.vcf", std::ios::binary) << vcf;
    std::ofstream(dir_ / "kalender.ics", std::ios::binary) << ics;
    const std::string cmd = "timeout 60 /usr/bin/python3 '" VELUNOR_TEST_DIR "/read_exports.py' '" +
                            (dir_ / "kontakte.vcf").string() + "' '" + (dir_ / "kalender.ics").string() +
                            "' 2>&1";
    std::string out;
    FILE* p = ::popen(cmd.c_str(), "r");
    if (!p) return {};
    char buf[4096];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    const int status = ::pclose(p);
    EXPECT_EQ(status, 0) << out;
    return nlohmann::json::parse(out, nullptr, false);
  }

  std::filesystem::path dir_;
};

TEST_F(ExportPeer, vobject_reads_every_contact_field_back) {
  const std::vector<Contact> contacts = {
      {.name = "Ada, L.;x\\y\r\nz \xC3\xA4 \xE2\x80\xA8 \x0C", .given = "Ada", .family = "Lo;ve",
       .phones = {"+49 (0) 170, 1", "2"}, .emails = {"a@b.de"}, .org = "ACME, Inc.",
       .note = "line1\nline2\\end", .phone_types = {1, 2}, .email_types = {3}},
      {.name = "Solo"},
  };
  const auto j = read_back(contacts_to_vcard(contacts), events_to_ics({}));
  ASSERT_FALSE(j.is_discarded());
  const auto& cards = j["cards"];
  ASSERT_EQ(cards.size(), 2u) << j.dump();
  using S = std::vector<std::string>;
  EXPECT_EQ(cards[0]["props"], (S{"VERSION", "N", "FN", "TEL", "TEL", "EMAIL", "ORG", "NOTE"}));
  EXPECT_EQ(cards[0]["family"], "Lo;ve");
  EXPECT_EQ(cards[0]["given"], "Ada");
  for (const char* empty : {"additional", "prefix", "suffix"}) EXPECT_EQ(cards[0][empty], "") << empty;
  EXPECT_EQ(cards[0]["fn"], "Ada, L.;x\\y\nz \xC3\xA4 \xE2\x80\xA8 \x0C");
  EXPECT_EQ(cards[0]["tel"], nlohmann::json::parse(R"([["+49 (0) 170, 1",["CELL"]],["2",["CELL"]]])"));
  EXPECT_EQ(cards[0]["email"], (S{"a@b.de"}));
  EXPECT_EQ(cards[0]["org"], nlohmann::json::parse(R"([["ACME, Inc."]])"));
  EXPECT_EQ(cards[0]["note"], (S{"line1\nline2\\end"}));
  EXPECT_EQ(cards[1]["props"], (S{"VERSION", "N", "FN"}));
  EXPECT_EQ(cards[1]["family"], "");
  EXPECT_EQ(cards[1]["given"], "");
  EXPECT_EQ(cards[1]["fn"], "Solo");
  for (const char* none : {"tel", "email", "org", "note"}) EXPECT_TRUE(cards[1][none].empty()) << none;
}

TEST_F(ExportPeer, vobject_and_icalendar_read_every_event_field_back) {
  const std::vector<Event> events = {
      {.title = "Treffen, wichtig; \\ ok\r\nZeile 2", .start_ms = 1'700'000'000'123,
       .end_ms = 1'700'003'600'000, .location = "Raum 1", .description = "a\nb \xC3\xBC",
       .timezone = "Europe/Berlin", .rrule = "FREQ=WEEKLY;\r\nBYDAY=MO"},
      {.title = "", .start_ms = 951'782'400'000, .end_ms = 951'782'400'000, .all_day = true,
       .location = "\r\r"},
      {.title = "x", .start_ms = -1, .end_ms = -5'000},
  };
  const auto j = read_back(contacts_to_vcard({}), events_to_ics(events));
  ASSERT_FALSE(j.is_discarded());
  using S = std::vector<std::string>;
  EXPECT_TRUE(j["cards"].empty());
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
    EXPECT_EQ(ev[0]["uid"], "tuvik-0-1700000000123@lokal");
    EXPECT_EQ(ev[0]["dtstamp"], "2023-11-14T22:13:20+00:00");
    EXPECT_EQ(ev[0]["dtstart"], "2023-11-14T22:13:20+00:00");
    EXPECT_EQ(ev[0]["dtend"], "2023-11-14T23:13:20+00:00");
    EXPECT_EQ(ev[0]["summary"], "Treffen, wichtig; \\ ok\nZeile 2");
    EXPECT_EQ(ev[0]["location"], (S{"Raum 1"}));
    EXPECT_EQ(ev[0]["description"], (S{"a\nb \xC3\xBC"}));
    EXPECT_EQ(ev[0]["rrule"], (S{"FREQ=WEEKLY;BYDAY=MO"}));

    EXPECT_EQ(ev[1]["props"], (S{"UID", "DTSTAMP", "DTSTART", "DTEND", "SUMMARY", "LOCATION"}));
    EXPECT_EQ(ev[1]["uid"], "tuvik-1-951782400000@lokal");
    EXPECT_EQ(ev[1]["dtstamp"], "2000-02-29T00:00:00+00:00");
    EXPECT_EQ(ev[1]["dtstart"], "2000-02-29");
    EXPECT_EQ(ev[1]["dtend"], "2000-03-01");
    EXPECT_EQ(ev[1]["summary"], "");
    EXPECT_EQ(ev[1]["location"], (S{""}));
    EXPECT_TRUE(ev[1]["description"].empty());
    EXPECT_TRUE(ev[1]["rrule"].empty());

    EXPECT_EQ(ev[2]["uid"], "tuvik-2--1@lokal");
    EXPECT_EQ(ev[2]["dtstart"], "1969-12-31T23:59:59+00:00");
    EXPECT_EQ(ev[2]["dtend"], "1969-12-31T23:59:59+00:00");
    EXPECT_EQ(ev[2]["summary"], "x");
  }
}

}  // namespace
}  // namespace velunor::model
