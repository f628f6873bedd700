#include "model/export.hpp"

#include <fmt/format.h>
#include <openssl/evp.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <unordered_set>

#include "model/keys.hpp"
#include "platform/utf8.hpp"

namespace velunor::model {
namespace {

constexpr std::int64_t DAY_MS = 86'400'000;
constexpr std::string_view REPLACEMENT = "\xEF\xBF\xBD";  // U+FFFD

void line(std::string& out, std::string_view text) {
  out.append(text);
  out.append("\r\n");
}

void property(std::string& out, std::string_view name, std::string_view raw) {
  out.append(name);
  out.push_back(':');
  out.append(vcard_escape(raw));
  out.append("\r\n");
}

// ---- Recurrence rules -------------------------------------------------------------------------
// A rule that is no recur value (RFC 5545 3.3.10) makes a client refuse the entry, and some refuse
// the whole file; one with INTERVAL=0 keeps a common one busy for ever. Names and values are
// matched without regard to case, as the grammar's strings are.

bool same_word(std::string_view a, std::string_view b) {
  return std::ranges::equal(a, b, [](char x, char y) {
    return (x >= 'a' && x <= 'z' ? x - 32 : x) == (y >= 'a' && y <= 'z' ? y - 32 : y);
  });
}

bool one_of(std::string_view s, std::initializer_list<std::string_view> words) {
  return std::ranges::any_of(words, [&](std::string_view w) { return same_word(s, w); });
}

bool all_digits(std::string_view s) {
  return !s.empty() && std::ranges::all_of(s, [](char c) { return c >= '0' && c <= '9'; });
}

bool is_positive(std::string_view s) { return all_digits(s) && s.find_first_not_of('0') != s.npos; }

// 1 to `Width` digits, optionally after a sign, whose value lies in [Lo, Hi].
template <std::size_t Width, int Lo, int Hi, bool Signed = false>
bool number(std::string_view s) {
  if (Signed && !s.empty() && (s[0] == '+' || s[0] == '-')) s.remove_prefix(1);
  if (!all_digits(s) || s.size() > Width) return false;
  int v = 0;
  std::from_chars(s.data(), s.data() + s.size(), v);
  return v >= Lo && v <= Hi;
}

template <bool (*Item)(std::string_view)>
bool list_of(std::string_view s) {
  for (std::size_t comma; (comma = s.find(',')) != s.npos; s.remove_prefix(comma + 1))
    if (!Item(s.substr(0, comma))) return false;
  return Item(s);
}

bool is_freq(std::string_view s) {
  return one_of(s, {"SECONDLY", "MINUTELY", "HOURLY", "DAILY", "WEEKLY", "MONTHLY", "YEARLY"});
}

bool is_weekday(std::string_view s) { return one_of(s, {"SU", "MO", "TU", "WE", "TH", "FR", "SA"}); }

// [[+/-] 1-53] weekday
bool is_weekdaynum(std::string_view s) {
  if (s.size() < 2 || !is_weekday(s.substr(s.size() - 2))) return false;
  s.remove_suffix(2);
  return s.empty() || number<2, 1, 53, true>(s);
}

// A date, or a date and time with or without Z. The year 0 no client can hold.
bool is_enddate(std::string_view s) {
  if (s.size() < 8 || !all_digits(s.substr(0, 8))) return false;
  int year = 0, month = 0, day = 0;
  std::from_chars(s.data(), s.data() + 4, year);
  std::from_chars(s.data() + 4, s.data() + 6, month);
  std::from_chars(s.data() + 6, s.data() + 8, day);
  static constexpr int DAYS[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (year < 1 || month < 1 || month > 12 || day < 1 || day > DAYS[month - 1]) return false;
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  if (month == 2 && day == 29 && !leap) return false;
  s.remove_prefix(8);
  if (s.empty()) return true;
  if (same_word(s.substr(s.size() - 1), "Z")) s.remove_suffix(1);
  return s.size() == 7 && same_word(s.substr(0, 1), "T") && all_digits(s.substr(1)) &&
         number<2, 0, 23>(s.substr(1, 2)) && number<2, 0, 59>(s.substr(3, 2)) &&
         number<2, 0, 60>(s.substr(5, 2));
}

struct RulePart {
  std::string_view name;
  bool (*valid)(std::string_view);
};

constexpr RulePart RULE_PARTS[] = {
    {"FREQ", is_freq},
    {"UNTIL", is_enddate},
    {"COUNT", all_digits},
    {"INTERVAL", is_positive},
    {"BYSECOND", list_of<number<2, 0, 60>>},
    {"BYMINUTE", list_of<number<2, 0, 59>>},
    {"BYHOUR", list_of<number<2, 0, 23>>},
    {"BYDAY", list_of<is_weekdaynum>},
    {"BYMONTHDAY", list_of<number<2, 1, 31, true>>},
    {"BYYEARDAY", list_of<number<3, 1, 366, true>>},
    {"BYWEEKNO", list_of<number<2, 1, 53, true>>},
    {"BYMONTH", list_of<number<2, 1, 12>>},
    {"BYSETPOS", list_of<number<3, 1, 366, true>>},
    {"WKST", is_weekday},
};
constexpr std::size_t FREQ = 0, UNTIL = 1, COUNT = 2;

bool is_recur_value(std::string_view rule) {
  std::array<bool, std::size(RULE_PARTS)> seen{};
  while (true) {
    const std::size_t semi = rule.find(';');
    const std::string_view part = rule.substr(0, semi);
    const std::size_t eq = part.find('=');
    if (eq == part.npos) return false;
    const auto* known = std::ranges::find_if(RULE_PARTS, [&](const RulePart& p) {
      return same_word(part.substr(0, eq), p.name);
    });
    if (known == std::end(RULE_PARTS) || !known->valid(part.substr(eq + 1))) return false;
    const auto k = static_cast<std::size_t>(known - std::begin(RULE_PARTS));
    if (seen[k]) return false;  // no part may occur twice
    seen[k] = true;
    if (semi == rule.npos) break;
    rule.remove_prefix(semi + 1);
  }
  return seen[FREQ] && !(seen[UNTIL] && seen[COUNT]);
}

// The rule up to its first line break (what follows would be joined into garbage), or nothing
// when that is no recur value: the entry is then written as a single one. A trailing ";", which
// the grammar lacks but clients accept, is dropped rather than costing the entry its recurrence.
std::string_view readable_rule(std::string_view rrule) {
  std::string_view first = rrule.substr(0, rrule.find_first_of("\r\n"));
  while (first.ends_with(';')) first.remove_suffix(1);
  return is_recur_value(first) ? first : std::string_view{};
}

// ---- Entries clients can read -----------------------------------------------------------------

// Clients hold years 1 to 9999 only, and one entry outside makes a common one refuse the file.
bool readable_year(std::int64_t ms) {
  const std::int64_t year = civil_from_ms(ms).year;
  return year >= 1 && year <= 9999;
}

// ---- Card identifiers -------------------------------------------------------------------------
// A client that keeps cards by UID skips a card without one. The UID comes from the identity key,
// so the same contact gets the same one on the next export; a card whose key an earlier card of
// the file already has adds its position, which no key-derived UID has.

std::string key_hash(const std::string& key) {
  std::array<unsigned char, EVP_MAX_MD_SIZE> md{};
  unsigned int n = 0;
  EVP_Digest(key.data(), key.size(), md.data(), &n, EVP_sha256(), nullptr);
  std::string hex;
  for (std::size_t i = 0; i < 16; ++i) hex += fmt::format("{:02x}", md[i]);
  return hex;
}

std::string valid_utf8(std::string text) {
  if (platform::is_valid_utf8(text)) return text;
  return platform::lossy_utf8(text);
}

}  // namespace

std::string vcard_escape(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 8);
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    switch (c) {
      case '\\': out.append("\\\\"); break;
      case ';': out.append("\\;"); break;
      case ',': out.append("\\,"); break;
      case '\n': out.append("\\n"); break;
      // CR LF is one line break; a lone CR is one too, else the lines around it run together.
      case '\r':
        if (i + 1 == text.size() || text[i + 1] != '\n') out.append("\\n");
        break;
      case '\t': out.push_back(c); break;
      default:
        // No other control character is allowed in a value, and a terminal client would act on
        // an escape sequence from a title.
        if (static_cast<unsigned char>(c) < 0x20 || c == '\x7F') out.append(REPLACEMENT);
        else out.push_back(c);
    }
  }
  return out;
}

