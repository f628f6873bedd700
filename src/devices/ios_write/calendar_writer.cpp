/*
 * Adds events as rows of CalendarItem, with a linked Location row where the event names a place
 * and the database has room for it. The tables' columns are read first, since an unknown format or
 * a missing calendar must fail before anything is written. All events of a call go into the one
 * calendar chosen at the start. An error ends the call at once, with the rows before it already
 * inserted.
 */
#include <algorithm>

#include "devices/ios_write/apple_time.hpp"
#include "devices/ios_write/writers.hpp"

namespace velunor::devices::ios_write {
using model::Result;

namespace {

constexpr std::int64_t EVENT_ENTITY = 2;

// The calendar new events go to: the one holding the most events, else the first one.
std::optional<std::int64_t> target_calendar(Db& db) {
  // An answer that is no integer (events without a calendar) names no calendar to write into.
  if (auto id = first_integer(query(db,
                                    "SELECT calendar_id FROM CalendarItem WHERE entity_type=?1 GROUP BY calendar_id "
                                    "ORDER BY COUNT(*) DESC LIMIT 1",
                                    {Value(EVENT_ENTITY)}))) {
    return id;
  }
  // Reached when there are no events yet, and also when the largest group is the one without a
  // calendar: with 5 events in no calendar and 3 in calendar 7, the lowest ROWID of Calendar is
  // taken, not 7.
  return first_integer(query(db, "SELECT ROWID FROM Calendar ORDER BY ROWID LIMIT 1"));
}

}  // namespace

Result<std::uint64_t> write_events(Db& db, const std::vector<model::Event>& events) {
  const ColumnSet item = columns(db, "CalendarItem");
  if (item.empty()) return model::fail("Der Kalender des iPhones hat ein unbekanntes Format.");
  const ColumnSet location = columns(db, "Location");
  const auto calendar = target_calendar(db);
  if (!calendar) {
    return model::fail(
        "Auf dem iPhone gibt es noch keinen Kalender. Öffnen Sie einmal die Kalender-App und versuchen Sie es erneut.");
  }
  const bool places = !location.empty() && item.contains("location_id");
  const double now = apple_from_ms(now_ms());  // the same for all events of this call

  std::uint64_t written = 0;
  for (const model::Event& e : events) {
    // The calendar cannot show events before this day.
    if (e.start_ms < EARLIEST_EVENT_MS || e.end_ms < EARLIEST_EVENT_MS) continue;
    const std::string tz = e.all_day ? "_float" : e.timezone.empty() ? "Europe/Berlin" : e.timezone;
    const std::string uuid = new_uuid();
    const auto text_or_null = [](const std::string& s) { return s.empty() ? Value{} : Value{s}; };
    auto id = insert(db, "CalendarItem", item,
                     {{"summary", text_or_null(e.title)},
                      {"description", text_or_null(e.description)},
                      {"start_date", apple_from_ms(e.start_ms)},
                      {"end_date", apple_from_ms(std::max(e.start_ms, e.end_ms))},
                      {"all_day", std::int64_t{e.all_day ? 1 : 0}},
                      {"start_tz", tz},
                      {"end_tz", tz},
                      {"calendar_id", *calendar},
                      {"entity_type", EVENT_ENTITY},
                      {"has_recurrences", std::int64_t{0}},
                      {"UUID", uuid},
                      {"unique_identifier", uuid},
                      {"creation_date", now},
                      {"last_modified", now}});
    if (!id) return std::unexpected(id.error());
    // The two rows point at each other: the place needs the event's id as its owner, and the event
    // needs the place's id. So the event goes in first and gets its location_id afterwards.
    if (places && !e.location.empty()) {
      auto place = insert(db, "Location", location, {{"title", e.location}, {"item_owner_id", *id}});
      if (!place) return std::unexpected(place.error());
      if (auto r = exec(db, "UPDATE CalendarItem SET location_id=? WHERE ROWID=?", {Value(*place), Value(*id)}); !r) {
        return std::unexpected(r.error());
      }
    }
    ++written;
  }
  return written;
}

}  // namespace velunor::devices::ios_write
