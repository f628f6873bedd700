// The readable exports of a backup folder, read by two desktop clients nobody here wrote: Debian's
// khard (address book) and khal (calendar), each with a private configuration in a scratch folder.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "devices/folder/folder_device.hpp"
#include "proc/proc.hpp"
#include "support/scratch.hpp"

namespace velunor::devices::folder {
namespace {
using model::Contact;
using model::Event;
using namespace std::string_literals;

// Far longer than the 75 octets at which vCard and iCalendar lines are meant to be folded, so the
// value must come back whole however the export breaks its lines.
const std::string LONG(3'000, 'x');

// The first contact packs separators, quotes, backslashes, CR LF, a lone CR, control characters
// and multi-byte text into its fields. The two Annas test repeated identities, and the last
// contact has nothing but a name.
const std::vector<Contact> CONTACTS = {
    {.name = "Zo\xC3\xAB \"Z\" O'Brien, Dr.; \xF0\x9F\x98\x80 \\ eins\r\nzwei\rdrei \x1B[31mrot\x07\x7F\tTab",
     .given = "Zo\xC3\xAB; \"Z\"",
     .family = "O'Brien, M\xC3\xBCller",
     .phones = {"+49 (170) 123-4567", "0170,1;2"},
     .emails = {"zoe@beispiel.de", "z.o\"e@x.example"},
     .org = "\xC3\x84, B & C; GmbH",
     .note = LONG + "\r\nEnde\x1B]0;Titel\x07",
     .phone_types = {2, 3},
     .email_types = {1}},
    {.name = "Anna", .phones = {"0170 12"}},
    {.name = "anna", .given = "Zweite", .phones = {"017012"}},  // the same identity key
    {.name = "Solo"},
};

constexpr std::int64_t NOV_14 = 1'700'000'000'000;  // 2023-11-14T22:13:20Z
// In milliseconds like NOV_14, so a day is 86,400,000.
constexpr std::int64_t HOUR = 3'600'000, DAY = 24 * HOUR;

// The position in this list matters: it is part of the UIDs expected below, so a new entry belongs
// at the end. The s suffix keeps the NUL that ends the first title, and the location is split
// after \x7F because the following e would otherwise be read as a hex digit. 253'402'300'800'000
// is the first millisecond of the year 10000; two days less gives 9999-12-30.
const std::vector<Event> EVENTS = {
    {.title = "Treffen \"A\", B; C \\ \xF0\x9F\x8E\x89 \x1B[2J\r\nZeile\rdrei\x00"s, .start_ms = NOV_14,
     .end_ms = NOV_14 + HOUR, .location = "Raum \xC3\x9C, 1; \x7F" "ende", .description = LONG + "\r\nEnde",
     .timezone = "Europe/Berlin", .rrule = "FREQ=WEEKLY;COUNT=3;BYDAY=TU\r\nBYHOUR=8"},
    {.title = "Ende vor Beginn", .start_ms = NOV_14 + DAY, .end_ms = NOV_14},
    {.title = "Ganztags", .start_ms = NOV_14 + 2 * DAY, .end_ms = NOV_14 + 2 * DAY, .all_day = true},
    {.title = "Kaputte Regel", .start_ms = NOV_14 + 3 * DAY, .end_ms = NOV_14 + 3 * DAY + HOUR,
     .rrule = "GARBAGE"},
    {.title = "Intervall null", .start_ms = NOV_14 + 4 * DAY, .end_ms = NOV_14 + 4 * DAY + HOUR,
     .rrule = "FREQ=DAILY;INTERVAL=0"},
    {.title = "Jahr 999", .start_ms = -30'641'760'000'000, .end_ms = -30'641'760'000'000 + HOUR},
    {.title = "Jahr 9999", .start_ms = 253'402'300'800'000 - 2 * DAY, .all_day = true},
    {.title = "Jahr 10000", .start_ms = 253'402'300'800'000, .end_ms = 253'402'300'800'000 + HOUR},
    {.title = "Jahr -5", .start_ms = -62'325'000'000'000, .end_ms = -62'325'000'000'000 + HOUR},
};

// Writes both record kinds through a backup folder and lets `client` read its export.
nlohmann::json read_with(const std::string& client, std::vector<std::string> ranges = {}) {
  // One folder for the backup and one for the client's own files, so that the client's work does
  // not land in the backup.
  test::Scratch backup("clients-backup"), work("clients-work");
  auto device = FolderDevice::open(backup.path());
  EXPECT_TRUE(device.has_value());
  // ASSERT macros cannot be used in a function that returns a value, so a check that must stop is
  // an EXPECT followed by an early return. The caller then gets a null JSON value and stops at its
  // is_object() check.
  if (!device) return {};
  const Ctx ctx;
  EXPECT_TRUE((*device)->write_records(Records(CONTACTS), ctx));
  EXPECT_TRUE((*device)->write_records(Records(EVENTS), ctx));
  // The record file keeps what the readable export leaves out.
  EXPECT_EQ((*device)->read_records(ContentType::Calendar, ctx), Records(EVENTS));
  // The script receives the client's name, the backup folder, the work folder and then the ranges,
  // in this order.
  std::vector<std::string> args = {VELUNOR_TEST_DIR "/clients_peer.py", client, backup.path().string(),
                                   work.path().string()};
  args.insert(args.end(), ranges.begin(), ranges.end());
  auto out = proc::run("/usr/bin/python3", args, std::chrono::seconds(120));
  EXPECT_TRUE(out.has_value()) << (out ? "" : out.error());
  if (!out) return {};
  EXPECT_TRUE(out->success) << out->all();
  // With exceptions turned off, bad output gives a discarded value, so the failure message can
  // show what the script printed.
  auto j = nlohmann::json::parse(out->out, nullptr, false);
  EXPECT_FALSE(j.is_discarded()) << out->all();
  return j;
}

// U+FFFD in UTF-8, expected wherever a field held a control character such as ESC, BEL, DEL or
// NUL. Tabs are kept, and CR LF as well as a lone CR arrive as a newline.
const std::string FFFD = "\xEF\xBF\xBD";

TEST(ClientsPeer, khard_offers_every_card_with_every_field) {
  const auto j = read_with("khard");
  ASSERT_TRUE(j.is_object());
  // One for each contact, the two with the same identity included.
  EXPECT_EQ(j["files"], 4);
  EXPECT_EQ(j["list"]["code"], 0);
  EXPECT_EQ(j["list"]["err"], "");  // no card skipped for a missing or repeated UID
  using nlohmann::json;
  // Both Annas share this stem because their identity keys are equal. The second one gets the
  // suffix -2, which keeps the UIDs distinct.
  const std::string anna = "tuvik-57f8bf899e9b5a0d2cd88c8fb49228dd";
  // The expected shape follows the client's output: a single phone number is a plain string, while
  // several form an array. Phone types 2 and 3 both appear under CELL, as do the numbers without a
  // type.
  const std::vector<std::pair<std::string, json>> want = {
      {"tuvik-9162c17507aa45a1b30bb224985706b8@lokal",
       {{"Formatted name", "Zo\xC3\xAB \"Z\" O'Brien, Dr.; \xF0\x9F\x98\x80 \\ eins\nzwei\ndrei " + FFFD + "[31mrot" +
                               FFFD + FFFD + "\tTab"},
        {"First name", "Zo\xC3\xAB; \"Z\""},
        {"Last name", "O'Brien, M\xC3\xBCller"},
        {"Phone", {{"CELL", json::array({"+49 (170) 123-4567", "0170,1;2"})}}},
        // khard gives a card's untyped addresses the type internet and sorts them
        {"Email", {{"internet", json::array({"z.o\"e@x.example", "zoe@beispiel.de"})}}},
        {"Organisation", json::array({json::array({"\xC3\x84, B & C; GmbH"})})},
        {"Note", LONG + "\nEnde" + FFFD + "]0;Titel" + FFFD}}},
      {anna + "@lokal", {{"Formatted name", "Anna"}, {"Phone", {{"CELL", "0170 12"}}}}},
      {anna + "-2@lokal", {{"Formatted name", "anna"}, {"First name", "Zweite"}, {"Phone", {{"CELL", "017012"}}}}},
      {"tuvik-c1643f62b5bdd312f72db2aacb37457e@lokal", {{"Formatted name", "Solo"}}},
  };
  // Both lists are sorted, so the order in which the cards are reported does not matter.
  std::vector<std::string> uids = j["uids"], want_uids;
  for (const auto& [uid, fields] : want) want_uids.push_back(uid);
  std::ranges::sort(uids);
  std::ranges::sort(want_uids);
  EXPECT_EQ(uids, want_uids);
  for (const auto& [uid, fields] : want) {
    // Names the card in the message of any failure within this round.
    SCOPED_TRACE(uid);
    const auto& card = j["cards"][uid];
    EXPECT_EQ(card["code"], 0);
    EXPECT_EQ(card["err"], "");
    EXPECT_EQ(card["fields"], fields);
  }
}

// One occurrence as khal lists it.
nlohmann::json shown(const std::string& uid, const std::string& start, const std::string& end, bool all_day,
                     const std::string& title, const std::string& location = "",
                     const std::string& description = "", const std::string& rule = "") {
  // The values are all strings, the all-day flag included, so a whole occurrence can be compared
  // at once.
  return {{"uid", uid},           {"title", title},
          {"start-long", start},  {"end-long", end},
          {"all-day", all_day ? "True" : "False"},
          {"location", location}, {"description", description},
          {"repeat-pattern", rule}};
}

TEST(ClientsPeer, khal_imports_every_readable_entry_with_every_field) {
  // Pairs of a start day and a length. The middle range runs from 13 to 28 November and so takes
  // in all three weekly occurrences, on the 14th, 21st and 28th.
  const auto j = read_with("khal", {"0999-01-01", "1d", "2023-11-13", "16d", "9999-12-30", "1d"});
  ASSERT_TRUE(j.is_object());
  // Nothing refused and no warning: the entries of the years 10000 and -5 stayed out of the file.
  EXPECT_EQ(j["import"], (nlohmann::json{{"code", 0}, {"out", ""}, {"err", ""}}));
  for (const auto& l : j["lists"]) EXPECT_EQ(l, (nlohmann::json{{"code", 0}, {"err", ""}}));

  // A UID holds the entry's position in EVENTS and its start in milliseconds. A start before 1970
  // therefore shows two dashes in a row, as in the entry of the year 999.
  const std::string weekly = "tuvik-0-1700000000000@lokal";
  const std::string title = "Treffen \"A\", B; C \\ \xF0\x9F\x8E\x89 " + FFFD + "[2J\nZeile\ndrei" + FFFD;
  const std::string location = "Raum \xC3\x9C, 1; " + FFFD + "ende";
  // The stored rule went on after a line break with BYHOUR=8; only the part before the break is
  // exported. The entries with the rules GARBAGE and INTERVAL=0 are expected below without a rule,
  // as single occurrences.
  const std::string rule = "FREQ=WEEKLY;COUNT=3;BYDAY=TU";
  // Each range in its order, and in it the occurrences by their start.
  const auto want = nlohmann::json::array({
      shown("tuvik-5--30641760000000@lokal", "999-01-01 00:00:00", "999-01-01 01:00:00", false, "Jahr 999"),
      shown(weekly, "2023-11-14 22:13:20", "2023-11-14 23:13:20", false, title, location, LONG + "\nEnde", rule),
      // khal gives an entry without an end its default of one hour
      shown("tuvik-1-1700086400000@lokal", "2023-11-15 22:13:20", "2023-11-15 23:13:20", false, "Ende vor Beginn"),
      // and shows the last day of an all-day entry as its end
      shown("tuvik-2-1700172800000@lokal", "2023-11-16", "2023-11-16", true, "Ganztags"),
      shown("tuvik-3-1700259200000@lokal", "2023-11-17 22:13:20", "2023-11-17 23:13:20", false, "Kaputte Regel"),
      shown("tuvik-4-1700345600000@lokal", "2023-11-18 22:13:20", "2023-11-18 23:13:20", false, "Intervall null"),
      shown(weekly, "2023-11-21 22:13:20", "2023-11-21 23:13:20", false, title, location, LONG + "\nEnde", rule),
      shown(weekly, "2023-11-28 22:13:20", "2023-11-28 23:13:20", false, title, location, LONG + "\nEnde", rule),
      shown("tuvik-6-253402128000000@lokal", "9999-12-30", "9999-12-30", true, "Jahr 9999"),
  });
  // Compares the whole array, so a missing, additional or misplaced occurrence fails as well as a
  // wrong field.
  EXPECT_EQ(j["events"], want);
}

}  // namespace
}  // namespace velunor::devices::folder
