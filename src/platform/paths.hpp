#pragma once
// Where the program keeps its data and its temporary files.
#include <expected>
#include <filesystem>
#include <string>

namespace velunor::platform {

// The folder under which the program's data folder lies: LOCALAPPDATA when set,
// else the XDG data folder ($XDG_DATA_HOME, else ~/.local/share).
std::filesystem::path app_data_base();

// The user's profile folder: USERPROFILE when set, else HOME; empty when neither is set.
std::filesystem::path user_profile();

// The program's private temporary folder, on disk: large files are staged there. On a shared
// machine a fixed name in /tmp could be planted or read by another user, so this is a per-user
// folder of mode 0700, no link, whose owner and mode are checked before every use:
// $TMPDIR/velunor-<uid> when TMPDIR is set (absolute) and that folder passes the checks, else
// ~/.cache/velunor/tmp (XDG_CACHE_HOME honoured). Created when missing.
std::expected<std::filesystem::path, std::string> temp_dir();

}  // namespace velunor::platform
