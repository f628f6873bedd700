/*
 * Splits relative paths at both kinds of separator and refuses those with a part that is not a
 * plain name. relative_parts runs split_relative and then is_plain_name on each part; the parts
 * are views into the caller's text, which must outlive them.
 */
#include "model/relpath.hpp"

#include <fmt/format.h>

#include "platform/utf8.hpp"

namespace velunor::model {

std::string bad_path_text(std::string_view rel) {
  return fmt::format("Unzulässiger Dateipfad: „{}“", platform::lossy_utf8(rel));
}

std::vector<std::string_view> split_relative(std::string_view rel) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  for (;;) {
    const std::size_t end = rel.find_first_of("/\\", start);
    // "a//b" gives "a", "" and "b", and an empty path gives one empty part, which is how
    // relative_parts comes to refuse both.
    parts.push_back(rel.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
    if (end == std::string_view::npos) return parts;
    start = end + 1;
  }
}

Result<std::vector<std::string_view>> relative_parts(std::string_view rel) {
  auto parts = split_relative(rel);
  for (std::string_view part : parts) {
    if (!is_plain_name(part)) return fail(bad_path_text(rel));
  }
  return parts;
}

bool is_plain_name(std::string_view name) {
  return !name.empty() && name != "." && name != ".." && name.find_first_of("/\\") == std::string_view::npos;
}

bool is_clean_name(std::string_view name) {
  if (!is_plain_name(name)) return false;
  for (unsigned char c : name)
    if (c < 0x20 || c == 0x7f) return false;
  return true;
}

}  // namespace velunor::model
