/*
 * Finds a database and its companions in a backup, copies them out as one file for editing, and
 * keeps the manifest in step with a changed file. working_copy() and snapshot() both go through
 * locate(), once for the database and once for each companion, because every one of them has an id
 * of its own. update_manifest_entry() and revert() start from ids instead. Nothing is held in
 * memory between calls: the manifest is opened anew by each function that queries it, and revert()
 * learns what to do from the names in the snapshot folder alone.
 */
#include "devices/ios_write/backup_files.hpp"

#include <fmt/format.h>

#include "crypto/keys.hpp"
#include "devices/ios_write/file_ops.hpp"
#include "devices/ios_write/manifest_entry.hpp"
#include "devices/ios_write/sqlite.hpp"
#include "model/file_error.hpp"
#include "platform/utf8.hpp"

namespace velunor::devices::ios_write {
namespace fs = std::filesystem;
using model::Result;

namespace {

std::unexpected<model::Error> io(const std::error_code& ec) { return std::unexpected(model::io_error(ec)); }

}  // namespace

// The id comes from a database and becomes part of a path; with hexadecimal digits only, it can
// hold no separator and no "..", so the path stays inside the backup folder.
bool is_file_id(std::string_view id) {
  if (id.size() != 40) return false;
  for (char c : id) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'))) return false;
  }
  return true;
}

fs::path file_path(const fs::path& backup, std::string_view id) {
  return backup / std::string(id.substr(0, 2)) / std::string(id);
}

std::string hashed_id(std::string_view rel) {
  const auto d = sha1(fmt::format("{}-{}", HOME_DOMAIN, rel));
  return crypto::hex(d);
}

Result<std::optional<Located>> locate(const fs::path& backup, std::string_view rel) {
  auto db = Db::open(backup / std::string(MANIFEST_DB));
  if (!db) return model::fail(fmt::format("Manifest.db: {}", db.error().text), db.error().kind);
  auto rows = query(*db, "SELECT fileID FROM Files WHERE domain=?1 AND relativePath=?2",
                    {std::string(HOME_DOMAIN), std::string(rel)});
  // Any failure of the query, and an id that is no file name, fall back to the hashed id.
  if (rows && !rows->empty()) {
    if (const auto* id = std::get_if<std::string>(&rows->front().at(0)); id && is_file_id(*id)) {
      return Located{*id, file_path(backup, *id)};
    }
  }
  std::string id = hashed_id(rel);
  fs::path path = file_path(backup, id);
  std::error_code ec;
  // No manifest row vouches for a hashed id, so here the file itself must exist, unlike for a row
  // found above. An error while looking counts as absent.
  if (!fs::is_regular_file(path, ec)) return std::nullopt;
  return Located{std::move(id), std::move(path)};
}

Result<std::optional<fs::path>> working_copy(const fs::path& backup, std::string_view rel, const fs::path& work) {
  auto found = locate(backup, rel);
  if (!found) return std::unexpected(found.error());
  if (!*found) return std::nullopt;
  std::error_code ec;
  fs::create_directories(work, ec);
  if (ec) return io(ec);
  const auto slash = rel.rfind('/');
  // "Library/SMS/sms.db" becomes "sms.db" in the work folder.
  const fs::path copy = work / std::string(slash == std::string_view::npos ? rel : rel.substr(slash + 1));
  if (auto r = copy_over((*found)->path, copy); !r) return std::unexpected(r.error());
  for (std::string_view suffix : {"-wal", "-shm"}) {
    const fs::path mate = with_suffix(copy, suffix);
    // Done before the checks below, so that a log left from an earlier run goes even when the
    // backup has none: SQLite finds a log by its name and would take it for this copy's.
    fs::remove(mate, ec);
    auto m = locate(backup, fmt::format("{}{}", rel, suffix));
    if (!m) return std::unexpected(m.error());
    if (!*m) continue;
    const auto size = size_of((*m)->path);
    if (!size || *size == 0) continue;  // an empty or unreadable companion adds nothing
    if (auto r = copy_over((*m)->path, mate); !r) return std::unexpected(r.error());
  }
  {
    auto db = Db::open(copy);
    if (!db) return std::unexpected(db.error());
    // Checked: the log is deleted next, and rows still in it would be lost.
    if (auto r = fold_wal(*db); !r) return std::unexpected(r.error());
  }
  // The block above has ended the connection's life, and the log's rows are in the main file by
  // now, so the companions can go; failures are ignored.
  for (std::string_view suffix : {"-wal", "-shm", "-journal"}) fs::remove(with_suffix(copy, suffix), ec);
  return std::optional<fs::path>(copy);
}

