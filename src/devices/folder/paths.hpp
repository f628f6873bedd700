#pragma once
// Path routines shared by the backup folder, the transfer engine and the window.
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "model/error.hpp"
#include "model/file_error.hpp"
#include "model/records.hpp"
#include "platform/file.hpp"

namespace velunor::devices::folder {

// The user's text for a file-system error: the full-disk text model::TEXT_DISK_FULL (kind
// NoSpace) or the system's message.
using model::io_error;

// The temporary file beside `dest` that a replacing write fills (platform::temp_beside).
using platform::TEMP_EXTENSION;
using platform::temp_beside;

// Whether the last name ends in TEMP_EXTENSION: a leftover of an interrupted write, never content.
bool is_temp_name(const std::filesystem::path& path);
// The same for a path in the system's bytes ("/" between the parts).
bool is_temp_text(std::string_view path);

// Joins a relative path that came from another device or from stored content below `base`.
// Parts are split at "/" and "\"; in each, characters Windows cannot store in a name (below
// U+0020 and <>:"|?*) become "_" and trailing dots and blanks are cut; parts that are empty then
// (".", "..", "...", a leading or doubled separator) are skipped. The result always lies below
// `base`: "../x" gives base/x, "/etc/passwd" base/etc/passwd, "a:b?.jpg" base/a_b_.jpg. A path
// of which nothing remains ("", "/", ". .") is refused with model::bad_path_text.
model::Result<std::filesystem::path> safe_join(const std::filesystem::path& base, std::string_view rel);

// What safe_join appends to the base, as a relative path with "/" between its parts: the name
// under which a backup stores an item whose relative path came from another device.
model::Result<std::string> safe_rel(std::string_view rel);

// Appends every regular file below `dir` (depth first, in listing order) with `rel` relative to
// `base`. Symbolic links are neither followed nor listed, so a link can neither loop nor reach
// outside the folder. Leftover temporary files (is_temp_name) are not content and not listed.
// Unreadable folders and entries add nothing.
void walk(const std::filesystem::path& base, const std::filesystem::path& dir, std::vector<model::FileItem>& out);

// Sum of the sizes of the regular files below `dir` that `walk` would list; 0 when unreadable.
std::uint64_t dir_size(const std::filesystem::path& dir);

// Bytes available to the user on the volume of the nearest existing ancestor of `path`; 0 when
// the query fails.
std::uint64_t free_space(const std::filesystem::path& path);

// Milliseconds since 1970-01-01 UTC; 0 when the clock reads an earlier time.
std::int64_t now_ms();

// A path as text for the user or for a FileItem's rel: invalid UTF-8 replaced.
std::string path_text(const std::filesystem::path& p);

}  // namespace velunor::devices::folder
