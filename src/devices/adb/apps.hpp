#pragma once
// Readers of the phone's file and app listings, and the app-list script. No phone is asked here.
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace velunor::devices::adb {

// The one file scan of the shared storage: "size|path" per file.
inline constexpr std::string_view FILE_SCAN =
    "find /sdcard/ -maxdepth 5 -type f -exec stat -c '%s|%n' {} + 2>/dev/null";

// Runs on the phone: one "size|package|installer" line per user-installed app.
extern const std::string APP_LIST_SCRIPT;

struct AppLine {
  std::uint64_t size = 0;
  std::string package;
  std::string installer;
  bool operator==(const AppLine&) const = default;
};

std::vector<std::pair<std::uint64_t, std::string>> parse_file_lines(std::string_view text);
std::vector<AppLine> parse_app_lines(std::string_view text);
// (package, installer) of "pm list packages -3 -i" lines.
std::vector<std::pair<std::string, std::string>> parse_pm_list(std::string_view text);
std::map<std::string, std::uint64_t> parse_diskstats_app_sizes(std::string_view text);

// Whether an app moves: no system or maker prefix, and an installer that is neither empty nor "null".
bool keep_app(std::string_view package, std::string_view installer);

}  // namespace velunor::devices::adb
