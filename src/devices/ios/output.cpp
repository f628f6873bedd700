/*
 * Turns the text printed by the iPhone tools into values: a key and value map, a short tail for
 * messages, a progress fraction, yes or no answers, and a check and a printable form for device
 * ids. Each function works only on the text it is given and shares no state, so the calls need no
 * order. The character helpers compare plain ASCII ranges and do not depend on the locale.
 */
#include "devices/ios/output.hpp"

#include <fmt/core.h>

#include <charconv>
#include <deque>
#include <system_error>

#include "model/text.hpp"

namespace velunor::devices::ios {
namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool contains(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

}  // namespace

Properties parse_kv(std::string_view text) {
  Properties out;
  for (std::string_view line : model::split_lines(text)) {
    // Only the first colon splits, so "Time: 12:30" gives the key "Time" and the value "12:30".
    const auto colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    out.insert_or_assign(std::string(model::trim(line.substr(0, colon))),
                         std::string(model::trim(line.substr(colon + 1))));
  }
  return out;
}

std::string output_tail(std::string_view text) {
  std::deque<std::string_view> kept;
  std::size_t start = 0;
  // The test is <= so that a last line without a line end is still read; there end becomes
  // text.size() and start moves one past it, which ends the loop.
  while (start <= text.size()) {
    std::size_t end = text.find_first_of("\r\n", start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = model::trim(text.substr(start, end - start));
    start = end + 1;
    if (line.empty() || line.starts_with('[') || contains(line, "Receiving files") || contains(line, "Sending '"))
      continue;
    kept.push_back(line);
    // Holding at most three views keeps long output cheap: lines a, b, c, d leave "b | c | d".
    if (kept.size() > 3) kept.pop_front();
  }
  std::string out;
  for (std::string_view line : kept) {
    if (!out.empty()) out += " | ";
    out += line;
  }
  return out;
}

std::optional<float> progress_of(std::string_view line) {
  const auto percent = line.rfind('%');
  if (percent == std::string_view::npos) return std::nullopt;
  std::size_t begin = percent;
  while (begin > 0 && (is_digit(line[begin - 1]) || line[begin - 1] == '.')) --begin;
  const char* first = line.data() + begin;
  const char* last = line.data() + percent;
  if (first == last) return std::nullopt;
  double value = 0;
  auto [end, ec] = std::from_chars(first, last, value, std::chars_format::fixed);
  // The whole run must be used up: for "1.2.3%" the parse stops at the second dot, so there is no
  // figure. "42.5%" gives 0.425.
  if (ec != std::errc() || end != last || !(value >= 0.0 && value <= 100.0)) return std::nullopt;
  return static_cast<float>(value / 100.0);
}

bool is_error_line(std::string_view line) {
  return line.starts_with("ERROR") || line.starts_with("Error") || contains(line, "failed");
}

bool is_on(std::optional<std::string_view> value) {
  if (!value) return false;
  std::string_view v = model::trim(*value);
  // The longest accepted word, "true", has four characters, so longer values need no lowering.
  if (v.size() > 4) return false;
  std::string low;
  for (char c : v) low += ascii_lower(c);
  return low == "true" || low == "yes" || low == "1";
}

bool valid_udid(std::string_view udid) {
  if (udid.empty() || udid.size() > UDID_MAX) return false;
  for (char c : udid) {
    const char l = ascii_lower(c);
    if (!is_digit(c) && !(l >= 'a' && l <= 'f') && c != '-') return false;
  }
  return true;
}

std::string shown_udid(std::string_view udid) {
  const bool cut = udid.size() > UDID_MAX;
  std::string out;
  for (char c : udid.substr(0, UDID_MAX)) {
    const auto b = static_cast<unsigned char>(c);
    // The backslash is escaped too, so a literal "\x41" in an id cannot be mistaken for an escape
    // made here.
    if (b < 0x20 || b >= 0x7f || c == '\\')
      out += fmt::format("\\x{:02x}", b);
    else
      out += c;
  }
  if (cut) out += "…";
  return out;
}

}  // namespace velunor::devices::ios
