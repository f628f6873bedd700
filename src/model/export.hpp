#pragma once
// Readable exports of the record kinds: vCard 3.0, iCalendar 2.0 and German plain text.
// Pure functions; every date is UTC (model/dates.hpp). The output is always valid UTF-8:
// invalid bytes in a record's texts become U+FFFD.
#include <string>
#include <string_view>
#include <vector>

#include "model/dates.hpp"
#include "model/records.hpp"

namespace velunor::model {

// Backslash, semicolon and comma escaped; a line break (LF, CR LF or a lone CR) as "\n"; every
// other control character but HTAB as U+FFFD.
std::string vcard_escape(std::string_view text);

// Lines end with CR LF; no value ever starts a line of its own.
// Each card has a UID, unique in the text and derived from the contact's identity key.
std::string contacts_to_vcard(const std::vector<Contact>& contacts);
// An entry with a date outside the years 1-9999 is left out. A timed entry that ends in its start's
// second or before has no DTEND. RRULE is the rule up to its first line break, and none when that
// is no recur value.
std::string events_to_ics(const std::vector<Event>& events);

// Lines end with LF.
std::string messages_to_text(const std::vector<Message>& messages);
std::string calls_to_text(const std::vector<CallEntry>& calls);

}  // namespace velunor::model
