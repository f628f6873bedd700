#pragma once
// The writers of the four record kinds into the phone's own databases: the rows, keys and
// labels each app expects, inside the write session's open transaction (they neither commit
// nor roll back). Each gives the number of records written, or the first message met: a German
// text when the database has no main table, else SQLite's.
//
// Contents: contacts (write_contacts, sort_key, sort_section); messages; calendar entries; call
// log. Every insert leaves out the columns the phone's table lacks.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "devices/ios_write/sqlite.hpp"
#include "model/error.hpp"
#include "model/records.hpp"

namespace velunor::devices::ios_write {

// --- contacts (Library/AddressBook/AddressBook.sqlitedb) -------------------------------------
// Per contact an ABPerson row, a row of the full-text content table when there is one (its
// failure is ignored) and an ABMultiValue row per phone number (property 3) and e-mail address
// (4), labelled in the address book's form ("_$!<Mobile>!$_"). A contact without first and last
// name becomes an organisation entry, unless it has a name of its own beside the organisation.
model::Result<std::uint64_t> write_contacts(Db& db, const std::vector<model::Contact>& contacts);

// The address book's sort key: the text upper-cased, and each byte of that in UTF-8 mapped
// (white space to 2, every other byte b to 2b - 89 modulo 256), read back as UTF-8 with invalid
// sequences replaced by U+FFFD.
std::string sort_key(std::string_view text);
// The key's first character; empty for an empty key.
std::string sort_section(std::string_view key);

// The label of a phone number by its Android kind code, and of an e-mail address; no code is
// mobile, and home for an address.
std::string_view phone_label(std::optional<std::int64_t> kind);
std::string_view email_label(std::optional<std::int64_t> kind);

// --- messages (Library/SMS/sms.db) -----------------------------------------------------------
// A message row and its chat link per message, with one handle, chat and chat-handle link per
// trimmed address, found or made. Dates in the unit the table already uses (seconds, unless its
// latest date is above 10^11 or there is none: nanoseconds). A message whose address is empty
// is skipped and not counted.
model::Result<std::uint64_t> write_messages(Db& db, const std::vector<model::Message>& messages);

// --- calendar entries (Library/Calendar/Calendar.sqlitedb) -----------------------------------
// A CalendarItem row per event in the calendar that holds the most events (else the first
// calendar), with a Location row for a place. Events before 1932-12-13 are skipped.
model::Result<std::uint64_t> write_events(Db& db, const std::vector<model::Event>& events);
inline constexpr std::int64_t EARLIEST_EVENT_MS = -1'169'251'200'000;

// --- call log (Library/CallHistoryDB/CallHistory.storedata) ----------------------------------
// ZCALLRECORD rows with the keys after the highest one in use, the address in the form the
// table stores (text, or a blob of UTF-8 bytes); the key counter in Z_PRIMARYKEY is then raised
// to cover them and never lowered.
model::Result<std::uint64_t> write_calls(Db& db, const std::vector<model::CallEntry>& calls);

}  // namespace velunor::devices::ios_write
