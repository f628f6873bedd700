/*
 * Adds contacts to the address book: one ABPerson row each, an optional row in the full-text
 * search table, and one ABMultiValue row for each phone number and e-mail address. The person goes
 * in first because the other rows carry its row id. Labels are stored by id, which a Labels object
 * looks up or creates and remembers for the whole call. Sort keys are worked out from the names
 * here and stored with the person. Apart from the search row, any failed insert ends the call,
 * with earlier rows already inserted.
 */
#include <fmt/format.h>

#include <map>

#include "devices/ios_write/apple_time.hpp"
#include "devices/ios_write/writers.hpp"
#include "model/text.hpp"
#include "platform/utf8.hpp"

namespace velunor::devices::ios_write {
using model::Result;

namespace {

constexpr std::int64_t PHONE_PROPERTY = 3, EMAIL_PROPERTY = 4;

Value text_or_null(const std::string& s) { return s.empty() ? Value{} : Value{s}; }

// The kind at position i of a kind list that may be shorter than its values.
std::optional<std::int64_t> kind_at(const std::vector<std::int64_t>& kinds, std::size_t i) {
  if (i < kinds.size()) return kinds[i];
  return std::nullopt;
}

// Label texts to their row ids in ABMultiValueLabel (NULL without that table), for one call.
class Labels {
 public:
  // Keeps a reference, so the database must outlive this object.
  explicit Labels(Db& db) : db_(db) {}

  // Looks in the cache, then in the table, and inserts the text only if neither has it, so a label
  // used by many contacts gets one row. The result is remembered even when it is NULL; a failed
  // insert is not, so a later call tries again.
  Result<Value> value(std::string_view label) {
    const std::string key(label);
    if (auto it = cache_.find(key); it != cache_.end()) return it->second;
    if (!table_) {
      auto rows = query(db_, "SELECT 1 FROM sqlite_master WHERE type='table' AND name=?1",
                        {Value(std::string("ABMultiValueLabel"))});
      // Asked once per object. A failed query counts as no table, and labels are then NULL.
      table_ = rows && !rows->empty();
    }
    Value v;
    if (*table_) {
      auto rows = query(db_, "SELECT rowid FROM ABMultiValueLabel WHERE value=?1", {Value(key)});
      const std::int64_t* id = rows && !rows->empty() ? std::get_if<std::int64_t>(&rows->front().at(0)) : nullptr;
      if (id) {
        v = *id;
      } else {
        if (auto r = exec(db_, "INSERT INTO ABMultiValueLabel (value) VALUES (?)", {Value(key)}); !r) {
          return std::unexpected(r.error());
        }
        // Must follow the insert directly: another insert on this connection would change the last
        // row id.
        v = static_cast<std::int64_t>(sqlite3_last_insert_rowid(db_.get()));
      }
    }
    cache_.emplace(key, v);
    return v;
  }

