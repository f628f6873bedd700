/*
 * Writes one kind of record into the matching database of a backup. write_into_backup works on a
 * copy: write_copy runs the writer in a transaction between two integrity checks and folds the log
 * into the file. After the copy is closed it replaces the original, the manifest entry is brought
 * up to date, and the original's log companions are emptied. One tag, the index of the list held
 * in the records, selects both the database and the writer.
 */
#include "devices/ios_write/session.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "devices/ios_write/backup_files.hpp"
#include "devices/ios_write/file_ops.hpp"
#include "devices/ios_write/writers.hpp"
#include "model/content.hpp"

namespace velunor::devices::ios_write {
namespace fs = std::filesystem;
using model::Result;

const Writers& writers() {
  // Each kind's writer on its own list; the session has picked the entry by the same tag.
  const auto of = []<class T>(model::Result<std::uint64_t> (*write)(Db&, const std::vector<T>&)) -> Writer {
    return [write](Db& db, const model::Records& records) { return write(db, std::get<std::vector<T>>(records.data)); };
  };
  // The order has to match the alternatives of records.data and the entries of KINDS, since one
  // tag indexes them. With a wrong order std::get would throw.
  static const Writers table{of(&write_contacts), of(&write_events), of(&write_messages), of(&write_calls)};
  return table;
}

Result<std::uint64_t> write_into_backup(const fs::path& backup, const model::Records& records) {
  return write_into_backup(backup, records, writers());
}

// Returns the lower-cased tokenizer names in a schema, once each, in order of appearance. From
// tokenize = 'Foo bar' it takes "foo": blanks, the equals sign and the quote are skipped, and the
// name ends at the first character that is no letter, digit or underscore. "tokenizer=" gives
// nothing, as an r follows the keyword.
std::vector<std::string> schema_tokenizers(std::string_view schema_sql) {
  std::string text(schema_sql);
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  }
  const auto space = [](char c) { return c == ' ' || (c >= '\t' && c <= '\r'); };
  const auto word = [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
  };
  std::vector<std::string> out;
  constexpr std::string_view KEY = "tokenize";
  for (auto at = text.find(KEY); at != std::string::npos; at = text.find(KEY, at + 1)) {
    std::size_t i = at + KEY.size();
    while (i < text.size() && space(text[i])) ++i;
    if (i >= text.size() || text[i] != '=') continue;
    ++i;
    while (i < text.size() && space(text[i])) ++i;
    while (i < text.size() && (text[i] == '"' || text[i] == '\'' || text[i] == '[' || text[i] == '`')) ++i;
    std::size_t end = i;
    while (end < text.size() && word(text[end])) ++end;
    std::string name = text.substr(i, end - i);
    if (name.empty() || name == "icu" || name == "unicode61" || name == "simple" || name == "porter") continue;
    if (std::find(out.begin(), out.end(), name) == out.end()) out.push_back(std::move(name));
  }
  return out;
}

// Keeps the lines that the second check adds to the first: with "a" before and "a", "b" after, the
// result is "b". Complaints that mention both an inverted index and FTS are dropped even when new.
std::vector<std::string> new_problems(const std::vector<std::string>& before, const std::vector<std::string>& after) {
  std::vector<std::string> out;
  for (const auto& line : after) {
    if (line == "ok") continue;
    if (line.find("inverted index") != std::string::npos && line.find("FTS") != std::string::npos) continue;
    if (std::find(before.begin(), before.end(), line) != before.end()) continue;
    out.push_back(line);
  }
  return out;
}

