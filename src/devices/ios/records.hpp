#pragma once
// Records from a local iPhone backup: the phone's own databases (address book, calendar,
// messages, call history), each read from a working copy in "<backup>/velunor-lesen" through a
// read-only connection, and turned into the shared record types.
//
// Column reads are typed: a value of a storage class the column cannot have (or text that is no
// UTF-8) makes its row fail, and a failed row is skipped. A statement that cannot be prepared,
// and an error while stepping through the rows, fails the whole read with SQLite's text: a list
// cut short would count as complete and let the missing records be written again.
//
// Times in the databases are Apple seconds (messages: seconds, or nanoseconds above 10^11);
// fractions of a second are dropped, and values beyond the 64-bit range are held at its ends.
#include <filesystem>
#include <string_view>
#include <vector>

#include "devices/ios_write/sqlite.hpp"
#include "model/error.hpp"
#include "model/records.hpp"

namespace velunor::devices::ios {

// Folder of the working copies, inside the read backup; it goes with the backup.
inline constexpr std::string_view READ_WORK = "velunor-lesen";

// ABPerson with ABMultiValue (property 3 phones, 4 e-mail addresses). A person without first and
// last name is named by the organisation; one left without name and phone number is dropped.
// The kind lists stay empty.
model::Result<std::vector<model::Contact>> contacts_from_db(ios_write::Db& db);
// CalendarItem with its Location; no recurrence.
model::Result<std::vector<model::Event>> events_from_db(ios_write::Db& db);
// message with its handle, only rows with text.
model::Result<std::vector<model::Message>> messages_from_db(ios_write::Db& db);
// ZCALLRECORD.
model::Result<std::vector<model::CallEntry>> calls_from_db(ios_write::Db& db);

// The records of `kind` in the backup whose root (the folder with Manifest.db) is `backup`: an
// empty list when the backup has no such database, and an empty contact list for a kind that is
// no record kind. Fails with the working copy's text or SQLite's.
model::Result<model::Records> records_from_backup(const std::filesystem::path& backup, model::ContentType kind);

}  // namespace velunor::devices::ios
