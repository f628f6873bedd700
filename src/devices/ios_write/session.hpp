#pragma once
// One write of records into the phone's own database inside a local backup: a working copy in
// "<backup>/velunor-<word>", one checked transaction, then the copy replaces the backup's file
// and is entered in the manifest; the log companions are emptied.
//
// The writer of a kind runs inside the session's transaction and neither commits nor rolls back;
// it gives the number of records written. The session picks the database, the work folder and
// the writer by the Records tag.
#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>

#include "devices/ios_write/sqlite.hpp"
#include "model/error.hpp"
#include "model/records.hpp"

namespace velunor::devices::ios_write {

using Writer = std::function<model::Result<std::uint64_t>(Db&, const model::Records&)>;
// By Records tag: contacts, calendar entries, messages, call-log entries.
using Writers = std::array<Writer, 4>;

// The program's writers of the four kinds. In a table of a caller's own, an empty entry is a
// kind that cannot be written.
const Writers& writers();

// Fails with German texts composed here, SQLite's texts or the system's. Until the copy goes
// back (the last steps), a failure leaves the backup's files as they were.
model::Result<std::uint64_t> write_into_backup(const std::filesystem::path& backup, const model::Records& records);
model::Result<std::uint64_t> write_into_backup(const std::filesystem::path& backup, const model::Records& records,
                                               const Writers& writers);

// The tokenizer names that the schema text names in "tokenize=<name>" (case folded, quotes
// skipped), without the built-in ones, each once in order of appearance.
std::vector<std::string> schema_tokenizers(std::string_view schema_sql);

// The after-check lines that are problems the before-check did not have. Full-text index notes
// never count.
std::vector<std::string> new_problems(const std::vector<std::string>& before, const std::vector<std::string>& after);

}  // namespace velunor::devices::ios_write