namespace {

// Steps on the open working copy, up to the closed, self-contained file.
Result<std::uint64_t> write_copy(Db& db, const model::Records& records, const Writer& writer) {
  // Tokenizers come first: SQLite cannot use a full-text table whose tokenizer it does not know,
  // and the checks and the writer may touch such tables.
  auto schema = query(db, "SELECT sql FROM sqlite_master WHERE sql LIKE '%tokenize%'");
  if (!schema) return std::unexpected(schema.error());
  std::string text;
  for (const auto& row : *schema) {
    if (const auto* sql = std::get_if<std::string>(&row.at(0))) {
      // The line feed keeps the last word of one statement from running into the first of the
      // next.
      if (!text.empty()) text += '\n';
      text += *sql;
    }
  }
  for (const auto& name : schema_tokenizers(text)) {
    if (auto r = alias_tokenizer(db, name); !r) return std::unexpected(r.error());
  }
  // The baseline: a complaint that the database already had must not stop the write.
  auto before = check_lines(db);
  if (!before) return std::unexpected(before.error());
  if (auto r = exec(db, "BEGIN"); !r) return std::unexpected(r.error());
  auto written = writer(db, records);
  if (!written) {
    // The result is ignored so that the writer's own error is the one reported.
    sqlite3_exec(db.get(), "ROLLBACK", nullptr, nullptr, nullptr);
    return std::unexpected(written.error());
  }
  if (auto r = exec(db, "COMMIT"); !r) return std::unexpected(r.error());
  auto after = check_lines(db);
  if (!after) return std::unexpected(after.error());
  if (const auto problems = new_problems(*before, *after); !problems.empty()) {
    return model::fail(fmt::format("Prüfung der Datenbank fehlgeschlagen: {}", fmt::join(problems, "; ")));
  }
  // Checked: the log is deleted next, and the records just written may still be in it.
  if (auto r = fold_wal(db); !r) return std::unexpected(r.error());
  return *written;
}

}  // namespace

Result<std::uint64_t> write_into_backup(const fs::path& backup, const model::Records& records, const Writers& table) {
  // at throws on a tag outside either table instead of reading past its end.
  const std::size_t tag = records.data.index();
  const BackupKind& kind = KINDS.at(tag);
  const Writer& writer = table.at(tag);
  if (!writer) {
    return model::fail(fmt::format("{} lassen sich noch nicht ins iPhone schreiben.", model::label(records.kind())));
  }
  auto found = locate(backup, kind.rel_path);
  if (!found) return std::unexpected(found.error());
  const auto missing = [&] {
    return model::fail(fmt::format("Im Backup des iPhones fehlt {}. Öffnen Sie die passende App einmal am iPhone.",
                                   kind.rel_path));
  };
  if (!*found) return missing();
  const Located target = **found;
  // The name is fixed per kind, so what an interrupted run left behind is found under it and
  // removed.
  const fs::path work = backup / fmt::format("velunor-{}", kind.word);
  remove_quietly(work);
  // Left in place when the copy fails; the next session removes it first.
  auto copy = working_copy(backup, kind.rel_path, work);
  if (!copy) return std::unexpected(copy.error());
  if (!*copy) return missing();

  // Declared after work, so it is destroyed first and its reference stays valid. From here on the
  // folder is removed on each way out.
  struct Cleanup {
    const fs::path& dir;
    ~Cleanup() { remove_quietly(dir); }
  } cleanup{work};

  Result<std::uint64_t> written = 0;
  {
    auto db = Db::open(**copy);
    if (!db) return std::unexpected(db.error());
    written = write_copy(*db, records, writer);
  }  // closed before the files move
  if (!written) return written;
  std::error_code ec;
  // Errors are ignored here; a file that does not exist is the usual case.
  for (std::string_view suffix : {"-wal", "-shm", "-journal"}) fs::remove(with_suffix(**copy, suffix), ec);

  // From here on the backup changes; its owner reverts from a snapshot when a step fails.
  if (auto r = copy_over(**copy, target.path); !r) return std::unexpected(r.error());
  // Content first, then the entry, whose size and digest have to describe the new file.
  if (auto r = update_manifest_entry(backup, target.id, target.path); !r) return std::unexpected(r.error());
  // The old log belongs to the replaced database, and SQLite could replay it over the new one. The
  // companions are emptied rather than deleted, so their manifest entries still have a file and
  // are updated to match it.
  for (std::string_view suffix : {"-wal", "-shm"}) {
    auto mate = locate(backup, fmt::format("{}{}", kind.rel_path, suffix));
    if (!mate) return std::unexpected(mate.error());
    if (!*mate) continue;
    if (auto r = write_empty((*mate)->path); !r) return std::unexpected(r.error());
    if (auto r = update_manifest_entry(backup, (*mate)->id, (*mate)->path); !r) return std::unexpected(r.error());
  }
  return written;
}

}  // namespace velunor::devices::ios_write
