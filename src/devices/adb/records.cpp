/*
 * Turns the printed output of Android's content tool into records, and records back into shell
 * script text. For reading, query_command builds the command, provider_refusal checks what it
 * printed, parse_rows cuts that into rows, and one builder per record type fills the records. The
 * same column list, in the same order, must go to query_command and parse_rows. For writing,
 * choose_calendar supplies the id that event_line needs, and contacts_head must precede the first
 * contact_block, because the blocks share the shell variable "last".
 */
#include "devices/adb/records.hpp"

#include <fmt/core.h>

#include <algorithm>
#include <unordered_map>

#include "devices/adb/bridge.hpp"
#include "model/text.hpp"

namespace velunor::devices::adb {

using model::CallEntry;
using model::Contact;
using model::Event;
using model::Message;

// The order matters: parse_rows ends a value at the next column's name, and the last column takes
// all that remains. Free text therefore stands last, here data1, where commas and line breaks
// cannot cut it short.
const std::vector<std::string> CONTACT_COLUMNS = {"raw_contact_id", "mimetype", "data2", "data3", "data1"};
const std::vector<std::string> EVENT_COLUMNS = {"deleted",  "dtstart",       "dtend", "allDay",     "eventTimezone",
                                                "rrule",    "eventLocation", "title", "description"};
// The body stands last for the same reason: it may contain anything, even text that looks like
// another column.
const std::vector<std::string> MESSAGE_COLUMNS = {"address", "date", "type", "read", "body"};
const std::vector<std::string> CALL_COLUMNS = {"date", "duration", "type", "number"};
const std::vector<std::string> CALENDAR_COLUMNS = {"_id", "calendar_access_level", "visible", "account_type"};

namespace {

bool contains(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

// A missing column reads as empty, just like a NULL one. The view points into the row and must not
// outlive it.
std::string_view get(const Row& row, const std::string& column) {
  auto it = row.find(column);
  return it == row.end() ? std::string_view() : std::string_view(it->second);
}

// Values go into the script in single quotes; what is inside them reaches the provider unchanged.
std::string q(std::string_view value) { return sh_quote(value); }

// Sorting by id downwards puts the newest contact first, and sed strips everything through "_id=":
// "Row: 0 _id=42" becomes "42".
constexpr std::string_view LAST_RAW_CONTACT =
    "content query --uri content://com.android.contacts/raw_contacts --projection _id --sort '_id DESC' | head -n 1 | "
    "sed 's/.*_id=//'";

// The $id is left for the phone's shell to fill in when the script runs. Text values in the
// bindings must already be quoted, since they are inserted as they are.
std::string data_line(std::string_view suffix, const std::string& bindings) {
  return fmt::format(
      "content insert --uri {} --bind raw_contact_id:i:$id --bind mimetype:s:vnd.android.cursor.item/{} {}\n", URI_DATA,
      suffix, bindings);
}

}  // namespace

// Columns are joined by colons, so "date" and "type" become 'date:type'.
std::string query_command(std::string_view uri, const std::vector<std::string>& columns) {
  std::string joined;
  for (const auto& c : columns) {
    if (!joined.empty()) joined += ':';
    joined += c;
  }
  return fmt::format("content query --uri {} --projection {}", sh_quote(uri), sh_quote(joined));
}

std::optional<std::string> provider_refusal(std::string_view out) {
  // The tool prints the provider's failure on a line of its own before any row; after the first
  // row every line belongs to a row's value, and a message that quotes the words is no failure.
  bool failed = false;
  for (std::string_view line : model::split_lines(out)) {
    if (line.starts_with("Row: ")) break;
    if (model::trim(line).starts_with("Error while accessing provider")) {
      failed = true;
      break;
    }
  }
  // Without the tool's own error line, "Exception" counts only if no "Row: " appears anywhere;
  // otherwise it may be part of a stored text.
  if (!failed && !(contains(out, "Exception") && !contains(out, "Row: "))) return std::nullopt;
  // The message shows only the first line naming an exception or error, not a whole stack trace.
  std::string_view first;
  for (std::string_view line : model::split_lines(out)) {
    if (contains(line, "Exception") || contains(line, "Error")) {
      first = model::trim(line);
      break;
    }
  }
  return fmt::format("Das Handy erlaubt den Zugriff nicht: {}", first);
}

// Works in two passes: lines are first gathered into records, then each record is cut into
// columns.
std::vector<Row> parse_rows(std::string_view out, const std::vector<std::string>& columns) {
  std::vector<std::string> records;
  for (std::string_view line : model::split_lines(out)) {
    if (line.starts_with("Row: ")) {
      records.emplace_back(line);
    } else if (!records.empty()) {
      // A line that does not start a row continues the value above it, so its line break is put
      // back. Lines before the first row are dropped.
      records.back() += '\n';
      records.back() += line;
    }
  }

  std::vector<Row> rows;
  rows.reserve(records.size());
  for (const std::string& rec : records) {
    std::string_view text = rec;
    // Skips the "Row: 0 " label by its two blanks: in "Row: 0 date=5, type=1" they sit at 4 and 6,
    // so the columns begin at 7.
    std::size_t b1 = text.find(' ');
    std::size_t b2 = b1 == std::string_view::npos ? b1 : text.find(' ', b1 + 1);
    if (b2 == std::string_view::npos) continue;
    Row row;
    std::size_t pos = b2 + 1;
    for (std::size_t k = 0; k < columns.size(); ++k) {
      const std::string& name = columns[k];
      std::string_view rest = text.substr(pos);
      // A column that is absent or out of order ends this row; the values read before it are kept.
      if (!rest.starts_with(name) || rest.size() <= name.size() || rest[name.size()] != '=') break;
      std::size_t start = pos + name.size() + 1;
      std::size_t end = text.size();
      if (k + 1 < columns.size()) {
        // The separator includes the next column's name, so a plain comma inside a value does not
        // end it. If it is not found, the value runs to the end of the record.
        std::string sep = ", " + columns[k + 1] + "=";
        if (std::size_t at = text.find(sep, start); at != std::string_view::npos) end = at;
      }
      std::string_view value = text.substr(start, end - start);
      while (!value.empty() && value.back() == '\r') value.remove_suffix(1);
      // NULL is stored as an empty string, so the builders treat unset and empty columns alike.
      row[name] = value == "NULL" ? std::string() : std::string(value);
      // Steps over the comma and blank to the next name. The cap matters after the last value,
      // where end + 2 would lie past the text and substr would throw.
      pos = std::min(end + 2, text.size());
    }
    rows.push_back(std::move(row));
  }
  return rows;
}

// The provider gives one row per detail, so rows with the same raw_contact_id are merged into one
// contact, in order of first appearance.
std::vector<Contact> contacts_from_rows(const std::vector<Row>& rows) {
  std::vector<Contact> contacts;
  std::unordered_map<std::string, std::size_t> index;
  static const std::string ID = "raw_contact_id", MIME = "mimetype", D1 = "data1", D2 = "data2", D3 = "data3";
  for (const Row& row : rows) {
    // The map keeps positions rather than pointers, because the vector may move its contacts as it
    // grows. A new id gets the current size, which is where emplace_back puts it.
    auto [it, fresh] = index.try_emplace(std::string(get(row, ID)), contacts.size());
    if (fresh) contacts.emplace_back();
    Contact& c = contacts[it->second];
    auto mime = row.find(MIME);
    if (mime == row.end()) continue;
    const std::string& m = mime->second;
    std::string_view d1 = get(row, D1);
    if (m == "vnd.android.cursor.item/name") {
      c.name = d1;
      c.given = get(row, D2);
      c.family = get(row, D3);
    } else if (m == "vnd.android.cursor.item/phone_v2" || m == "vnd.android.cursor.item/email_v2") {
      bool phone = m == "vnd.android.cursor.item/phone_v2";
      auto& values = phone ? c.phones : c.emails;
      auto& types = phone ? c.phone_types : c.email_types;
      // A repeated number or address is skipped before either list grows, which keeps values and
      // types the same length and matched by position.
      if (d1.empty() || std::find(values.begin(), values.end(), d1) != values.end()) continue;
      values.emplace_back(d1);
      // An unreadable type falls back to Android's mobile (2) for phones and home (1) for
      // addresses.
      types.push_back(model::parse_number<std::int64_t>(model::trim(get(row, D2))).value_or(phone ? 2 : 1));
    } else if (m == "vnd.android.cursor.item/organization") {
      c.org = d1;
    } else if (m == "vnd.android.cursor.item/note") {
      c.note = d1;
    }
  }
  // An organization or a note alone does not keep a contact.
  std::erase_if(contacts, [](const Contact& c) { return c.name.empty() && c.phones.empty() && c.emails.empty(); });
  return contacts;
}

std::vector<Event> events_from_rows(const std::vector<Row>& rows) {
  std::vector<Event> events;
  events.reserve(rows.size());
  for (const Row& row : rows) {
    // Deleted events can still be present as rows, so they are filtered out here.
    if (get(row, "deleted") == "1") continue;
    Event e;
    e.title = get(row, "title");
    e.start_ms = model::parse_number<std::int64_t>(get(row, "dtstart")).value_or(0);
    // Without a readable end the event ends when it starts.
    e.end_ms = model::parse_number<std::int64_t>(get(row, "dtend")).value_or(e.start_ms);
    e.all_day = get(row, "allDay") == "1";
    e.location = get(row, "eventLocation");
    e.description = get(row, "description");
    e.timezone = get(row, "eventTimezone");
    e.rrule = get(row, "rrule");
    events.push_back(std::move(e));
  }
  return events;
}

std::vector<Message> messages_from_rows(const std::vector<Row>& rows) {
  std::vector<Message> messages;
  messages.reserve(rows.size());
  for (const Row& row : rows) {
    Message m;
    m.address = get(row, "address");
    m.body = get(row, "body");
    m.date_ms = model::parse_number<std::int64_t>(get(row, "date")).value_or(0);
    // Type 2 is Android's sent box; every other type is treated as received, and message_line
    // writes back 2 or 1 accordingly.
    m.sent = get(row, "type") == "2";
    m.read = get(row, "read") == "1";
    messages.push_back(std::move(m));
  }
  return messages;
}

std::vector<CallEntry> calls_from_rows(const std::vector<Row>& rows) {
  std::vector<CallEntry> calls;
  calls.reserve(rows.size());
  for (const Row& row : rows) {
    CallEntry c;
    c.number = get(row, "number");
    c.date_ms = model::parse_number<std::int64_t>(get(row, "date")).value_or(0);
    c.duration_s = model::parse_number<std::int64_t>(get(row, "duration")).value_or(0);
    // A call without a readable type counts as incoming, which is 1 in Android's call log.
    c.kind = model::parse_number<std::int32_t>(get(row, "type")).value_or(1);
    calls.push_back(std::move(c));
  }
  return calls;
}

Result<std::string> choose_calendar(const std::vector<Row>& rows) {
  for (const Row& row : rows) {
    auto level = model::parse_number<std::int32_t>(get(row, "calendar_access_level"));
    // A level that is missing or not a number rules the calendar out.
    if (!level || *level < 500) continue;
    auto visible = row.find("visible");
    // Only an explicit 0 hides a calendar; a row without this column counts as visible.
    if (visible != row.end() && visible->second == "0") continue;
    return std::string(get(row, "_id"));
  }
  return model::fail("Auf dem Zielgerät gibt es keinen beschreibbaren Kalender.");
}

// Text is quoted, while the numbers can go in bare. Setting new to 0 keeps copied calls from
// showing up as unseen.
std::string call_line(const CallEntry& call) {
  return fmt::format(
      "content insert --uri {} --bind number:s:{} --bind date:l:{} --bind duration:l:{} --bind type:i:{} --bind "
      "new:i:0\n",
      URI_CALLS, q(call.number), call.date_ms, call.duration_s, call.kind);
}

std::string message_line(const Message& message) {
  return fmt::format(
      "content insert --uri {} --bind address:s:{} --bind date:l:{} --bind type:i:{} --bind read:i:{} --bind "
      "body:s:{}\n",
      URI_SMS, q(message.address), message.date_ms, message.sent ? 2 : 1, message.read ? 1 : 0, q(message.body));
}

// Title and time zone always get a value, with stand-by texts for empty ones, while an empty
// location or description is left out.
std::string event_line(const Event& event, std::string_view calendar_id) {
  std::string line = fmt::format(
      "content insert --uri {} --bind calendar_id:i:{} --bind title:s:{} --bind dtstart:l:{} --bind "
      "eventTimezone:s:{} --bind allDay:i:{}",
      URI_EVENTS, q(calendar_id), q(event.title.empty() ? "(ohne Titel)" : event.title), event.start_ms,
      q(event.timezone.empty() ? "UTC" : event.timezone), event.all_day ? 1 : 0);
  // Android wants an end time for a single event but a duration for a repeating one, so exactly
  // one of the two is written.
  if (event.rrule.empty()) {
    // An end before the start is raised to the start.
    line += fmt::format(" --bind dtend:l:{}", std::max(event.start_ms, event.end_ms));
  } else {
    // Computed in unsigned arithmetic: the two ends may lie arbitrarily far apart.
    std::uint64_t span = event.end_ms > event.start_ms
                             ? static_cast<std::uint64_t>(event.end_ms) - static_cast<std::uint64_t>(event.start_ms)
                             : 0;
    // The span is cut to whole seconds: 5400500 ms gives P5400S.
    line += fmt::format(" --bind duration:s:P{}S --bind rrule:s:{}", span / 1000, q(event.rrule));
  }
  if (!event.location.empty()) line += fmt::format(" --bind eventLocation:s:{}", q(event.location));
  if (!event.description.empty()) line += fmt::format(" --bind description:s:{}", q(event.description));
  line += '\n';
  return line;
}

// Records the newest contact id before anything is inserted, so the first block can tell whether
// its own insert added one.
std::string contacts_head() { return fmt::format("last=$({})\n", LAST_RAW_CONTACT); }

// Writes a shell block that creates the raw contact, finds its id, and attaches the details only
// if that id is proven new.
std::string contact_block(const Contact& c) {
  std::string s;
  // The n bindings are null values: the contact belongs to no account.
  s += fmt::format("content insert --uri {} --bind account_type:n: --bind account_name:n:\n", URI_RAW_CONTACTS);
  // The new id is obtained by asking for the highest one after the insert.
  s += fmt::format("id=$({})\n", LAST_RAW_CONTACT);
  s += "ok=1\n";
  // An empty answer or one with anything but digits, such as an error text, is not an id.
  s += "case \"$id\" in ''|*[!0-9]*) ok=0;; esac\n";
  // An unchanged id means the insert added nothing; without this test the details would land on
  // the previous contact.
  s += "[ \"$id\" = \"$last\" ] && ok=0\n";
  s += "if [ \"$ok\" = 1 ]; then\n";
  // Moves the mark forward, so the next block compares against this contact.
  s += "last=$id\n";
  std::string name = fmt::format("--bind data1:s:{}", q(c.name));
  if (!c.given.empty()) name += fmt::format(" --bind data2:s:{}", q(c.given));
  if (!c.family.empty()) name += fmt::format(" --bind data3:s:{}", q(c.family));
  s += data_line("name", name);
  for (std::size_t i = 0; i < c.phones.size(); ++i) {
    // A missing, zero or negative type becomes 2. Zero is Android's custom type, which calls for a
    // label, and none is written here.
    std::int64_t type = i < c.phone_types.size() && c.phone_types[i] > 0 ? c.phone_types[i] : 2;
    s += data_line("phone_v2", fmt::format("--bind data1:s:{} --bind data2:i:{}", q(c.phones[i]), type));
  }
  for (std::size_t i = 0; i < c.emails.size(); ++i) {
    std::int64_t type = i < c.email_types.size() && c.email_types[i] > 0 ? c.email_types[i] : 1;
    s += data_line("email_v2", fmt::format("--bind data1:s:{} --bind data2:i:{}", q(c.emails[i]), type));
  }
  if (!c.org.empty()) s += data_line("organization", fmt::format("--bind data1:s:{}", q(c.org)));
  if (!c.note.empty()) s += data_line("note", fmt::format("--bind data1:s:{}", q(c.note)));
  s += "else\n";
  // The echoed line contains "Exception", one of the words provider_refusal looks for in output
  // without rows.
  s += "echo 'Exception: Kontakt konnte nicht angelegt werden'\n";
  s += "fi\n";
  return s;
}

}  // namespace velunor::devices::adb
