#pragma once
// Text helpers over UTF-8: trimming and case follow Unicode; the line and word splitters and the
// number reader serve the output of programs and phones.
#include <charconv>
#include <concepts>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velunor::model {

// Removes characters of the Unicode White_Space set from both ends. Invalid UTF-8 is kept as it is.
std::string_view trim(std::string_view text);

// Full Unicode default lower-casing (expanding characters, final sigma).
std::string lower(std::string_view text);
// Full Unicode default upper-casing (expanding characters: "ß" becomes "SS").
std::string upper(std::string_view text);

// Lines split at line feeds, each without the carriage returns at its end (CRLF, and the CRCRLF
// that a terminal on a phone's side makes of it); a final feed adds no line. A carriage return
// inside a line is no separator.
std::vector<std::string_view> split_lines(std::string_view text);

// The first `count` characters (not bytes) of UTF-8 text; all of it when shorter.
std::string_view first_chars(std::string_view text, std::size_t count);

// The words of a text, split at ASCII white space (blank, tab, line breaks, vertical tab, form feed).
std::vector<std::string_view> split_words(std::string_view text);

// The text between double quotes as diagnostics and error messages show a value: a backslash
// before every double quote and backslash, "\t", "\r", "\n", and "\u{..}" (hexadecimal) for the
// other control characters, so that one value stays on one line.
std::string debug_quoted(std::string_view text);

// A decimal number and nothing else: an optional "+" (or "-" for a signed type), then digits,
// within the type's range. No blanks, no other characters; anything else gives nothing.
template <std::integral T>
std::optional<T> parse_number(std::string_view text) {
  const bool plus = text.starts_with('+');
  if (plus) text.remove_prefix(1);
  // from_chars takes no "+" and allows nothing between a sign and the digits.
  const std::size_t first = !plus && text.starts_with('-') ? 1 : 0;
  if (text.size() <= first || text[first] < '0' || text[first] > '9') return std::nullopt;
  T value{};
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value, 10);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

}  // namespace velunor::model