std::string contacts_to_vcard(const std::vector<Contact>& contacts) {
  std::string out;
  std::unordered_set<std::string> uids;
  for (std::size_t i = 0; i < contacts.size(); ++i) {
    const Contact& c = contacts[i];
    const std::string hash = key_hash(contact_key(c));
    std::string uid = fmt::format("tuvik-{}@lokal", hash);
    if (uids.contains(uid)) uid = fmt::format("tuvik-{}-{}@lokal", hash, i);
    uids.insert(uid);
    line(out, "BEGIN:VCARD");
    line(out, "VERSION:3.0");
    line(out, "UID:" + uid);
    line(out, fmt::format("N:{};{};;;", vcard_escape(c.family), vcard_escape(c.given)));
    property(out, "FN", c.name);
    for (const auto& phone : c.phones) property(out, "TEL;TYPE=CELL", phone);
    for (const auto& email : c.emails) property(out, "EMAIL", email);
    if (!c.org.empty()) property(out, "ORG", c.org);
    if (!c.note.empty()) property(out, "NOTE", c.note);
    line(out, "END:VCARD");
  }
  return valid_utf8(std::move(out));
}

std::string events_to_ics(const std::vector<Event>& events) {
  std::string out;
  line(out, "BEGIN:VCALENDAR");
  line(out, "VERSION:2.0");
  line(out, "PRODID:-//Velunor//DE");
  for (std::size_t i = 0; i < events.size(); ++i) {
    const Event& e = events[i];
    // Held at the end of the range: a start in the last day of 64-bit time must not wrap.
    const std::int64_t day_end = std::max(e.end_ms, saturating_add(e.start_ms, DAY_MS));
    // An end in the same second as the start or before it: a zero-length entry, which has no
    // DTEND, since DTEND must lie after DTSTART.
    const bool has_end = e.end_ms > e.start_ms && ics_time(e.end_ms) != ics_time(e.start_ms);
    // Left out here, kept in the record file; the other entries keep their UIDs.
    const std::int64_t last = e.all_day ? day_end : has_end ? e.end_ms : e.start_ms;
    if (!readable_year(e.start_ms) || !readable_year(last)) continue;
    line(out, "BEGIN:VEVENT");
    line(out, fmt::format("UID:tuvik-{}-{}@lokal", i, e.start_ms));
    line(out, "DTSTAMP:" + ics_time(e.start_ms));
    if (e.all_day) {
      line(out, "DTSTART;VALUE=DATE:" + ics_date(e.start_ms));
      line(out, "DTEND;VALUE=DATE:" + ics_date(day_end));
    } else {
      line(out, "DTSTART:" + ics_time(e.start_ms));
      if (has_end) line(out, "DTEND:" + ics_time(e.end_ms));
    }
    property(out, "SUMMARY", e.title);
    if (!e.location.empty()) property(out, "LOCATION", e.location);
    if (!e.description.empty()) property(out, "DESCRIPTION", e.description);
    if (const auto rule = readable_rule(e.rrule); !rule.empty()) line(out, fmt::format("RRULE:{}", rule));
    line(out, "END:VEVENT");
  }
  line(out, "END:VCALENDAR");
  return valid_utf8(std::move(out));
}

std::string messages_to_text(const std::vector<Message>& messages) {
  std::string out;
  for (const Message& m : messages) {
    out += fmt::format("{}, {} {}:\n{}\n\n", german_time(m.date_ms), m.sent ? "an" : "von", m.address,
                       m.body);
  }
  return valid_utf8(std::move(out));
}

std::string calls_to_text(const std::vector<CallEntry>& calls) {
  std::string out;
  for (const CallEntry& c : calls) {
    const char* kind = c.kind == CALL_INCOMING   ? "eingehend"
                       : c.kind == CALL_OUTGOING ? "ausgehend"
                       : c.kind == CALL_MISSED   ? "verpasst"
                                                 : "sonstig";
    out += fmt::format("{}, {}, {}, {} s\n", german_time(c.date_ms), kind, c.number, c.duration_s);
  }
  return valid_utf8(std::move(out));
}

}  // namespace velunor::model
