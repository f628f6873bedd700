#pragma once
// Directory walks: every regular file below a folder with its length, one directory read per
// folder and one length query per file relative to its open folder (never by its whole path).
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string_view>

namespace velunor::platform {

// Calls `on_file(rel, size)` for every regular file below `dir`, depth first in listing order
// (a subfolder is walked as soon as it is met). `rel` is the file's path relative to `dir` in the
// system's own bytes with "/" between the parts; it is valid only during the call. Links are
// neither followed nor listed, also when `dir` itself is one, so a walk can neither loop nor leave
// the folder; other special files are left out. A folder or entry that cannot be read adds
// nothing.
void walk_files(const std::filesystem::path& dir, const std::function<void(std::string_view rel, std::uint64_t size)>& on_file);

}  // namespace velunor::platform
