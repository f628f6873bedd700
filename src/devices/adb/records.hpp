#pragma once
// Android records as the content providers print and take them: the query reader, the record
// builders over its rows, and the script lines that insert records. No phone is asked here.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "devices/mod/device.hpp"
#include "model/records.hpp"

namespace velunor::devices::adb {

using Row = std::map<std::string, std::string>;

inline constexpr std::string_view URI_DATA = "content://com.android.contacts/data";
inline constexpr std::string_view URI_RAW_CONTACTS = "content://com.android.contacts/raw_contacts";
inline constexpr std::string_view URI_EVENTS = "content://com.android.calendar/events";
inline constexpr std::string_view URI_CALENDARS = "content://com.android.calendar/calendars";
inline constexpr std::string_view URI_SMS = "content://sms";
inline constexpr std::string_view URI_CALLS = "content://call_log/calls";

extern const std::vector<std::string> CONTACT_COLUMNS;
extern const std::vector<std::string> EVENT_COLUMNS;
extern const std::vector<std::string> MESSAGE_COLUMNS;
extern const std::vector<std::string> CALL_COLUMNS;
extern const std::vector<std::string> CALENDAR_COLUMNS;

// "content query --uri '...' --projection 'a:b:c'".
std::string query_command(std::string_view uri, const std::vector<std::string>& columns);

// The provider's refusal in the printed output ("Das Handy erlaubt den Zugriff nicht: {}"), if any:
// the tool's "Error while accessing provider" line before the first row, or an "Exception" in
// output without rows.
std::optional<std::string> provider_refusal(std::string_view out);

// The "Row: " records of a query's output, columns read in projection order.
std::vector<Row> parse_rows(std::string_view out, const std::vector<std::string>& columns);

std::vector<model::Contact> contacts_from_rows(const std::vector<Row>& rows);
std::vector<model::Event> events_from_rows(const std::vector<Row>& rows);
std::vector<model::Message> messages_from_rows(const std::vector<Row>& rows);
std::vector<model::CallEntry> calls_from_rows(const std::vector<Row>& rows);

// The id of the first visible calendar with access level 500 or more.
Result<std::string> choose_calendar(const std::vector<Row>& rows);

// Script lines, each ended by a line feed.
std::string call_line(const model::CallEntry& call);
std::string message_line(const model::Message& message);
std::string event_line(const model::Event& event, std::string_view calendar_id);
// The first line of a contacts chunk and the block of one contact.
std::string contacts_head();
std::string contact_block(const model::Contact& contact);

}  // namespace velunor::devices::adb
