#pragma once
// Files inside a local, unencrypted iPhone backup: finding a database through the backup's
// "Manifest.db", a self-contained working copy of it, the manifest entry of a changed file, and
// the snapshot and revert around a write.
//
// A backed-up file lies in the backup folder under <first two characters of its id>/<id>; its
// id is the manifest's `fileID`, else the SHA-1 of "HomeDomain-<relative path>" in hexadecimal.
// Only an id of 40 hexadecimal digits is ever used as a file name.
//
// Snapshot folder: flat, "Manifest.db" and a copy of each saved file under its id; a file that
// the manifest lists but that is absent is recorded as "<id>.fehlt", so that a revert removes
// what a write created in its place.
#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "model/error.hpp"

namespace velunor::devices::ios_write {

inline constexpr std::string_view HOME_DOMAIN = "HomeDomain";
inline constexpr std::string_view MANIFEST_DB = "Manifest.db";
inline constexpr std::string_view ABSENT_SUFFIX = ".fehlt";

// A record kind's database, indexed by the Records tag: its path in the home domain and the
// word naming its work folder.
struct BackupKind {
  std::string_view rel_path;
  std::string_view word;
};
inline constexpr std::array<BackupKind, 4> KINDS{{
    {"Library/AddressBook/AddressBook.sqlitedb", "kontakte"},
    {"Library/Calendar/Calendar.sqlitedb", "kalender"},
    {"Library/SMS/sms.db", "nachrichten"},
    {"Library/CallHistoryDB/CallHistory.storedata", "anrufe"},
}};

struct Located {
  std::string id;
  std::filesystem::path path;  // need not exist
  bool operator==(const Located&) const = default;
};

// 40 hexadecimal digits.
bool is_file_id(std::string_view id);
std::filesystem::path file_path(const std::filesystem::path& backup, std::string_view id);
// The lower-case hexadecimal SHA-1 of "HomeDomain-<rel>".
std::string hashed_id(std::string_view rel);

// The manifest row of `rel` in the home domain (its file need not exist); without a usable row,
// the hashed id when that file exists; else absent. Fails only when the manifest cannot be
// opened: "Manifest.db: {SQLite's text}".
model::Result<std::optional<Located>> locate(const std::filesystem::path& backup, std::string_view rel);

// Copies the database `rel` into `work` (made when missing) under its own file name, with its
// -wal and -shm companions when the backup has them with content, and folds the log in: the
// result is one self-contained file. Absent when the backup holds no such database.
model::Result<std::optional<std::filesystem::path>> working_copy(const std::filesystem::path& backup,
                                                                 std::string_view rel,
                                                                 const std::filesystem::path& work);

// Sets size and SHA-1 of `file` in the manifest entry of `id`. A missing or unreadable row is
// nothing to update; an entry that already says so is not rewritten.
model::Result<void> update_manifest_entry(const std::filesystem::path& backup, std::string_view id,
                                          const std::filesystem::path& file);

// Saves "Manifest.db" and the database with its companions of every tag (above 3 skipped).
model::Result<void> snapshot(const std::filesystem::path& backup, std::span<const std::uint8_t> tags,
                             const std::filesystem::path& snap);

// Puts a snapshot back. Files a write created that the snapshot knows nothing of stay.
model::Result<void> revert(const std::filesystem::path& backup, const std::filesystem::path& snap);

}  // namespace velunor::devices::ios_write
