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

// Backslash, semicolon and comma escaped, a line feed as "\n", carriage returns dropped.
std::string vcard_escape(std::string_view text);

// Lines end with CR LF; no value ever starts a line of its own.
std::string contacts_to_vcard(const std::vector<Contact>& contacts);
std::string events_to_ics(const std::vector<Event>& events);

// Lines end with LF.
std::string messages_to_text(const std::vector<Message>& messages);
std::string calls_to_text(const std::vector<CallEntry>& calls);

}  // namespace velunor::model
