/*
 * Reads contacts, events, messages and calls out of a phone backup's SQLite databases into the
 * program's record types. records_from_backup picks the database by kind, has a working copy made,
 * opens it and hands it to one of the four readers. Each reader runs a fixed SELECT whose rows
 * pass through Cells, which checks the storage class of each column and remembers whether one did
 * not fit. Contacts need a second pass, because phone numbers and mail addresses sit in a table of
 * their own.
 */
#include "devices/ios/records.hpp"

#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <variant>

#include "devices/ios_write/apple_time.hpp"
#include "devices/ios_write/backup_files.hpp"
#include "model/text.hpp"
#include "platform/utf8.hpp"

namespace velunor::devices::ios {
namespace fs = std::filesystem;
using ios_write::Blob;
using ios_write::Db;
using ios_write::Row;
using ios_write::Value;
using model::Result;

namespace {

// The typed reads of one row. A read that does not fit marks the row failed and gives a
// default, so a reader takes all its columns and then asks ok().
class Cells {
 public:
  // Holds a reference to the row, so it must not outlive the row callback it is made in.
  explicit Cells(Row& row) : row_(row) {}
  bool ok() const { return ok_; }

  // Text or none: NULL is the empty text.
  std::string text(std::size_t i) { return text_or_none(i).value_or(std::string()); }
  // Moves the string out of the row, so a text column can be read only once. NULL is an accepted
  // answer here and leaves ok() as it was.
  std::optional<std::string> text_or_none(std::size_t i) {
    Value& v = at(i);
    if (std::holds_alternative<std::monostate>(v)) return std::nullopt;
    auto* s = std::get_if<std::string>(&v);
    if (!s || !platform::is_valid_utf8(*s)) return failed<std::optional<std::string>>();
    return std::move(*s);
  }
  // NULL fails the row here, and so does a floating-point value; columns that may be NULL go
  // through integer_or_none.
  std::int64_t integer(std::size_t i) {
    const auto* n = std::get_if<std::int64_t>(&at(i));
    return n ? *n : failed<std::int64_t>();
  }
  std::optional<std::int64_t> integer_or_none(std::size_t i) {
    if (std::holds_alternative<std::monostate>(at(i))) return std::nullopt;
    return integer(i);
  }
  // Takes both numeric classes, since SQLite can hold a whole number as INTEGER in a column that
  // elsewhere holds fractions.
  double number(std::size_t i) {
    const Value& v = at(i);
    if (const auto* n = std::get_if<std::int64_t>(&v)) return static_cast<double>(*n);
    if (const auto* d = std::get_if<double>(&v)) return *d;
    return failed<double>();
  }
  std::optional<double> number_or_none(std::size_t i) {
    if (std::holds_alternative<std::monostate>(at(i))) return std::nullopt;
    return number(i);
  }
  // Text of any storage class: TEXT and BLOB as text (invalid UTF-8 replaced), others empty.
  std::string any_text(std::size_t i) {
    // A number or NULL gives empty text without failing the row, so a call without a readable
    // address stays in the list.
    Value& v = at(i);
    std::string* bytes = std::get_if<std::string>(&v);
    if (auto* b = std::get_if<Blob>(&v)) bytes = &b->bytes;
    if (!bytes) return {};
    return platform::is_valid_utf8(*bytes) ? std::move(*bytes) : platform::lossy_utf8(*bytes);
  }

 private:
  Value& at(std::size_t i) {
    if (i < row_.size()) return row_[i];
    ok_ = false;  // a column the statement does not have
    // Reset on each use, because callers get a reference they may change. The value looks like
    // NULL to them, but the row has already failed.
    none_ = std::monostate{};
    return none_;
  }
  template <class T>
  T failed() {
    ok_ = false;
    return T{};
  }

