#include "model/text.hpp"

#include <algorithm>
#include <fmt/format.h>
#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

namespace velunor::model {
namespace {

// ICU's lengths are 32-bit: texts are decoded through windows of at most one code point or one
// chunk, so that a text beyond 2 GiB is still read to its real end.
constexpr std::size_t CHUNK = std::size_t{1} << 28;

bool is_space(UChar32 c) { return c >= 0 && u_isUWhiteSpace(c); }

}  // namespace

std::string_view trim(std::string_view text) {
  const auto* s = reinterpret_cast<const uint8_t*>(text.data());
  std::size_t begin = 0, end = text.size();
  while (begin < end) {
    int32_t i = 0;
    const auto len = static_cast<int32_t>(std::min<std::size_t>(end - begin, 4));
    UChar32 c;
    U8_NEXT(s + begin, i, len, c);
    if (!is_space(c)) break;
    begin += static_cast<std::size_t>(i);
  }
  while (end > begin) {
    const std::size_t window = end - std::min<std::size_t>(end - begin, 4);
    auto i = static_cast<int32_t>(end - window);
    UChar32 c;
    U8_PREV(s + window, 0, i, c);
    if (!is_space(c)) break;
    end = window + static_cast<std::size_t>(i);
  }
  return text.substr(begin, end - begin);
}

namespace {

// `text` through one of ICU's case mappings, chunk by chunk.
template <class Map>
std::string map_case(std::string_view text, Map map) {
  std::string out;
  out.reserve(text.size());
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t n = std::min(CHUNK, text.size() - pos);
    // Cut only before a lead byte, so no sequence is split between chunks.
    while (pos + n < text.size() && n > 0 && (static_cast<uint8_t>(text[pos + n]) & 0xC0) == 0x80) --n;
    if (n == 0) n = std::min(CHUNK, text.size() - pos);
    icu::UnicodeString u =
        icu::UnicodeString::fromUTF8(icu::StringPiece(text.data() + pos, static_cast<int32_t>(n)));
    map(u);
    u.toUTF8String(out);
    pos += n;
  }
  return out;
}

}  // namespace

std::string lower(std::string_view text) {
  // ASCII lower-cases to ASCII letter by letter under the Unicode mapping too; most file names and
  // contact names are ASCII, and the scan and the de-duplication key every one of them.
  if (std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; })) {
    std::string out(text);
    for (char& c : out)
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
  }
  return map_case(text, [](icu::UnicodeString& u) { u.toLower(icu::Locale::getRoot()); });
}

std::string upper(std::string_view text) {
  return map_case(text, [](icu::UnicodeString& u) { u.toUpper(icu::Locale::getRoot()); });
}

std::vector<std::string_view> split_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    auto nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    while (line.ends_with('\r')) line.remove_suffix(1);
    lines.push_back(line);
    if (nl == std::string_view::npos) break;
    text.remove_prefix(nl + 1);
  }
  return lines;
}

std::string_view first_chars(std::string_view text, std::size_t count) {
  std::size_t seen = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if ((static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) continue;  // inside a character
    if (seen == count) return text.substr(0, i);
    ++seen;
  }
  return text;
}

std::vector<std::string_view> split_words(std::string_view text) {
  constexpr std::string_view SPACE = " \t\n\r\v\f";
  std::vector<std::string_view> words;
  std::size_t at = text.find_first_not_of(SPACE);
  while (at != std::string_view::npos) {
    const std::size_t end = text.find_first_of(SPACE, at);
    words.push_back(text.substr(at, end == std::string_view::npos ? std::string_view::npos : end - at));
    at = end == std::string_view::npos ? end : text.find_first_not_of(SPACE, end);
  }
  return words;
}

std::string debug_quoted(std::string_view text) {
  std::string out = "\"";
  for (const char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c < 0x20 || c == 0x7F) {
          out += fmt::format("\\u{{{:x}}}", c);
        } else {
          out.push_back(ch);
        }
    }
  }
  out += '"';
  return out;
}

}  // namespace velunor::model
