#include "platform/utf8.hpp"

#include <cstdint>
#include <cstring>

namespace velunor::platform {
namespace {

constexpr std::string_view REPLACEMENT = "\xEF\xBF\xBD";

std::size_t sequence_at(std::string_view s, std::size_t i, std::size_t& bad) {
  return utf8_sequence(reinterpret_cast<const unsigned char*>(s.data()) + i, s.size() - i, bad);
}

// The length of the run of ASCII bytes at the start of `s`, looked at eight bytes at a time:
// captured program output is mostly ASCII and can be hundreds of megabytes.
std::size_t ascii_run(std::string_view s) {
  std::size_t i = 0;
  for (; i + 8 <= s.size(); i += 8) {
    std::uint64_t word;
    std::memcpy(&word, s.data() + i, 8);
    if (word & 0x8080808080808080ull) break;
  }
  while (i < s.size() && static_cast<unsigned char>(s[i]) < 0x80) ++i;
  return i;
}

}  // namespace

std::string lossy_utf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  std::size_t i = 0;
  while (i < bytes.size() && static_cast<unsigned char>(bytes[i]) < 0x80) ++i;
  out.append(bytes.substr(0, i));
  while (i < bytes.size()) {
    if (const std::size_t run = ascii_run(bytes.substr(i)); run > 0) {
      out.append(bytes.substr(i, run));
      i += run;
      continue;
    }
    std::size_t bad = 1;
    const std::size_t n = sequence_at(bytes, i, bad);
    if (n > 0) {
      out.append(bytes.substr(i, n));
      i += n;
    } else {
      out.append(REPLACEMENT);
      // `bad` is the lead byte plus the continuation bytes that still fitted.
      i += bad;
    }
  }
  return out;
}

std::string lossy_utf8(std::string&& bytes) {
  if (is_valid_utf8(bytes)) return std::move(bytes);
  return lossy_utf8(std::string_view(bytes));
}

bool is_valid_utf8(std::string_view bytes) {
  std::size_t i = 0;
  while (i < bytes.size()) {
    if (const std::size_t run = ascii_run(bytes.substr(i)); run > 0) {
      i += run;
      continue;
    }
    std::size_t bad = 1;
    const std::size_t n = sequence_at(bytes, i, bad);
    if (n == 0) return false;
    i += n;
  }
  return true;
}

}  // namespace velunor::platform
