#include "model/export.hpp"

#include <fmt/format.h>

#include "platform/utf8.hpp"

namespace velunor::model {
namespace {

constexpr std::int64_t DAY_MS = 86'400'000;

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

// A recurrence value has no escape for line breaks, and a raw one would start a line of its own.
std::string without_line_breaks(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    if (c != '\r' && c != '\n') out.push_back(c);
  }
  return out;
}

std::string valid_utf8(std::string text) {
  if (platform::is_valid_utf8(text)) return text;
  return platform::lossy_utf8(text);
}

}  // namespace

std::string vcard_escape(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 8);
  for (const char c : text) {
    switch (c) {
      case '\\': out.append("\\\\"); break;
      case ';': out.append("\\;"); break;
      case ',': out.append("\\,"); break;
      case '\n': out.append("\\n"); break;
      case '\r': break;
      default: out.push_back(c);
    }
  }
  return out;
}

std::string contacts_to_vcard(const std::vector<Contact>& contacts) {
  std::string out;
  for (const Contact& c : contacts) {
    line(out, "BEGIN:VCARD");
    line(out, "VERSION:3.0");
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
    line(out, "BEGIN:VEVENT");
    line(out, fmt::format("UID:tuvik-{}-{}@lokal", i, e.start_ms));
    line(out, "DTSTAMP:" + ics_time(e.start_ms));
    if (e.all_day) {
      // Held at the end of the range: a start in the last day of 64-bit time must not wrap.
      const std::int64_t end = std::max(e.end_ms, saturating_add(e.start_ms, DAY_MS));
      line(out, "DTSTART;VALUE=DATE:" + ics_date(e.start_ms));
      line(out, "DTEND;VALUE=DATE:" + ics_date(end));
    } else {
      line(out, "DTSTART:" + ics_time(e.start_ms));
      line(out, "DTEND:" + ics_time(std::max(e.end_ms, e.start_ms)));
    }
    property(out, "SUMMARY", e.title);
    if (!e.location.empty()) property(out, "LOCATION", e.location);
    if (!e.description.empty()) property(out, "DESCRIPTION", e.description);
    if (!e.rrule.empty()) line(out, "RRULE:" + without_line_breaks(e.rrule));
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
