#pragma once
// The program's data folder, the folders inside it, and where the Android and iPhone tools are.
// Nothing here creates a folder.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velunor::deps {

namespace fs = std::filesystem;

fs::path data_dir();       // the platform's data base folder joined with "Velunor"
fs::path tools_dir();      // data folder / "werkzeuge"
fs::path downloads_dir();  // data folder / "downloads"
fs::path home_dir();       // the user's profile folder, or the temporary folder without one

// Splits a search-path value into folders at `separator`. With ";" (Windows) a part in double
// quotes may hold semicolons and the quotes are removed; elsewhere quotes are ordinary characters.
// Empty parts are dropped: they would mean the current folder.
std::vector<std::string> split_path_list(std::string_view value, char separator);

// The first folder of PATH holding a regular file `file_name`, joined with it.
std::optional<fs::path> in_path(std::string_view file_name);

// "adb" with the platform's suffix: in the tools folder's "platform-tools", then in the Windows
// package manager's package folders, then on PATH.
std::optional<fs::path> adb_path();

// An iPhone tool ("idevice_id", ...) with the platform's suffix: in the tools folder's
// "libimobiledevice", then on PATH.
std::optional<fs::path> ios_tool(std::string_view tool);

}  // namespace velunor::deps
