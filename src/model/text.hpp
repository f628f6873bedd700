#pragma once
// Unicode-aware text helpers over UTF-8: white space and case follow Unicode, not ASCII.
#include <string>
#include <string_view>
#include <vector>

namespace velunor::model {

// Removes characters of the Unicode White_Space set from both ends. Invalid UTF-8 is kept as it is.
std::string_view trim(std::string_view text);

// Full Unicode default lower-casing (expanding characters, final sigma).
std::string lower(std::string_view text);

// Lines split at line feeds, a carriage return before a feed removed; a final feed adds no line.
std::vector<std::string_view> split_lines(std::string_view text);

}  // namespace velunor::model
