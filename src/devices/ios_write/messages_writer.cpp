/*
 * Inserts messages into the phone's message database as SMS rows. For each message with an
 * address, write_messages finds or creates the handle and the chat, inserts the message and then
 * joins it to the chat. The rows depend on each other's ids, so the order handle, chat, message,
 * join is fixed. The first error ends the run and leaves the rows inserted so far to the caller's
 * transaction.
 */
#include <fmt/format.h>

#include <map>

#include "devices/ios_write/apple_time.hpp"
#include "devices/ios_write/writers.hpp"
#include "model/dates.hpp"
#include "model/text.hpp"

namespace velunor::devices::ios_write {
using model::Result;

namespace {

// Seconds only when the latest date in the table is a number at most 10^11; an empty table, a
// failed query and larger dates mean nanoseconds, as current phones store them.
bool dates_in_seconds(Db& db) {
  const Value v = first_value(query(db, "SELECT MAX(date) FROM message"));
  if (const auto* n = std::get_if<std::int64_t>(&v)) return *n <= NANOSECOND_DATES_ABOVE;
  if (const auto* d = std::get_if<double>(&v)) return *d <= static_cast<double>(NANOSECOND_DATES_ABOVE);
  return false;
}

// Row ids of the handle and the chat that belong to one address; both are set before the pair is
// cached.
struct Thread {
  std::int64_t handle = 0;
  std::int64_t chat = 0;
};

}  // namespace

// Returns the number of messages inserted, which is below the list's length when addresses are
// blank.
Result<std::uint64_t> write_messages(Db& db, const std::vector<model::Message>& messages) {
  const ColumnSet message = columns(db, "message");
  if (message.empty()) return model::fail("Die Nachrichten des iPhones haben ein unbekanntes Format.");
  const ColumnSet handle = columns(db, "handle");
  const ColumnSet chat = columns(db, "chat");
  const ColumnSet chat_handle = columns(db, "chat_handle_join");
  const ColumnSet chat_message = columns(db, "chat_message_join");
  // Asked once, before the first insert, so the dates written here cannot change the unit halfway.
  const bool seconds = dates_in_seconds(db);
  std::map<std::string, Thread, std::less<>> threads;  // by trimmed address, for this call

  // Looks in the cache, then in the database, and creates what is missing. A failed attempt is not
  // cached.
  const auto thread_of = [&](const std::string& address) -> Result<Thread> {
    if (auto it = threads.find(address); it != threads.end()) return it->second;
    Thread t;
    // A handle with the same address but another service does not match, so an SMS handle is
    // created beside it.
    if (auto id = first_integer(query(db, "SELECT ROWID FROM handle WHERE id=?1 AND service='SMS'", {Value(address)}))) {
      t.handle = *id;
    } else {
      auto made = insert(db, "handle", handle,
                         {{"id", address}, {"service", "SMS"}, {"uncanonicalized_id", address}});
      if (!made) return std::unexpected(made.error());
      t.handle = *made;
    }
    if (auto id = first_integer(
            query(db, "SELECT ROWID FROM chat WHERE chat_identifier=?1 AND service_name='SMS'", {Value(address)}))) {
      t.chat = *id;
    } else {
      // For address 12345 the guid is "SMS;-;12345". The handle is joined to the chat just when
      // the chat is new; a chat found above is used as it stands.
      auto made = insert(db, "chat", chat,
                         {{"guid", fmt::format("SMS;-;{}", address)},
                          {"style", std::int64_t{45}},
                          {"state", std::int64_t{3}},
                          {"chat_identifier", address},
                          {"service_name", "SMS"},
                          {"is_archived", std::int64_t{0}}});
      if (!made) return std::unexpected(made.error());
      t.chat = *made;
      auto join = insert(db, "chat_handle_join", chat_handle, {{"chat_id", t.chat}, {"handle_id", t.handle}});
      if (!join) return std::unexpected(join.error());
    }
    threads.emplace(address, t);
    return t;
  };

  std::uint64_t written = 0;
  for (const model::Message& m : messages) {
    const std::string address(model::trim(m.address));
    if (address.empty()) continue;
    auto t = thread_of(address);
    if (!t) return std::unexpected(t.error());
    const std::int64_t secs = whole_seconds(apple_from_ms(m.date_ms));
    // 700000000 seconds are stored as they are in a table of seconds and as 700000000000000000 in
    // one of nanoseconds.
    const std::int64_t date = seconds ? secs : model::saturating_mul(secs, 1'000'000'000);
    const std::int64_t mine = m.sent ? 1 : 0;
    // A sent message counts as read but keeps date_read 0; a received one that was read gets its
    // own date there, for want of a separate reading time.
    const bool read = m.sent || m.read;
    auto id = insert(db, "message", message,
                     {{"guid", new_uuid()},
                      {"text", m.body},
                      {"handle_id", t->handle},
                      {"service", "SMS"},
                      {"version", std::int64_t{10}},
                      {"date", date},
                      {"date_read", !m.sent && m.read ? date : std::int64_t{0}},
                      {"date_delivered", std::int64_t{0}},
                      {"is_delivered", std::int64_t{0}},
                      {"is_finished", std::int64_t{1}},
                      {"is_from_me", mine},
                      {"is_read", std::int64_t{read ? 1 : 0}},
                      {"is_sent", mine},
                      {"was_data_detected", std::int64_t{1}},
                      {"cache_has_attachments", std::int64_t{0}},
                      {"has_dd_results", std::int64_t{0}}});
    if (!id) return std::unexpected(id.error());
    // message_date repeats the message's date in the same unit, so the two columns agree.
    auto join = insert(db, "chat_message_join", chat_message,
                       {{"chat_id", t->chat}, {"message_id", *id}, {"message_date", date}});
    if (!join) return std::unexpected(join.error());
    ++written;
  }
  return written;
}

}  // namespace velunor::devices::ios_write
