#pragma once
// The few persistent choices, as "key=true|false" lines in einstellungen.ini in the data folder.
// Lines the program does not know stay as they are when it rewrites the file.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace velunor::settings {

inline constexpr std::string_view IPHONE_DIRECT_WRITE = "iphoneDirectWrite";

std::filesystem::path path();

// Absent when the file is missing, unreadable or not UTF-8, or no line carries the key.
std::optional<bool> get_bool(std::string_view key);
// Failures are ignored; the file then keeps its old content.
void set_bool(std::string_view key, bool value);

// The same on a given file, and the text change itself.
std::optional<bool> read_bool(const std::filesystem::path& file, std::string_view key);
void write_bool(const std::filesystem::path& file, std::string_view key, bool value);
std::optional<bool> lookup(std::string_view text, std::string_view key);
std::string with_value(std::string_view text, std::string_view key, bool value);

}  // namespace velunor::settings
