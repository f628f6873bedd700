/*
 * Checks when two records count as the same one: first the keys built from them, then
 * without_existing, which drops source records whose key the target holds. Phone numbers shrink to
 * at most nine digits before they enter contact, message and call keys, names and titles go in
 * trimmed and lower-cased, and times go in as whole seconds. The last test relies on spellings
 * whose keys the second one pins down.
 */
#include "model/keys.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace velunor::model {
namespace {

// Cutting to nine digits makes the prefix irrelevant: +49 171 1234567 gives 491711234567 and 0171
// 1234567 gives 01711234567, and both end in 711234567. Shorter numbers stay whole, and text
// without digits gives an empty string, not an error.
TEST(Keys, normalize_number_keeps_ascii_digits_and_the_last_nine) {
  struct Case {
    std::string in, out;
  };
  const Case cases[] = {
      {"+49 171 1234567", "711234567"},
      {"0171 1234567", "711234567"},
      {"0049-171-1234567", "711234567"},
      {"(030) 123456", "030123456"},
      {"112", "112"},
      {"12345678", "12345678"},
      {"n/a", ""},
      {"", ""},
      {"\xD9\xA1\xD9\xA2" "3", "3"},  // Arabic-Indic digits are dropped
      {"\xEF\xBC\x91" "2", "2"},       // so are full-width digits
  };
  for (const auto& c : cases) EXPECT_EQ(normalize_number(c.in), c.out) << c.in;
}

// A contact key takes one number, the smallest in text order after normalizing, so the order of
// the phones does not matter: 030123456 wins over 711234567. An entry without digits becomes an
// empty text, which sorts first, so n/a hides Anna's real number.
TEST(Keys, key_rules) {
  const auto contact = [](std::string name, std::vector<std::string> phones) {
    Contact c;
    c.name = std::move(name);
    c.phones = std::move(phones);
    return c;
  };
  const auto message = [](std::string address, std::int64_t ms, std::string body) {
    Message m;
    m.address = std::move(address);
    m.date_ms = ms;
    m.body = std::move(body);
    return m;
  };
  const auto call = [](std::string number, std::int64_t ms) {
    CallEntry c;
    c.number = std::move(number);
    c.date_ms = ms;
    return c;
  };
  const auto event = [](std::string title, std::int64_t ms) {
    Event e;
    e.title = std::move(title);
    e.start_ms = ms;
    return e;
  };
  struct Case {
    std::string key, expected;
  };
  // Milliseconds become seconds by division that rounds toward zero: -999 and 999 both give 0, and
  // -1999 gives -1. A message key holds the body's length in bytes, not its text, so hallo and
  // olleh within the same second share a key.
  const Case cases[] = {
      {contact_key(contact("  Praxis Nord ", {"+49 171 1234567", "030 123456"})), "praxis nord|030123456"},
      {contact_key(contact("Praxis Nord", {"0171-1234567", "(030) 123456"})), "praxis nord|030123456"},
      {contact_key(contact("Anna", {"n/a", "+49 171 1234567"})), "anna|"},
      {contact_key(contact("Anna", {})), "anna|"},
      {contact_key(contact("", {})), "|"},
      {contact_key(contact("\xC2\xA0\xC3\x84RGER\xE2\x80\x83", {})), "\xC3\xA4rger|"},  // NBSP, em space
      {contact_key(contact("A\xC2\xA0 B", {})), "a\xC2\xA0 b|"},                         // inner space stays
      {contact_key(contact("\xCE\x9F\xCE\x94\xCE\x9F\xCE\xA3", {})), "\xCE\xBF\xCE\xB4\xCE\xBF\xCF\x82|"},  // final sigma
      {contact_key(contact("x", {"12", "123"})), "x|12"},  // a prefix sorts first
      {event_key(event(" Meeting ", 1'700'000'000'123)), "meeting|1700000000"},
      {event_key(event("meeting", 1'700'000'000'999)), "meeting|1700000000"},
      {event_key(event("e", -999)), "e|0"},
      {event_key(event("e", 999)), "e|0"},
      {event_key(event("e", -1000)), "e|-1"},
      {event_key(event("e", -1999)), "e|-1"},
      {message_key(message("+49 171 1234567", 43'200'100, "hallo")), "711234567|43200|5"},
      {message_key(message("0171 1234567", 43'200'900, "olleh")), "711234567|43200|5"},
      {message_key(message("0171 1234567", 43'201'000, "hallo")), "711234567|43201|5"},
      {message_key(message("x", 0, "\xC3\xA4")), "|0|2"},  // ä counts two bytes, like "ab"
      {message_key(message("x", 0, "ab")), "|0|2"},
      {call_key(call("112", 5'000)), "112|5"},
      {call_key(call("unbekannt", -1'500)), "|-1"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.key, c.expected);
}

TEST(Keys, without_existing_leaves_out_what_the_target_holds) {
  Contact praxis;
  praxis.name = "  Praxis Nord ";
  praxis.phones = {"+49 171 1234567", "030 123456"};
  Contact on_target;
  on_target.name = "Praxis Nord";
  on_target.phones = {"0171-1234567", "(030) 123456"};
  on_target.note = "differs";
  Contact anna;
  anna.name = "Anna";

  const Records source(std::vector<Contact>{anna, praxis, anna});
  const Records target(std::vector<Contact>{on_target});

  // praxis goes because its key, praxis nord|030123456, equals that of on_target; the note and the
  // spelling play no part.
  EXPECT_EQ(source.without_existing(target), Records(std::vector<Contact>{anna, anna}));
  // Repetitions inside the source are kept; an empty or foreign target leaves everything.
  EXPECT_EQ(source.without_existing(Records::empty(ContentType::Contacts)), source);
  EXPECT_EQ(source.without_existing(Records(std::vector<Event>{Event{}})), source);
  EXPECT_EQ(Records::empty(ContentType::Contacts).without_existing(target), Records::empty(ContentType::Contacts));

  // a and b both give meeting|1, since 1000 and 1999 ms fall in the same second, and their
  // different end times do not matter. c starts in second 2 and stays.
  Event a{.title = "Meeting", .start_ms = 1000, .end_ms = 2000};
  Event b{.title = " meeting ", .start_ms = 1999, .end_ms = 9000};
  Event c{.title = "Meeting", .start_ms = 2000};
  EXPECT_EQ(Records(std::vector<Event>{a, c}).without_existing(Records(std::vector<Event>{b})),
            Records(std::vector<Event>{c}));

  const Records msgs(std::vector<Message>{Message{.address = "1", .body = "x", .date_ms = 1}});
  EXPECT_EQ(msgs.without_existing(msgs).len(), 0u);
  // A result with no records left still has the kind of its source.
  EXPECT_EQ(msgs.without_existing(msgs).kind(), ContentType::Messages);
  // The duration is not part of a call's key: 1 ms is second 0, so the first entry gives 1|0 and
  // is dropped although 5 and 9 differ.
  const Records calls(std::vector<CallEntry>{CallEntry{.number = "1", .date_ms = 1, .duration_s = 5},
                                             CallEntry{.number = "2"}});
  EXPECT_EQ(calls.without_existing(Records(std::vector<CallEntry>{CallEntry{.number = "1", .duration_s = 9}})),
            Records(std::vector<CallEntry>{CallEntry{.number = "2"}}));
}

}  // namespace
}  // namespace velunor::model
