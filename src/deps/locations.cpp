/*
 * Derives the program's folders from the platform's base folder and finds the adb and iPhone tools
 * by probing the file system. Both tool lookups try the program's own copy first and end with
 * PATH, so a tool installed by the program takes precedence over one already on the machine.
 * Nothing is cached, so each call sees the current files and environment.
 */
#include "deps/locations.hpp"

#include <system_error>

#include "platform/env.hpp"
#include "platform/paths.hpp"

namespace velunor::deps {

namespace {

bool is_regular(const fs::path& p) {
  // With the error code, a missing or unreadable path counts as "not there" instead of throwing.
  std::error_code ec;
  return fs::is_regular_file(p, ec);
}

std::string with_suffix(std::string_view name) { return std::string(name) + std::string(platform::exe_suffix()); }

}  // namespace

fs::path data_dir() { return platform::app_data_base() / "Velunor"; }
fs::path tools_dir() { return data_dir() / "werkzeuge"; }
fs::path downloads_dir() { return data_dir() / "downloads"; }

// The result is empty when there is neither a profile nor a temporary folder, so callers must
// expect that.
fs::path home_dir() {
  fs::path profile = platform::user_profile();
  if (!profile.empty()) return profile;
  auto tmp = platform::temp_dir();
  return tmp ? *tmp : fs::path();
}

// With ';' the value C:\a;"D:\x;y";;E:\b gives C:\a, D:\x;y and E:\b. A quote that is never closed
// makes the rest a single part.
std::vector<std::string> split_path_list(std::string_view value, char separator) {
  const bool quotes = separator == ';';
  std::vector<std::string> parts;
  std::string cur;
  bool quoted = false;
  for (char c : value) {
    if (quotes && c == '"') {
      quoted = !quoted;
    } else if (c == separator && !quoted) {
      if (!cur.empty()) parts.push_back(std::move(cur));
      cur.clear();
    } else {
      cur += c;
    }
  }
  if (!cur.empty()) parts.push_back(std::move(cur));
  return parts;
}

std::optional<fs::path> in_path(std::string_view file_name) {
  auto path = platform::get_env("PATH");
  if (!path) return std::nullopt;
  for (const auto& dir : split_path_list(*path, platform::path_list_separator())) {
    fs::path candidate = fs::path(dir) / file_name;
    if (is_regular(candidate)) return candidate;
  }
  return std::nullopt;
}

std::optional<fs::path> adb_path() {
  const std::string adb = with_suffix("adb");
  fs::path own = tools_dir() / "platform-tools" / adb;
  if (is_regular(own)) return own;

  if (auto local = platform::get_env("LOCALAPPDATA")) {
    std::error_code ec;
    fs::path packages = fs::path(*local) / "Microsoft" / "WinGet" / "Packages";
    // A missing or unreadable package folder sets ec and ends the loop, so the search goes on with
    // PATH.
    for (fs::directory_iterator it(packages, ec), end; !ec && it != end; it.increment(ec)) {
      std::string name = it->path().filename().string();
      if (name.size() < 20 || !name.starts_with("Google.PlatformTools")) continue;
      fs::path candidate = it->path() / "platform-tools" / adb;
      if (is_regular(candidate)) return candidate;
    }
  }
  return in_path(adb);
}

std::optional<fs::path> ios_tool(std::string_view tool) {
  const std::string name = with_suffix(tool);
  fs::path own = tools_dir() / "libimobiledevice" / name;
  if (is_regular(own)) return own;
  return in_path(name);
}

}  // namespace velunor::deps