// The digest comes first, so a file that cannot be read ends the call before the manifest is
// opened.
Result<void> update_manifest_entry(const fs::path& backup, std::string_view id, const fs::path& file) {
  auto digest = digest_file(file);
  if (!digest) return std::unexpected(digest.error());
  auto db = Db::open(backup / std::string(MANIFEST_DB));
  if (!db) return std::unexpected(db.error());
  auto rows = query(*db, "SELECT file FROM Files WHERE fileID=?1", {std::string(id)});
  if (!rows || rows->empty()) return {};
  const Value& v = rows->front().at(0);
  std::string_view bytes;
  if (const auto* b = std::get_if<Blob>(&v)) bytes = b->bytes;
  else if (const auto* t = std::get_if<std::string>(&v)) bytes = *t;  // an XML list stored as text
  else return {};
  // The bytes are only a view into rows, which must therefore outlive this call.
  auto entry = updated_entry(bytes, digest->size, digest->sha1);
  if (!entry) return std::unexpected(entry.error());
  if (!*entry) return {};
  // The entry is written back as a blob, also when it was read as text.
  if (auto r = exec(*db, "UPDATE Files SET file=?1 WHERE fileID=?2", {Blob{std::move(**entry)}, std::string(id)}); !r) {
    return std::unexpected(r.error());
  }
  return {};
}

Result<void> snapshot(const fs::path& backup, std::span<const std::uint8_t> tags, const fs::path& snap) {
  std::error_code ec;
  fs::create_directories(snap, ec);
  if (ec) return io(ec);
  if (auto r = copy_over(backup / std::string(MANIFEST_DB), snap / std::string(MANIFEST_DB)); !r) return r;
  for (std::uint8_t tag : tags) {
    if (tag >= KINDS.size()) continue;
    const std::string_view rel = KINDS[tag].rel_path;
    // A recent change may still sit in the -wal file, so the companions belong to the saved state
    // as much as the database does.
    for (const std::string& name : {std::string(rel), fmt::format("{}-wal", rel), fmt::format("{}-shm", rel)}) {
      auto found = locate(backup, name);
      if (!found) return std::unexpected(found.error());
      if (!*found) continue;
      const fs::path copy = snap / (*found)->id;
      const fs::path absent = with_suffix(copy, ABSENT_SUFFIX);
      // Listed but not there: nothing to save, and the revert removes what a write puts there.
      if (fs::status((*found)->path, ec).type() == fs::file_type::not_found) {
        // Drops the copy an earlier snapshot may have left in this folder. With both a copy and a
        // marker for one id, the outcome of revert() would hang on the order in which the folder
        // is listed.
        fs::remove(copy, ec);
        if (auto r = write_empty(absent); !r) return r;
        continue;
      }
      if (auto r = copy_over((*found)->path, copy); !r) return r;
      // The reverse case: the file exists now, so an older marker must not make revert() delete
      // it.
      fs::remove(absent, ec);
    }
  }
  return {};
}

Result<void> revert(const fs::path& backup, const fs::path& snap) {
  std::error_code ec;
  fs::directory_iterator it(snap, ec);
  if (ec) return io(ec);
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) return io(ec);
    const std::string name = platform::lossy_utf8(it->path().filename().native());
    if (name == MANIFEST_DB) {
      if (auto r = copy_over(it->path(), backup / std::string(MANIFEST_DB)); !r) return r;
    } else if (is_file_id(name)) {
      if (auto r = copy_over(it->path(), file_path(backup, name)); !r) return r;
    } else if (name.ends_with(ABSENT_SUFFIX) && is_file_id(name.substr(0, name.size() - ABSENT_SUFFIX.size()))) {
      const fs::path gone = file_path(backup, name.substr(0, name.size() - ABSENT_SUFFIX.size()));
      // Removing a file that is already gone returns false without an error, which is the wanted
      // state; only a real failure ends the revert.
      if (!fs::remove(gone, ec) && ec) return io(ec);
    }
    // Anything else is not of a snapshot's making and is left out.
  }
  return {};
}

}  // namespace velunor::devices::ios_write
