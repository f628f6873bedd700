/*
 * Reads and changes boolean settings kept as key=value lines in one text file. Reading goes from
 * the file through a UTF-8 check to a line search; writing loads the same text, changes one line
 * and puts the whole text back. The text functions touch no file, and nothing is cached between
 * calls, so each read opens the file again.
 */
#include "settings/settings.hpp"

#include <system_error>
#include <vector>

#include "deps/locations.hpp"
#include "model/text.hpp"
#include "platform/file.hpp"
#include "platform/utf8.hpp"

namespace velunor::settings {
namespace fs = std::filesystem;

namespace {

constexpr std::string_view SECTION = "[General]";

using model::split_lines;

bool carries(std::string_view line, std::string_view key) {
  auto eq = line.find('=');
  return eq != std::string_view::npos && model::trim(line.substr(0, eq)) == key;
}

std::optional<std::string> read_text(const fs::path& file) {
  auto text = platform::read_file(file);
  if (!text || !platform::is_valid_utf8(*text)) return std::nullopt;
  return std::move(*text);
}

}  // namespace

fs::path path() { return deps::data_dir() / "einstellungen.ini"; }

std::optional<bool> lookup(std::string_view text, std::string_view key) {
  for (std::string_view line : split_lines(text)) {
    if (!carries(line, key)) continue;
    // The first line with the key decides. Only "true" after trimming gives true; "True", "1" or
    // an empty value gives false, not an absent result.
    return model::trim(line.substr(line.find('=') + 1)) == "true";
  }
  return std::nullopt;
}

std::string with_value(std::string_view text, std::string_view key, bool value) {
  std::vector<std::string_view> lines = split_lines(text);
  bool has_section = false;
  for (auto l : lines) has_section = has_section || model::trim(l) == SECTION;
  if (!has_section) lines.insert(lines.begin(), SECTION);
  // The vector holds views, so this string must live until the lines are joined below.
  const std::string key_line = std::string(key) + "=" + (value ? "true" : "false");
  bool replaced = false;
  for (auto& l : lines) {
    // Only the first match changes, the one lookup reads; later duplicates stay.
    if (!replaced && carries(l, key)) {
      l = key_line;
      replaced = true;
    }
  }
  if (!replaced) lines.push_back(key_line);
  std::string out;
  for (auto l : lines) {
    out += l;
    out += '\n';
  }
  return out;
}

std::optional<bool> read_bool(const fs::path& file, std::string_view key) {
  auto text = read_text(file);
  if (!text) return std::nullopt;
  return lookup(*text, key);
}

void write_bool(const fs::path& file, std::string_view key, bool value) {
  std::string text = with_value(read_text(file).value_or(""), key, value);
  std::error_code ec;
  fs::create_directories(file.parent_path(), ec);
  if (ec) return;
  // Written beside the file and renamed over it, so that a failed write leaves the old settings.
  (void)platform::write_replacing(file, text);
}

std::optional<bool> get_bool(std::string_view key) { return read_bool(path(), key); }

void set_bool(std::string_view key, bool value) { write_bool(path(), key, value); }

}  // namespace velunor::settings