  Row& row_;
  Value none_;
  bool ok_ = true;
};

// The fraction goes before the conversion to milliseconds: 12.9 seconds count as 12.
std::int64_t ms_of_seconds(double seconds) { return ios_write::ms_from_apple(ios_write::whole_seconds(seconds)); }

// Every row of `sql` through `convert` (Cells to a record); a record whose row failed is left out.
template <class T, class Convert>
Result<std::vector<T>> collect(Db& db, std::string_view sql, Convert convert) {
  std::vector<T> out;
  auto read = ios_write::each_row(db, sql, [&](Row& row) {
    Cells c(row);
    // The record is built in full before ok() is asked, so a failed read may have left defaults in
    // it; such a record must not be used.
    T record = convert(c);
    if (c.ok()) out.push_back(std::move(record));
  });
  // An error during the read discards the rows gathered so far instead of returning a partial
  // list.
  if (!read) return std::unexpected(read.error());
  return out;
}

// The order of the columns in these statements is the index the readers pass to Cells; a column
// added or moved here must be matched there.
constexpr std::string_view PEOPLE = "SELECT ROWID, First, Last, Organization, Note FROM ABPerson";
constexpr std::string_view MULTI_VALUES = "SELECT record_id, property, value FROM ABMultiValue";
// The LEFT JOIN keeps events without a location; their title column is NULL and becomes an empty
// location.
constexpr std::string_view EVENTS =
    "SELECT c.summary, c.start_date, c.end_date, c.all_day, c.description, l.title, c.start_tz FROM CalendarItem c "
    "LEFT JOIN Location l ON c.location_id = l.ROWID";
// A message without a matching handle is kept as well, with an empty address.
constexpr std::string_view MESSAGES =
    "SELECT h.id, m.text, m.date, m.is_from_me, m.is_read FROM message m LEFT JOIN handle h ON m.handle_id = "
    "h.ROWID WHERE m.text IS NOT NULL";
constexpr std::string_view CALLS = "SELECT ZADDRESS, ZDATE, ZDURATION, ZORIGINATED, ZANSWERED FROM ZCALLRECORD";

constexpr std::int64_t PHONE_PROPERTY = 3, EMAIL_PROPERTY = 4;

}  // namespace

Result<std::vector<model::Contact>> contacts_from_db(Db& db) {
  struct Person {
    std::int64_t rowid = 0;
    model::Contact contact;
  };
  auto people = collect<Person>(db, PEOPLE, [](Cells& c) {
    Person p{.rowid = c.integer(0)};
    p.contact.given = c.text(1);
    p.contact.family = c.text(2);
    p.contact.org = c.text(3);
    p.contact.note = c.text(4);
    // Trimming removes the joining space when one part is missing: an empty first name and "Weber"
    // give "Weber".
    p.contact.name = std::string(model::trim(p.contact.given + " " + p.contact.family));
    return p;
  });
  if (!people) return std::unexpected(people.error());
  // The map points into the vector of people, which must not grow or be reordered until the
  // multi-values are read.
  std::unordered_map<std::int64_t, model::Contact*> by_rowid;  // one pass over the multi-values
  by_rowid.reserve(people->size());
  for (auto& p : *people) by_rowid[p.rowid] = &p.contact;

  auto read = ios_write::each_row(db, MULTI_VALUES, [&](Row& row) {
    Cells c(row);
    const std::int64_t record = c.integer(0);
    const std::int64_t property = c.integer(1);
    std::optional<std::string> value = c.text_or_none(2);
    if (!c.ok() || !value) return;
    // A value whose person is not in the map, for instance because that person's row failed, is
    // passed over.
    const auto it = by_rowid.find(record);
    if (it == by_rowid.end()) return;
    if (property == PHONE_PROPERTY) it->second->phones.push_back(std::move(*value));
    else if (property == EMAIL_PROPERTY) it->second->emails.push_back(std::move(*value));
  });
  if (!read) return std::unexpected(read.error());

  std::vector<model::Contact> out;
  out.reserve(people->size());
  for (auto& [rowid, c] : *people) {
    // The organisation must be put in before the test below, or a company entry without a phone
    // number would be dropped. A person with nothing but a mail address is dropped.
    if (c.name.empty()) c.name = c.org;
    if (!c.name.empty() || !c.phones.empty()) out.push_back(std::move(c));
  }
  return out;
}

Result<std::vector<model::Event>> events_from_db(Db& db) {
  return collect<model::Event>(db, EVENTS, [](Cells& c) {
    model::Event e;
    e.title = c.text(0);
    e.start_ms = ms_of_seconds(c.number(1));
    const std::optional<double> end = c.number_or_none(2);
    // An event without an end time gets its start as its end, so it has no length.
    e.end_ms = end ? ms_of_seconds(*end) : e.start_ms;
    e.all_day = c.integer_or_none(3) == 1;
    e.description = c.text(4);
    e.location = c.text(5);
    e.timezone = c.text(6);
    return e;
  });
}

Result<std::vector<model::Message>> messages_from_db(Db& db) {
  return collect<model::Message>(db, MESSAGES, [](Cells& c) {
    model::Message m;
    m.address = c.text(0);
    m.body = c.text(1);
    std::int64_t date = c.integer(2);
    // Tells the two units apart by size: 700,000,000,000,000,000 is divided to 700,000,000
    // seconds, while 700,000,000 is below the limit and stays as it is.
    if (date > ios_write::NANOSECOND_DATES_ABOVE) date /= 1'000'000'000;
    m.date_ms = ios_write::ms_from_apple(date);
    m.sent = c.integer(3) == 1;
    m.read = c.integer(4) == 1;
    return m;
  });
}

Result<std::vector<model::CallEntry>> calls_from_db(Db& db) {
  return collect<model::CallEntry>(db, CALLS, [](Cells& c) {
    model::CallEntry e;
    e.number = c.any_text(0);
    e.date_ms = ms_of_seconds(c.number(1));
    const std::optional<double> duration = c.number_or_none(2);
    e.duration_s = duration ? ios_write::whole_seconds(*duration) : 0;
    const bool originated = c.integer_or_none(3) == 1;
    const bool answered = c.integer_or_none(4) == 1;
    // The direction is tested first, so an outgoing call nobody answered is still outgoing; only
    // an incoming one can be missed. NULL in either column counts as no.
    e.kind = originated ? model::CALL_OUTGOING : answered ? model::CALL_INCOMING : model::CALL_MISSED;
    return e;
  });
}

Result<model::Records> records_from_backup(const fs::path& backup, model::ContentType kind) {
  const auto tag = static_cast<std::size_t>(kind);
  // The numeric value of the kind is the index into KINDS, so this test must stand before the
  // access, and the order of both lists must agree.
  if (tag >= ios_write::KINDS.size()) return model::Records::empty(model::ContentType::Contacts);
  auto copy = ios_write::working_copy(backup, ios_write::KINDS[tag].rel_path, backup / READ_WORK);
  if (!copy) return std::unexpected(copy.error());
  // A phone that never used the app has no such database; that is no error.
  if (!*copy) return model::Records::empty(kind);
  // The copy is this reader's alone, so it can be opened without locks or journals.
  auto db = Db::open(**copy, Db::Mode::ReadOnlyImmutable);
  if (!db) return std::unexpected(db.error());
  // Generic because the four readers return lists of different types; it passes an error on or
  // moves the list into Records.
  const auto wrap = [](auto list) -> Result<model::Records> {
    if (!list) return std::unexpected(list.error());
    return model::Records(std::move(*list));
  };
  switch (kind) {
    case model::ContentType::Contacts: return wrap(contacts_from_db(*db));
    case model::ContentType::Calendar: return wrap(events_from_db(*db));
    case model::ContentType::Messages: return wrap(messages_from_db(*db));
    // Takes each remaining kind that passed the index test, so a kind added to KINDS needs its own
    // case above or it is read as calls.
    default: return wrap(calls_from_db(*db));
  }
}

}  // namespace velunor::devices::ios
