/*
 * Builds a text report on the record databases of a backup. schema_report goes through KINDS and
 * has describe append one section per database: where it is found, its log companions, tables,
 * triggers and, on request, the schema. A problem becomes a line of text and ends just that
 * section, so the databases after it are still reported.
 */
#include "devices/ios_write/schema_report.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <span>
#include <vector>

#include "devices/ios_write/backup_files.hpp"
#include "devices/ios_write/file_ops.hpp"
#include "devices/ios_write/sqlite.hpp"

namespace velunor::devices::ios_write {
namespace fs = std::filesystem;

namespace {

// The tables the writers use, per database of KINDS.
constexpr std::array<std::string_view, 5> CONTACT_TABLES{"ABPerson", "ABMultiValue", "ABMultiValueLabel", "ABStore",
                                                         "ABPersonFullTextSearch_content"};
constexpr std::array<std::string_view, 3> CALENDAR_TABLES{"CalendarItem", "Calendar", "Location"};
constexpr std::array<std::string_view, 5> MESSAGE_TABLES{"message", "handle", "chat", "chat_handle_join",
                                                         "chat_message_join"};
constexpr std::array<std::string_view, 2> CALL_TABLES{"ZCALLRECORD", "Z_PRIMARYKEY"};
// Runs parallel to KINDS: schema_report uses one index for both, so the order must match and KINDS
// may not have more entries than this array.
const std::array<std::span<const std::string_view>, 4> TABLES{CONTACT_TABLES, CALENDAR_TABLES, MESSAGE_TABLES,
                                                              CALL_TABLES};

// -1 stands for a count that could not be had, and shows up in the report as such, which keeps it
// apart from an empty table with 0.
std::int64_t count_rows(Db& db, std::string_view table) {
  // Through the repairs: an index with the phone's own collation would stop a plain count.
  auto rows = query(db, fmt::format("SELECT COUNT(*) FROM {}", quote_identifier(table)));
  if (!rows || rows->empty()) return -1;
  const auto* n = std::get_if<std::int64_t>(&rows->front().at(0));
  return n ? *n : -1;
}

void describe(std::string& out, const fs::path& backup, std::string_view rel, std::span<const std::string_view> tables,
              bool full) {
  out += fmt::format("== {}\n", rel);
  // Three outcomes: the lookup failed, it worked but found no such file, or it found one.
  auto found = locate(backup, rel);
  if (!found) {
    out += fmt::format("   Fehler: {}\n", found.error().text);
    return;
  }
  if (!*found) {
    out += "   fehlt im Backup\n";
    return;
  }
  for (std::string_view suffix : {"-wal", "-shm"}) {
    auto mate = locate(backup, fmt::format("{}{}", rel, suffix));
    std::string size = "nicht im Backup";
    if (mate && *mate) {
      const auto n = size_of((*mate)->path);
      // A question mark means that the companion is there but its size could not be read.
      size = n ? fmt::format("{} Bytes", *n) : "?";
    }
    out += fmt::format("   {}: {}\n", suffix, size);
  }
  auto db = Db::open((*found)->path, Db::Mode::ReadOnlyImmutable);
  if (!db) {
    out += "   lässt sich nicht öffnen\n";
    return;
  }
  for (std::string_view table : tables) {
    const ColumnSet cols = columns(*db, table);  // already in ascending byte order
    out += fmt::format("   {} ({} Einträge): {}\n", table, count_rows(*db, table), fmt::join(cols, ", "));
  }
  std::vector<std::string> triggers;
  if (auto rows = query(*db, "SELECT name, tbl_name FROM sqlite_master WHERE type='trigger' ORDER BY name")) {
    for (const auto& row : *rows) {
      const auto* name = std::get_if<std::string>(&row.at(0));
      const auto* table = std::get_if<std::string>(&row.at(1));
      if (name && table) triggers.push_back(fmt::format("{} ({})", *name, *table));
    }
  }
  out += fmt::format("   Auslöser: {}\n", triggers.empty() ? std::string("keine") : fmt::format("{}", fmt::join(triggers, ", ")));
  if (!full) return;
  // SQLite stores no SQL text for the indexes it creates by itself, hence the filter on NULL.
  if (auto rows = query(*db, "SELECT sql FROM sqlite_master WHERE sql IS NOT NULL ORDER BY type, name")) {
    for (const auto& row : *rows) {
      const auto* sql = std::get_if<std::string>(&row.at(0));
      if (!sql) continue;
      std::string line = *sql;
      // Statements often span several lines; joining them keeps one line of the report per schema
      // object.
      std::replace(line.begin(), line.end(), '\n', ' ');
      out += fmt::format("   {}\n", line);
    }
  }
}

}  // namespace

std::string schema_report(const fs::path& backup, bool full) {
  std::string out;
  for (std::size_t i = 0; i < KINDS.size(); ++i) describe(out, backup, KINDS[i].rel_path, TABLES[i], full);
  return out;
}

}  // namespace velunor::devices::ios_write