 private:
  Db& db_;
  std::optional<bool> table_;
  std::map<std::string, Value, std::less<>> cache_;
};

// The logical name of a full-text content column: "c", digits, then the name ("c3Organization").
std::string_view logical_name(std::string_view column) {
  // Columns without the leading "c", such as docid, give an empty name, which matches none of the
  // fields the caller fills.
  if (!column.starts_with('c')) return {};
  column.remove_prefix(1);
  while (!column.empty() && column.front() >= '0' && column.front() <= '9') column.remove_prefix(1);
  return column;
}

}  // namespace

// Upper-cases the text, then maps each byte b to 2*b-89 modulo 256, and white space to 2. "ANNA"
// becomes ")CC)": A is 65, so 130-89=41, and N is 78, so 156-89=67. The formula gives odd values
// only, so 2 stays unique to white space; it also lies below the digits, which start at 7, and the
// letters, which start at 41, so a shorter name sorts before a longer one that begins with it.
// Bytes that no longer form UTF-8 are replaced at the end.
std::string sort_key(std::string_view text) {
  std::string bytes = model::upper(text);
  for (char& ch : bytes) {
    const auto b = static_cast<unsigned char>(ch);
    if (b == 9 || b == 10 || b == 12 || b == 13 || b == 32) ch = 2;
    else ch = static_cast<char>(static_cast<unsigned char>(2 * b - 89));
  }
  return platform::lossy_utf8(bytes);
}

std::string sort_section(std::string_view key) {
  if (key.empty()) return {};
  std::size_t bad = 0;
  // Takes the first whole character of the key, which may be several bytes long; where no valid
  // sequence starts, the length of the bad one is used instead.
  const std::size_t n = platform::utf8_sequence(reinterpret_cast<const unsigned char*>(key.data()), key.size(), bad);
  return std::string(key.substr(0, n ? n : bad));
}

std::string_view phone_label(std::optional<std::int64_t> kind) {
  switch (kind.value_or(0)) {
    case model::PHONE_HOME: return "_$!<Home>!$_";
    case model::PHONE_WORK: return "_$!<Work>!$_";
    case model::PHONE_FAX_WORK: return "_$!<WorkFAX>!$_";
    case model::PHONE_FAX_HOME: return "_$!<HomeFAX>!$_";
    case model::PHONE_PAGER: return "_$!<Pager>!$_";
    case model::PHONE_OTHER: return "_$!<Other>!$_";
    case model::PHONE_MAIN: return "_$!<Main>!$_";
    case model::PHONE_OTHER_FAX: return "_$!<OtherFAX>!$_";
    default: return "_$!<Mobile>!$_";  // mobile, and what the address book has no label for
  }
}

std::string_view email_label(std::optional<std::int64_t> kind) {
  // A missing kind counts as home, while a kind that is present but unknown becomes "Other".
  switch (kind.value_or(model::EMAIL_HOME)) {
    case model::EMAIL_HOME: return "_$!<Home>!$_";
    case model::EMAIL_WORK: return "_$!<Work>!$_";
    default: return "_$!<Other>!$_";
  }
}

Result<std::uint64_t> write_contacts(Db& db, const std::vector<model::Contact>& contacts) {
  const ColumnSet person = columns(db, "ABPerson");
  if (person.empty()) return model::fail("Das Adressbuch des iPhones hat ein unbekanntes Format.");
  const ColumnSet multi = columns(db, "ABMultiValue");
  const ColumnSet search = columns(db, "ABPersonFullTextSearch_content");
  const std::int64_t now = whole_seconds(apple_from_ms(now_ms()));  // once for the whole call
  Labels labels(db);

  for (const model::Contact& c : contacts) {
    std::string first, last;
    // Given and family names win over the display name. Without them, name "Anna" with
    // organisation "Bakery" gives First "Anna"; name "Bakery" or no name with the same
    // organisation leaves First and Last empty.
    if (!c.given.empty() || !c.family.empty()) {
      first = c.given;
      last = c.family;
    } else if (c.org.empty() || (!c.name.empty() && model::trim(c.name) != model::trim(c.org))) {
      // A name of its own beside an organisation is kept; only a name that merely repeats the
      // organisation makes an organisation entry.
      first = c.name;
    }
    // Both keys hold the full name, so that people who share a first or a last name are ordered by
    // the other part. With no name at all the key is that of the single space.
    const std::string first_sort = sort_key(fmt::format("{} {}", first, last));
    const std::string last_sort = sort_key(fmt::format("{} {}", last, first));
    auto id = insert(db, "ABPerson", person,
                     {{"First", text_or_null(first)},
                      {"Last", text_or_null(last)},
                      {"Organization", text_or_null(c.org)},
                      {"Note", text_or_null(c.note)},
                      {"Kind", std::int64_t{0}},
                      {"StoreID", std::int64_t{0}},
                      {"FirstSortLanguageIndex", std::int64_t{0}},
                      {"LastSortLanguageIndex", std::int64_t{0}},
                      {"FirstSort", first_sort},
                      {"LastSort", last_sort},
                      {"FirstSortSection", sort_section(first_sort)},
                      {"LastSortSection", sort_section(last_sort)},
                      {"CreationDate", now},
                      {"ModificationDate", now},
                      {"guid", fmt::format("{}:ABPerson", new_uuid())}});
    if (!id) return std::unexpected(id.error());

    if (!search.empty()) {
      std::string phones;
      for (const auto& p : c.phones) {
        if (!p.empty()) phones += fmt::format("{} ", p);
      }
      // Only the first address goes into the search row, whereas all phone numbers are joined with
      // a space after each.
      const std::string email = c.emails.empty() ? std::string() : c.emails.front();
      // The row is built from the table's own column names, because the digits in them are not
      // known here. The docid ties it to the person; columns with other logical names are left
      // out.
      Pairs row{{"docid", *id}};
      for (const std::string& column : search) {
        const std::string_view name = logical_name(column);
        if (name == "First") row.emplace_back(column, text_or_null(first));
        else if (name == "Last") row.emplace_back(column, text_or_null(last));
        else if (name == "Organization") row.emplace_back(column, text_or_null(c.org));
        else if (name == "Note") row.emplace_back(column, text_or_null(c.note));
        else if (name == "Phone") row.emplace_back(column, text_or_null(phones));
        else if (name == "Email") row.emplace_back(column, text_or_null(email));
      }
      // The phone rebuilds its search index; a row it cannot take here is no reason to stop.
      (void)insert(db, "ABPersonFullTextSearch_content", search, row);
    }

    // Shared by phones and e-mails. The identifier is the position in the list and starts at 0 for
    // each property, so it is unique only together with the person and the property. A kind list
    // shorter than the values leaves the rest with the default label.
    const auto add_values = [&](const std::vector<std::string>& values, const std::vector<std::int64_t>& kinds,
                                std::int64_t property) -> Result<void> {
      for (std::size_t i = 0; i < values.size(); ++i) {
        const auto k = kind_at(kinds, i);
        auto label = labels.value(property == PHONE_PROPERTY ? phone_label(k) : email_label(k));
        if (!label) return std::unexpected(label.error());
        auto row = insert(db, "ABMultiValue", multi,
                          {{"record_id", *id},
                           {"property", property},
                           {"identifier", static_cast<std::int64_t>(i)},
                           {"label", *label},
                           {"value", values[i]},
                           {"guid", new_uuid()}});
        if (!row) return std::unexpected(row.error());
      }
      return {};
    };
    if (auto r = add_values(c.phones, c.phone_types, PHONE_PROPERTY); !r) return std::unexpected(r.error());
    if (auto r = add_values(c.emails, c.email_types, EMAIL_PROPERTY); !r) return std::unexpected(r.error());
  }
  return contacts.size();
}

}  // namespace velunor::devices::ios_write
